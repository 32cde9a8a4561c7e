// Reading a run folder's events.jsonl back: the whole log as records, or just
// whether it holds no run, an unfinished run or a finished one.
//
// Replay tolerates exactly the damage a crash can leave (a torn or unreadable
// last line, told on standard error) and refuses everything else, so nothing
// is resumed or shown from a log that lost a record. Both operations run on
// the caller's thread, take no lock, and may run while another process writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/events/event.h"

namespace thandrosil {

enum class EventLogState : std::uint8_t { Empty, Unfinished, Finished };

// "empty", "unfinished", "finished".
std::string_view event_log_state_text(EventLogState state);

// Every record in file order, numbered 0, 1, 2, … without a gap. Errors: the
// I/O error when the log cannot be opened (a missing log included), a log
// error when it cannot be replayed safely (texts in doc/event-log.md).
Result<std::vector<LoggedEvent>> replay_event_log(const std::filesystem::path& run_folder);

// Empty when the log is missing, its size unreadable, or 0 bytes; otherwise
// finished when its last complete record is a "tournament_finished" (a torn
// last line is passed over, as replay passes over it), unfinished when not.
// Reads the log from its end, only as far as its last complete record.
// Errors: the I/O error when an existing, non-empty log cannot be read.
Result<EventLogState> read_event_log_state(const std::filesystem::path& run_folder);

}  // namespace thandrosil
