#include "core/events/replay.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/events/reader.h"
#include "core/platform/files.h"

namespace thandrosil {

std::string_view event_log_state_text(EventLogState state) {
  switch (state) {
    case EventLogState::Empty: return "empty";
    case EventLogState::Unfinished: return "unfinished";
    case EventLogState::Finished: break;
  }
  return "finished";
}

namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// One line of the log: its text, or a read error (a line that is not UTF-8).
struct Line {
  std::string text;
  bool unreadable = false;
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
        return finish(std::move(line));
      }
      line.text.append(start, end_ - pos_);
      pos_ = end_;
    }
    if (!any) return std::optional<Line>();
    return finish(std::move(line));
  }

 private:
  static std::optional<Line> finish(Line line) {
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.unreadable = !is_valid_utf8(line.text);
    return line;
  }

  platform::File file_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// `trim_unicode_whitespace`, with a fast path for the usual line that starts
// and ends with an ASCII character after its ASCII white space.
std::string_view trim_line(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trim_unicode_whitespace(text);
}

}  // namespace

Result<std::vector<LoggedEvent>> replay_event_log(const std::filesystem::path& run_folder) {
  const std::filesystem::path log_path = run_folder / "events.jsonl";
  const std::string shown = log_path.string();
  auto file = platform::open_read(log_path);
  if (!file) return fail(file.error());
  LineSource source(std::move(*file));

  auto fetch = [&]() -> Result<std::optional<Line>> {
    auto line = source.next();
    if (!line) {
      // A device error leaves unknown whether more lines follow: refuse.
      return fail(Error::log(
          fmt::format("{}: unreadable line before the end of the log: {}", shown, line.error().payload_text())));
    }
    return line;
  };

  std::vector<LoggedEvent> records;
  std::uint64_t expected = 0;
  std::optional<std::string> first_malformed;
  auto current = fetch();
  if (!current) return fail(current.error());
  while (*current) {
    auto following = fetch();
    if (!following) return fail(following.error());
    const bool last = !following->has_value();
    Line& line = **current;

    if (line.unreadable) {
      if (last) {
        platform::write_standard_error(fmt::format("warning: event log ends with an unreadable line: {}\n", kInvalidUtf8));
        break;
      }
      return fail(Error::log(fmt::format("{}: unreadable line before the end of the log: {}", shown, kInvalidUtf8)));
    }
    std::string_view text = trim_line(line.text);
    if (!text.empty()) {
      auto record = read_logged_event(text);
      if (!record) {
        if (last) {
          platform::write_standard_error(fmt::format("warning: event log ends with a torn line: {}\n", record.error()));
          break;
        }
        if (!first_malformed) first_malformed = std::move(record.error());
      } else {
        if (record->seq != expected) {
          return fail(Error::log(fmt::format(
              "{}: event sequence is not contiguous: expected {}, found {}. The log may be incomplete, duplicated, or "
              "reordered and cannot be replayed safely.",
              shown, expected, record->seq)));
        }
        if (expected == ~std::uint64_t{0}) return fail(Error::log(fmt::format("{}: event sequence overflowed", shown)));
        ++expected;
        records.push_back(std::move(*record));
      }
    }
    current = std::move(following);
  }
  if (first_malformed) {
    return fail(Error::log(fmt::format(
        "{}: malformed record before the end of the log: {}. The log is the source of truth, so resuming from it would "
        "silently drop whatever that record held.",
        shown, *first_malformed)));
  }
  return records;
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
