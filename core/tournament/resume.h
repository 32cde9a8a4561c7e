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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/events/event.h"
#include "core/tournament/tournament.h"

namespace thandrosil {

// What an unfinished run's log holds, as the tournament builder takes it.
struct RunReplayState {
  std::vector<std::string> participants;  // of the last `tournament_started`
  std::uint64_t seed = 0;                 // of the last `tournament_started`
  // By game number: every `game_ended` that was not voided (the replay lets a
  // game end only once, so none replaces another).
  std::map<std::uint64_t, ReplayedGame> games;
  std::vector<ReplayedBye> byes;        // one per (round, participant), the later kept
  std::vector<Withdrawal> withdrawals;  // one per participant, the later reason kept
  std::uint64_t next_seq = 0;           // one more than the last record's number
  // The SPRT as the run counted it: the pairs of the `pair_completed`
  // records in log order up to the first update that decided (those whose
  // two games are among `games`), and that update.
  std::vector<std::uint64_t> sprt_pairs;
  std::optional<SprtUpdate> sprt_verdict;
  std::optional<std::pair<double, double>> sprt_bounds;  // lower and upper of the last `sprt_update`
};

// Builds a `RunReplayState` from a log's records handed over in file order,
// for callers that hold the records already. Move-only.
class RunReplayCollector {
 public:
  // Takes the next record. Errors: Log "this tournament already finished;
  // nothing to resume" at a `tournament_finished` record (take nothing more).
  Result<> add(const LoggedEvent& record);
  // The state of every record taken. Errors: Log "event log has no
  // tournament_started record" when none was taken.
  Result<RunReplayState> finish() &&;

 private:
  RunReplayState state_;
  bool started_ = false;
  std::optional<std::uint64_t> last_seq_;
  std::map<std::pair<std::uint32_t, std::string>, std::size_t> bye_at_;  // index into state_.byes
  std::map<std::string, std::size_t> withdrawal_at_;                     // index into state_.withdrawals
};

// Reads the run folder's events.jsonl through a `RunReplayCollector`.
// Errors: the replay's I/O and log errors, then the collector's.
Result<RunReplayState> read_run_replay_state(const std::filesystem::path& run_folder);

// Whether the configured engines (resolved, in configuration order) are the
// log's participants, order and letter case included. Errors: Config "{folder}
// was written by a different engine list; resume needs the original config".
Result<> check_resume_participants(const std::vector<ResolvedEngine>& engines, const RunReplayState& state,
                                   const std::filesystem::path& run_folder);

// The tournament of a resumed run: its configuration with the state of its
// log, as `prepare_resume` (core/tournament/launch.h) builds it. Errors: the
// configuration's own; those of `check_resume_participants` and of
// `build_tournament`.
Result<Tournament> resume_tournament(TournamentConfig config, const RunReplayState& state,
                                     const std::filesystem::path& run_folder);

}  // namespace thandrosil
