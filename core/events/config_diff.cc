/*
 * Serializes two configurations to JSON values and walks them together, recursing where both sides
 * are objects or both are arrays, and appending one record wherever the walk stops on unequal or
 * one-sided values. The path grows by one segment per level and decides a record's category, its
 * performance flag and whether its values are hidden. Comparison uses the real values and hiding
 * happens only when a record is built, so a changed environment value still appears as a
 * difference, with the same placeholder on both sides.
 */
#include "core/events/config_diff.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/config/config_json.h"

namespace thandrosil {

namespace {

constexpr std::string_view kRedacted = "<redacted>";

Result<json::Value> config_value(const TournamentConfig& config, std::string_view side) {
  auto value = serialize_config_json_value(config);
  if (!value) return fail(Error::config(fmt::format("serializing {}: {}", side, value.error().payload_text())));
  return std::move(*value);
}

// A key as one path segment: "~" becomes "~0", then "/" becomes "~1".
std::string escape_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // One pass over the input, so the "~" of an emitted "~1" is not escaped again: "a/b~c" becomes
  // "a~1b~0c".
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// The first member named `key`, or nullptr.
const json::Value* member_of(const json::Object& members, std::string_view key) {
  // A member holding JSON null yields a non-null pointer, which keeps a present null apart from an
  // absent key.
  for (const json::Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

const json::Value* element_of(const json::Array& items, std::size_t i) {
  return i < items.size() ? &items[i] : nullptr;
}

std::optional<json::Value> shown(std::string_view path, const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return redact_env_value(path, *value);
}

// Rewrites in place. The match needs the slash after "env", so an object at "/engine/0/env" keeps
// its keys while each value below it is replaced whole. Escaped keys cannot forge a match, since
// their slashes are "~1".
void redact_below(const std::string& path, json::Value& value) {
  if (path.find("/env/") != std::string::npos) {
    value = json::Value::string(std::string(kRedacted));
    return;
  }
  if (value.kind() == json::Value::Kind::Object) {
    for (json::Member& m : value.as_object()) redact_below(path + "/" + escape_segment(m.key), m.value);
  } else if (value.kind() == json::Value::Kind::Array) {
    json::Array& items = value.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) redact_below(path + "/" + std::to_string(i), items[i]);
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<std::vector<ConfigDifference>> diff_run_configs(const TournamentConfig& baseline,
                                                       const TournamentConfig& current) {
  auto b = config_value(baseline, "baseline");
  if (!b) return fail(b.error());
  auto c = config_value(current, "current");
  if (!c) return fail(c.error());
  std::vector<ConfigDifference> out;
  // The records hold copies, so the result outlives both serialized values.
  diff_config_values("", &*b, &*c, out);
  return out;
}

void diff_config_values(std::string_view path, const json::Value* baseline, const json::Value* current,
                        std::vector<ConfigDifference>& out) {
  // The recursion never passes two absent sides, because each key or index it visits exists on at
  // least one side; this covers direct callers.
  if (baseline == nullptr && current == nullptr) return;
  using Kind = json::Value::Kind;
  if (baseline != nullptr && current != nullptr) {
    // Equal member lists in equal order are equal objects; objects whose keys
    // stand in another order reach the key walk below, which finds nothing.
    if (*baseline == *current) return;
    if (baseline->kind() == Kind::Object && current->kind() == Kind::Object) {
      std::vector<std::string_view> keys;
      for (const json::Member& m : baseline->as_object()) keys.push_back(m.key);
      for (const json::Member& m : current->as_object()) keys.push_back(m.key);
      std::sort(keys.begin(), keys.end());  // byte order; a prefix before its extensions
      // Without this, a key present on both sides would be visited, and reported, twice.
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      for (std::string_view key : keys) {
        const std::string below = fmt::format("{}/{}", path, escape_segment(key));
        diff_config_values(below, member_of(baseline->as_object(), key), member_of(current->as_object(), key), out);
      }
      return;
    }
    if (baseline->kind() == Kind::Array && current->kind() == Kind::Array) {
      const json::Array& b = baseline->as_array();
      const json::Array& c = current->as_array();
      // Elements are paired by index, not matched by content: [a, b] against [x, a, b] gives
      // records at 0, 1 and 2, the last with no baseline.
      for (std::size_t i = 0; i < std::max(b.size(), c.size()); ++i) {
        diff_config_values(fmt::format("{}/{}", path, i), element_of(b, i), element_of(c, i), out);
      }
      return;
    }
  }
  // Reached with one side absent, kinds that differ, or unequal scalars. A subtree present on one
  // side becomes a single record.
  ConfigDifference d;
  d.path = path.empty() ? "/" : std::string(path);
  d.category = std::string(config_difference_category(path));
  d.performance_relevant = is_performance_relevant(path);
  d.baseline = shown(path, baseline);
  d.current = shown(path, current);
  out.push_back(std::move(d));
}

json::Value redact_env_value(std::string_view path, const json::Value& value) {
  json::Value copy = value;
  redact_below(std::string(path), copy);
  return copy;
}

// Prefixes match bytes, not whole segments, while "/concurrency", "/site" and "/event" must match
// exactly. The root path "" falls through to "tournament".
std::string_view config_difference_category(std::string_view path) {
  if (starts_with(path, "/engine") || starts_with(path, "/each")) return "engine";
  if (starts_with(path, "/resources") || path == "/concurrency") return "resources";
  if (starts_with(path, "/openings") || starts_with(path, "/variant")) return "openings";
  if (starts_with(path, "/output")) return "output";
  if (path == "/site" || path == "/event") return "metadata";
  return "tournament";
}

// Repeats the tests for "output" and "metadata" above, so the two functions must change together.
bool is_performance_relevant(std::string_view path) {
  return !(starts_with(path, "/output") || path == "/site" || path == "/event");
}

void write_config_difference(std::string& out, const ConfigDifference& difference) {
  json::ObjectWriter w(out);
  w.text("path", difference.path);
  w.text("category", difference.category);
  w.boolean("performance_relevant", difference.performance_relevant);
  auto value = [](std::string& text, const json::Value& v) { json::write_value(text, v); };
  w.present("baseline", difference.baseline, value);
  w.present("current", difference.current, value);
  (void)w.close();  // nothing in it is a required number
}

}  // namespace thandrosil
