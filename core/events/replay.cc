#include "core/events/replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/events/reader.h"
#include "core/platform/files.h"

namespace thandrosil {

std::string_view event_log_state_text(EventLogState state) {
  switch (state) {
    case EventLogState::Empty:
      return "empty";
    case EventLogState::Unfinished:
      return "unfinished";
    case EventLogState::Finished:
      break;
  }
  return "finished";
}

namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// One line of the log: its text, or a read error (a line that is not UTF-8).
struct Line {
  std::string text;
  bool unreadable = false;
  std::uint64_t number = 0;  // from 1, as an editor counts the file's lines
};

// Splits the file into lines at line feeds (a carriage return before the
// line feed dropped) through a buffer of 8192 bytes.
class LineSource {
 public:
  explicit LineSource(platform::File file) : file_(std::move(file)) {}

  // The next line; nothing at the end. An I/O error is returned as such.
  Result<std::optional<Line>> next() {
    Line line;
    bool any = false;
    while (true) {
      if (pos_ == end_) {
        auto n = file_.read(buffer_, sizeof buffer_);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        pos_ = 0;
        end_ = *n;
      }
      any = true;
      const char* start = buffer_ + pos_;
      const void* lf = std::memchr(start, '\n', end_ - pos_);
      if (lf) {
        std::size_t len = static_cast<const char*>(lf) - start;
        line.text.append(start, len);
        pos_ += len + 1;
        return finish(std::move(line), ++lines_);
      }
      line.text.append(start, end_ - pos_);
      pos_ = end_;
    }
    if (!any) return std::optional<Line>();
    return finish(std::move(line), ++lines_);
  }

 private:
  static std::optional<Line> finish(Line line, std::uint64_t number) {
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.unreadable = !is_valid_utf8(line.text);
    line.number = number;
    return line;
  }

  platform::File file_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t lines_ = 0;  // handed out so far
};

// Where each game of the log stands. A game begins with its `game_started`
// (again after a crash, when a resumed run plays it anew) and gets one
// result; a voided end lets it begin again. A game ended without a start, or
// begun or ended again after its result, is no damage a crash leaves: a
// hand-edited or duplicated log, which would list the game twice. A bit per
// game numbered as schedules number them, so a long log costs little.
class GameCourses {
 public:
  // What is wrong with the record, or nothing.
  std::optional<std::string> follow(const Event& event) {
    if (const auto* started = std::get_if<GameStarted>(&event)) {
      if (is_over(started->game)) return fmt::format("game {} starts again after its result", started->game);
      begun_.insert(started->game);
    } else if (const auto* ended = std::get_if<GameEnded>(&event)) {
      if (is_over(ended->game)) return fmt::format("game {} ends a second time", ended->game);
      if (begun_.erase(ended->game) == 0) return fmt::format("game {} ends without having started", ended->game);
      // A voided game is played again under its number.
      if (ended->result.reason != TerminationReason::Voided) set_over(ended->game);
    }
    return std::nullopt;
  }

 private:
  // Game numbers from 1 up to this many are kept in the bit list; larger
  // ones, which only a hand-made log holds, in a set.
  static constexpr std::uint64_t kListedGames = std::uint64_t{1} << 24;

  bool is_over(std::uint64_t game) const {
    if (game < kListedGames) return game < over_.size() && over_[game];
    return over_beyond_.contains(game);
  }
  void set_over(std::uint64_t game) {
    if (game >= kListedGames) {
      over_beyond_.insert(game);
      return;
    }
    if (game >= over_.size()) over_.resize(std::max<std::uint64_t>(game + 1, 2 * over_.size()));
    over_[game] = true;
  }

  std::vector<bool> over_;                         // by game number: has its result
  std::unordered_set<std::uint64_t> over_beyond_;  // the same, for numbers from kListedGames on
  std::unordered_set<std::uint64_t> begun_;        // begun and not yet ended
};

// `trim_unicode_whitespace`, with a fast path for the usual line that starts
// and ends with an ASCII character after its ASCII white space.
std::string_view trim_line(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() ||
      (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trim_unicode_whitespace(text);
}

}  // namespace

struct EventLogReplay::State {
  State(std::string shown_path, platform::File file) : shown(std::move(shown_path)), source(std::move(file)) {}

  // The next line, from the one looked ahead at or the file. A device error
  // leaves unknown whether more lines follow: the log is refused.
  Result<std::optional<Line>> fetch() {
    if (ahead) {
      std::optional<Line> line = std::move(*ahead);
      ahead.reset();
      return line;
    }
    auto line = source.next();
    if (!line) {
      return fail(Error::log(
          fmt::format("{}: unreadable line before the end of the log: {}", shown, line.error().payload_text())));
    }
    return line;
  }

  // Whether the line just fetched was the log's last one.
  Result<bool> at_last_line() {
    if (!ahead) {
      auto line = fetch();
      if (!line) return fail(line.error());
      ahead = std::move(*line);
    }
    return !ahead->has_value();
  }

  // The end of the log: the malformed line seen on the way, if any, fails it.
  Result<std::optional<LoggedEvent>> finish() {
    over = true;
    if (first_malformed) {
      return fail(Error::log(fmt::format(
          "{}: malformed record before the end of the log: {}. The log is the source of truth, so resuming from it "
          "would silently drop whatever that record held.",
          shown, *first_malformed)));
    }
    return std::optional<LoggedEvent>();
  }

  Result<std::optional<LoggedEvent>> refuse(Error error) {
    over = true;
    return fail(std::move(error));
  }

  const std::string shown;
  LineSource source;
  std::optional<std::optional<Line>> ahead;  // a line read to learn whether the one before was the last
  std::uint64_t expected = 0;                // the next record's number, and the count read so far
  std::uint64_t handed = 0;
  std::optional<std::string> first_malformed;
  GameCourses games;
  bool over = false;
};

EventLogReplay::EventLogReplay(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLogReplay::EventLogReplay(EventLogReplay&&) noexcept = default;
EventLogReplay& EventLogReplay::operator=(EventLogReplay&&) noexcept = default;
EventLogReplay::~EventLogReplay() = default;

Result<EventLogReplay> EventLogReplay::open(const std::filesystem::path& run_folder) {
  const std::filesystem::path log_path = run_folder / "events.jsonl";
  auto file = platform::open_read(log_path);
  if (!file) return fail(file.error());
  return EventLogReplay(std::make_unique<State>(log_path.string(), std::move(*file)));
}

std::uint64_t EventLogReplay::count() const { return state_->handed; }

Result<std::optional<LoggedEvent>> EventLogReplay::next() {
  State& s = *state_;
  while (!s.over) {
    auto fetched = s.fetch();
    if (!fetched) return s.refuse(fetched.error());
    if (!*fetched) return s.finish();
    Line& line = **fetched;

    if (line.unreadable) {
      auto last = s.at_last_line();
      if (!last) return s.refuse(last.error());
      if (*last) {
        platform::write_standard_error(
            fmt::format("warning: event log ends with an unreadable line: {}\n", kInvalidUtf8));
        return s.finish();
      }
      return s.refuse(
          Error::log(fmt::format("{}: unreadable line before the end of the log: {}", s.shown, kInvalidUtf8)));
    }
    std::string_view text = trim_line(line.text);
    if (text.empty()) continue;
    auto record = read_logged_event(text);
    if (!record) {
      auto last = s.at_last_line();
      if (!last) return s.refuse(last.error());
      if (*last) {
        platform::write_standard_error(
            fmt::format("warning: event log ends with a torn line: {}\n", record.error().payload_text()));
        return s.finish();
      }
      // Read on: a gap in the numbers further down is the graver fault.
      if (!s.first_malformed) s.first_malformed = record.error().payload_text();
      continue;
    }
    if (record->seq != s.expected) {
      return s.refuse(Error::log(fmt::format(
          "{}: event sequence is not contiguous: expected {}, found {}. The log may be incomplete, duplicated, or "
          "reordered and cannot be replayed safely.",
          s.shown, s.expected, record->seq)));
    }
    if (s.expected == ~std::uint64_t{0})
      return s.refuse(Error::log(fmt::format("{}: event sequence overflowed", s.shown)));
    ++s.expected;
    if (s.first_malformed) continue;  // the log is refused at its end; nothing more is handed over
    if (std::optional<std::string> fault = s.games.follow(record->event)) {
      return s.refuse(Error::log(
          fmt::format("{}: line {}: {}. The log may be hand-edited or duplicated and cannot be replayed safely.",
                      s.shown, line.number, *fault)));
    }
    ++s.handed;
    return std::optional<LoggedEvent>(std::move(*record));
  }
  return std::optional<LoggedEvent>();
}

Result<std::vector<LoggedEvent>> replay_event_log(const std::filesystem::path& run_folder) {
  auto replay = EventLogReplay::open(run_folder);
  if (!replay) return fail(replay.error());
  std::vector<LoggedEvent> records;
  while (true) {
    auto record = replay->next();
    if (!record) return fail(record.error());
    if (!*record) return records;
    records.push_back(std::move(**record));
  }
}

Result<EventLogState> read_event_log_state(const std::filesystem::path& run_folder) {
  const std::filesystem::path log_path = run_folder / "events.jsonl";
  std::optional<std::uint64_t> size = platform::size_of_file(log_path);
  if (!size || *size == 0) return EventLogState::Empty;
  auto file = platform::open_read(log_path);
  if (!file) return fail(file.error());

  // Walk back line by line, reading each line once. The last non-blank line
  // decides when it reads; a torn one is passed over once, as replay
  // tolerates it; anything earlier that does not read means the run is not
  // (cleanly) finished.
  bool passed_torn = false;
  auto judge = [&](std::string_view raw) -> std::optional<EventLogState> {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (!is_valid_utf8(raw)) {
      if (passed_torn) return EventLogState::Unfinished;
      passed_torn = true;
      return std::nullopt;
    }
    std::string_view text = trim_line(raw);
    if (text.empty()) return std::nullopt;
    auto record = read_logged_event(text);
    if (!record) {
      if (passed_torn) return EventLogState::Unfinished;
      passed_torn = true;
      return std::nullopt;
    }
    return std::holds_alternative<TournamentFinished>(record->event) ? EventLogState::Finished
                                                                     : EventLogState::Unfinished;
  };
  std::uint64_t end = *size;  // the end of the line to judge next, its line feed excluded
  while (true) {
    auto start = file->line_start_before(end);
    if (!start) return fail(start.error());
    auto line = file->read_range(*start, end);
    if (!line) return fail(line.error());
    if (auto state = judge(*line)) return *state;
    if (*start == 0) return EventLogState::Unfinished;
    end = *start - 1;
  }
}

}  // namespace thandrosil
