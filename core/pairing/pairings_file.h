// The pairings file of the scheduled format: the operator lists every game as
// "round white black [opening]", one per line.
//
// UTF-8 text (a byte-order mark at the start is skipped); lines end with "\n"
// or "\r\n" and are trimmed of Unicode white space; blank lines and lines
// starting with "#" are skipped; tokens are separated by white space and those
// after the fourth are ignored. A participant is its number from 1 in
// configuration order, when in range, else its exact name. Read in one go on
// the scheduler's thread; the preflight check reads it the same way.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/pairing/scheduler.h"

namespace thandrosil {

// The participant a token names: a number 1..n (optional "+"), else the first
// participant of exactly that name. Error: Config "{path}:{line}: unknown
// engine '{token}'", `line_index` counted from 0.
Result<std::uint64_t> lookup_pairings_participant(const SchedulerState& state, std::string_view token,
                                                  std::string_view path, std::size_t line_index);

// Every game of the file, in file order, with consecutive game and pair
// numbers; marks the schedule done. Neither `games`, `repeat`, `reverse`, the
// advance policy nor the colour balance apply. Errors: Config "scheduled
// format requires pairings-file"; Io for an unreadable file or invalid UTF-8;
// Config "{path}:{line}: expected 'round white black [opening]'", "…: bad
// round", "…: unknown engine '{}'", "…: an engine cannot play itself", "…: bad
// opening index", "…: opening index must be 1 or more", "no pairings found in
// '{path}'"; Opening "opening suite exhausted (policy: stop)".
Result<std::vector<ScheduledGame>> schedule_pairings_file(SchedulerState& state);

}  // namespace thandrosil
