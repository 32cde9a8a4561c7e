// The records of `lifecycle.json`, what the desktop program keeps between
// uses: the setup draft, named presets and engine profiles, recent
// configuration files, two preferences, a notice and the run history, with
// their two written forms (the pretty form of the file, the compact form the
// interface receives). The reader is in gui/lifecycle/reader.h; the format
// is described in doc/lifecycle-store.md (change both together).
//
// Every key below reaches disk: renaming one loses what users stored.
// Plain values without locks; the writers are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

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
  std::string path;          // "path": the file's path as text, unique within the list
  std::string name;          // "name": the path's last component, shown to the user
  std::int64_t last_used_ms = 0;  // "last_used_ms"
  friend bool operator==(const RecentConfig&, const RecentConfig&) = default;
};

// One preset or engine profile.
struct NamedValue {
  std::string name;     // "name": trimmed, unique within its list ignoring ASCII case
  JsonValue value;      // "value": as the interface sent it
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
  std::uint32_t version = 1;  // stored as read; every change writes 1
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
// each member and element on a line of its own, two spaces a level.
enum class Layout : std::uint8_t { Compact, Pretty };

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
