/*
 * Turns a run folder's event log into the state a resumed run starts from. The reader feeds the
 * records in file order to one collector, which folds each into its state and filters the SPRT
 * pairs only at the end, when all booked games are known. The participant check compares that
 * state with the configured engines, and the resume hands it on to the launch code.
 */
#include "core/tournament/resume.h"

#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/config/engine_config.h"
#include "core/events/replay.h"
#include "core/tournament/launch.h"
#include "core/tournament/ledger.h"

namespace thandrosil {

Result<> RunReplayCollector::add(const LoggedEvent& record) {
  // Set before the kind of record is looked at, so records that no branch below handles still move
  // the next sequence number on.
  last_seq_ = record.seq;
  const Event& event = record.event;
  if (const auto* start = std::get_if<TournamentStarted>(&event)) {
    started_ = true;
    state_.participants = start->participants;
    state_.seed = start->seed;
  } else if (std::holds_alternative<TournamentFinished>(event)) {
    return fail(Error::log("this tournament already finished; nothing to resume"));
  } else if (const auto* ended = std::get_if<GameEnded>(&event);
             ended && ended->result.reason != TerminationReason::Voided) {
    state_.games.insert_or_assign(ended->game, ReplayedGame{ended->white, ended->black, ended->result, ended->pair,
                                                            ended->round, ended->plies, ended->armageddon});
  } else if (const auto* pair = std::get_if<PairCompleted>(&event)) {
    // Pairs stop counting once a verdict is held: with the deciding update logged after pairs 1
    // and 2, a later pair 3 is left out. The bounds below still follow each later update.
    if (!state_.sprt_verdict) state_.sprt_pairs.push_back(pair->pair);
  } else if (const auto* update = std::get_if<SprtUpdate>(&event)) {
    if (!state_.sprt_verdict && decides(*update)) state_.sprt_verdict = *update;
    state_.sprt_bounds = std::pair(update->lower, update->upper);
  } else if (const auto* bye = std::get_if<ByeAwarded>(&event)) {
    // The index stored is the list's size before the push, which is where the new bye lands. A
    // repeat inserts nothing and changes the points in place, so the list keeps the order of first
    // appearance.
    const auto [it, inserted] = bye_at_.try_emplace({bye->round, bye->participant}, state_.byes.size());
    if (inserted) {
      state_.byes.push_back(ReplayedBye{bye->round, bye->participant, bye->points});
    } else {
      state_.byes[it->second].points = bye->points;
    }
  } else if (auto withdrawal = parse_withdrawal_action(event)) {
    auto& [participant, reason] = *withdrawal;
    const auto [it, inserted] = withdrawal_at_.try_emplace(participant, state_.withdrawals.size());
    if (inserted) {
      state_.withdrawals.push_back(Withdrawal{std::move(participant), std::move(reason)});
    } else {
      state_.withdrawals[it->second].reason = std::move(reason);
    }
  }
  return {};
}

Result<RunReplayState> RunReplayCollector::finish() && {
  // This check also guards the dereference of last_seq_ below: a start record can only have come
  // through add, which sets the number first.
  if (!started_) return fail(Error::log("event log has no tournament_started record"));
  // Only a pair whose two games the replay books reaches the SPRT again: the
  // order keeps no pair the replay would wait for in vain.
  std::map<std::uint64_t, int> games_of_pair;
  for (const auto& [number, game] : state_.games) ++games_of_pair[game.pair];
  // Looking up a pair with no booked game creates a count of 0, so it goes too, as does a pair
  // with one game booked and the other voided.
  std::erase_if(state_.sprt_pairs, [&](std::uint64_t pair) { return games_of_pair[pair] < 2; });
  // Saturating: a log cannot hold 2^64 records, but its numbers come from a file.
  state_.next_seq = *last_seq_ == std::numeric_limits<std::uint64_t>::max() ? *last_seq_ : *last_seq_ + 1;
  return std::move(state_);
}

Result<RunReplayState> read_run_replay_state(const std::filesystem::path& run_folder) {
  Result<EventLogReplay> replay = EventLogReplay::open(run_folder);
  if (!replay) return fail(replay.error());
  RunReplayCollector collector;
  for (;;) {
    Result<std::optional<LoggedEvent>> next = replay->next();
    if (!next) return fail(next.error());
    // An empty optional is the end of the log; a failed read was returned just above.
    if (!*next) break;
    if (Result<> taken = collector.add(**next); !taken) return fail(taken.error());
  }
  return std::move(collector).finish();
}

Result<> check_resume_participants(const std::vector<ResolvedEngine>& engines, const RunReplayState& state,
                                   const std::filesystem::path& run_folder) {
  bool same = engines.size() == state.participants.size();
  // The size comparison comes first and ends the loop at once when it fails, so the index stays
  // within both lists.
  for (std::size_t i = 0; same && i < engines.size(); ++i) same = engines[i].name == state.participants[i];
  if (!same) {
    return fail(Error::config(fmt::format("{} was written by a different engine list; resume needs the original config",
                                          run_folder.string())));
  }
  return {};
}

Result<Tournament> resume_tournament(TournamentConfig config, const RunReplayState& state,
                                     const std::filesystem::path& run_folder) {
  auto tournament = prepare_resume(std::move(config), state, run_folder);
  if (!tournament) return fail(std::move(tournament.error().error));
  return std::move(*tournament);
}

}  // namespace thandrosil
