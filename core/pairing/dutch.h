// The built-in FIDE Dutch solver: one Swiss round paired without an outside
// program. It picks the active players, gives the pairing-allocated bye when
// their number is odd, searches the whole round at once for the best pairing
// by the quality order of core/pairing/dutch_rules.h, and numbers the boards.
//
// The search is a depth-first walk over complete pairings, the highest-ranked
// unpaired player paired first with its candidates in opponent order, bounded
// by the pairs' score differences; it spends one step of a budget of 50 000
// per candidate tried. Which pairing comes back therefore depends on that
// order, the bound and the first-found rule for ties, all fixed here. A search
// cut short by its budget says so: with a pairing in hand it returns it with
// a warning; without one it fails with its own text, never with the text of a
// proven impossibility.
//
// A pure computation on the caller's thread; no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/pairing/dutch_records.h"
#include "core/pairing/dutch_rules.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The `system` of a pairing made by the built-in solver.
inline constexpr const char* kDutchPairingSystem = "FIDE Dutch 2026-02";
// Steps (candidates tried) of the round's search, and of each bye check.
inline constexpr std::uint32_t kDutchSearchBudget = 50'000;

// One pair as the search forms it: the higher-ranked player first.
struct FormedPair {
  std::size_t first = 0;
  std::size_t second = 0;
  bool first_black = false;

  friend bool operator==(const FormedPair&, const FormedPair&) = default;
};

// A step budget shared by one search and its recursion.
struct SearchBudget {
  std::uint32_t steps = kDutchSearchBudget;
  bool ran_out = false;  // a candidate was due while no step was left
};

// ---------------------------------------------------------------------------
// Operations

// Pairs the input's round. Config errors, the first that applies: "invalid
// FIDE Dutch round input", "FIDE Dutch input needs unique non-empty ids and
// TPNs", "FIDE Dutch input has inconsistent histories: ..." (the checks of
// dutch_rules.h); "FIDE Dutch round N has no available players"; "... has no
// legal pairing-allocated bye" (proven for every candidate); "... has no legal
// complete pairing; the Chief Arbiter must decide how to proceed" (proven); and
// "... could not be paired within its search budget of 50000 steps ..." when a
// budget ran out before any bye or pairing was found. The result's `warnings`
// tell when a budget cut the search short.
Result<DutchPairing> dutch_pair_round(const DutchRoundInput& input);

// The scheduler's FIDE Dutch pairer (`DutchRoundPairer`) for `dutch-backend`
// builtin-preview; the configuration is not read.
Result<DutchPairing> pair_dutch_round_builtin(const TournamentConfig& config, const DutchRoundInput& input);

// The first candidate (in the given bye order) whose absence leaves the rest
// of `available` (ranking order) pairable within a fresh budget each; none
// when no candidate does. `passed_over` receives the candidates whose check
// ran out of its budget before it could tell.
std::optional<std::size_t> choose_pairing_bye(const DutchField& field, std::span<const std::size_t> candidates,
                                              std::span<const std::size_t> available,
                                              std::vector<std::size_t>& passed_over);

// Whether `players` (ranking order) can be paired completely: first fit, one
// step per candidate tried; false, with `budget.ran_out` set, when the budget
// ran out first.
bool can_pair_all(const DutchField& field, std::span<const std::size_t> players, SearchBudget& budget);

// The best complete pairing of `players` (ranking order) that the search finds
// within the budget, with its normalised quality; none when it found none.
struct SearchOutcome {
  std::vector<FormedPair> pairs;  // in order of formation
  PairQuality quality;
};
std::optional<SearchOutcome> dutch_search(const DutchField& field, std::span<const std::size_t> players,
                                          SearchBudget& budget);

// Sorts the five difference lists in descending order; `transpositions` keeps
// its order.
void normalise_quality(PairQuality& quality);

// The pairs in board order, numbered from 1, with the players' ids.
std::vector<DutchPair> assemble_dutch_pairs(const DutchField& field, std::span<const FormedPair> pairs);

}  // namespace thandrosil
