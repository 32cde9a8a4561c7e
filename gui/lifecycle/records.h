// The records of `lifecycle.json`, what the desktop program keeps between
// uses: the setup draft, named presets and engine profiles, recent
// configuration files, two preferences, a notice and the run history, with
// their two written forms (the pretty form of the file, the compact form the
// interface receives). Each record's keys are in its key table below, walked
// by the shared writer (core/base/json_fields.h) here and by the shared
// reader in gui/lifecycle/reader.cc; the format is described in
// doc/lifecycle-store.md (change both together).
//
// Every key below, its order and its rule reach disk: renaming one loses what
// users stored.
// Plain values without locks; the writers are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/json_keys.h"
#include "core/base/json_object.h"
#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil::lifecycle {

// ---------------------------------------------------------------------------
// Types

// The lifecycle operations answer a TextResult (core/base/result.h): a value,
// or the one error text the interface shows.

// Any JSON value the interface supplied, held without looking inside: every
// object holds one member per key, in ascending byte order of the keys (the
// last of repeated keys wins), however the value was given.
class JsonValue {
 public:
  JsonValue() = default;  // null
  explicit JsonValue(json::Value value);

  const json::Value& value() const { return value_; }
  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  json::Value value_;
};

// One configuration file used recently.
struct RecentConfig {
  std::string path;               // "path": the file's path as text, unique within the list
  std::string name;               // "name": the path's last component, shown to the user
  std::int64_t last_used_ms = 0;  // "last_used_ms"
  friend bool operator==(const RecentConfig&, const RecentConfig&) = default;
};

// One preset or engine profile.
struct NamedValue {
  std::string name;             // "name": trimmed, unique within its list ignoring ASCII case
  JsonValue value;              // "value": as the interface sent it
  std::int64_t updated_ms = 0;  // "updated_ms"
  friend bool operator==(const NamedValue&, const NamedValue&) = default;
};

// One run folder of the history (gui/lifecycle/history.h derives the fields).
struct HistoryEntry {
  std::string run_dir;
  std::string event_name;
  std::string format;
  std::vector<std::string> participants;
  std::int64_t started_ms = 0;
  std::int64_t updated_ms = 0;
  std::uint64_t completed_games = 0;
  std::optional<std::uint64_t> planned_games;  // null when the run planned none
  std::string status;                          // "empty", "unfinished" or "finished"
  std::optional<std::string> stop_cause;       // null when the run has not stopped
  std::uint64_t log_bytes = 0;                 // events.jsonl's size when the entry was built
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The setup form as the interface last saved it.
struct SetupDraft {
  JsonValue config;
  std::int64_t saved_ms = 0;
  friend bool operator==(const SetupDraft&, const SetupDraft&) = default;
};

// The whole document. The initial values are those of a document built from
// nothing, and those a reader gives keys that are not there.
struct LifecycleData {
  std::uint32_t version = 1;                 // stored as read; every change writes 1
  std::vector<RecentConfig> recent_configs;  // newest first
  std::vector<NamedValue> presets;
  std::vector<NamedValue> engine_profiles;
  std::vector<HistoryEntry> history;  // newest "updated_ms" first
  std::optional<SetupDraft> draft;
  bool onboarding_completed = false;
  bool notifications_enabled = true;
  std::optional<std::string> notice;  // the only key left out when absent
  friend bool operator==(const LifecycleData&, const LifecycleData&) = default;
};

// How a record is written: `Compact` has no white space at all; `Pretty` puts
// each member and element on a line of its own, two spaces a level (the
// shared writer's layouts, core/base/json_object.h).
using Layout = json::Layout;

// ---------------------------------------------------------------------------
// Key tables (the file's keys in written order; a record given as a list
// holds its values in this order)

// Every key may be left out: a reader gives it the value of a fresh document.
template <json::RecordOf<LifecycleData> R, typename V>
void visit_fields(R& d, V&& v) {
  v("version", d.version, json::kDefaulted);
  v("recent_configs", d.recent_configs, json::kDefaulted);
  v("presets", d.presets, json::kDefaulted);
  v("engine_profiles", d.engine_profiles, json::kDefaulted);
  v("history", d.history, json::kDefaulted);
  v("draft", d.draft, json::kDefaulted);  // null when absent
  v("onboarding_completed", d.onboarding_completed, json::kDefaulted);
  v("notifications_enabled", d.notifications_enabled, json::kDefaulted);
  v("notice", d.notice, json::kOmitted | json::kDefaulted);
}

template <json::RecordOf<RecentConfig> R, typename V>
void visit_fields(R& r, V&& v) {
  v("path", r.path);
  v("name", r.name);
  v("last_used_ms", r.last_used_ms);
}

template <json::RecordOf<NamedValue> R, typename V>
void visit_fields(R& r, V&& v) {
  v("name", r.name);
  v("value", r.value);
  v("updated_ms", r.updated_ms);
}

// "planned_games" and "stop_cause" may be left out of the object (absent) but
// not of the list form; "log_bytes" may be left out of either (0).
template <json::RecordOf<HistoryEntry> R, typename V>
void visit_fields(R& r, V&& v) {
  v("run_dir", r.run_dir);
  v("event_name", r.event_name);
  v("format", r.format);
  v("participants", r.participants);
  v("started_ms", r.started_ms);
  v("updated_ms", r.updated_ms);
  v("completed_games", r.completed_games);
  v("planned_games", r.planned_games);
  v("status", r.status);
  v("stop_cause", r.stop_cause);
  v("log_bytes", r.log_bytes, json::kDefaulted);
}

template <json::RecordOf<SetupDraft> R, typename V>
void visit_fields(R& r, V&& v) {
  v("config", r.config);
  v("saved_ms", r.saved_ms);
}

}  // namespace thandrosil::lifecycle

namespace thandrosil {
// The names that type and length errors quote ("struct HistoryEntry").
template <>
struct json::RecordName<lifecycle::LifecycleData> {
  static constexpr std::string_view value = "LifecycleData";
};
template <>
struct json::RecordName<lifecycle::RecentConfig> {
  static constexpr std::string_view value = "RecentConfig";
};
template <>
struct json::RecordName<lifecycle::NamedValue> {
  static constexpr std::string_view value = "NamedValue";
};
template <>
struct json::RecordName<lifecycle::HistoryEntry> {
  static constexpr std::string_view value = "HistoryEntry";
};
template <>
struct json::RecordName<lifecycle::SetupDraft> {
  static constexpr std::string_view value = "SetupDraft";
};
}  // namespace thandrosil

namespace thandrosil::lifecycle {

// ---------------------------------------------------------------------------
// Writing (no failure: every value of these records has a JSON form)

// The pretty form, the bytes of lifecycle.json (no line end after the last brace).
std::string write_lifecycle_data_pretty(const LifecycleData& data);
// The compact form, the answer of the interface's `lifecycle_overview`.
std::string write_lifecycle_data(const LifecycleData& data);

// One member record, as the document writers write it at the top level.
std::string write_recent_config(const RecentConfig& record, Layout layout);
std::string write_named_value(const NamedValue& record, Layout layout);
std::string write_history_entry(const HistoryEntry& record, Layout layout);
std::string write_setup_draft(const SetupDraft& record, Layout layout);

}  // namespace thandrosil::lifecycle
