/*
 * Pairs one Swiss round per call and turns it into a batch of scheduled games. next_swiss_round
 * advances the round counter and hands an empty batch to the legacy or the Dutch path; either
 * books a bye first, then records each pair in played_pairs and passes it to schedule_pair_games.
 * The legacy path ranks by state.scores and searches for a pairing itself, while the Dutch path
 * gives the records in dutch_players to state.dutch_pairer. Those records grow through
 * apply_dutch_feedback, so a round's results must be applied before the next round is paired.
 * Errors return at once and roll nothing back in the state.
 */
#include "core/pairing/swiss_rounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "core/base/saturating.h"
#include "core/pairing/encounters.h"

namespace thandrosil {

namespace {

using Pair = std::pair<std::uint64_t, std::uint64_t>;
using PlayedPairs = std::set<Pair>;

// Puts the smaller index first, so 5-2 and 2-5 are the same key. Inserts and lookups must both go
// through this, or a rematch with colours swapped would be missed.
Pair unordered(std::uint64_t a, std::uint64_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// The search over positions of `order`: `used` marks the entries already
// paired, so "the list without its first entry and without c" is the unused
// entries in their order.
bool search(std::span<const std::uint64_t> order, const PlayedPairs& played, std::uint64_t& budget,
            std::vector<bool>& used, std::size_t from, std::vector<Pair>& pairs) {
  while (from < order.size() && used[from]) ++from;
  // Recounted at every level, so backtracking has no counter to restore.
  std::size_t left = 0;
  for (std::size_t i = from; i < order.size(); ++i) left += used[i] ? 0 : 1;
  if (left < 2) return true;
  const std::uint64_t a = order[from];
  // Only the partner of the first unused entry varies at this level; the recursion handles
  // everyone below it. The first entry is never tried as the leftover of an odd list.
  used[from] = true;
  for (std::size_t c = from + 1; c < order.size(); ++c) {
    if (used[c]) continue;
    // At zero this level gives up, and so does each outer one when it reaches the same check, so
    // the caller sees the same false as for an impossible pairing. Candidates rejected as repeats
    // cost a step too.
    if (budget == 0) break;
    --budget;
    if (played.contains(unordered(a, order[c]))) continue;
    // Tentative until the rest is paired. With order 0, 1, 2, 3 and 2-3 already played, 0-1 is
    // tried first, fails on 2-3 and is undone; then 0-2 and 1-3 succeed, four steps in all.
    used[c] = true;
    pairs.emplace_back(a, order[c]);
    if (search(order, played, budget, used, from + 1, pairs)) return true;
    pairs.pop_back();
    used[c] = false;
  }
  // On failure `used` and `pairs` are back as the caller passed them, which its next candidate
  // relies on.
  used[from] = false;
  return false;
}

// Half-points of a float value of 1, ½ or 0: rounded half away from zero,
// limited to the 32-bit range, 0 when not a number.
std::int32_t half_points(double points) {
  const double doubled = std::round(2.0 * points);
  // Must come before the cast: clamp lets a NaN through, and converting one to an integer is
  // undefined. Infinities end at the range limits.
  if (std::isnan(doubled)) return 0;
  return static_cast<std::int32_t>(
      std::clamp<double>(doubled, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The float as seen from `own`: 4 against 3 is Down, 3 against 4 is Up, level scores give none.
std::optional<FloatDirection> float_of(std::int32_t own, std::int32_t other) {
  if (own > other) return FloatDirection::Down;
  if (own < other) return FloatDirection::Up;
  return std::nullopt;
}

// Turns the pairer's id back into an index. The same index is used for scores and bye_ineligible,
// so dutch_players must stay in participant order.
Result<std::uint64_t> dutch_participant(const SchedulerState& state, const std::string& id) {
  for (std::uint64_t i = 0; i < state.dutch_players.size(); ++i) {
    if (state.dutch_players[i].id == id) return i;
  }
  return fail(Error::config(fmt::format("FIDE Dutch pairing returned unknown participant '{}'", id)));
}

Result<void> pair_dutch_round(SchedulerState& state, std::uint32_t round, std::vector<ScheduledGame>& batch) {
  // 1. The backend pairs the round from a copy of the records.
  if (!state.dutch_pairer) {
    return fail(
        Error::config(fmt::format("FIDE Dutch pairing backend '{}' is not available", to_text(state.dutch_backend))));
  }
  DutchRoundInput input{.players = state.dutch_players,
                        .round = round,
                        .rounds = state.rounds,
                        .initial_color = state.config.initial_color};
  // Nothing but the round counter has changed up to here, so a failing pairer leaves no bye or
  // pair behind.
  auto pairing = state.dutch_pairer(state.config, input);
  if (!pairing) return fail(pairing.error());

  // 2. The bye: two half-points in the record, `swiss_bye` in the scores.
  if (pairing->bye) {
    auto j = dutch_participant(state, *pairing->bye);
    if (!j) return fail(j.error());
    DutchPlayer& player = state.dutch_players[*j];
    player.score = saturating_add(player.score, 2);
    player.bye_ineligible = true;
    // Written here because apply_dutch_feedback only handles games with two sides.
    player.history.push_back(DutchHistoryEntry{.opponent = std::nullopt,
                                               .round = round,
                                               .points = 2,
                                               .played = false,
                                               .colour = std::nullopt,
                                               .floated = FloatDirection::Down,
                                               .kind = static_cast<std::uint8_t>(ByeKind::PairingAllocated)});
    state.scores[*j] += state.swiss_bye;
    state.bye_ineligible[*j] = true;
    state.byes_awarded.push_back(ByeAward{*j, state.swiss_bye, round});
  }

  // 3. The boards in order.
  for (const DutchPair& pair : pairing->pairs) {
    auto white = dutch_participant(state, pair.white);
    if (!white) return fail(white.error());
    auto black = dutch_participant(state, pair.black);
    if (!black) return fail(black.error());
    // Colours are taken as the pairer gave them. The pair is recorded before scheduling, so it
    // stays recorded if scheduling fails.
    state.played_pairs.insert(unordered(*white, *black));
    if (auto games = schedule_pair_games(state, round, *white, *black, batch); !games) return games;
  }
  return {};
}

Result<void> pair_legacy_round(SchedulerState& state, std::uint32_t round, std::vector<ScheduledGame>& batch) {
  // 1. By score, then by index.
  std::vector<std::uint64_t> order(state.participant_count);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  // Stability on the ascending indices breaks ties: scores 1, 2, 1 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return state.scores[a] > state.scores[b]; });

  // 2. An odd count: the lowest placed eligible participant whose absence
  // leaves a repeat-free pairing.
  if (order.size() % 2 == 1) {
    std::optional<std::size_t> chosen;
    std::vector<std::uint64_t> rest;
    for (std::size_t k = order.size(); k-- > 0;) {
      const std::uint64_t candidate = order[k];
      if (state.bye_ineligible[candidate]) continue;
      // Rebuilt from the full order each time, since the previous candidate has to be back in the
      // list.
      rest = order;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
      // A fresh budget per candidate, so one costly failure does not starve the next.
      std::uint64_t budget = kSwissSearchBudget;
      if (pair_without_repeats(rest, state.played_pairs, budget)) {
        chosen = k;
        break;
      }
    }
    if (!chosen) {
      return fail(Error::config(fmt::format(
          "Swiss round {} has no eligible repeat-free bye assignment; reduce `rounds` or inspect the pairing history",
          round)));
    }
    // Read before `order` is replaced by `rest` below, which no longer holds this participant.
    const std::uint64_t bye = order[*chosen];
    state.bye_ineligible[bye] = true;
    state.scores[bye] += state.swiss_bye;
    state.byes_awarded.push_back(ByeAward{bye, state.swiss_bye, round});
    order = std::move(rest);
  }

  // 3. The pairing itself.
  std::uint64_t budget = kSwissSearchBudget;
  // After a bye this repeats the search that accepted it, with the same list, history and budget,
  // so it succeeds again.
  auto pairs = pair_without_repeats(order, state.played_pairs, budget);
  if (!pairs) {
    return fail(Error::config(fmt::format("Swiss round {} cannot be paired without a repeat; reduce `rounds`", round)));
  }

  // 4. The side that has had fewer whites takes White; the higher placed when level.
  for (const auto& [p, q] : *pairs) {
    state.played_pairs.insert(unordered(p, q));
    // Strictly less, so equal balances leave White with p, the higher placed.
    const bool q_white = state.colour_balance[q] < state.colour_balance[p];
    const std::uint64_t white = q_white ? q : p;
    const std::uint64_t black = q_white ? p : q;
    if (auto games = schedule_pair_games(state, round, white, black, batch); !games) return games;
  }
  return {};
}

}  // namespace

std::optional<std::vector<Pair>> pair_without_repeats(std::span<const std::uint64_t> order, const PlayedPairs& played,
                                                      std::uint64_t& budget) {
  std::vector<bool> used(order.size(), false);
  std::vector<Pair> pairs;
  pairs.reserve(order.size() / 2);
  if (!search(order, played, budget, used, 0, pairs)) return std::nullopt;
  return pairs;
}

// Entries are stamped with state.current_round, so feedback has to arrive before next_swiss_round
// moves the counter on.
Result<void> apply_dutch_feedback(SchedulerState& state, std::span<const PairingFeedback> feedback) {
  for (const PairingFeedback& record : feedback) {
    // 1. Both sides must be records, and two different ones.
    if (record.white >= state.dutch_players.size() || record.black >= state.dutch_players.size() ||
        record.white == record.black) {
      return fail(Error::config("FIDE Dutch feedback contains an invalid participant"));
    }
    DutchPlayer& white = state.dutch_players[record.white];
    DutchPlayer& black = state.dutch_players[record.black];
    // 2. Half-points; an unterminated game gives neither side anything.
    const std::int32_t h = record.unterminated ? 0 : half_points(record.white_points);
    // Black's share is derived from White's, not read from the record: ½ gives 1 and 1, a White
    // win 2 and 0. The subtraction is 64-bit because 2 minus the lowest 32-bit value would
    // overflow.
    const std::int64_t black_h = record.unterminated ? 0 : 2 - std::int64_t{h};
    // 3. Floats from the scores before the game.
    const std::optional<FloatDirection> white_float = float_of(white.score, black.score);
    const std::optional<FloatDirection> black_float = float_of(black.score, white.score);
    // 4-5. Both histories.
    const bool played = !record.forfeit && !record.unterminated;
    // A game that was forfeited or not terminated keeps its opponent and float but is stored
    // without a colour.
    white.history.push_back(DutchHistoryEntry{.opponent = black.id,
                                              .round = state.current_round,
                                              .points = static_cast<std::uint32_t>(std::max(h, 0)),
                                              .played = played,
                                              .colour = played ? std::optional(Side::White) : std::nullopt,
                                              .floated = white_float,
                                              .kind = 4});
    black.history.push_back(DutchHistoryEntry{.opponent = white.id,
                                              .round = state.current_round,
                                              .points = static_cast<std::uint32_t>(std::max<std::int64_t>(black_h, 0)),
                                              .played = played,
                                              .colour = played ? std::optional(Side::Black) : std::nullopt,
                                              .floated = black_float,
                                              .kind = 4});
    // Scores move only after both floats are taken; a later record in the same span sees the new
    // totals.
    white.score = saturating_add(white.score, h);
    black.score = saturating_add(black.score, black_h);
    // 6. A point without play bars the bye.
    if (record.forfeit && record.credited < state.dutch_players.size()) {
      // A credited index beyond the records is ignored, not reported as an error.
      state.dutch_players[record.credited].bye_ineligible = true;
    }
  }
  return {};
}

Result<std::optional<std::vector<ScheduledGame>>> next_swiss_round(SchedulerState& state) {
  // 1. All rounds paired.
  if (state.current_round >= state.rounds) {
    // The counter is left alone, so further calls keep returning nothing.
    state.done = true;
    return std::nullopt;
  }
  // 2. The round being paired.
  const std::uint32_t round = ++state.current_round;
  // 3. By the configured system.
  std::vector<ScheduledGame> batch;
  Result<void> paired = state.pairing_system == SwissPairingSystem::FideDutch2026
                            ? pair_dutch_round(state, round, batch)
                            : pair_legacy_round(state, round, batch);
  // The batch is local, so games scheduled before the failure are dropped with it.
  if (!paired) return fail(paired.error());
  // May be empty without meaning the end: a lone legacy participant just gets the bye.
  return batch;
}

}  // namespace thandrosil
