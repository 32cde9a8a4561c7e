#include "core/events/event.h"

#include "core/base/json_object.h"
#include "core/base/utf8.h"

namespace thandrosil {

std::uint64_t clock_ms_field(std::int64_t remaining_ms) {
  if (remaining_ms == -1) return kNoClock;
  if (remaining_ms < 0) return 0;
  return static_cast<std::uint64_t>(remaining_ms);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

using json::ObjectWriter;

void write_kind(ObjectWriter& w, const TournamentStarted& e) {
  w.text("name", e.name);
  w.list("participants", e.participants, json::write_string);
  w.unsigned_number("seed", e.seed);
  w.text("format", e.format);
  w.present("planned_games", e.planned_games, json::write_unsigned);
}

void write_kind(ObjectWriter& w, const RunEnvironmentCaptured& e) {
  serialize_hardware_profile(e.hardware, w.key("hardware"));
  write_resource_plan(w.key("resources"), e.resources);
}

void write_kind(ObjectWriter& w, const HumanPlayerRegistered& e) { write_human_player_event(w.key("player"), e.player); }

void write_kind(ObjectWriter& w, const HumanRoundGenerated& e) {
  w.unsigned_number("round", e.round);
  w.text("rules", e.rules);
  w.list("pairings", e.pairings, write_human_pairing_event);
  w.optional("pairing_bye", e.pairing_bye, json::write_string);
}

void write_kind(ObjectWriter& w, const HumanRoundPublished& e) { w.unsigned_number("round", e.round); }

void write_kind(ObjectWriter& w, const HumanAvailabilityChanged& e) {
  w.text("participant", e.participant);
  w.text("availability", availability_text(e.availability));
}

void write_kind(ObjectWriter& w, const HumanResultRecorded& e) { write_human_result_event(w.key("result"), e.result); }

void write_kind(ObjectWriter& w, const HumanByeRecorded& e) {
  w.unsigned_number("round", e.round);
  w.text("participant", e.participant);
  w.text("kind", e.kind);
  w.signed_number("points_half", e.points_half);
}

// The keys a game's start and its end open with.
template <typename GameKind>
void write_game_head(ObjectWriter& w, const GameKind& e) {
  w.unsigned_number("game", e.game);
  w.unsigned_number("round", e.round);
  w.unsigned_number("pair", e.pair);
  w.text("white", e.white);
  w.text("black", e.black);
}

void write_kind(ObjectWriter& w, const GameStarted& e) {
  write_game_head(w, e);
  w.present("opening", e.opening, [](std::string& out, const OpeningInfo& o) { serialize_opening_info(o, out); });
  w.present("start_fen", e.start_fen, json::write_string);
  if (e.chess960) w.boolean("chess960", true);
}

void write_kind(ObjectWriter& w, const MovePlayed& e) {
  w.unsigned_number("game", e.game);
  w.unsigned_number("ply", e.ply);
  w.text("side", side_text(e.side));
  w.text("uci", e.uci);
  w.text("san", e.san);
  w.unsigned_number("ms_used", e.ms_used);
  w.unsigned_number("clock_ms", e.clock_ms);
  w.present("eval", e.eval, write_eval_info);
  if (e.book) w.boolean("book", true);
  w.text("fen", e.fen);
}

void write_kind(ObjectWriter& w, const GameEnded& e) {
  write_game_head(w, e);
  write_game_result(w.key("result"), e.result);
  w.unsigned_number("plies", e.plies);
  w.text("final_fen", e.final_fen);
}

void write_kind(ObjectWriter& w, const EngineError& e) {
  w.present("game", e.game, json::write_unsigned);
  w.text("engine", e.engine);
  w.text("kind", e.kind);
  w.text("detail", e.detail);
}

void write_kind(ObjectWriter& w, const PairCompleted& e) {
  w.unsigned_number("pair", e.pair);
  w.text("first_white", e.first_white);
  w.text("other", e.other);
  w.number("points_first", e.points_first);
}

void write_kind(ObjectWriter& w, const SprtUpdate& e) {
  w.number("llr", e.llr);
  w.number("lower", e.lower);
  w.number("upper", e.upper);
  w.unsigned_number("games", e.games);
}

void write_kind(ObjectWriter& w, const ByeAwarded& e) {
  w.unsigned_number("round", e.round);
  w.text("participant", e.participant);
  w.number("points", e.points);
}

void write_kind(ObjectWriter& w, const OperatorAction& e) {
  w.text("action", e.action);
  w.present("game", e.game, json::write_unsigned);
  w.present("engine", e.engine, json::write_string);
  w.text("reason", e.reason);
}

void write_kind(ObjectWriter& w, const StandingsSnapshot& e) { w.nested("rows", write_standing_rows(w.key("rows"), e.rows)); }

void write_kind(ObjectWriter& w, const TournamentFinished& e) {
  w.nested("standings", write_standing_rows(w.key("standings"), e.standings));
  w.text("stop_cause", e.stop_cause);
  w.nested("crosstable", write_crosstable(w.key("crosstable"), e.crosstable));
}

}  // namespace

void serialize_opening_info(const OpeningInfo& opening, std::string& out) {
  ObjectWriter w(out);
  w.unsigned_number("index", opening.index);
  w.text("source", opening.source);
  w.present("fen", opening.fen, json::write_string);
  w.present("san_line", opening.san_line, json::write_string);
  (void)w.close();  // no numbers that could fail
}

Result<> serialize_logged_event(const LoggedEvent& record, std::string& out) {
  ObjectWriter w(out);
  w.unsigned_number("seq", record.seq);
  w.unsigned_number("t_ms", record.t_ms);
  w.signed_number("wall_ms", record.wall_ms);
  w.text("type", event_tag(record.event));
  std::visit([&](const auto& kind) { write_kind(w, kind); }, record.event);
  if (auto r = w.close(); !r) return fail(Error::log(std::move(r.error())));
  return {};
}

// ---------------------------------------------------------------------------
// Valid texts

namespace {

void repair(std::string& text) {
  if (!is_valid_utf8(text)) text = repair_utf8(text);
}
void repair(std::optional<std::string>& text) {
  if (text) repair(*text);
}
void repair(std::vector<std::string>& texts) {
  for (std::string& t : texts) repair(t);
}
void repair(std::vector<StandingRow>& rows) {
  for (StandingRow& row : rows) repair(row.name);
}

void repair_kind(TournamentStarted& e) {
  repair(e.name);
  repair(e.participants);
  repair(e.format);
}
void repair_kind(RunEnvironmentCaptured& e) {
  repair(e.hardware.os);
  repair(e.hardware.arch);
  repair(e.hardware.cpu_model);
  repair(e.hardware.fingerprint);
  repair(e.resources.hardware_fingerprint);
  for (ParticipantResources& p : e.resources.participants) repair(p.name);
}
void repair_kind(HumanPlayerRegistered& e) {
  repair(e.player.id);
  repair(e.player.name);
  repair(e.player.title);
  repair(e.player.federation);
}
void repair_kind(HumanRoundGenerated& e) {
  repair(e.rules);
  for (HumanPairingEvent& p : e.pairings) {
    repair(p.white);
    repair(p.black);
  }
  repair(e.pairing_bye);
}
void repair_kind(HumanRoundPublished&) {}
void repair_kind(HumanAvailabilityChanged& e) { repair(e.participant); }
void repair_kind(HumanResultRecorded& e) {
  repair(e.result.white);
  repair(e.result.black);
  repair(e.result.reason);
}
void repair_kind(HumanByeRecorded& e) {
  repair(e.participant);
  repair(e.kind);
}
void repair_kind(GameStarted& e) {
  repair(e.white);
  repair(e.black);
  if (e.opening) {
    repair(e.opening->source);
    repair(e.opening->fen);
    repair(e.opening->san_line);
  }
  repair(e.start_fen);
}
void repair_kind(MovePlayed& e) {
  repair(e.uci);
  repair(e.san);
  if (e.eval) repair(e.eval->pv);
  repair(e.fen);
}
void repair_kind(GameEnded& e) {
  repair(e.white);
  repair(e.black);
  repair(e.result.detail);
  repair(e.final_fen);
}
void repair_kind(EngineError& e) {
  repair(e.engine);
  repair(e.kind);
  repair(e.detail);
}
void repair_kind(PairCompleted& e) {
  repair(e.first_white);
  repair(e.other);
}
void repair_kind(SprtUpdate&) {}
void repair_kind(ByeAwarded& e) { repair(e.participant); }
void repair_kind(OperatorAction& e) {
  repair(e.action);
  repair(e.engine);
  repair(e.reason);
}
void repair_kind(StandingsSnapshot& e) { repair(e.rows); }
void repair_kind(TournamentFinished& e) {
  repair(e.standings);
  repair(e.stop_cause);
  repair(e.crosstable.names);
}

}  // namespace

void make_event_texts_valid(Event& event) {
  std::visit([](auto& kind) { repair_kind(kind); }, event);
}

// ---------------------------------------------------------------------------
// Withdrawals

std::optional<std::pair<std::string, std::string>> parse_withdrawal_action(const Event& event) {
  const auto* action = std::get_if<OperatorAction>(&event);
  if (!action || (action->action != "withdraw" && action->action != "disqualify")) return std::nullopt;
  if (action->engine) return std::pair(*action->engine, action->reason);
  std::size_t colon = action->reason.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view participant = trim_unicode_whitespace(std::string_view(action->reason).substr(0, colon));
  std::string_view reason = trim_unicode_whitespace(std::string_view(action->reason).substr(colon + 1));
  if (participant.empty()) return std::nullopt;
  return std::pair(std::string(participant), std::string(reason));
}

}  // namespace thandrosil
