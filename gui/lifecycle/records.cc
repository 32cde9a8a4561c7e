#include "gui/lifecycle/records.h"

#include <algorithm>
#include <string_view>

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

// Writes objects and lists in either layout. Each container tracks whether
// it has a member yet, so an empty one closes on the line that opened it.
class Emitter {
 public:
  Emitter(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_ && pretty_) newline();
    out_ += bracket;
    first_ = false;
  }
  // Before each element of a list.
  void element() {
    if (!first_) out_ += ',';
    if (pretty_) newline();
    first_ = false;
  }
  // Before each member of an object: the key, the colon.
  void key(std::string_view name) {
    element();
    json::write_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }

  std::string& out() { return out_; }

  void text(std::string_view value) { json::write_string(out_, value); }
  void signed_number(std::int64_t value) { json::write_signed(out_, value); }
  void unsigned_number(std::uint64_t value) { json::write_unsigned(out_, value); }
  void boolean(bool value) { json::write_bool(out_, value); }
  void null() { out_ += "null"; }

  void value(const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::Null: null(); return;
      case json::Value::Kind::Bool: boolean(v.as_bool()); return;
      case json::Value::Kind::Unsigned: unsigned_number(v.as_unsigned()); return;
      case json::Value::Kind::Signed: signed_number(v.as_signed()); return;
      case json::Value::Kind::Float: json::write_float(out_, v.as_float()); return;
      case json::Value::Kind::String: text(v.as_string()); return;
      case json::Value::Kind::Array:
        open('[');
        for (const json::Value& item : v.as_array()) {
          element();
          value(item);
        }
        close(']');
        return;
      case json::Value::Kind::Object:
        open('{');
        for (const json::Member& m : v.as_object()) {
          key(m.key);
          value(m.value);
        }
        close('}');
        return;
    }
  }

  void texts(const std::vector<std::string>& items) {
    open('[');
    for (const std::string& item : items) {
      element();
      text(item);
    }
    close(']');
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  const bool pretty_;
  int depth_ = 0;
  bool first_ = true;
};

void emit(Emitter& e, const RecentConfig& r) {
  e.open('{');
  e.key("path");
  e.text(r.path);
  e.key("name");
  e.text(r.name);
  e.key("last_used_ms");
  e.signed_number(r.last_used_ms);
  e.close('}');
}

void emit(Emitter& e, const NamedValue& r) {
  e.open('{');
  e.key("name");
  e.text(r.name);
  e.key("value");
  e.value(r.value.value());
  e.key("updated_ms");
  e.signed_number(r.updated_ms);
  e.close('}');
}

void emit(Emitter& e, const HistoryEntry& r) {
  e.open('{');
  e.key("run_dir");
  e.text(r.run_dir);
  e.key("event_name");
  e.text(r.event_name);
  e.key("format");
  e.text(r.format);
  e.key("participants");
  e.texts(r.participants);
  e.key("started_ms");
  e.signed_number(r.started_ms);
  e.key("updated_ms");
  e.signed_number(r.updated_ms);
  e.key("completed_games");
  e.unsigned_number(r.completed_games);
  e.key("planned_games");
  if (r.planned_games) {
    e.unsigned_number(*r.planned_games);
  } else {
    e.null();
  }
  e.key("status");
  e.text(r.status);
  e.key("stop_cause");
  if (r.stop_cause) {
    e.text(*r.stop_cause);
  } else {
    e.null();
  }
  e.key("log_bytes");
  e.unsigned_number(r.log_bytes);
  e.close('}');
}

void emit(Emitter& e, const SetupDraft& r) {
  e.open('{');
  e.key("config");
  e.value(r.config.value());
  e.key("saved_ms");
  e.signed_number(r.saved_ms);
  e.close('}');
}

template <typename T>
void emit_list(Emitter& e, const std::vector<T>& items) {
  e.open('[');
  for (const T& item : items) {
    e.element();
    emit(e, item);
  }
  e.close(']');
}

std::string write_document(const LifecycleData& d, Layout layout) {
  std::string out;
  Emitter e(out, layout);
  e.open('{');
  e.key("version");
  e.unsigned_number(d.version);
  e.key("recent_configs");
  emit_list(e, d.recent_configs);
  e.key("presets");
  emit_list(e, d.presets);
  e.key("engine_profiles");
  emit_list(e, d.engine_profiles);
  e.key("history");
  emit_list(e, d.history);
  e.key("draft");
  if (d.draft) {
    emit(e, *d.draft);
  } else {
    e.null();
  }
  e.key("onboarding_completed");
  e.boolean(d.onboarding_completed);
  e.key("notifications_enabled");
  e.boolean(d.notifications_enabled);
  if (d.notice) {
    e.key("notice");
    e.text(*d.notice);
  }
  e.close('}');
  return out;
}

template <typename T>
std::string write_one(const T& record, Layout layout) {
  std::string out;
  Emitter e(out, layout);
  emit(e, record);
  return out;
}

}  // namespace

JsonValue::JsonValue(json::Value value) : value_(std::move(value)) { normalise(value_); }

std::string write_lifecycle_data_pretty(const LifecycleData& data) { return write_document(data, Layout::Pretty); }
std::string write_lifecycle_data(const LifecycleData& data) { return write_document(data, Layout::Compact); }

std::string write_recent_config(const RecentConfig& record, Layout layout) { return write_one(record, layout); }
std::string write_named_value(const NamedValue& record, Layout layout) { return write_one(record, layout); }
std::string write_history_entry(const HistoryEntry& record, Layout layout) { return write_one(record, layout); }
std::string write_setup_draft(const SetupDraft& record, Layout layout) { return write_one(record, layout); }

}  // namespace thandrosil::lifecycle
