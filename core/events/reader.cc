/*
 * Turns one log line into a LoggedEvent. read_logged_event scans the members once, putting the
 * three envelope integers into slots and buffering every other pair, because the tag may stand
 * after members of the body. Only then does read_event_tag search the buffered pairs; the index it
 * finds selects a reader from kKindReaders, and the tag's position tells that reader which pair to
 * skip. Calls share nothing but constant tables.
 */
#include "core/events/reader.h"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include "core/base/field_errors.h"
#include "core/base/json_fields.h"
#include "core/base/result.h"
#include "core/events/event_fields.h"

namespace thandrosil {

namespace {

using json::Value;

// The body of one kind, read by its table (event_fields.h).
template <typename Kind>
TextResult<Event> read_kind(const json::Object& members, std::size_t skip) {
  auto kind = json::read_record_fields<Kind>(members, skip);
  if (!kind) return fail_text(std::move(kind.error()));
  return Event(std::move(*kind));
}

using KindReader = TextResult<Event> (*)(const json::Object&, std::size_t);

template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> kind_readers(std::index_sequence<I...>) {
  return {&read_kind<std::variant_alternative_t<I, Event>>...};
}

// Compares the counts only; a difference in order compiles.
static_assert(std::variant_size_v<Event> == kEventKinds);
constexpr std::array<KindReader, kEventKinds> kKindReaders = kind_readers(std::make_index_sequence<kEventKinds>());

}  // namespace

TextResult<OpeningInfo> read_opening_info(const Value& value) { return json::read_record_as<OpeningInfo>(value); }

// The index is not checked here; read_event_tag returns only indexes below kEventKinds.
TextResult<Event> read_event_body(std::size_t index, const json::Object& members, std::size_t tag_member) {
  return kKindReaders[index](members, tag_member);
}

// ---------------------------------------------------------------------------
// The tag step

TextResult<EventTag> read_event_tag(const json::Object& members) {
  std::optional<EventTag> tag;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (members[k].key != "type") continue;
    // Tested before the value is looked at, so a second tag fails as a duplicate even when its
    // value is bad.
    if (tag) return fail_text(duplicate_field_message("type"));
    const Value& v = members[k].value;
    switch (v.kind()) {
      case Value::Kind::String: {
        std::size_t i = 0;
        while (i < kEventKinds && kEventTags[i] != v.as_string()) ++i;
        if (i == kEventKinds) return fail_text(unknown_variant_message(v.as_string(), kEventTags));
        tag = EventTag{i, k};
        break;
      }
      case Value::Kind::Unsigned:
        // Compared at full width before the cast to size_t. With 18 kinds, 17 is the last index
        // accepted.
        if (v.as_unsigned() >= kEventKinds) {
          return fail_text(invalid_value_message(FoundValue::unsigned_integer(v.as_unsigned()),
                                                 expected_kind::variant_index(kEventKinds)));
        }
        tag = EventTag{static_cast<std::size_t>(v.as_unsigned()), k};
        break;
      default:
        return fail_text(json::invalid_type(v, expected_kind::kVariantIdentifier));
    }
  }
  if (!tag) return fail_text(missing_field_message("type"));
  return *tag;
}

// ---------------------------------------------------------------------------
// One line

namespace {

enum class Envelope : std::uint8_t { Seq, TMs, WallMs };
// In the order of Envelope; the position is also the slot in read_logged_event's envelope array.
constexpr std::string_view kEnvelopeKeys[] = {"seq", "t_ms", "wall_ms"};

// An envelope integer straight from the text, placed where it ends.
json::Scanned<std::uint64_t> scan_envelope_integer(json::Scanner& s, Envelope key) {
  const bool is_signed = key == Envelope::WallMs;
  const std::string_view expected = is_signed ? expected_kind::kI64 : expected_kind::kU64;
  int c = s.skip_whitespace();
  if (c < 0) return tl::unexpected(s.peek_error(json::text::kEofInValue));
  if (c != '-' && (c < '0' || c > '9')) return tl::unexpected(s.invalid_type_of_next(expected));
  // The sign is consumed here, so scan_number learns of it through its argument.
  if (c == '-') s.eat();
  auto n = s.scan_number(c != '-');
  if (!n) return tl::unexpected(n.error());
  switch (n->kind) {
    case json::Number::Kind::Unsigned:
      // wall_ms travels as unsigned and is cast back at the end, so 9223372036854775808 would turn
      // negative if let through.
      if (is_signed && n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return tl::unexpected(s.error(invalid_value_message(FoundValue::unsigned_integer(n->u), expected)));
      }
      return n->u;
    case json::Number::Kind::Signed:
      if (!is_signed) return tl::unexpected(s.error(invalid_value_message(FoundValue::signed_integer(n->i), expected)));
      // Keeps the bit pattern: -1 travels as 2^64 - 1 and becomes -1 again when the record is
      // filled.
      return static_cast<std::uint64_t>(n->i);
    case json::Number::Kind::Float:
      break;
  }
  return tl::unexpected(s.error(invalid_type_message(FoundValue::floating(n->f), expected)));
}

}  // namespace

// Syntax errors are met during the scan and so win over missing fields, which are checked after it
// in the order envelope, tag, body. A repeated envelope key is the exception: it ends the scan at
// once.
Result<LoggedEvent> read_logged_event(std::string_view line) {
  json::Scanner s(line);
  auto failed = [](const json::Failure& f) { return fail(Error::log(f.to_string())); };
  // A failure of the record rules is placed once the object's closing brace,
  // when it directly follows, has been taken.
  auto failed_in_object = [&](std::string message) {
    (void)s.end_object();
    return fail(Error::log(s.place(json::Failure{std::move(message)}).to_string()));
  };

  int c = s.skip_whitespace();
  if (c < 0) return failed(s.peek_error(json::text::kEofInValue));
  if (c != '{') return failed(s.invalid_type_of_next(expected_kind::record("LoggedEvent")));
  if (auto r = s.enter(); !r) return failed(r.error());
  s.eat();

  // Optional, so that a missing key differs from a value of 0 and a repeated key is noticed.
  std::optional<std::uint64_t> envelope[3];
  json::Object kept;
  kept.reserve(16);
  bool first = true;
  std::string key;
  while (true) {
    auto more = s.next_member(first);
    if (!more) return failed(more.error());
    if (!*more) break;
    s.eat();
    if (auto r = s.scan_string(key); !r) return failed(r.error());
    std::size_t e = 0;
    while (e < 3 && kEnvelopeKeys[e] != key) ++e;
    if (e < 3) {
      if (envelope[e]) return failed_in_object(duplicate_field_message(key));
      if (auto r = s.member_colon(); !r) return failed(r.error());
      auto value = scan_envelope_integer(s, static_cast<Envelope>(e));
      if (!value) return failed(value.error());
      envelope[e] = *value;
      continue;
    }
    kept.emplace_back();
    kept.back().key = std::move(key);
    // The string was moved from and its content is unspecified; clearing it makes it fit for the
    // next key.
    key.clear();
    if (auto r = s.member_colon(); !r) return failed(r.error());
    if (auto r = s.scan_value(kept.back().value); !r) return failed(r.error());
  }
  s.leave();

  // With both "seq" and "type" missing, the error names "seq".
  for (std::size_t e = 0; e < 3; ++e) {
    if (!envelope[e]) return failed_in_object(missing_field_message(kEnvelopeKeys[e]));
  }
  auto tag = read_event_tag(kept);
  if (!tag) return failed_in_object(std::move(tag.error()));
  auto event = read_event_body(tag->index, kept, tag->member);
  if (!event) return failed_in_object(std::move(event.error()));
  // The closing brace is taken only now because failed_in_object takes it itself when a rule above
  // fails. The check after it refuses anything but white space behind the object.
  if (auto r = s.end_object(); !r) return failed(r.error());
  if (auto r = s.end(); !r) return failed(r.error());

  LoggedEvent record;
  record.seq = *envelope[0];
  record.t_ms = *envelope[1];
  record.wall_ms = static_cast<std::int64_t>(*envelope[2]);
  record.event = std::move(*event);
  return record;
}

}  // namespace thandrosil
