/*
 * Turns one encounter into numbered games appended to a batch, each carrying the opening, game
 * number and pair number held in `SchedulerState` at that moment. For each place the loop settles
 * the opening and the counters first and appends last, because appending reads both from the
 * state. A failed draw ends the loop, and games appended before it stay in the batch.
 */
#include "core/pairing/encounters.h"

namespace thandrosil {

namespace {

void draw_opening(SchedulerState& state, std::uint32_t round, Result<void>& status) {
  state.opening_drawn = true;
  state.opening_round = round;
  auto drawn = draw_next_opening(state);
  if (!drawn) {
    status = fail(drawn.error());
    return;
  }
  state.current_opening = std::move(*drawn);
}

void append_game(SchedulerState& state, std::uint32_t round, std::uint64_t white, std::uint64_t black,
                 std::vector<ScheduledGame>& batch) {
  // Counted when the game is scheduled, not when it ends; two games with swapped colours cancel
  // out.
  ++state.colour_balance[white];
  --state.colour_balance[black];
  batch.push_back(ScheduledGame{.opening = state.current_opening,
                                .game = state.game_counter,
                                .pair = state.pair_counter,
                                .white = white,
                                .black = black,
                                .round = round,
                                .kind = GameKind::Regular});
}

}  // namespace

Result<std::shared_ptr<const OpeningEntry>> draw_next_opening(SchedulerState& state) {
  if (!state.openings) return empty_opening();
  OpeningSuite& suite = *state.openings;
  std::optional<std::uint64_t> position = next_opening_position(suite);
  if (!position) {
    state.openings_exhausted = true;
    return fail(Error::opening("opening suite exhausted (policy: stop)"));
  }
  // One slot per suite entry, so a position can index it. An entry is cloned on its first draw and
  // shared by later draws of that position.
  if (state.shared_entries.size() != suite.entries.size()) state.shared_entries.resize(suite.entries.size());
  std::shared_ptr<const OpeningEntry>& shared = state.shared_entries[*position];
  if (!shared) shared = std::make_shared<const OpeningEntry>(clone_opening_entry(suite.entries[*position]));
  return shared;
}

Result<void> schedule_pair_games(SchedulerState& state, std::uint32_t round, std::uint64_t a, std::uint64_t b,
                                 std::vector<ScheduledGame>& batch) {
  return schedule_encounter_part(state, round, a, b, 0, state.games, batch);
}

Result<void> schedule_encounter_part(SchedulerState& state, std::uint32_t round, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t first, std::uint64_t count, std::vector<ScheduledGame>& batch) {
  Result<void> status;
  for (std::uint64_t k = 0; k < count; ++k) {
    // The place within the whole encounter: a part with `first` = 2 starts at i = 2, so it is not
    // taken for a first game and keeps the odd/even order.
    const std::uint64_t i = first + k;
    if (i == 0) {
      // 1. A fresh opening unless the round's opening serves every encounter of the round.
      if (!(state.advance_policy == AdvancePolicy::Round && state.opening_drawn && state.opening_round == round)) {
        draw_opening(state, round, status);
        if (!status) return status;
      }
      // 2. The first game: a is White unless reversed.
      ++state.game_counter;
      ++state.pair_counter;
      if (state.reverse) {
        append_game(state, round, b, a, batch);
      } else {
        append_game(state, round, a, b, batch);
      }
      continue;
    }
    // 3. The others: under `repeat` the odd games replay their pair's opening.
    ++state.game_counter;
    const bool odd = i % 2 == 1;
    // With `repeat`, four games starting at pair 1 get pairs 1, 1, 2, 2, and the default policy
    // draws at places 0 and 2. Without it each game is its own pair.
    if (!(state.repeat && odd)) {
      ++state.pair_counter;
      if (state.advance_policy == AdvancePolicy::Default) {
        draw_opening(state, round, status);
        if (!status) return status;
      }
    }
    const bool swap = state.repeat && odd && !state.noswap;
    // When both flags are set they cancel, and a is White.
    if (swap != state.reverse) {
      append_game(state, round, b, a, batch);
    } else {
      append_game(state, round, a, b, batch);
    }
  }
  return {};
}

}  // namespace thandrosil
