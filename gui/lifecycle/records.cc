#include "gui/lifecycle/records.h"

#include <algorithm>

#include "core/base/json_fields.h"

namespace thandrosil::lifecycle {

namespace {

// Objects sorted by key bytes, one member per key (the last given stays).
// Recursive: values reach here from the reader, which nests at most 127 deep.
void normalise(json::Value& value) {
  if (value.kind() == json::Value::Kind::Array) {
    for (json::Value& item : value.as_array()) normalise(item);
    return;
  }
  if (value.kind() != json::Value::Kind::Object) return;
  json::Object& members = value.as_object();
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  json::Object unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    unique.push_back(std::move(members[i]));
  }
  for (json::Member& m : unique) normalise(m.value);
  members = std::move(unique);
}

// Every record here is written by its key table. None has a floating-point
// field, the only kind that can fail a write (a held value is written as it
// is, a number that is not finite as null), so the result is always success.
template <typename R>
std::string write_one(const R& record, Layout layout) {
  std::string out;
  (void)json::write_record(out, record, json::Form{layout});
  return out;
}

}  // namespace

JsonValue::JsonValue(json::Value value) : value_(std::move(value)) { normalise(value_); }

std::string write_lifecycle_data_pretty(const LifecycleData& data) { return write_one(data, Layout::Pretty); }
std::string write_lifecycle_data(const LifecycleData& data) { return write_one(data, Layout::Compact); }

std::string write_recent_config(const RecentConfig& record, Layout layout) { return write_one(record, layout); }
std::string write_named_value(const NamedValue& record, Layout layout) { return write_one(record, layout); }
std::string write_history_entry(const HistoryEntry& record, Layout layout) { return write_one(record, layout); }
std::string write_setup_draft(const SetupDraft& record, Layout layout) { return write_one(record, layout); }

}  // namespace thandrosil::lifecycle
