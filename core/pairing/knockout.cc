/*
 * Runs a knockout one stage per call. Each call after the first settles the stage just played from
 * its feedback, then returns either the next tiebreak stage for the level encounters or, once none
 * is level, the first games of a new round. `current_pairs` carries the encounters from the call
 * that schedules them to the call that judges them, while `alive` and `bye_advancers` hold who is
 * through. The feedback passed in must therefore belong to the batch returned last.
 */
#include "core/pairing/knockout.h"

#include <algorithm>
#include <map>

#include "core/pairing/encounters.h"

namespace thandrosil {

namespace {

using Pair = std::pair<std::uint64_t, std::uint64_t>;

// A level armageddon is settled in `evaluate_stage` and never asks for a next stage, so the
// default case is reached from the second tiebreak.
GameKind stage_after(GameKind stage) {
  switch (stage) {
    case GameKind::Regular:
      return GameKind::FirstTiebreak;
    case GameKind::FirstTiebreak:
      return GameKind::SecondTiebreak;
    default:
      return GameKind::Armageddon;
  }
}

// 1. Who goes on from the stage just played.
void evaluate_stage(SchedulerState& state, std::span<const PairingFeedback> feedback) {
  // 1.1 The smaller index's points per unordered pair.
  std::map<Pair, double> totals;
  for (const PairingFeedback& record : feedback) {
    if (record.unterminated) continue;
    const bool white_first = record.white < record.black;
    const Pair key = white_first ? Pair{record.white, record.black} : Pair{record.black, record.white};
    // Points are White's, so they are turned round when the smaller index had Black: if 7 beats 3
    // with White, the key {3, 7} gains 1.0 - 1.0 = 0.
    totals[key] += white_first ? record.white_points : 1.0 - record.white_points;
  }
  // 1.2 After a regular stage only the byes are through so far.
  std::vector<std::uint64_t> advancers =
      state.knockout_stage == GameKind::Regular ? std::move(state.bye_advancers) : state.alive;
  // Leaves the list empty whether or not it was moved from, so these byes cannot be counted again
  // after a later stage.
  state.bye_advancers.clear();
  // 1.3 Decided encounters send one side on; level ones wait for the next stage.
  const double threshold = state.knockout_stage == GameKind::Armageddon ? 0.5 : static_cast<double>(state.games) * 0.5;
  std::vector<PendingEncounter> pending;
  // The lookup needs the smaller index first in each pair, which holds as long as `alive` is in
  // ascending order. With two games the threshold is 1.0: 1.5 sends `first` on, 0.5 sends
  // `second`, and 1.0 leads to another stage.
  for (const auto& [first, second] : state.current_pairs) {
    const auto found = totals.find(Pair{first, second});
    const double s = found == totals.end() ? 0.0 : found->second;
    if (s > threshold) {
      advancers.push_back(first);
    } else if (s < threshold) {
      advancers.push_back(second);
    } else if (state.knockout_stage == GameKind::Armageddon) {
      advancers.push_back(first);
    } else {
      pending.push_back(PendingEncounter{first, second, stage_after(state.knockout_stage)});
    }
  }
  // 1.4 Sorted, they are the participants still in; the level encounters'
  // sides wait outside until their stage decides.
  std::sort(advancers.begin(), advancers.end());
  state.alive = std::move(advancers);
  // The next batch appends its own pairs to this list, so the judged ones must go.
  state.current_pairs.clear();
  state.pending_encounters = std::move(pending);
}

}  // namespace

Result<std::optional<std::vector<ScheduledGame>>> next_knockout_stage(SchedulerState& state,
                                                                      std::span<const PairingFeedback> feedback) {
  if (state.knockout_round > 0) evaluate_stage(state, feedback);

  std::vector<ScheduledGame> batch;
  // 2. Level encounters play their next stage.
  if (!state.pending_encounters.empty()) {
    // One entry speaks for all, since they were all created from the same stage.
    state.knockout_stage = state.pending_encounters.front().next;
    const std::vector<PendingEncounter> pending = std::move(state.pending_encounters);
    state.pending_encounters.clear();
    for (const PendingEncounter& encounter : pending) {
      state.current_pairs.emplace_back(encounter.first, encounter.second);
      if (state.knockout_stage == GameKind::Armageddon) {
        ++state.game_counter;
        ++state.pair_counter;
        // A single game that reuses the current opening instead of drawing one.
        batch.push_back(ScheduledGame{.opening = state.current_opening,
                                      .game = state.game_counter,
                                      .pair = state.pair_counter,
                                      .white = encounter.first,
                                      .black = encounter.second,
                                      .round = state.knockout_round,
                                      .kind = GameKind::Armageddon});
        continue;
      }
      const std::size_t from = batch.size();
      if (auto games = schedule_pair_games(state, state.knockout_round, encounter.first, encounter.second, batch);
          !games) {
        return fail(games.error());
      }
      // `schedule_pair_games` marks its games Regular, so those just appended are relabelled with
      // the tiebreak stage.
      for (std::size_t i = from; i < batch.size(); ++i) batch[i].kind = state.knockout_stage;
    }
    return batch;
  }

  // 3. A new round, or the end with a single participant left.
  state.knockout_stage = GameKind::Regular;
  if (state.alive.size() < 2) {
    state.done = true;
    return std::nullopt;
  }
  ++state.knockout_round;
  std::vector<std::uint64_t> list = state.alive;
  std::size_t bracket = 1;
  while (bracket < list.size()) bracket *= 2;
  // With six left, 0 to 5, the bracket is 8 and there are 2 byes: 0 and 1 go through, and 2-5 and
  // 3-4 are played. That leaves four for the next round, which needs no byes.
  const std::size_t byes = bracket - list.size();
  state.bye_advancers.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(byes));
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(byes));
  const std::size_t m = list.size();
  // m is twice the number alive minus the bracket, hence even, so nobody is left over in the
  // middle.
  for (std::size_t j = 0; j < m / 2; ++j) {
    state.current_pairs.emplace_back(list[j], list[m - 1 - j]);
    if (auto games = schedule_pair_games(state, state.knockout_round, list[j], list[m - 1 - j], batch); !games) {
      return fail(games.error());
    }
  }
  return batch;
}

}  // namespace thandrosil
