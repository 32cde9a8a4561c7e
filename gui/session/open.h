// Opening a recorded run read-only: the session shows the run in any folder,
// finished or not, as its event log tells it, without continuing it. Every
// recorded event goes through the same intake a live run uses; nothing is
// written to the folder, no lock is taken, no log writer attached, no thread
// started and nothing emitted. The session is idle afterwards: its control
// and event-bus slots are empty, so operator actions find no run.
//
// Threads: any command thread; it blocks for the replay, the preflight and
// the intake. The session's slots are taken one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/event.h"
#include "gui/session/state.h"

namespace thandrosil {

// What a run folder recorded: its configuration and every record of its log.
struct RecordedRun {
  TournamentConfig config;
  std::vector<LoggedEvent> records;
};

// Reads config.toml and replays events.jsonl of the folder, as an open and a
// resume both begin; a config.toml without `output.dir` gets the folder as
// its `output.dir`, its relative outputs joined to it. Errors: "loading {config.toml}: {}", "replaying {folder}: {}".
TextResult<RecordedRun> read_recorded_run(const std::filesystem::path& run_folder);

struct OpenedRun {
  TournamentConfig config;      // as read from config.toml
  std::uint64_t completed = 0;  // engine run: every game_ended not voided; human: distinct (round, board) results
  std::string status;           // "empty", "unfinished" or "finished": the log's tail
};

// Opens the run in `run_folder`. Errors, each one text: "a tournament is
// already running"; "loading {}: {}" (config.toml); "replaying {}: {}";
// "event log has no tournament_started record"; the log state's error; a human
// tournament's rebuild error. The preflight never refuses an open.
TextResult<OpenedRun> open_recorded_run(const Session& session, const std::filesystem::path& run_folder);

}  // namespace thandrosil
