#include "core/config/config_text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
// The TOML library's internal assertions are off in optimised builds; in the
// debug and sanitizer builds some of them stop the program on malformed
// documents that the code after them reports properly (a '{' where a table
// header's key starts), so they are off in every build.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "core/base/result.h"
#include "core/config/config_json.h"
#include "core/config/config_json_writer.h"
#include "core/config/config_toml_writer.h"
#include "core/config/config_tree.h"
#include "core/config/toml_guard.h"
#include "core/config/toml_report.h"

namespace thandrosil {

namespace {

using namespace config_text;
using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

SourceSpan span_of(const toml::source_region& region) {
  return SourceSpan{{region.begin.line, region.begin.column}, {region.end.line, region.end.column}};
}

// The library's document as a value tree, with the characters the guard kept
// from it put back into literal strings and keys.
ConfigNode from_toml(const toml::node& node, const GuardedToml& guarded) {
  ConfigNode out;
  out.span = span_of(node.source());
  switch (node.type()) {
    case toml::node_type::table:
      out.kind = ConfigNode::Kind::Map;
      for (auto&& [key, value] : *node.as_table()) {
        out.keys.push_back(restore_literal(guarded, span_of(key.source()).begin, std::string(key.str())));
        out.key_spans.push_back(span_of(key.source()));
        out.items.push_back(from_toml(value, guarded));
      }
      break;
    case toml::node_type::array:
      out.kind = ConfigNode::Kind::List;
      for (const toml::node& element : *node.as_array()) out.items.push_back(from_toml(element, guarded));
      break;
    case toml::node_type::string:
      out.kind = ConfigNode::Kind::Text;
      out.text = restore_literal(guarded, out.span.begin, node.as_string()->get());
      break;
    case toml::node_type::integer:
      set_integer(out, node.as_integer()->get());
      break;
    case toml::node_type::floating_point:
      out.kind = ConfigNode::Kind::Float;
      out.float_value = node.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      out.kind = ConfigNode::Kind::Bool;
      out.boolean = node.as_boolean()->get();
      break;
    default:  // date, time and date-time
      out.kind = ConfigNode::Kind::Datetime;
      break;
  }
  return out;
}

ConfigNode from_json(const Json& value) {
  ConfigNode out;
  switch (value.type()) {
    case Json::value_t::object:
      out.kind = ConfigNode::Kind::Map;
      for (const auto& [key, member] : value.items()) {
        out.keys.push_back(key);
        out.key_spans.emplace_back();
        out.items.push_back(from_json(member));
      }
      break;
    case Json::value_t::array:
    case Json::value_t::binary:
      out.kind = ConfigNode::Kind::List;
      if (value.is_array()) {
        for (const Json& element : value) out.items.push_back(from_json(element));
      }
      break;
    case Json::value_t::string:
      out.kind = ConfigNode::Kind::Text;
      out.text = value.get_ref<const std::string&>();
      break;
    case Json::value_t::number_unsigned:
      out.kind = ConfigNode::Kind::Unsigned;
      out.unsigned_value = value.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer:
      set_integer(out, value.get<std::int64_t>());
      break;
    case Json::value_t::number_float:
      out.kind = ConfigNode::Kind::Float;
      out.float_value = value.get<double>();
      break;
    case Json::value_t::boolean:
      out.kind = ConfigNode::Kind::Bool;
      out.boolean = value.get<bool>();
      break;
    default:  // null, discarded
      out.kind = ConfigNode::Kind::Null;
      break;
  }
  return out;
}

// True when arrays and objects nest more than `levels` deep.
bool nested_deeper_than(const Json& value, int levels) {
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  for (const Json& child : value) {
    if (nested_deeper_than(child, levels - 1)) return true;
  }
  return false;
}

TextResult<TournamentConfig> read_json(const Json& value) {
  if (nested_deeper_than(value, kMaxNesting)) return tl::unexpected(std::string(kTooDeep));
  auto config = read_config_tree(from_json(value), TreeForm::Json);
  if (!config) return tl::unexpected(std::move(config.error().message));
  return std::move(*config);
}

}  // namespace

Result<TournamentConfig> load_config_text(std::string_view text) {
  // A byte-order mark some editors put first is no part of the document;
  // places count from the character after it, as an editor shows them.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (const auto deep = toml_nesting_too_deep(text, kMaxNesting)) {
    return fail(Error::config(toml_report(text, SourceSpan{*deep, *deep}, kTooDeep)));
  }
  const GuardedToml guarded = guard_toml(text);
  ConfigNode root;
  try {
    const toml::table table = toml::parse(guarded.text);
    root = from_toml(table, guarded);
  } catch (const toml::parse_error& error) {
    const SourcePlace place{error.source().begin.line, error.source().begin.column};
    return fail(Error::config(toml_syntax_report(text, guarded, error.description(), place)));
  }
  auto config = read_config_tree(root, TreeForm::Toml);
  if (!config) {
    return fail(Error::config(toml_report(text, source_span(guarded, config.error().span), config.error().message)));
  }
  return std::move(*config);
}

Result<std::string> save_config_text(const TournamentConfig& config) {
  auto text = write_config_toml(config);
  if (!text) return fail(Error::config(text.error()));
  return std::move(*text);
}

Result<Json> serialize_config_json_value(const TournamentConfig& config) {
  auto value = write_config_json(config);
  if (!value) return fail(Error::config(value.error()));
  return std::move(*value);
}

Result<std::string> serialize_config_json(const TournamentConfig& config) {
  auto value = serialize_config_json_value(config);
  if (!value) return fail(value.error());
  return value->dump();
}

Result<TournamentConfig> parse_config_json_value(const Json& value) {
  auto config = read_json(value);
  if (!config) return fail(Error::config(std::move(config.error())));
  return std::move(*config);
}

Result<TournamentConfig> parse_config_json(std::string_view json_text) {
  Json value;
  try {
    value = Json::parse(json_text.begin(), json_text.end());
  } catch (const Json::exception& error) {
    return fail(Error::config(error.what()));
  }
  // The library's scanner takes a NUL byte between tokens for the end of the
  // text (inside a string it refuses it), so a value it accepted ends before
  // any NUL byte: what follows is text after the value, refused as such.
  if (const std::size_t nul = json_text.find('\0'); nul != std::string_view::npos) {
    const std::size_t line_start = json_text.rfind('\n', nul) + 1;  // npos + 1 is 0
    const auto line = std::count(json_text.begin(), json_text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    return fail(Error::config(fmt::format("[json.exception.parse_error.101] parse error at line {}, column {}: syntax "
                                      "error while parsing value - invalid literal; last read: '<U+0000>'; expected "
                                      "end of input",
                                      line, nul - line_start + 1)));
  }
  return parse_config_json_value(value);
}

}  // namespace thandrosil
