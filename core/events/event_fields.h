// The key tables of the event kinds and of `OpeningInfo`: the one description
// of each kind's keys after "type", walked by the writer (event.cc) and the
// reader (reader.cc); include it nowhere else, so that event.h stays light.
//
// Keys, order and rules reach disk (format: doc/event-log.md): never rename or
// reorder them. A nested record's keys are in its own table, beside its type.
#pragma once

#include <string_view>

#include "core/base/json_keys.h"
#include "core/events/event.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Nested records owned here

template <json::RecordOf<OpeningInfo> R, typename V>
void visit_fields(R& o, V&& v) {
  // The visitor is called with two or three arguments, so it must give its flags parameter a
  // default, as the UTF-8 repair walk in event.cc does with json::kPlain. serialize_opening_info
  // discards the write result because no number here can fail; a floating-point field in this
  // table would break that reasoning.
  v("index", o.index, json::kUsize);
  v("source", o.source);
  // An opening with neither of these two texts is written with "index" and "source" alone.
  v("fen", o.fen, json::kOmitted);
  v("san_line", o.san_line, json::kOmitted);
}

// ---------------------------------------------------------------------------
// The kinds, in index order

template <json::RecordOf<TournamentStarted> R, typename V>
void visit_fields(R& e, V&& v) {
  // The writer puts these keys into the same object as "seq", "t_ms", "wall_ms" and "type", so no
  // kind's table may use one of those four names.
  v("name", e.name);
  v("participants", e.participants);
  v("seed", e.seed);
  v("format", e.format);
  v("planned_games", e.planned_games, json::kOmitted);
}

// R is const when the writer walks a record and mutable when make_event_texts_valid repairs its
// texts in place, so a table hands out references to the members themselves, never copies.
template <json::RecordOf<RunEnvironmentCaptured> R, typename V>
void visit_fields(R& e, V&& v) {
  // Both members are nested records and need key tables of their own: the repair walk refuses at
  // compile time a field with neither a JSON form nor a table.
  v("hardware", e.hardware);
  v("resources", e.resources);
}

template <json::RecordOf<HumanPlayerRegistered> R, typename V>
void visit_fields(R& e, V&& v) {
  v("player", e.player);
}

template <json::RecordOf<HumanRoundGenerated> R, typename V>
void visit_fields(R& e, V&& v) {
  v("round", e.round);
  v("rules", e.rules);
  v("pairings", e.pairings);
  // The one optional in these tables without json::kOmitted; adding the flag would change the
  // lines written for a round without a bye.
  v("pairing_bye", e.pairing_bye);  // null when absent
}

template <json::RecordOf<HumanRoundPublished> R, typename V>
void visit_fields(R& e, V&& v) {
  v("round", e.round);
}

template <json::RecordOf<HumanAvailabilityChanged> R, typename V>
void visit_fields(R& e, V&& v) {
  v("participant", e.participant);
  // An enum, so the repair walk passes over it, while "participant" is checked as text.
  v("availability", e.availability);
}

template <json::RecordOf<HumanResultRecorded> R, typename V>
void visit_fields(R& e, V&& v) {
  v("result", e.result);
}

template <json::RecordOf<HumanByeRecorded> R, typename V>
void visit_fields(R& e, V&& v) {
  v("round", e.round);
  v("participant", e.participant);
  v("kind", e.kind);
  v("points_half", e.points_half);
}

template <json::RecordOf<GameStarted> R, typename V>
void visit_fields(R& e, V&& v) {
  v("game", e.game);
  v("round", e.round);
  v("pair", e.pair);
  v("white", e.white);
  v("black", e.black);
  v("opening", e.opening, json::kOmitted);
  v("start_fen", e.start_fen, json::kOmitted);
  // A plain bool has no absent state, so false is the value that leaves the key out.
  v("chess960", e.chess960, json::kOmitted | json::kDefaulted);
}

template <json::RecordOf<MovePlayed> R, typename V>
void visit_fields(R& e, V&& v) {
  v("game", e.game);
  v("ply", e.ply);
  v("side", e.side);
  v("uci", e.uci);
  v("san", e.san);
  v("ms_used", e.ms_used);
  // Needs the full unsigned 64-bit range: clock_ms_field turns 1500 into 1500, -250 into 0 and -1
  // into 18446744073709551615, which neither a signed 64-bit integer nor a double holds exactly.
  v("clock_ms", e.clock_ms);
  v("eval", e.eval, json::kOmitted);
  v("book", e.book, json::kOmitted | json::kDefaulted);
  v("fen", e.fen);
}

template <json::RecordOf<GameEnded> R, typename V>
void visit_fields(R& e, V&& v) {
  v("game", e.game);
  v("round", e.round);
  v("pair", e.pair);
  v("white", e.white);
  v("black", e.black);
  v("result", e.result);
  v("plies", e.plies);
  v("final_fen", e.final_fen);
  v("armageddon", e.armageddon, json::kOmitted | json::kDefaulted);
}

template <json::RecordOf<EngineError> R, typename V>
void visit_fields(R& e, V&& v) {
  // Only an empty optional drops the key; game number 0 is a value and is written.
  v("game", e.game, json::kOmitted);
  v("engine", e.engine);
  // Kept as text in both directions, so a line with "illegal" keeps that spelling until
  // engine_error_kind_of maps it to IllegalMove.
  v("kind", e.kind);
  v("detail", e.detail);
}

template <json::RecordOf<PairCompleted> R, typename V>
void visit_fields(R& e, V&& v) {
  v("pair", e.pair);
  v("first_white", e.first_white);
  v("other", e.other);
  v("points_first", e.points_first);
}

template <json::RecordOf<SprtUpdate> R, typename V>
void visit_fields(R& e, V&& v) {
  // These three are required doubles: a NaN or infinity in one of them makes
  // serialize_logged_event fail for the whole record.
  v("llr", e.llr);
  v("lower", e.lower);
  v("upper", e.upper);
  v("games", e.games);
}

template <json::RecordOf<ByeAwarded> R, typename V>
void visit_fields(R& e, V&& v) {
  v("round", e.round);
  v("participant", e.participant);
  // A required double too, unlike the integer "points_half" of a human bye, so a value that is not
  // finite fails the record.
  v("points", e.points);
}

template <json::RecordOf<OperatorAction> R, typename V>
void visit_fields(R& e, V&& v) {
  v("action", e.action);
  v("game", e.game, json::kOmitted);
  // Whether this key is present decides how parse_withdrawal_action reads "reason". With it, even
  // when empty, both texts are taken unchanged; without it, "Alpha: lost link: twice" gives
  // participant "Alpha" and reason "lost link: twice".
  v("engine", e.engine, json::kOmitted);
  v("reason", e.reason);
}

template <json::RecordOf<StandingsSnapshot> R, typename V>
void visit_fields(R& e, V&& v) {
  v("rows", e.rows);
}

template <json::RecordOf<TournamentFinished> R, typename V>
void visit_fields(R& e, V&& v) {
  // The same row type as "rows" of a standings snapshot, under another key.
  v("standings", e.standings);
  v("stop_cause", e.stop_cause);
  // Without json::kOmitted, unlike the defaulted bools above, so an empty crosstable still has its
  // key in the line.
  v("crosstable", e.crosstable, json::kDefaulted);
}

// The names that type errors quote ("struct GameStarted").
template <>
struct json::RecordName<OpeningInfo> {
  static constexpr std::string_view value = "OpeningInfo";
};
// This is the C++ type name, separate from the tag "tournament_started" that event_tag puts into
// the line's "type".
template <>
struct json::RecordName<TournamentStarted> {
  static constexpr std::string_view value = "TournamentStarted";
};
template <>
struct json::RecordName<RunEnvironmentCaptured> {
  static constexpr std::string_view value = "RunEnvironmentCaptured";
};
template <>
struct json::RecordName<HumanPlayerRegistered> {
  static constexpr std::string_view value = "HumanPlayerRegistered";
};
template <>
struct json::RecordName<HumanRoundGenerated> {
  static constexpr std::string_view value = "HumanRoundGenerated";
};
template <>
struct json::RecordName<HumanRoundPublished> {
  static constexpr std::string_view value = "HumanRoundPublished";
};
template <>
struct json::RecordName<HumanAvailabilityChanged> {
  static constexpr std::string_view value = "HumanAvailabilityChanged";
};
template <>
struct json::RecordName<HumanResultRecorded> {
  static constexpr std::string_view value = "HumanResultRecorded";
};
template <>
struct json::RecordName<HumanByeRecorded> {
  static constexpr std::string_view value = "HumanByeRecorded";
};
template <>
struct json::RecordName<GameStarted> {
  static constexpr std::string_view value = "GameStarted";
};
template <>
struct json::RecordName<MovePlayed> {
  static constexpr std::string_view value = "MovePlayed";
};
template <>
struct json::RecordName<GameEnded> {
  static constexpr std::string_view value = "GameEnded";
};
template <>
struct json::RecordName<EngineError> {
  static constexpr std::string_view value = "EngineError";
};
template <>
struct json::RecordName<PairCompleted> {
  static constexpr std::string_view value = "PairCompleted";
};
template <>
struct json::RecordName<SprtUpdate> {
  static constexpr std::string_view value = "SprtUpdate";
};
template <>
struct json::RecordName<ByeAwarded> {
  static constexpr std::string_view value = "ByeAwarded";
};
template <>
struct json::RecordName<OperatorAction> {
  static constexpr std::string_view value = "OperatorAction";
};
template <>
struct json::RecordName<StandingsSnapshot> {
  static constexpr std::string_view value = "StandingsSnapshot";
};
template <>
struct json::RecordName<TournamentFinished> {
  static constexpr std::string_view value = "TournamentFinished";
};

}  // namespace thandrosil
