#include "gui/session/run_thread.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/events/stop_causes.h"
#include "core/platform/clock.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "core/tournament/run_loop.h"
#include "gui/session/incidents.h"
#include "gui/session/intake.h"

namespace thandrosil {
namespace {

constexpr std::string_view kWriterPanicText = "Event-log worker panicked; the run is incomplete";

// Closes the open stretch of the run's clock: an active one into the active
// time, else a paused one into the paused time.
void close_run_clock(RunHealth& health, MonotonicInstant now) {
  if (health.active_since) {
    health.active_time = run_active_ms(health, now);
    health.active_since.reset();
    health.paused_since.reset();
  } else if (health.paused_since) {
    health.paused_time = run_paused_ms(health, now);
    health.paused_since.reset();
  }
}

// The critical incident of a run whose log is incomplete.
void raise_recording_incident(SessionState& state, std::string detail, std::optional<std::string> recovery_result) {
  const std::int64_t wall = platform::wall_clock_ms();
  IncidentReport report;
  report.code = "persistence-failure";
  report.severity = "critical";
  report.summary = "Tournament recording failed";
  report.detail = std::move(detail);
  report.recovery_result = std::move(recovery_result);
  report.recovery_attempted = false;
  report.tournament_continues = false;
  record_incident(state, std::numeric_limits<std::uint64_t>::max(), state.run_health.active_time, wall < 0 ? 0 : wall,
                  report);
}

}  // namespace

void finish_run(const SessionSlot<SessionState>& state_slot, const Result<TournamentOutcome>& outcome,
                EventStore& store) {
  // 1. The writer has its queue closed and ends once it is drained.
  const bool writer_ended_normally = store.wait();
  // 2.
  const std::optional<StoreFailure> failure = writer_ended_normally ? read_store_failure(store.health()) : std::nullopt;

  // 3.
  auto state = lock_slot(state_slot);
  close_run_clock(state->run_health, platform::MonotonicClock::now());
  state->running = false;
  end_live_play(*state);

  if (!writer_ended_normally) {
    // 6. The writer failed in our own code: what it last wrote is unknown.
    state->finished = false;
    state->stop_cause = stop_cause_text(StopCause::EventLogWorkerPanic);
    state->errors.push_back(fmt::format("fatal: {}", kWriterPanicText));
    raise_recording_incident(*state, std::string(kWriterPanicText), std::nullopt);
    return;
  }
  if (failure) {
    // 5. The log stops at the last durable event, whatever the run loop said.
    const std::string description = describe_store_failure(*failure);
    state->finished = false;
    state->stop_cause = stop_cause_text(StopCause::PersistenceFailure);
    state->errors.push_back(fmt::format("FATAL: {}", description));
    raise_recording_incident(*state, description, std::string("Tournament stopped before reporting success"));
    state->persistence_failure =
        PersistenceFailure{failure->path, failure->failed_seq, failure->last_durable_seq, failure->error};
    return;
  }
  // 4.
  if (outcome) {
    state->finished = true;
    state->stop_cause = outcome->stop_cause;
    state->standings = outcome->standings;
    state->crosstable = outcome->crosstable;
    state->pentanomial = outcome->pentanomial.counts;
  } else {
    state->errors.push_back(fmt::format("tournament failed: {}", outcome.error().to_string()));
  }
}

void run_gui_tournament(RunThreadParts parts) {
  try {
    // 1.
    const Result<TournamentOutcome> outcome = run_tournament(std::move(parts.tournament));
    // 2. The writer drains its queue and ends; the bridge ends after what it holds.
    close_event_bus(*parts.bus);
    // The bridge applies what it still holds first: a `tournament_finished`
    // applied after the end was recorded would show a run whose log failed
    // as finished.
    while (parts.bridge_ended.recv()) {
    }
    // An ended run takes no more operator actions: they answer that no
    // tournament is running. Emptied while `running` still holds the session,
    // so no later start's handle can be the one taken out.
    lock_slot(parts.session.control)->reset();
    // 3.
    finish_run(parts.session.state, outcome, parts.store);
    // 4.
    parts.app->emit(kRunFinishedName, "");
  } catch (const PoisonedLock& poisoned) {
    platform::write_standard_error(fmt::format("gui-tournament: {}\n", poisoned.what()));
  }
  // 5. Last, so a start into this folder is refused until the end is recorded.
  (void)parts.lock.release();
}

TextResult<void> launch_engine_run(const Session& session, std::shared_ptr<Emitter> app, EngineRunLaunch run,
                                   const std::vector<LoggedEvent>& replayed, StartHooks hooks) {
  const std::filesystem::path run_folder = *run.state.run_dir;
  std::shared_ptr<EventBus> bus = run.tournament.bus;

  // 1. Control slot.
  *lock_slot(session.control) = run.tournament.control;

  // 2. The state of the run.
  run.state.running = true;
  run.state.game_workers = run.tournament.game_workers;
  *lock_slot(session.state) = std::move(run.state);

  // 3. Before the bridge exists, so nothing replayed reaches the interface.
  for (const LoggedEvent& record : replayed) intake_event(session.state, record);

  // 4.
  lock_slot(session.state)->run_health = std::move(run.health);

  // 5. The bridge.
  TextResult<Receiver<std::monostate>> bridge = start_bridge_thread(app, subscribe_events(*bus), session.state);
  if (!bridge) return fail_text(std::move(bridge.error()));

  // 6. The event log's writer.
  Result<EventStore> store = attach_event_store(*bus, run_folder, run.tournament.control, std::move(hooks.store));
  if (!store) return fail_text(store.error().to_string());

  // 7, 8. The bus goes into its slot before the run thread exists: a run that
  // ends at once must not find a later start's bus replaced by its own.
  *lock_slot(session.event_bus) = bus;
  return start_run_thread(RunThreadParts{std::move(app), std::move(run.lock), std::move(run.tournament), bus,
                                         std::move(*bridge), session, std::move(*store)});
}

TextResult<void> start_run_thread(RunThreadParts parts) {
  auto shared = std::make_shared<RunThreadParts>(std::move(parts));
  auto thread = platform::start_thread("gui-tournament", [shared]() mutable {
    platform::set_current_thread_name("gui-tournament");
    run_gui_tournament(std::move(*shared));
  });
  if (!thread) return fail_text(thread.error().payload_text());
  thread->detach();
  return {};
}

}  // namespace thandrosil
