// Resuming an interrupted run in its folder. The folder is made ready as
// every resume makes it (`prepare_resume_folder`, core/tournament/launch.h:
// locked, its config.toml and events.jsonl read, the run checked as a start
// is, an engine run's tournament built with every recorded game, bye and
// withdrawal in place); what is the session's own follows. An engine run: the
// session state rebuilt by running every recorded event through the intake
// (without interface events), and the run's threads started again as a fresh
// start starts them. A human tournament: the model rebuilt from the log and
// handed back to the desk (gui/session/human_bridge.h) with its bridge and
// log writer, the state rebuilt the same way. The run's new records go to the
// same events.jsonl, numbered on from its last record. Nothing is written to
// config.toml and no log is archived.
//
// Threads: any command thread; it blocks for the replay, the check (with the
// engines' handshakes) and the intake. The session's slots are taken one at a
// time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/control.h"
#include "gui/session/emitter.h"
#include "gui/session/start.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

struct ResumedRun {
  TournamentConfig config;     // exactly as read from config.toml
  std::uint64_t restored = 0;  // engine run: the finished games restored (distinct game
                               // numbers); human tournament: the results restored
};

// ---------------------------------------------------------------------------
// Operations

// Resumes the run in `run_folder`. Errors, each one text: "a tournament is
// already running"; "loading {}: {}" (config.toml); the folder lock's;
// "replaying {}: {}"; "this tournament already finished; nothing to resume";
// "event log has no tournament_started record"; "resolving engines in {}:
// {}"; the preflight summary, an engine's failed handshake or the summary of
// what the handshakes found, the pairing program's probe; "{} was written by
// a different engine list; resume needs the original config"; the
// tournament's (for a human tournament the rebuild's, as "config error: {}");
// a thread's or the event store's. A refused resume leaves `running` false,
// the control and event-bus slots empty and the folder unlocked; the human
// slots stay as they were.
TextResult<ResumedRun> resume_run(const Session& session, std::shared_ptr<Emitter> app,
                                  const std::filesystem::path& run_folder, StartHooks hooks = {});

// The undo of a claimed resume, the same as a claimed start's (`abort_start`):
// clears `running`, then empties the control and event-bus slots, each under
// its own lock. The human slots stay.
void abort_resume(const Session& session);

// A copy of the running engine run's control handle (sharing its state), or
// nothing when the session holds none: no run was started, it has ended, or
// the session shows a recorded run.
std::optional<ControlHandle> clone_run_control(const Session& session);

}  // namespace thandrosil
