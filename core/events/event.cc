#include "core/events/event.h"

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

// Appends `,"key":` before each value of a kind's body.
class Body {
 public:
  explicit Body(std::string& out) : out_(out) {}
  std::string& key(std::string_view name) {
    out_ += ',';
    json::write_key(out_, name);
    return out_;
  }
  void text(std::string_view name, std::string_view value) { json::write_string(key(name), value); }
  void u64(std::string_view name, std::uint64_t value) { json::write_unsigned(key(name), value); }
  void i64(std::string_view name, std::int64_t value) { json::write_signed(key(name), value); }
  void number(std::string_view name, double value) { json::write_float(key(name), value); }
  void texts(std::string_view name, const std::vector<std::string>& values) {
    json::write_list(key(name), values, json::write_string);
  }

 private:
  std::string& out_;
};

void write_kind(Body& b, std::string&, const TournamentStarted& e) {
  b.text("name", e.name);
  b.texts("participants", e.participants);
  b.u64("seed", e.seed);
  b.text("format", e.format);
  if (e.planned_games) b.u64("planned_games", *e.planned_games);
}

void write_kind(Body& b, std::string& out, const RunEnvironmentCaptured& e) {
  b.key("hardware");
  serialize_hardware_profile(e.hardware, out);
  b.key("resources");
  write_resource_plan(out, e.resources);
}

void write_kind(Body& b, std::string& out, const HumanPlayerRegistered& e) {
  b.key("player");
  write_human_player_event(out, e.player);
}

void write_kind(Body& b, std::string&, const HumanRoundGenerated& e) {
  b.u64("round", e.round);
  b.text("rules", e.rules);
  json::write_list(b.key("pairings"), e.pairings, write_human_pairing_event);
  if (e.pairing_bye) {
    b.text("pairing_bye", *e.pairing_bye);
  } else {
    b.key("pairing_bye") += "null";
  }
}

void write_kind(Body& b, std::string&, const HumanRoundPublished& e) { b.u64("round", e.round); }

void write_kind(Body& b, std::string&, const HumanAvailabilityChanged& e) {
  b.text("participant", e.participant);
  b.text("availability", availability_text(e.availability));
}

void write_kind(Body& b, std::string& out, const HumanResultRecorded& e) {
  b.key("result");
  write_human_result_event(out, e.result);
}

void write_kind(Body& b, std::string&, const HumanByeRecorded& e) {
  b.u64("round", e.round);
  b.text("participant", e.participant);
  b.text("kind", e.kind);
  b.i64("points_half", e.points_half);
}

// The keys a game's start and its end open with.
template <typename GameKind>
void write_game_head(Body& b, const GameKind& e) {
  b.u64("game", e.game);
  b.u64("round", e.round);
  b.u64("pair", e.pair);
  b.text("white", e.white);
  b.text("black", e.black);
}

void write_kind(Body& b, std::string& out, const GameStarted& e) {
  write_game_head(b, e);
  if (e.opening) {
    b.key("opening");
    serialize_opening_info(*e.opening, out);
  }
  if (e.start_fen) b.text("start_fen", *e.start_fen);
  if (e.chess960) b.key("chess960") += "true";
}

void write_kind(Body& b, std::string& out, const MovePlayed& e) {
  b.u64("game", e.game);
  b.u64("ply", e.ply);
  b.text("side", side_text(e.side));
  b.text("uci", e.uci);
  b.text("san", e.san);
  b.u64("ms_used", e.ms_used);
  b.u64("clock_ms", e.clock_ms);
  if (e.eval) {
    b.key("eval");
    write_eval_info(out, *e.eval);
  }
  if (e.book) b.key("book") += "true";
  b.text("fen", e.fen);
}

void write_kind(Body& b, std::string& out, const GameEnded& e) {
  write_game_head(b, e);
  b.key("result");
  write_game_result(out, e.result);
  b.u64("plies", e.plies);
  b.text("final_fen", e.final_fen);
}

void write_kind(Body& b, std::string&, const EngineError& e) {
  if (e.game) b.u64("game", *e.game);
  b.text("engine", e.engine);
  b.text("kind", e.kind);
  b.text("detail", e.detail);
}

void write_kind(Body& b, std::string&, const PairCompleted& e) {
  b.u64("pair", e.pair);
  b.text("first_white", e.first_white);
  b.text("other", e.other);
  b.number("points_first", e.points_first);
}

void write_kind(Body& b, std::string&, const SprtUpdate& e) {
  b.number("llr", e.llr);
  b.number("lower", e.lower);
  b.number("upper", e.upper);
  b.u64("games", e.games);
}

void write_kind(Body& b, std::string&, const ByeAwarded& e) {
  b.u64("round", e.round);
  b.text("participant", e.participant);
  b.number("points", e.points);
}

void write_kind(Body& b, std::string&, const OperatorAction& e) {
  b.text("action", e.action);
  if (e.game) b.u64("game", *e.game);
  if (e.engine) b.text("engine", *e.engine);
  b.text("reason", e.reason);
}

void write_kind(Body& b, std::string& out, const StandingsSnapshot& e) {
  b.key("rows");
  write_standing_rows(out, e.rows);
}

void write_kind(Body& b, std::string& out, const TournamentFinished& e) {
  b.key("standings");
  write_standing_rows(out, e.standings);
  b.text("stop_cause", e.stop_cause);
  b.key("crosstable");
  write_crosstable(out, e.crosstable);
}

}  // namespace

void serialize_opening_info(const OpeningInfo& opening, std::string& out) {
  out += "{\"index\":";
  json::write_unsigned(out, opening.index);
  out += ",\"source\":";
  json::write_string(out, opening.source);
  if (opening.fen) {
    out += ",\"fen\":";
    json::write_string(out, *opening.fen);
  }
  if (opening.san_line) {
    out += ",\"san_line\":";
    json::write_string(out, *opening.san_line);
  }
  out += '}';
}

Result<> serialize_logged_event(const LoggedEvent& record, std::string& out) {
  out += "{\"seq\":";
  json::write_unsigned(out, record.seq);
  out += ",\"t_ms\":";
  json::write_unsigned(out, record.t_ms);
  out += ",\"wall_ms\":";
  json::write_signed(out, record.wall_ms);
  out += ",\"type\":\"";
  out += event_tag(record.event);
  out += '"';
  Body body(out);
  std::visit([&](const auto& kind) { write_kind(body, out, kind); }, record.event);
  out += '}';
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
