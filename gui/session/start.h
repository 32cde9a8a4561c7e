// Starting a run: from a validated configuration to a tournament the session
// owns, running on its threads.
//
// `start_run` chooses and prepares the run folder (under the tournaments root
// unless the configuration names one), checks the configuration with the
// preflight report and the engines' handshakes, claims the session, locks
// the folder, archives an earlier event log, writes the resolved
// config.toml, and starts "gui-bridge" (the run's events into the session
// and out to the interface) and "gui-tournament" (the run itself and its
// end, gui/session/run_thread.h).
// Whatever the start claimed is given back before it reports a failure.
//
// Threads: any command thread, or the main thread for an autostart. The
// session's slots are taken one at a time, never two together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/run_dir.h"
#include "gui/session/emitter.h"
#include "gui/session/run_health.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Operations

// Starts an engine run of `config` and answers the run folder as text
// (`path_text`). `fresh` lets an unfinished run's log in the folder be
// archived instead of refusing the start. Errors, each one text: "reading
// system time: {}"; the root's; the preflight summary; "config error: " and
// the pairing program's probe; an engine's failed handshake, or the summary
// of what the handshakes found; "a tournament is already running"; the folder
// lock's; the folder preparation's ("config error: {} holds an unfinished
// tournament that can still be resumed", …); "serializing resolved config:
// {}"; "writing {}: {}"; the tournament's; a thread's or the event store's.
// A human tournament is handed to the desk once its folder is written
// (`start_human_run`, gui/session/human_bridge.h), with that start's errors.
TextResult<std::string> start_run(const Session& session, std::shared_ptr<Emitter> app, TournamentConfig config,
                                  bool fresh, StartHooks hooks = {});

// The undo of a claimed start: clears `running`, then empties the control and
// event-bus slots, each under its own lock. The rest of the state stays.
void abort_start(const Session& session);

// Output paths completed against the run folder: an absent `output.pgn` of an
// engine run becomes run folder/games.pgn; then `pgn`, `epd`, `jsonl` and
// `live-pgn` that are relative (not absent, "-" or absolute) are joined to it.
void complete_output_paths(TournamentConfig& config, const std::filesystem::path& run_folder);

// The notes a start shows, in order: "Tournament files: {}", the root's note,
// "Archived the previous event log to {}", one "Pruned old log {}" per pruned
// archive, and a warning when the archives left hold 256 MiB or more.
std::vector<std::string> start_notes(const std::filesystem::path& run_folder,
                                     const std::optional<std::string>& root_note, const OutputPreparation& preparation);

}  // namespace thandrosil
