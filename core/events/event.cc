#include "core/events/event.h"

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
