#include "core/config/config_json_writer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/config/config_fields.h"
#include "core/config/config_tree.h"
#include "core/config/config_writable.h"

namespace thandrosil::config_text {

namespace {

using namespace config_fields;

using Json = nlohmann::json;
using JsonValue = TextResult<Json>;

template <Record R>
JsonValue json_record(const R& record);

JsonValue json_value(bool value, unsigned) { return Json(value); }
JsonValue json_value(std::uint32_t value, unsigned) { return Json(static_cast<std::uint64_t>(value)); }
// Numbers the readers refuse are refused here with the readers' texts: a
// non-finite number written as null would read back as "absent", or fail.
JsonValue json_value(std::uint64_t value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return Json(value);
}
JsonValue json_value(double value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return Json(value);
}
JsonValue json_value(const std::string& value, unsigned flags) {
  if (auto refused = unwritable_text(value, flags & kPath)) return tl::unexpected(std::move(*refused));
  return Json(value);
}
JsonValue json_value(const OptionValue& value, unsigned flags) {
  if (const bool* b = std::get_if<bool>(&value)) return Json(*b);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return Json(*i);
  return json_value(std::get<std::string>(value), flags);
}
template <ConfigEnum E>
JsonValue json_value(E value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return Json(std::string(to_text(value)));
}
template <typename T>
JsonValue json_value(const std::optional<T>& value, unsigned flags) {
  if (!value) return Json(nullptr);
  return json_value(*value, flags);
}
template <typename T>
JsonValue json_value(const std::vector<T>& values, unsigned flags) {
  Json out = Json::array();
  for (const T& element : values) {
    JsonValue item;
    if constexpr (Record<T>) {
      item = json_record(element);
    } else {
      item = json_value(element, flags);
    }
    if (!item) return item;
    out.push_back(std::move(*item));
  }
  return out;
}
template <typename V>
JsonValue json_value(const std::map<std::string, V>& values, unsigned) {
  Json out = Json::object();
  for (const auto& [name, entry] : values) {
    if (!is_valid_utf8(name)) return tl::unexpected(std::string(kWriteFailure));
    auto item = json_value(entry, kPlain);
    if (!item) return item;
    out[name] = std::move(*item);
  }
  return out;
}
template <Record R>
JsonValue json_value(const R& record, unsigned) {
  return json_record(record);
}
template <Record R>
JsonValue json_value(const std::optional<R>& value, unsigned) {
  if (!value) return Json(nullptr);
  return json_record(*value);
}

template <Record R>
JsonValue json_record(const R& record) {
  Json out = Json::object();
  std::optional<std::string> error;
  visit_fields(record, [&](std::string_view key, const auto& member, unsigned flags) {
    if (error) return;
    auto value = json_value(member, flags);
    if (!value) {
      error = value.error();
      return;
    }
    out[std::string(key)] = std::move(*value);
  });
  if (error) return tl::unexpected(std::move(*error));
  return out;
}

}  // namespace

TextResult<nlohmann::json> write_config_json(const TournamentConfig& config) {
  return json_record(config);
}

}  // namespace thandrosil::config_text
