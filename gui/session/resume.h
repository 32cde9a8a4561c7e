// Resuming an interrupted engine run in its folder: the tournament rebuilt
// from config.toml and events.jsonl with every recorded game, bye and
// withdrawal in place, the session state rebuilt by running every recorded
// event through the intake (without interface events), and the run's threads
// started again as a fresh start starts them. The run's new records go to the
// same events.jsonl, numbered on from its last record. Nothing is written to
// config.toml and no log is archived.
//
// Threads: any command thread; it blocks for the replay, the preflight and
// the intake. The session's slots are taken one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/config/config.h"
#include "core/tournament/control.h"
#include "gui/session/emitter.h"
#include "gui/session/start.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

struct ResumedRun {
  TournamentConfig config;     // exactly as read from config.toml
  std::uint64_t restored = 0;  // the finished games restored (distinct game numbers)
};

// ---------------------------------------------------------------------------
// Operations

// Resumes the run in `run_folder`. Errors, each one text: "a tournament is
// already running"; "loading {}: {}" (config.toml); "replaying {}: {}";
// "this tournament already finished; nothing to resume"; "event log has no
// TournamentStarted record"; "resolving engines in {}: {}"; "{} was written by
// a different engine list; resume needs the original config"; the preflight
// summary; the folder lock's; the tournament's; a thread's or the event
// store's. A human tournament is refused: its desk is not part of this
// program yet. A refused resume leaves `running` false and the control and
// event-bus slots empty.
tl::expected<ResumedRun, std::string> resume_run(const Session& session, std::shared_ptr<Emitter> app,
                                                 const std::filesystem::path& run_folder, StartHooks hooks = {});

// The undo of a claimed resume: clears `running`, then empties the control
// and event-bus slots, each under its own lock. The human slots stay.
void abort_resume(const Session& session);

// A copy of the running engine run's control handle (sharing its state), or
// nothing when the session holds none: no run was started, it has ended, or
// the session shows a recorded run.
std::optional<ControlHandle> clone_run_control(const Session& session);

}  // namespace thandrosil
