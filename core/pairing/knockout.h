// The knockout: rounds in which the participants still in are paired, the
// top of the list getting byes up to the next power of two. An encounter is
// won with more than half its points; a level one goes to a first tie-break
// encounter, then a second, then one armageddon game. Each call gives one
// stage. Scheduler thread only.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/pairing/scheduler.h"

namespace thandrosil {

// Evaluates the stage just played from its feedback, then gives the games of
// the next stage: the tie-break or armageddon games of the level encounters,
// else a new round; nothing (and `done` set) when one participant is left.
// An unterminated game counts for neither side. Errors: the Opening error of
// an exhausted suite.
Result<std::optional<std::vector<ScheduledGame>>> next_knockout_stage(SchedulerState& state,
                                                                      std::span<const PairingFeedback> feedback);

}  // namespace thandrosil
