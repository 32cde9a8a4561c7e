/*
 * Turns a configuration into a JSON value by walking each record's fields with visit_fields and
 * letting the member's type pick a json_value overload. Records come back to json_record, whether
 * held directly, in an optional or as list elements, so the object tree follows the nesting of the
 * configuration. A refusal travels up unchanged as a message, and the half-built objects and
 * arrays around it are dropped.
 */
#include "core/config/config_json_writer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/config/config_fields.h"
#include "core/config/config_tree.h"
#include "core/config/config_writable.h"

namespace thandrosil::config_text {

namespace {

using namespace config_fields;

using BuiltJson = TextResult<json::Value>;

// Declared ahead because the list and optional overloads call it. The body stands after all of
// them, so that its own json_value call can see each overload.
template <Record R>
BuiltJson json_record(const R& record);

BuiltJson json_value(bool value, unsigned) { return json::Value::boolean(value); }
// No range check is needed: the largest value here is 4294967295, far below the
// 9223372036854775807 the readers accept.
BuiltJson json_value(std::uint32_t value, unsigned) { return json::Value::unsigned_integer(value); }
// Numbers the readers refuse are refused here with the readers' texts: a
// non-finite number written as null would read back as "absent", or fail.
BuiltJson json_value(std::uint64_t value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return json::Value::unsigned_integer(value);
}
BuiltJson json_value(double value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return json::Value::floating(value);
}
// Only the path bit of the flags matters here: it selects the refusal text meant for paths.
BuiltJson json_value(const std::string& value, unsigned flags) {
  if (auto refused = unwritable_text(value, flags & kPath)) return tl::unexpected(std::move(*refused));
  return json::Value::string(value);
}
BuiltJson json_value(const OptionValue& value, unsigned flags) {
  if (const bool* b = std::get_if<bool>(&value)) return json::Value::boolean(*b);
  // Stays a signed value even when positive, unlike the unsigned overloads above.
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return json::Value::signed_integer(*i);
  // std::get throws on any other alternative, so a new kind of option value needs its own branch
  // before this line.
  return json_value(std::get<std::string>(value), flags);
}
template <ConfigEnum E>
BuiltJson json_value(E value, unsigned) {
  if (auto refused = unwritable(value)) return tl::unexpected(std::move(*refused));
  return json::Value::string(std::string(to_text(value)));
}
template <typename T>
BuiltJson json_value(const std::optional<T>& value, unsigned flags) {
  if (!value) return json::Value::null();
  return json_value(*value, flags);
}
template <typename T>
BuiltJson json_value(const std::vector<T>& values, unsigned flags) {
  json::Array out;
  out.reserve(values.size());
  for (const T& element : values) {
    BuiltJson item;
    if constexpr (Record<T>) {
      // Called directly because the record overload of json_value is declared only further down.
      item = json_record(element);
    } else {
      // The list's flags go to each element, so every entry of a path list is checked as a path.
      item = json_value(element, flags);
    }
    if (!item) return item;
    out.push_back(std::move(*item));
  }
  return json::Value::array(std::move(out));
}
// A map's keys are in byte order already.
template <typename V>
BuiltJson json_value(const std::map<std::string, V>& values, unsigned) {
  json::Object out;
  out.reserve(values.size());
  for (const auto& [name, entry] : values) {
    // Names become member keys without passing through the string overload, so their UTF-8 check
    // has to be made here.
    if (!is_valid_utf8(name)) return tl::unexpected(std::string(kWriteFailure));
    auto item = json_value(entry, kPlain);
    if (!item) return item;
    out.push_back(json::Member{name, std::move(*item)});
  }
  return json::Value::object(std::move(out));
}
template <Record R>
BuiltJson json_value(const R& record, unsigned) {
  return json_record(record);
}
// For an optional record this overload is more constrained than the general optional one, so it is
// the one chosen.
template <Record R>
BuiltJson json_value(const std::optional<R>& value, unsigned) {
  if (!value) return json::Value::null();
  return json_record(*value);
}

// The record's keys in the table's order; the first failure in that order
// is the record's. The members are then sorted by name.
template <Record R>
BuiltJson json_record(const R& record) {
  json::Object out;
  std::optional<std::string> error;
  visit_fields(record, [&](std::string_view key, const auto& member, unsigned flags) {
    // The callback cannot stop the walk, so after a failure the remaining fields are passed over
    // and the first message is kept.
    if (error) return;
    auto value = json_value(member, flags);
    if (!value) {
      error = value.error();
      return;
    }
    out.push_back(json::Member{std::string(key), std::move(*value)});
  });
  if (error) return tl::unexpected(std::move(*error));
  json::Value value = json::Value::object(std::move(out));
  // Nested records were already sorted by their own json_record call.
  json::sort_members(value);
  return value;
}

}  // namespace

TextResult<json::Value> write_config_json(const TournamentConfig& config) { return json_record(config); }

std::string config_json_text(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

}  // namespace thandrosil::config_text
