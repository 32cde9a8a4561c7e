#include "core/events/reader.h"

#include <limits>

#include "core/base/field_errors.h"

namespace thandrosil {

namespace {

using json::assign;
using json::FieldRule;
using json::Missing;
using json::Read;
using json::RecordShape;
using json::Value;

// Reads the variant body with its shape: `field(i, value)` sets key i.
template <typename Kind, typename F>
Read<Event> read_body(const json::Object& members, std::size_t skip, const RecordShape& shape, Kind kind, F&& field) {
  auto reader = [&](std::size_t i, const Value& v) { return field(kind, i, v); };
  if (auto r = json::read_fields(members, shape, reader, skip); !r) return json::read_failure(std::move(r.error()));
  return Event(std::move(kind));
}

Read<std::vector<std::string>> read_texts(const Value& v) { return json::read_list<std::string>(v, json::read_text); }

// Keys 0 to 4 of a game's start and of its end: "game", "round", "pair", "white", "black".
constexpr std::size_t kGameHeadKeys = 5;
template <typename GameKind>
Read<> read_game_head(GameKind& e, std::size_t i, const Value& v) {
  switch (i) {
    case 0: return assign(e.game, json::read_u64(v));
    case 1: return assign(e.round, json::read_u32(v));
    case 2: return assign(e.pair, json::read_u64(v));
    case 3: return assign(e.white, json::read_text(v));
    default: return assign(e.black, json::read_text(v));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Nested records owned here

Read<OpeningInfo> read_opening_info(const Value& value) {
  static constexpr FieldRule kFields[] = {{"index"}, {"source"}, {"fen", Missing::Absent}, {"san_line", Missing::Absent}};
  static constexpr RecordShape kShape{"OpeningInfo", kFields};
  OpeningInfo opening;
  auto field = [&](std::size_t i, const Value& v) -> Read<> {
    switch (i) {
      case 0: return assign(opening.index, json::read_usize(v));
      case 1: return assign(opening.source, json::read_text(v));
      case 2: return assign(opening.fen, json::read_optional(v, json::read_text));
      default: return assign(opening.san_line, json::read_optional(v, json::read_text));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return opening;
}

// ---------------------------------------------------------------------------
// Variant bodies

Read<Event> read_event_body(std::size_t index, const json::Object& m, std::size_t skip) {
  switch (index) {
    case 0: {
      static constexpr FieldRule f[] = {{"name"}, {"participants"}, {"seed"}, {"format"}, {"planned_games", Missing::Absent}};
      static constexpr RecordShape s{"TournamentStarted", f};
      return read_body(m, skip, s, TournamentStarted{}, [](TournamentStarted& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.name, json::read_text(v));
          case 1: return assign(e.participants, read_texts(v));
          case 2: return assign(e.seed, json::read_u64(v));
          case 3: return assign(e.format, json::read_text(v));
          default: return assign(e.planned_games, json::read_optional(v, json::read_u64));
        }
      });
    }
    case 1: {
      static constexpr FieldRule f[] = {{"hardware"}, {"resources"}};
      static constexpr RecordShape s{"RunEnvironmentCaptured", f};
      return read_body(m, skip, s, RunEnvironmentCaptured{}, [](RunEnvironmentCaptured& e, std::size_t i, const Value& v) -> Read<> {
        if (i == 0) return assign(e.hardware, read_hardware_profile(v));
        return assign(e.resources, read_resource_plan(v));
      });
    }
    case 2: {
      static constexpr FieldRule f[] = {{"player"}};
      static constexpr RecordShape s{"HumanPlayerRegistered", f};
      return read_body(m, skip, s, HumanPlayerRegistered{}, [](HumanPlayerRegistered& e, std::size_t, const Value& v) -> Read<> {
        return assign(e.player, read_human_player_event(v));
      });
    }
    case 3: {
      static constexpr FieldRule f[] = {{"round"}, {"rules"}, {"pairings"}, {"pairing_bye", Missing::Absent}};
      static constexpr RecordShape s{"HumanRoundGenerated", f};
      return read_body(m, skip, s, HumanRoundGenerated{}, [](HumanRoundGenerated& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.round, json::read_u32(v));
          case 1: return assign(e.rules, json::read_text(v));
          case 2: return assign(e.pairings, json::read_list<HumanPairingEvent>(v, read_human_pairing_event));
          default: return assign(e.pairing_bye, json::read_optional(v, json::read_text));
        }
      });
    }
    case 4: {
      static constexpr FieldRule f[] = {{"round"}};
      static constexpr RecordShape s{"HumanRoundPublished", f};
      return read_body(m, skip, s, HumanRoundPublished{}, [](HumanRoundPublished& e, std::size_t, const Value& v) -> Read<> {
        return assign(e.round, json::read_u32(v));
      });
    }
    case 5: {
      static constexpr FieldRule f[] = {{"participant"}, {"availability"}};
      static constexpr RecordShape s{"HumanAvailabilityChanged", f};
      return read_body(m, skip, s, HumanAvailabilityChanged{}, [](HumanAvailabilityChanged& e, std::size_t i, const Value& v) -> Read<> {
        if (i == 0) return assign(e.participant, json::read_text(v));
        return assign(e.availability, read_availability(v));
      });
    }
    case 6: {
      static constexpr FieldRule f[] = {{"result"}};
      static constexpr RecordShape s{"HumanResultRecorded", f};
      return read_body(m, skip, s, HumanResultRecorded{}, [](HumanResultRecorded& e, std::size_t, const Value& v) -> Read<> {
        return assign(e.result, read_human_result_event(v));
      });
    }
    case 7: {
      static constexpr FieldRule f[] = {{"round"}, {"participant"}, {"kind"}, {"points_half"}};
      static constexpr RecordShape s{"HumanByeRecorded", f};
      return read_body(m, skip, s, HumanByeRecorded{}, [](HumanByeRecorded& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.round, json::read_u32(v));
          case 1: return assign(e.participant, json::read_text(v));
          case 2: return assign(e.kind, json::read_text(v));
          default: return assign(e.points_half, json::read_i32(v));
        }
      });
    }
    case 8: {
      static constexpr FieldRule f[] = {{"game"},  {"round"}, {"pair"}, {"white"}, {"black"}, {"opening", Missing::Absent},
                                        {"start_fen", Missing::Absent}, {"chess960", Missing::Default}};
      static constexpr RecordShape s{"GameStarted", f};
      return read_body(m, skip, s, GameStarted{}, [](GameStarted& e, std::size_t i, const Value& v) -> Read<> {
        if (i < kGameHeadKeys) return read_game_head(e, i, v);
        switch (i) {
          case 5: return assign(e.opening, json::read_optional(v, read_opening_info));
          case 6: return assign(e.start_fen, json::read_optional(v, json::read_text));
          default: return assign(e.chess960, json::read_bool(v));
        }
      });
    }
    case 9: {
      static constexpr FieldRule f[] = {{"game"}, {"ply"},      {"side"},  {"uci"},  {"san"}, {"ms_used"}, {"clock_ms"},
                                        {"eval", Missing::Absent}, {"book", Missing::Default}, {"fen"}};
      static constexpr RecordShape s{"MovePlayed", f};
      return read_body(m, skip, s, MovePlayed{}, [](MovePlayed& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.game, json::read_u64(v));
          case 1: return assign(e.ply, json::read_u32(v));
          case 2: return assign(e.side, read_side(v));
          case 3: return assign(e.uci, json::read_text(v));
          case 4: return assign(e.san, json::read_text(v));
          case 5: return assign(e.ms_used, json::read_u64(v));
          case 6: return assign(e.clock_ms, json::read_u64(v));
          case 7: return assign(e.eval, json::read_optional(v, read_eval_info));
          case 8: return assign(e.book, json::read_bool(v));
          default: return assign(e.fen, json::read_text(v));
        }
      });
    }
    case 10: {
      static constexpr FieldRule f[] = {{"game"},   {"round"}, {"pair"},  {"white"},
                                        {"black"},  {"result"}, {"plies"}, {"final_fen"}};
      static constexpr RecordShape s{"GameEnded", f};
      return read_body(m, skip, s, GameEnded{}, [](GameEnded& e, std::size_t i, const Value& v) -> Read<> {
        if (i < kGameHeadKeys) return read_game_head(e, i, v);
        switch (i) {
          case 5: return assign(e.result, read_game_result(v));
          case 6: return assign(e.plies, json::read_u32(v));
          default: return assign(e.final_fen, json::read_text(v));
        }
      });
    }
    case 11: {
      static constexpr FieldRule f[] = {{"game", Missing::Absent}, {"engine"}, {"kind"}, {"detail"}};
      static constexpr RecordShape s{"EngineError", f};
      return read_body(m, skip, s, EngineError{}, [](EngineError& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.game, json::read_optional(v, json::read_u64));
          case 1: return assign(e.engine, json::read_text(v));
          case 2: return assign(e.kind, json::read_text(v));
          default: return assign(e.detail, json::read_text(v));
        }
      });
    }
    case 12: {
      static constexpr FieldRule f[] = {{"pair"}, {"first_white"}, {"other"}, {"points_first"}};
      static constexpr RecordShape s{"PairCompleted", f};
      return read_body(m, skip, s, PairCompleted{}, [](PairCompleted& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.pair, json::read_u64(v));
          case 1: return assign(e.first_white, json::read_text(v));
          case 2: return assign(e.other, json::read_text(v));
          default: return assign(e.points_first, json::read_f64(v));
        }
      });
    }
    case 13: {
      static constexpr FieldRule f[] = {{"llr"}, {"lower"}, {"upper"}, {"games"}};
      static constexpr RecordShape s{"SprtUpdate", f};
      return read_body(m, skip, s, SprtUpdate{}, [](SprtUpdate& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.llr, json::read_f64(v));
          case 1: return assign(e.lower, json::read_f64(v));
          case 2: return assign(e.upper, json::read_f64(v));
          default: return assign(e.games, json::read_u64(v));
        }
      });
    }
    case 14: {
      static constexpr FieldRule f[] = {{"round"}, {"participant"}, {"points"}};
      static constexpr RecordShape s{"ByeAwarded", f};
      return read_body(m, skip, s, ByeAwarded{}, [](ByeAwarded& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.round, json::read_u32(v));
          case 1: return assign(e.participant, json::read_text(v));
          default: return assign(e.points, json::read_f64(v));
        }
      });
    }
    case 15: {
      static constexpr FieldRule f[] = {{"action"}, {"game", Missing::Absent}, {"engine", Missing::Absent}, {"reason"}};
      static constexpr RecordShape s{"OperatorAction", f};
      return read_body(m, skip, s, OperatorAction{}, [](OperatorAction& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.action, json::read_text(v));
          case 1: return assign(e.game, json::read_optional(v, json::read_u64));
          case 2: return assign(e.engine, json::read_optional(v, json::read_text));
          default: return assign(e.reason, json::read_text(v));
        }
      });
    }
    case 16: {
      static constexpr FieldRule f[] = {{"rows"}};
      static constexpr RecordShape s{"StandingsSnapshot", f};
      return read_body(m, skip, s, StandingsSnapshot{}, [](StandingsSnapshot& e, std::size_t, const Value& v) -> Read<> {
        return assign(e.rows, read_standing_rows(v));
      });
    }
    default: {
      static constexpr FieldRule f[] = {{"standings"}, {"stop_cause"}, {"crosstable", Missing::Default}};
      static constexpr RecordShape s{"TournamentFinished", f};
      return read_body(m, skip, s, TournamentFinished{}, [](TournamentFinished& e, std::size_t i, const Value& v) -> Read<> {
        switch (i) {
          case 0: return assign(e.standings, read_standing_rows(v));
          case 1: return assign(e.stop_cause, json::read_text(v));
          default: return assign(e.crosstable, read_crosstable(v));
        }
      });
    }
  }
}

// ---------------------------------------------------------------------------
// The tag step

Read<EventTag> read_event_tag(const json::Object& members) {
  std::optional<EventTag> tag;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (members[k].key != "type") continue;
    if (tag) return json::read_failure(duplicate_field_message("type"));
    const Value& v = members[k].value;
    switch (v.kind()) {
      case Value::Kind::String: {
        std::size_t i = 0;
        while (i < kEventKinds && kEventTags[i] != v.as_string()) ++i;
        if (i == kEventKinds) return json::read_failure(unknown_variant_message(v.as_string(), kEventTags));
        tag = EventTag{i, k};
        break;
      }
      case Value::Kind::Unsigned:
        if (v.as_unsigned() >= kEventKinds) {
          return json::read_failure(invalid_value_message(FoundValue::unsigned_integer(v.as_unsigned()),
                                                          expected_kind::variant_index(kEventKinds)));
        }
        tag = EventTag{static_cast<std::size_t>(v.as_unsigned()), k};
        break;
      default: return json::read_failure(json::invalid_type(v, expected_kind::kVariantIdentifier));
    }
  }
  if (!tag) return json::read_failure(missing_field_message("type"));
  return *tag;
}

// ---------------------------------------------------------------------------
// One line

namespace {

enum class Envelope : std::uint8_t { Seq, TMs, WallMs };
constexpr std::string_view kEnvelopeKeys[] = {"seq", "t_ms", "wall_ms"};

// An envelope integer straight from the text, placed where it ends.
json::Scanned<std::uint64_t> scan_envelope_integer(json::Scanner& s, Envelope key) {
  const bool is_signed = key == Envelope::WallMs;
  const std::string_view expected = is_signed ? expected_kind::kI64 : expected_kind::kU64;
  int c = s.skip_whitespace();
  if (c < 0) return tl::unexpected(s.peek_error(json::text::kEofInValue));
  if (c != '-' && (c < '0' || c > '9')) return tl::unexpected(s.invalid_type_of_next(expected));
  if (c == '-') s.eat();
  auto n = s.scan_number(c != '-');
  if (!n) return tl::unexpected(n.error());
  switch (n->kind) {
    case json::Number::Kind::Unsigned:
      if (is_signed && n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return tl::unexpected(s.error(invalid_value_message(FoundValue::unsigned_integer(n->u), expected)));
      }
      return n->u;
    case json::Number::Kind::Signed:
      if (!is_signed) return tl::unexpected(s.error(invalid_value_message(FoundValue::signed_integer(n->i), expected)));
      return static_cast<std::uint64_t>(n->i);
    case json::Number::Kind::Float: break;
  }
  return tl::unexpected(s.error(invalid_type_message(FoundValue::floating(n->f), expected)));
}

}  // namespace

tl::expected<LoggedEvent, std::string> read_logged_event(std::string_view line) {
  json::Scanner s(line);
  auto failed = [](const json::Failure& f) { return tl::unexpected(f.to_string()); };
  // A failure of the record rules is placed once the object's closing brace,
  // when it directly follows, has been taken.
  auto failed_in_object = [&](std::string message) {
    (void)s.end_object();
    return tl::unexpected(s.place(json::Failure{std::move(message)}).to_string());
  };

  int c = s.skip_whitespace();
  if (c < 0) return failed(s.peek_error(json::text::kEofInValue));
  if (c != '{') return failed(s.invalid_type_of_next(expected_kind::record("LoggedEvent")));
  if (auto r = s.enter(); !r) return failed(r.error());
  s.eat();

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
    key.clear();
    if (auto r = s.member_colon(); !r) return failed(r.error());
    if (auto r = s.scan_value(kept.back().value); !r) return failed(r.error());
  }
  s.leave();

  for (std::size_t e = 0; e < 3; ++e) {
    if (!envelope[e]) return failed_in_object(missing_field_message(kEnvelopeKeys[e]));
  }
  auto tag = read_event_tag(kept);
  if (!tag) return failed_in_object(std::move(tag.error()));
  auto event = read_event_body(tag->index, kept, tag->member);
  if (!event) return failed_in_object(std::move(event.error()));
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
