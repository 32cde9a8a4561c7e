// The games of one encounter: how many, in which colours, with which
// openings, under which game and pair numbers. Every format except the
// pairings file and the knockout armageddon builds its games here.
//
// Runs on the scheduler's thread, on the run's `SchedulerState`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/result.h"
#include "core/pairing/scheduler.h"

namespace thandrosil {

// Appends the `games` games of the encounter of `a` and `b` in round `round`:
// `a` is White in the first game unless `reverse`; with `repeat` each opening
// is played twice, colours swapped the second time unless `noswap`. A new
// opening is drawn per pair (policy default), per encounter (encounter) or
// per round (round). Error: Opening "opening suite exhausted (policy: stop)".
Result<void> schedule_pair_games(SchedulerState& state, std::uint32_t round, std::uint64_t a, std::uint64_t b,
                                 std::vector<ScheduledGame>& batch);

// Appends the games at places [first, first + count) of the same encounter:
// called for consecutive ranges from place 0, they append exactly the games
// `schedule_pair_games` appends for an encounter of that many games, so a
// long encounter can be handed out part by part. Error as above.
Result<void> schedule_encounter_part(SchedulerState& state, std::uint32_t round, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t first, std::uint64_t count, std::vector<ScheduledGame>& batch);

// The next entry of the run's suite, shared with every job that plays it;
// the empty entry without a suite. Error as above.
Result<std::shared_ptr<const OpeningEntry>> draw_next_opening(SchedulerState& state);

}  // namespace thandrosil
