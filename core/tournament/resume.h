// Resuming an engine run: what a run folder's event log says the run already
// did (its seed, the finished games, the byes, the withdrawals and how many
// records it holds), and the tournament rebuilt on top of it.
//
// The log is read record by record, so its length costs no memory. Runs on
// the caller's thread and touches nothing shared; it never writes to the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/tournament/tournament.h"

namespace thandrosil {

// What an unfinished run's log holds, as the tournament builder takes it.
struct RunReplayState {
  std::vector<std::string> participants;  // of the last `tournament_started`
  std::uint64_t seed = 0;                 // of the last `tournament_started`
  // By game number: every `game_ended` that was not voided; a later record of
  // one game replaces an earlier one.
  std::map<std::uint64_t, ReplayedGame> games;
  std::vector<ReplayedBye> byes;          // one per (round, participant), the later kept
  std::vector<Withdrawal> withdrawals;    // one per participant, the later reason kept
  std::uint64_t next_seq = 0;             // one more than the last record's number
};

// Reads the run folder's events.jsonl. Errors: the replay's I/O and log
// errors; Log "this tournament already finished; nothing to resume" at a
// `tournament_finished` record; Log "event log has no TournamentStarted
// record" when none was found.
Result<RunReplayState> read_run_replay_state(const std::filesystem::path& run_folder);

// The tournament of a resumed run: its configuration with the state of its
// log. Errors: the configuration's own; Config "{folder} was written by a
// different engine list; resume needs the original config" when the
// configured engine names (order and letter case included) are not the
// log's participants; those of `build_tournament`.
Result<Tournament> resume_tournament(TournamentConfig config, const RunReplayState& state,
                                     const std::filesystem::path& run_folder);

}  // namespace thandrosil
