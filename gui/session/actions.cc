#include "gui/session/actions.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/events/bus.h"
#include "core/events/event.h"
#include "core/events/operator_actions.h"
#include "core/platform/clock.h"
#include "gui/session/resume.h"

namespace thandrosil {
namespace {

tl::unexpected<std::string> no_run() { return fail_text(std::string(kNoTournamentRunning)); }

// Emits `action` on the bus the slot holds, if any, while the slot stays
// locked: the line is synced before the slot is let go. A failure to record
// is the store's to report (it stops the run); the action still succeeds.
void emit_holding_bus_slot(const Session& session, OperatorAction action) {
  auto bus = lock_slot(session.event_bus);
  if (*bus) (void)emit_event(**bus, std::move(action));
}

}  // namespace

TextResult<void> pause_run(const Session& session) {
  // 1.
  std::optional<ControlHandle> control = clone_run_control(session);
  if (!control) return no_run();
  // 2. The handle first, then the timing.
  control->pause_dispatch();
  // 3. A second pause finds no active stretch and keeps the first pause's start.
  {
    auto state = lock_slot(session.state);
    RunHealth& health = state->run_health;
    const MonotonicInstant now = platform::MonotonicClock::now();
    if (health.active_since) {
      health.active_time = run_active_ms(health, now);
      health.active_since.reset();
      health.paused_since = now;
    }
  }
  // 4.
  emit_holding_bus_slot(
      session, make_operator_action(OperatorActionKind::Pause, std::nullopt, std::nullopt, "operator paused dispatch"));
  return {};
}

TextResult<void> unpause_run(const Session& session) {
  // 1.
  std::optional<ControlHandle> control = clone_run_control(session);
  if (!control) return no_run();
  // 2. The timing first, then the handle: games that start at once already
  // count as active time.
  {
    auto state = lock_slot(session.state);
    RunHealth& health = state->run_health;
    const MonotonicInstant now = platform::MonotonicClock::now();
    if (health.paused_since) {
      health.paused_time = run_paused_ms(health, now);
      health.paused_since.reset();
      health.active_since = now;
    }
  }
  // 3.
  control->resume_dispatch();
  // 4.
  emit_holding_bus_slot(session, make_operator_action(OperatorActionKind::Resume, std::nullopt, std::nullopt,
                                                      "operator resumed dispatch"));
  return {};
}

TextResult<void> void_or_override_game(const Session& session, std::uint64_t game, VoidRequest request) {
  std::optional<ControlHandle> control = clone_run_control(session);
  if (!control) return no_run();
  control->mark_game_void(game, std::move(request));
  return {};
}

TextResult<void> withdraw_run_engine(const Session& session, std::string_view engine, std::string_view reason) {
  // 1.
  std::optional<ControlHandle> control = clone_run_control(session);
  if (!control) return no_run();
  // 2. A copy of the bus, so the slot is free while the event is synced.
  std::shared_ptr<EventBus> bus = *lock_slot(session.event_bus);
  if (!bus) return no_run();
  // 3. A name that is no participant would stay in the log, and every later
  // resume refuses a log that withdraws an engine the configuration lacks.
  if (!control->is_participant(engine)) {
    return fail_text(fmt::format("cannot withdraw '{}': no participant of this run has that name", engine));
  }
  // 4. A second withdrawal would log a second line for the same engine.
  if (!control->withdraw_participant_once(engine, reason)) {
    return fail_text(fmt::format("'{}' is already withdrawn", engine));
  }
  // 5.
  (void)emit_event(
      *bus, make_operator_action(OperatorActionKind::Withdraw, std::nullopt, std::string(engine), std::string(reason)));
  return {};
}

TextResult<void> stop_run(const Session& session) {
  std::optional<ControlHandle> control = clone_run_control(session);
  if (!control) return no_run();
  control->request_stop(StopCause::Operator);
  return {};
}

TextResult<GameOutcome> parse_override_result(std::string_view result) {
  if (result == "1-0") return GameOutcome::WhiteWins;
  if (result == "0-1") return GameOutcome::BlackWins;
  if (result == "1/2-1/2") return GameOutcome::Draw;
  return fail_text(fmt::format("bad result '{}'", result));
}

TextResult<void> override_game_result(const Session& session, std::uint64_t game, std::string_view result,
                                      std::string reason) {
  TextResult<GameOutcome> outcome = parse_override_result(result);
  if (!outcome) return fail_text(std::move(outcome.error()));
  return void_or_override_game(session, game, VoidRequest::override_result(std::move(reason), *outcome));
}

}  // namespace thandrosil
