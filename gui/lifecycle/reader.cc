#include "gui/lifecycle/reader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/base/field_errors.h"
#include "core/base/result.h"

namespace thandrosil::lifecycle {

namespace {

using json::Failure;
using json::Scanned;
namespace text = json::text;

tl::unexpected<Failure> fail(Failure f) { return tl::unexpected(std::move(f)); }

// What a record key that is not given yields.
enum class Missing : std::uint8_t {
  Required,  // "missing field"; in the list form "invalid length"
  Absent,    // nothing; in the list form "invalid length" (the key may be null, not left out)
  Default,   // the field's initial value, in both forms
};

struct Field {
  std::string_view key;
  Missing missing;
};

constexpr std::array<Field, 9> kDocumentFields = {{
    {"version", Missing::Default},
    {"recent_configs", Missing::Default},
    {"presets", Missing::Default},
    {"engine_profiles", Missing::Default},
    {"history", Missing::Default},
    {"draft", Missing::Default},
    {"onboarding_completed", Missing::Default},
    {"notifications_enabled", Missing::Default},
    {"notice", Missing::Default},
}};
constexpr std::array<Field, 3> kRecentFields = {{
    {"path", Missing::Required},
    {"name", Missing::Required},
    {"last_used_ms", Missing::Required},
}};
constexpr std::array<Field, 3> kNamedFields = {{
    {"name", Missing::Required},
    {"value", Missing::Required},
    {"updated_ms", Missing::Required},
}};
constexpr std::array<Field, 11> kHistoryFields = {{
    {"run_dir", Missing::Required},
    {"event_name", Missing::Required},
    {"format", Missing::Required},
    {"participants", Missing::Required},
    {"started_ms", Missing::Required},
    {"updated_ms", Missing::Required},
    {"completed_games", Missing::Required},
    {"planned_games", Missing::Absent},
    {"status", Missing::Required},
    {"stop_cause", Missing::Absent},
    {"log_bytes", Missing::Default},
}};
constexpr std::array<Field, 2> kDraftFields = {{
    {"config", Missing::Required},
    {"saved_ms", Missing::Required},
}};

template <typename R>
struct Shape;
template <>
struct Shape<LifecycleData> {
  static constexpr std::string_view kName = "LifecycleData";
  static constexpr std::span<const Field> kFields = kDocumentFields;
};
template <>
struct Shape<RecentConfig> {
  static constexpr std::string_view kName = "RecentConfig";
  static constexpr std::span<const Field> kFields = kRecentFields;
};
template <>
struct Shape<NamedValue> {
  static constexpr std::string_view kName = "NamedValue";
  static constexpr std::span<const Field> kFields = kNamedFields;
};
template <>
struct Shape<HistoryEntry> {
  static constexpr std::string_view kName = "HistoryEntry";
  static constexpr std::span<const Field> kFields = kHistoryFields;
};
template <>
struct Shape<SetupDraft> {
  static constexpr std::string_view kName = "SetupDraft";
  static constexpr std::span<const Field> kFields = kDraftFields;
};

// One pass over the text. Every failure is placed where reading stopped:
// after a scalar that was read, before a list or object that was not, and
// after the closing bracket of a record whose content is at fault.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : s_(bytes) {}

  Scanned<LifecycleData> document() {
    LifecycleData data;
    if (auto r = record(data); !r) return fail(r.error());
    if (auto r = s_.end(); !r) return fail(r.error());
    return data;
  }

 private:
  // --- Records

  template <typename R>
  Scanned<> record(R& out) {
    const int c = s_.skip_whitespace();
    if (c == -1) return fail(s_.peek_error(text::kEofInValue));
    if (c == '{') return keyed(out);
    if (c == '[') return positional(out);
    return fail(s_.invalid_type_of_next(expected_kind::record(Shape<R>::kName)));
  }

  template <typename R>
  Scanned<> keyed(R& out) {
    constexpr std::span<const Field> fields = Shape<R>::kFields;
    if (auto r = s_.enter(); !r) return r;
    s_.eat();
    std::array<bool, 16> seen{};
    bool first = true;
    while (true) {
      auto more = s_.next_member(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      s_.eat();
      if (auto r = s_.scan_string(key_); !r) return r;
      std::size_t index = 0;
      while (index < fields.size() && fields[index].key != key_) ++index;
      if (index < fields.size() && seen[index]) {
        // The object's end is looked for (and a closing brace taken) before
        // the failure is placed.
        if (s_.skip_whitespace() == '}') s_.eat();
        return fail(s_.error(duplicate_field_message(key_)));
      }
      if (auto r = s_.member_colon(); !r) return r;
      if (index == fields.size()) {
        if (auto r = skip_value(); !r) return r;
        continue;
      }
      seen[index] = true;
      if (auto r = field(out, index); !r) return r;
    }
    s_.leave();
    if (auto r = s_.end_object(); !r) return r;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].missing == Missing::Required) {
        return fail(s_.error(missing_field_message(fields[i].key)));
      }
    }
    return {};
  }

  template <typename R>
  Scanned<> positional(R& out) {
    constexpr std::span<const Field> fields = Shape<R>::kFields;
    if (auto r = s_.enter(); !r) return r;
    s_.eat();
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto more = s_.next_element(first);
      if (!more) return fail(more.error());
      if (*more) {
        if (auto r = field(out, i); !r) return r;
        continue;
      }
      if (fields[i].missing == Missing::Default) continue;
      if (auto r = s_.end_list(); !r) return r;
      return fail(s_.error(invalid_length_message(i, expected_kind::record_length(Shape<R>::kName, fields.size()))));
    }
    s_.leave();
    return s_.end_list();
  }

  // --- The fields of each record, by position in its table

  Scanned<> field(LifecycleData& d, std::size_t i) {
    switch (i) {
      case 0: return store(d.version, unsigned_number(std::numeric_limits<std::uint32_t>::max(), expected_kind::kU32));
      case 1: return list(d.recent_configs);
      case 2: return list(d.presets);
      case 3: return list(d.engine_profiles);
      case 4: return list(d.history);
      case 5: return optional_record(d.draft);
      case 6: return store(d.onboarding_completed, boolean());
      case 7: return store(d.notifications_enabled, boolean());
      default: return optional_text(d.notice);
    }
  }

  Scanned<> field(RecentConfig& r, std::size_t i) {
    switch (i) {
      case 0: return store(r.path, string());
      case 1: return store(r.name, string());
      default: return store(r.last_used_ms, signed_number());
    }
  }

  Scanned<> field(NamedValue& r, std::size_t i) {
    switch (i) {
      case 0: return store(r.name, string());
      case 1: return store(r.value, any());
      default: return store(r.updated_ms, signed_number());
    }
  }

  Scanned<> field(HistoryEntry& r, std::size_t i) {
    constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
    switch (i) {
      case 0: return store(r.run_dir, string());
      case 1: return store(r.event_name, string());
      case 2: return store(r.format, string());
      case 3: return texts(r.participants);
      case 4: return store(r.started_ms, signed_number());
      case 5: return store(r.updated_ms, signed_number());
      case 6: return store(r.completed_games, unsigned_number(kU64Max, expected_kind::kU64));
      case 7:
        if (at_null()) return null_into(r.planned_games);
        return store(r.planned_games, unsigned_number(kU64Max, expected_kind::kU64));
      case 8: return store(r.status, string());
      case 9: return optional_text(r.stop_cause);
      default: return store(r.log_bytes, unsigned_number(kU64Max, expected_kind::kU64));
    }
  }

  Scanned<> field(SetupDraft& r, std::size_t i) {
    if (i == 0) return store(r.config, any());
    return store(r.saved_ms, signed_number());
  }

  // --- Values

  template <typename T, typename U>
  static Scanned<> store(T& field, Scanned<U> value) {
    if (!value) return fail(value.error());
    field = std::move(*value);
    return {};
  }

  // Whitespace skipped; an input that ends here fails as a missing value.
  Scanned<int> next_byte() {
    const int c = s_.skip_whitespace();
    if (c == -1) return fail(s_.peek_error(text::kEofInValue));
    return c;
  }

  Scanned<std::uint64_t> unsigned_number(std::uint64_t max, std::string_view expected) {
    auto c = next_byte();
    if (!c) return fail(c.error());
    if (*c != '-' && (*c < '0' || *c > '9')) return fail(s_.invalid_type_of_next(expected));
    if (*c == '-') s_.eat();
    auto n = s_.scan_number(*c != '-');
    if (!n) return fail(n.error());
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        if (n->u > max) return fail(s_.error(invalid_value_message(FoundValue::unsigned_integer(n->u), expected)));
        return n->u;
      case json::Number::Kind::Signed:
        return fail(s_.error(invalid_value_message(FoundValue::signed_integer(n->i), expected)));
      case json::Number::Kind::Float: break;
    }
    return fail(s_.error(invalid_type_message(FoundValue::floating(n->f), expected)));
  }

  Scanned<std::int64_t> signed_number() {
    auto c = next_byte();
    if (!c) return fail(c.error());
    if (*c != '-' && (*c < '0' || *c > '9')) return fail(s_.invalid_type_of_next(expected_kind::kI64));
    if (*c == '-') s_.eat();
    auto n = s_.scan_number(*c != '-');
    if (!n) return fail(n.error());
    switch (n->kind) {
      case json::Number::Kind::Unsigned:
        if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return fail(s_.error(invalid_value_message(FoundValue::unsigned_integer(n->u), expected_kind::kI64)));
        }
        return static_cast<std::int64_t>(n->u);
      case json::Number::Kind::Signed: return n->i;
      case json::Number::Kind::Float: break;
    }
    return fail(s_.error(invalid_type_message(FoundValue::floating(n->f), expected_kind::kI64)));
  }

  Scanned<std::string> string() {
    auto c = next_byte();
    if (!c) return fail(c.error());
    if (*c != '"') return fail(s_.invalid_type_of_next(expected_kind::kString));
    s_.eat();
    std::string out;
    if (auto r = s_.scan_string(out); !r) return fail(r.error());
    return out;
  }

  Scanned<bool> boolean() {
    auto c = next_byte();
    if (!c) return fail(c.error());
    if (*c != 't' && *c != 'f') return fail(s_.invalid_type_of_next(expected_kind::kBoolean));
    s_.eat();
    if (auto r = s_.scan_ident(*c == 't' ? "rue" : "alse"); !r) return fail(r.error());
    return *c == 't';
  }

  Scanned<JsonValue> any() {
    json::Value value;
    if (auto r = s_.scan_value(value); !r) return fail(r.error());
    return JsonValue(std::move(value));
  }

  bool at_null() { return s_.skip_whitespace() == 'n'; }

  // Takes the `null` at the next byte.
  template <typename T>
  Scanned<> null_into(std::optional<T>& field) {
    s_.eat();
    if (auto r = s_.scan_ident("ull"); !r) return r;
    field.reset();
    return {};
  }

  Scanned<> optional_text(std::optional<std::string>& field) {
    if (at_null()) return null_into(field);
    return store(field, string());
  }

  Scanned<> optional_record(std::optional<SetupDraft>& field) {
    if (at_null()) return null_into(field);
    SetupDraft draft;
    if (auto r = record(draft); !r) return r;
    field = std::move(draft);
    return {};
  }

  // A list of `T` read element by element: records, or texts below.
  template <typename T>
  Scanned<> list(std::vector<T>& out) {
    auto c = next_byte();
    if (!c) return fail(c.error());
    if (*c != '[') return fail(s_.invalid_type_of_next(expected_kind::kSequence));
    if (auto r = s_.enter(); !r) return r;
    s_.eat();
    out.clear();
    bool first = true;
    while (true) {
      auto more = s_.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      out.emplace_back();
      if (auto r = element(out.back()); !r) return r;
    }
    s_.leave();
    return s_.end_list();
  }

  Scanned<> texts(std::vector<std::string>& out) { return list(out); }

  template <typename R>
  Scanned<> element(R& out) {
    return record(out);
  }
  Scanned<> element(std::string& out) { return store(out, string()); }

  // Passes over one value of any shape and depth without building it. The
  // open lists and objects are kept on a stack of our own, not the thread's,
  // and do not count towards the nesting limit.
  Scanned<> skip_value() {
    struct Open {
      char bracket;
      bool first;
    };
    std::vector<Open> open;
    while (true) {
      // 1. One value starts here: a scalar is passed over, a list or object opened.
      const int c = s_.skip_whitespace();
      switch (c) {
        case -1: return fail(s_.peek_error(text::kEofInValue));
        case 'n':
        case 't':
        case 'f': {
          s_.eat();
          if (auto r = s_.scan_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) return r;
          break;
        }
        case '"': {
          s_.eat();
          if (auto r = s_.scan_string(scratch_); !r) return r;
          break;
        }
        case '[':
        case '{':
          s_.eat();
          open.push_back({static_cast<char>(c), true});
          break;
        default: {
          if (c != '-' && (c < '0' || c > '9')) return fail(s_.peek_error(text::kExpectedValue));
          if (c == '-') s_.eat();
          if (auto n = s_.scan_number(c != '-'); !n) return fail(n.error());
          break;
        }
      }
      // 2. On to the next value inside the innermost open container, closing
      //    every container that ends on the way.
      while (!open.empty()) {
        Open& top = open.back();
        if (top.bracket == '[') {
          auto more = s_.next_element(top.first);
          if (!more) return fail(more.error());
          if (*more) break;
          if (auto r = s_.end_list(); !r) return r;
        } else {
          auto more = s_.next_member(top.first);
          if (!more) return fail(more.error());
          if (*more) {
            s_.eat();
            if (auto r = s_.scan_string(scratch_); !r) return r;
            if (auto r = s_.member_colon(); !r) return r;
            break;
          }
          if (auto r = s_.end_object(); !r) return r;
        }
        open.pop_back();
      }
      if (open.empty()) return {};
    }
  }

  json::Scanner s_;
  std::string key_;      // the key being matched
  std::string scratch_;  // texts of skipped values
};

}  // namespace

TextResult<LifecycleData> parse_lifecycle_data(std::string_view bytes) {
  Reader reader(bytes);
  auto data = reader.document();
  if (!data) return fail_text(data.error().to_string());
  return std::move(*data);
}

}  // namespace thandrosil::lifecycle
