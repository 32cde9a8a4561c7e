#include "core/pairing/scheduler.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/pairing/encounters.h"
#include "core/pairing/knockout.h"
#include "core/pairing/pairings_file.h"
#include "core/pairing/swiss_rounds.h"

namespace thandrosil {

namespace {

// A match and a round robin hand out their games in batches of at most this
// many, so that their memory does not grow with their length (a plain match
// or an SPRT's `max-games` can ask for billions of games, a round robin of a
// thousand entries for a million). A match up to the default SPRT limit is
// one batch.
constexpr std::uint64_t kBatchGames = 20000;

// A match under SPRT plays up to `max-games` (20000 when absent) in one
// round, rounded up to whole pairs.
std::uint64_t sprt_game_count(const SprtConfig& sprt) {
  const std::uint64_t wanted = sprt.max_games.value_or(20000);
  if (wanted % 2 == 0) return wanted;
  return wanted == std::numeric_limits<std::uint64_t>::max() ? wanted - 1 : wanted + 1;
}

// The next batch of the match: its rounds one after the other, each one
// encounter of participants 0 and 1, continued where the last batch ended.
Result<void> schedule_match(SchedulerState& state, std::vector<ScheduledGame>& batch) {
  const std::uint64_t per_round = state.sprt ? sprt_game_count(*state.sprt) : state.games;
  const std::uint64_t rounds = state.sprt ? 1 : state.rounds;
  // Below 2^64: both factors fit in 32 bits, or there is one round.
  const std::uint64_t total = per_round * rounds;
  std::uint64_t room = std::min(kBatchGames, total - state.match_games_given);
  state.done = state.match_games_given + room == total;
  batch.reserve(room);
  while (room > 0) {
    const auto round = static_cast<std::uint32_t>(state.match_games_given / per_round + 1);
    const std::uint64_t first = state.match_games_given % per_round;
    const std::uint64_t count = std::min(room, per_round - first);
    if (auto games = schedule_encounter_part(state, round, 0, 1, first, count, batch); !games) return games;
    state.match_games_given += count;
    room -= count;
  }
  return {};
}

Result<void> schedule_gauntlet(SchedulerState& state, std::vector<ScheduledGame>& batch) {
  state.done = true;
  if (state.seeds >= state.participant_count) return fail(Error::config("gauntlet needs pool engines"));
  for (std::uint32_t r = 1; r <= state.rounds; ++r) {
    for (std::uint64_t s = 0; s < state.seeds; ++s) {
      for (std::uint64_t p = state.seeds; p < state.participant_count; ++p) {
        if (auto games = schedule_pair_games(state, r, s, p, batch); !games) return games;
      }
    }
  }
  return {};
}

Result<void> schedule_pyramid(SchedulerState& state, std::vector<ScheduledGame>& batch) {
  state.done = true;
  for (std::uint32_t r = 1; r <= state.rounds; ++r) {
    for (std::uint64_t k = 1; k < state.participant_count; ++k) {
      for (std::uint64_t l = 0; l < k; ++l) {
        if (auto games = schedule_pair_games(state, r, l, k, batch); !games) return games;
      }
    }
  }
  return {};
}

// Feedback comes from the bookkeeping, which names participants by index;
// an index outside the run would write past the lists.
bool valid_record(const SchedulerState& state, const PairingFeedback& record) {
  const std::uint64_t n = state.participant_count;
  return record.white < n && record.black < n && (!record.forfeit || record.credited < n);
}

// The scores and bye eligibility that `feedback` brings.
void add_feedback_scores(SchedulerState& state, std::span<const PairingFeedback> feedback) {
  for (const PairingFeedback& record : feedback) {
    if (record.forfeit) state.bye_ineligible[record.credited] = true;
    // An unterminated game has no result: Black is not credited the complement.
    if (record.unterminated) continue;
    state.scores[record.white] += record.white_points;
    state.scores[record.black] += 1.0 - record.white_points;
  }
}

// Whether the schedule takes the games of its feedback, not only their sums.
bool takes_feedback_games(const SchedulerState& state) {
  return state.format == FormatKind::Knockout ||
         (state.format == FormatKind::Swiss && state.pairing_system == SwissPairingSystem::FideDutch2026);
}

}  // namespace

std::shared_ptr<const OpeningEntry> empty_opening() {
  static const std::shared_ptr<const OpeningEntry> empty = std::make_shared<const OpeningEntry>();
  return empty;
}

SchedulerState new_scheduler_state(TournamentConfig config, std::vector<std::string> names) {
  SchedulerState state;
  state.config = std::move(config);
  state.participant_count = names.size();
  state.participant_names = std::move(names);
  const std::size_t n = state.participant_count;
  state.current_opening = empty_opening();
  state.scores.assign(n, 0.0);
  state.bye_ineligible.assign(n, false);
  state.colour_balance.assign(n, 0);
  state.alive.resize(n);
  std::iota(state.alive.begin(), state.alive.end(), std::uint64_t{0});
  return state;
}

Result<void> rotate_round_robin(SchedulerState& state, bool double_round, std::vector<ScheduledGame>& batch) {
  // 1. An odd count gets a placeholder, index n: whoever meets it sits out.
  const std::uint64_t n = state.participant_count;
  const std::uint64_t m = n % 2 == 0 ? n : n + 1;
  if (m < 2) {
    state.done = true;
    return {};
  }
  // 2. Every repetition runs one or two cycles of m − 1 rounds of m / 2
  // boards. In round r of a cycle (from 0) position 0 holds participant 0 and
  // position k ≥ 1 holds 1 + (k − 1 − r) mod (m − 1): each round the last
  // entry moves to position 1. Board i seats positions i and m − 1 − i.
  const std::uint64_t boards = m / 2;
  const std::uint64_t cycles = double_round ? 2 : 1;
  const std::uint64_t cycle_rounds = m - 1;
  const std::uint64_t total_boards = std::uint64_t{state.rounds} * cycles * cycle_rounds * boards;
  const auto seated = [&](std::uint64_t position, std::uint64_t step) {
    return position == 0 ? 0 : 1 + (position - 1 + cycle_rounds - step % cycle_rounds) % cycle_rounds;
  };
  // 3. The batch continues at the board and game where the last one ended.
  std::uint64_t room = kBatchGames;
  batch.reserve(std::min<std::uint64_t>(room, (total_boards - state.round_robin_board) * state.games));
  while (room > 0 && state.round_robin_board < total_boards) {
    const std::uint64_t round_index = state.round_robin_board / boards;
    const std::uint64_t i = state.round_robin_board % boards;
    const std::uint64_t cycle = round_index / cycle_rounds % cycles;
    const std::uint64_t step = round_index % cycle_rounds;
    const std::uint64_t x = seated(i, step);
    const std::uint64_t y = seated(m - 1 - i, step);
    if (x == n || y == n) {
      ++state.round_robin_board;
      continue;
    }
    const bool x_first = (i % 2 == 0) == (cycle == 0);
    const std::uint64_t first = state.round_robin_place;
    const std::uint64_t count = std::min<std::uint64_t>(room, state.games - first);
    const auto round = static_cast<std::uint32_t>(round_index + 1);
    if (auto games = schedule_encounter_part(state, round, x_first ? x : y, x_first ? y : x, first, count, batch);
        !games) {
      state.done = true;
      return games;
    }
    room -= count;
    state.round_robin_place += count;
    if (state.round_robin_place == state.games) {
      state.round_robin_place = 0;
      ++state.round_robin_board;
    }
  }
  state.done = state.round_robin_board == total_boards;
  return {};
}

Result<bool> fold_pairing_feedback(SchedulerState& state, std::span<const PairingFeedback> feedback) {
  if (takes_feedback_games(state)) return false;
  for (const PairingFeedback& record : feedback) {
    if (!valid_record(state, record)) return fail(Error::config("pairing feedback contains an invalid participant"));
  }
  add_feedback_scores(state, feedback);
  return true;
}

Result<std::optional<std::vector<ScheduledGame>>> next_games(SchedulerState& state,
                                                             std::span<const PairingFeedback> feedback) {
  // Feedback first, whether or not the schedule is complete.
  for (const PairingFeedback& record : feedback) {
    if (!valid_record(state, record)) return fail(Error::config("pairing feedback contains an invalid participant"));
  }
  if (state.format == FormatKind::Swiss && state.pairing_system == SwissPairingSystem::FideDutch2026) {
    if (auto applied = apply_dutch_feedback(state, feedback); !applied) return fail(applied.error());
  }
  add_feedback_scores(state, feedback);
  if (state.done) return std::nullopt;

  // A suite exhausted under `stop` ends the schedule where it ran out.
  const auto exhausted =
      [&state](std::vector<ScheduledGame> scheduled) -> Result<std::optional<std::vector<ScheduledGame>>> {
    state.done = true;
    if (scheduled.empty()) return std::nullopt;
    return std::optional(std::move(scheduled));
  };
  std::vector<ScheduledGame> batch;
  Result<void> built;
  switch (state.format) {
    case FormatKind::Match:
      built = schedule_match(state, batch);
      break;
    case FormatKind::RoundRobin:
      built = rotate_round_robin(state, false, batch);
      break;
    case FormatKind::DoubleRoundRobin:
      built = rotate_round_robin(state, true, batch);
      break;
    case FormatKind::Gauntlet:
      built = schedule_gauntlet(state, batch);
      break;
    case FormatKind::Pyramid:
      built = schedule_pyramid(state, batch);
      break;
    case FormatKind::Swiss: {
      auto next = next_swiss_round(state);
      if (!next && state.openings_exhausted) return exhausted({});
      return next;
    }
    case FormatKind::Knockout: {
      auto next = next_knockout_stage(state, feedback);
      if (!next && state.openings_exhausted) return exhausted({});
      return next;
    }
    case FormatKind::Scheduled: {
      auto games = schedule_pairings_file(state);
      if (!games && state.openings_exhausted) return exhausted({});
      if (!games) return fail(games.error());
      return std::optional(std::move(*games));
    }
  }
  if (!built && state.openings_exhausted) return exhausted(std::move(batch));
  if (!built) return fail(built.error());
  return std::optional(std::move(batch));
}

}  // namespace thandrosil
