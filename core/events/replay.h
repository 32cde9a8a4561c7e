// Reading a run folder's events.jsonl back: record by record, the whole log
// as records, or just whether it holds no run, an unfinished run or a
// finished one.
//
// Replay tolerates exactly the damage a crash can leave (a torn or unreadable
// last line, told on standard error) and refuses everything else, so nothing
// is resumed or shown from a log that lost a record, or that holds a game
// twice or the end of a game never started (a log edited or copied by hand).
// A replay reads the log as it goes and holds one line at a time: its memory
// does not grow with the log beyond a bit per game. Everything runs on the caller's thread, takes no lock, and may run
// while another process writes. A replay object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/events/event.h"

namespace thandrosil {

enum class EventLogState : std::uint8_t { Empty, Unfinished, Finished };

// "empty", "unfinished", "finished".
std::string_view event_log_state_text(EventLogState state);

// One pass over a run folder's log, handing its records over one at a time.
// Move-only; the log stays open until the object is dropped.
class EventLogReplay {
 public:
  // Opens the log. Errors: the I/O error when it cannot be opened (a missing
  // log included).
  static Result<EventLogReplay> open(const std::filesystem::path& run_folder);

  EventLogReplay(EventLogReplay&&) noexcept;
  EventLogReplay& operator=(EventLogReplay&&) noexcept;
  ~EventLogReplay();

  // The next record in file order, numbered 0, 1, 2, … without a gap; nothing
  // once the log is over. Errors: a log error when the log cannot be replayed
  // safely (texts in doc/event-log.md), among them a `game_ended` of a game
  // with no `game_started` before it, and a `game_started` or `game_ended`
  // of a game that already has its result (a voided end is no result), each
  // naming its line. The error is the one the whole log
  // earns: a malformed line before the end is reported only after the rest of
  // the log was read (a gap in the numbers after it is reported instead), and
  // no record after it is handed over. Records handed over before an error
  // belong to a log that is refused as a whole. After the end or an error,
  // nothing more.
  Result<std::optional<LoggedEvent>> next();

  // How many records `next` has handed over.
  std::uint64_t count() const;

 private:
  struct State;
  explicit EventLogReplay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Every record in file order, collected: `EventLogReplay` to the end, with its
// errors.
Result<std::vector<LoggedEvent>> replay_event_log(const std::filesystem::path& run_folder);

// Empty when the log is missing, its size unreadable, or 0 bytes; otherwise
// finished when its last complete record is a "tournament_finished" (a torn
// last line is passed over, as replay passes over it), unfinished when not.
// Reads the log from its end, only as far as its last complete record.
// Errors: the I/O error when an existing, non-empty log cannot be read.
Result<EventLogState> read_event_log_state(const std::filesystem::path& run_folder);

}  // namespace thandrosil
