#include "core/events/event.h"

#include <concepts>
#include <type_traits>

#include "core/base/json_fields.h"
#include "core/base/utf8.h"
#include "core/events/event_fields.h"
#include "core/events/operator_actions.h"

namespace thandrosil {

std::uint64_t clock_ms_field(std::int64_t remaining_ms) {
  if (remaining_ms == -1) return kNoClock;
  if (remaining_ms < 0) return 0;
  return static_cast<std::uint64_t>(remaining_ms);
}

// ---------------------------------------------------------------------------
// Writing: the envelope, the tag, then the kind's table (event_fields.h)

void serialize_opening_info(const OpeningInfo& opening, std::string& out) {
  (void)json::write_record(out, opening);  // no numbers that could fail
}

Result<> serialize_logged_event(const LoggedEvent& record, std::string& out) {
  json::ObjectWriter w(out);
  w.unsigned_number("seq", record.seq);
  w.unsigned_number("t_ms", record.t_ms);
  w.signed_number("wall_ms", record.wall_ms);
  w.text("type", event_tag(record.event));
  std::visit([&](const auto& kind) { json::write_record_fields(w, kind); }, record.event);
  if (auto r = w.close(); !r) return fail(Error::log(std::move(r.error())));
  return {};
}

// ---------------------------------------------------------------------------
// Tags

// The reader takes the first kind whose tag matches: a repeated tag would
// read one kind's lines as another's.
static_assert(
    [] {
      for (std::size_t i = 0; i < kEventKinds; ++i) {
        if (kEventTags[i].empty()) return false;
        for (std::size_t j = i + 1; j < kEventKinds; ++j) {
          if (kEventTags[i] == kEventTags[j]) return false;
        }
      }
      return true;
    }(),
    "every kind needs a tag of its own");

// ---------------------------------------------------------------------------
// Valid texts: a walk over the same key tables the writer follows, so that a
// field added to a table is repaired with no further word here

namespace {

template <typename T>
concept OptionalField = std::same_as<T, std::optional<typename T::value_type>>;
template <typename T>
concept ListField = std::same_as<T, std::vector<typename T::value_type>>;

// A field by the type that picks its JSON form (core/base/json_fields.h).
template <typename T>
void make_field_texts_valid(T& field) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!is_valid_utf8(field)) field = repair_utf8(field);
  } else if constexpr (OptionalField<T>) {
    if (field) make_field_texts_valid(*field);
  } else if constexpr (ListField<T>) {
    for (auto& element : field) make_field_texts_valid(element);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    // No text: numbers, booleans and enums (whose texts are our own).
  } else {
    static_assert(json::Tabled<T>, "a field of a type with no JSON form and no key table");
    visit_fields(field,
                 [](std::string_view, auto& member, unsigned = json::kPlain) { make_field_texts_valid(member); });
  }
}

}  // namespace

void make_event_texts_valid(Event& event) {
  std::visit([](auto& kind) { make_field_texts_valid(kind); }, event);
}

// ---------------------------------------------------------------------------
// Withdrawals

std::optional<std::pair<std::string, std::string>> parse_withdrawal_action(const Event& event) {
  const auto* action = std::get_if<OperatorAction>(&event);
  if (!action || (!is_operator_action(*action, OperatorActionKind::Withdraw) &&
                  !is_operator_action(*action, OperatorActionKind::Disqualify))) {
    return std::nullopt;
  }
  if (action->engine) return std::pair(*action->engine, action->reason);
  std::size_t colon = action->reason.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view participant = trim_unicode_whitespace(std::string_view(action->reason).substr(0, colon));
  std::string_view reason = trim_unicode_whitespace(std::string_view(action->reason).substr(colon + 1));
  if (participant.empty()) return std::nullopt;
  return std::pair(std::string(participant), std::string(reason));
}

}  // namespace thandrosil
