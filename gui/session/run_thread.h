// The run thread and the end of a run: "gui-tournament" plays the engine
// tournament through the core run loop, closes its bus, records the outcome
// in the session state, tells the interface, and releases the run folder.
// `launch_engine_run` puts a built run in the session and starts its threads,
// one way for a start and a resume.
//
// `finish_run` is where a run whose events did not all reach the disk becomes
// a visible failure: an error line, the stop cause "persistence-failure", a
// critical incident and the persistence-failure record, so the interface
// offers the folder for a resume instead of reporting success.
//
// Threads: `launch_engine_run` runs on the starting command thread; the body
// runs on "gui-tournament". Both take the session's slots one at a time;
// `finish_run` takes only the state lock, once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/events/bus.h"
#include "core/events/event.h"
#include "core/events/run_dir.h"
#include "core/events/store.h"
#include "core/records/results.h"
#include "core/tournament/ledger.h"
#include "core/tournament/tournament.h"
#include "gui/session/emitter.h"
#include "gui/session/run_health.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// What the run thread owns, moved in at its start.
struct RunThreadParts {
  std::shared_ptr<Emitter> app;  // let go last: the thread's end can be watched on it
  OutputLock lock;               // released once the end is recorded
  Tournament tournament;
  std::shared_ptr<EventBus> bus;          // the tournament's, closed when the run loop returns
  Receiver<std::monostate> bridge_ended;  // closes once the bridge applied the run's last event
  Session session;                        // its state and control slots
  EventStore store;                       // the log writer, waited for at the end
};

// An engine run built and its folder locked, as the session takes it on at a
// start or a resume.
struct EngineRunLaunch {
  Tournament tournament;
  OutputLock lock;     // handed to the run thread
  SessionState state;  // the session's state from here: a new one holding what the start or resume knows
  RunHealth health;    // put in once the recorded events were applied
};

// ---------------------------------------------------------------------------
// Operations

// Puts an engine run in the session and starts its threads, in order: the
// control slot; the state, `running` set; the recorded events `replayed`
// through the intake, before the bridge exists, so nothing replayed reaches
// the interface; the run health; the bridge ("gui-bridge"); the event log's
// writer in the state's `run_dir` (with `hooks`); the bus slot; the run
// thread, which owns the lock from there. Errors: a thread's or the event
// store's text; what was built is let go (the lock released), and the caller
// gives its claim back. Requires: `state.run_dir` is set.
TextResult<void> launch_engine_run(const Session& session, std::shared_ptr<Emitter> app, EngineRunLaunch run,
                                   const std::vector<LoggedEvent>& replayed, StartHooks hooks);

// Starts "gui-tournament" on the parts; the thread is never joined. Errors:
// the system's text when the thread cannot be made (the parts are dropped:
// the folder lock is released, the tournament and the store let go).
TextResult<void> start_run_thread(RunThreadParts parts);

// The body of "gui-tournament": runs the tournament, closes the bus, waits
// for the bridge to apply what it still holds (so no late event of the run
// undoes the recorded end), empties the control slot (no operator action
// reaches an ended run), `finish_run`, emits "thandrosil://finished" with no
// payload, and releases the folder lock.
// A poisoned session lock ends the thread with its text on standard error.
void run_gui_tournament(RunThreadParts parts);

// Records the end of the run in the state: waits for the log writer, closes
// the run-health clock and clears `running`; then the outcome (finished, stop
// cause, standings, crosstable, pentanomial), or "tournament failed: {}" in
// `errors` for a failed run loop; a recorded store failure or a writer that
// failed outranks both (see the file comment). Throws `PoisonedLock` for a
// poisoned state lock.
void finish_run(const SessionSlot<SessionState>& state, const Result<TournamentOutcome>& outcome, EventStore& store);

}  // namespace thandrosil
