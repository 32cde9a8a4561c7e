// The Swiss rounds of an engine tournament: one round per call of the
// scheduler, paired from the results booked so far.
//
// "score-swiss-legacy" orders the participants by score and pairs them top
// down without rematches by a bounded backtracking search. "fide-dutch-2026"
// keeps a FIDE Dutch record per participant and has the round paired by the
// state's `dutch_pairer` (the built-in solver or the outside program). Both
// give one participant a bye when the count is odd. Scheduler thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/pairing/scheduler.h"

namespace thandrosil {

// Steps each legacy search may take: one per candidate tried.
inline constexpr std::uint64_t kSwissSearchBudget = 50000;

// Pairs the list top down without a pair of `played`: the first entry with the
// first candidate after it that leaves the rest pairable. Each pair comes as
// (higher placed, lower placed), in the order of their first members. Nothing
// when no such pairing exists or `budget` (shared by the whole search,
// decremented in place) runs out. A single leftover stays unpaired.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> pair_without_repeats(
    std::span<const std::uint64_t> order, const std::set<std::pair<std::uint64_t, std::uint64_t>>& played,
    std::uint64_t& budget);

// Adds booked games to the FIDE Dutch records: history entries for both
// players with floats from the scores before the game, and the half-points.
// Error: Config "FIDE Dutch feedback contains an invalid participant" (the
// records before the bad one stay added).
Result<void> apply_dutch_feedback(SchedulerState& state, std::span<const PairingFeedback> feedback);

// The games of the next round, or nothing (and `done` set) once `rounds`
// rounds have been paired. Errors: Config "Swiss round {} has no eligible
// repeat-free bye assignment; reduce `rounds` or inspect the pairing history",
// "Swiss round {} cannot be paired without a repeat; reduce `rounds`", "FIDE
// Dutch pairing returned unknown participant '{}'", the Dutch pairer's own, and
// the Opening error of an exhausted suite. The round counter stays advanced
// and a recorded bye stays recorded after a failure.
Result<std::optional<std::vector<ScheduledGame>>> next_swiss_round(SchedulerState& state);

}  // namespace thandrosil
