// The built-in FIDE Dutch solver: one Swiss round paired without an outside
// program. It picks the active players, gives the pairing-allocated bye when
// their number is odd, searches the whole round at once for the best pairing
// by the quality order of core/pairing/dutch_rules.h, and numbers the boards.
//
// The search is exact: the quality order becomes the weights of a maximum-
// weight matching (core/pairing/dutch_matching.h), and the pairs are formed
// from the top, the highest-ranked unpaired player first, each taking the
// first opponent in transposition order that still leaves an optimal
// completion. The result is the pairing a complete depth-first walk over all
// pairings in opponent order would keep, found in polynomial time. The bye
// check is exact too.
//
// Only a round whose criteria need wider weights than the matching holds
// (many distinct score differences among the pairs a best pairing may use,
// which the score scales of real tournaments never produce) falls back to
// the depth-first search bounded by 50 000 steps; a search cut short by that
// budget says so: with a pairing in hand it returns it with a warning;
// without one it fails with its own text, never with the text of a proven
// impossibility.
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
// Steps (candidates tried) of the bounded depth-first search.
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
// legal pairing-allocated bye"; "... has no legal complete pairing; the Chief
// Arbiter must decide how to proceed"; and, from the bounded fallback only,
// "... could not be paired within its search budget of 50000 steps ..." when
// the budget ran out before any pairing was found. The result's `warnings`
// tell when the budget cut the search short.
Result<DutchPairing> dutch_pair_round(const DutchRoundInput& input);

// The scheduler's FIDE Dutch pairer (`DutchRoundPairer`) for `dutch-backend`
// builtin-preview; the configuration is not read.
Result<DutchPairing> pair_dutch_round_builtin(const TournamentConfig& config, const DutchRoundInput& input);

// The first candidate (in the given bye order) whose absence leaves the rest
// of `available` (ranking order) completely pairable; none when no candidate
// does.
std::optional<std::size_t> choose_pairing_bye(const DutchField& field, std::span<const std::size_t> candidates,
                                              std::span<const std::size_t> available);

// Whether `players` can be paired completely under the absolute criteria and
// the colour rules.
bool can_pair_completely(const DutchField& field, std::span<const std::size_t> players);

// The best complete pairing of `players` (ranking order) by the whole quality
// order, in order of formation, with its normalised quality.
struct SearchOutcome {
  std::vector<FormedPair> pairs;  // in order of formation
  PairQuality quality;
};
struct ExactSearchOutcome {
  // False when the criteria need wider weights than the matching holds;
  // nothing else is then filled in.
  bool weights_fit = true;
  std::optional<SearchOutcome> best;  // none: no complete pairing exists
  // Matchings made again because the opponent the optimum gave a player was
  // not its first candidate; for the benchmark's figures.
  std::size_t second_matchings = 0;
};
ExactSearchOutcome exact_dutch_search(const DutchField& field, std::span<const std::size_t> players);

// The depth-first search: the best complete pairing of `players` (ranking
// order) it finds within the budget, with its normalised quality; none when
// it found none.
std::optional<SearchOutcome> dutch_search(const DutchField& field, std::span<const std::size_t> players,
                                          SearchBudget& budget);

// Sorts the five difference lists in descending order; `transpositions` keeps
// its order.
void normalise_quality(PairQuality& quality);

// The pairs in board order, numbered from 1, with the players' ids. In round
// 1 the colours go by board: the higher-ranked player of an odd board takes
// the initial colour, of an even board the other.
std::vector<DutchPair> assemble_dutch_pairs(const DutchField& field, std::span<const FormedPair> pairs);

}  // namespace thandrosil
