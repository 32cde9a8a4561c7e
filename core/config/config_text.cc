#include "core/config/config_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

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

ConfigNode from_json(const json::Value& value) {
  ConfigNode out;
  switch (value.kind()) {
    case json::Value::Kind::Object:
      out.kind = ConfigNode::Kind::Map;
      for (const json::Member& member : value.as_object()) {
        out.keys.push_back(member.key);
        out.key_spans.emplace_back();
        out.items.push_back(from_json(member.value));
      }
      break;
    case json::Value::Kind::Array:
      out.kind = ConfigNode::Kind::List;
      for (const json::Value& element : value.as_array()) out.items.push_back(from_json(element));
      break;
    case json::Value::Kind::String:
      out.kind = ConfigNode::Kind::Text;
      out.text = value.as_string();
      break;
    case json::Value::Kind::Unsigned:
      out.kind = ConfigNode::Kind::Unsigned;
      out.unsigned_value = value.as_unsigned();
      break;
    case json::Value::Kind::Signed:
      set_integer(out, value.as_signed());
      break;
    case json::Value::Kind::Float:
      out.kind = ConfigNode::Kind::Float;
      out.float_value = value.as_float();
      break;
    case json::Value::Kind::Bool:
      out.kind = ConfigNode::Kind::Bool;
      out.boolean = value.as_bool();
      break;
    case json::Value::Kind::Null:
      out.kind = ConfigNode::Kind::Null;
      break;
  }
  return out;
}

// True when arrays and objects in the value nest deeper than `levels`.
bool nested_deeper_than(const json::Value& value, int levels) {
  const auto kind = value.kind();
  if (kind != json::Value::Kind::Array && kind != json::Value::Kind::Object) return false;
  if (levels == 0) return true;
  if (kind == json::Value::Kind::Array) {
    for (const json::Value& child : value.as_array()) {
      if (nested_deeper_than(child, levels - 1)) return true;
    }
  } else {
    for (const json::Member& child : value.as_object()) {
      if (nested_deeper_than(child.value, levels - 1)) return true;
    }
  }
  return false;
}

// Puts every object's members, at every depth, in byte order of their keys,
// keeping of each repeated key the value given last: the scanner keeps every
// member in text order, the configuration reader takes each key once.
void keep_last_members_in_key_order(json::Value& value) {
  if (value.kind() == json::Value::Kind::Array) {
    for (json::Value& item : value.as_array()) keep_last_members_in_key_order(item);
    return;
  }
  if (value.kind() != json::Value::Kind::Object) return;
  json::Object& members = value.as_object();
  // Stable, so repeated keys stay in text order.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    keep_last_members_in_key_order(members[kept].value);
    ++kept;
  }
  members.resize(kept);
}

TextResult<TournamentConfig> read_json(const json::Value& value) {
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

Result<json::Value> serialize_config_json_value(const TournamentConfig& config) {
  auto value = write_config_json(config);
  if (!value) return fail(Error::config(value.error()));
  return std::move(*value);
}

Result<std::string> serialize_config_json(const TournamentConfig& config) {
  auto value = serialize_config_json_value(config);
  if (!value) return fail(value.error());
  return config_json_text(*value);
}

Result<TournamentConfig> parse_config_json_value(const json::Value& value) {
  auto config = read_json(value);
  if (!config) return fail(Error::config(std::move(config.error())));
  return std::move(*config);
}

Result<TournamentConfig> parse_config_json(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value) return fail(Error::config(value.error().to_string()));
  keep_last_members_in_key_order(*value);
  return parse_config_json_value(*value);
}

}  // namespace thandrosil
