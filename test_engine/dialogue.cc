/*
 * Bytes read from a descriptor are buffered, cut into lines and split into words, and answers go
 * out as whole lines. A protocol loop calls read_command until it returns nothing. A move request
 * passes through start_move_request, which either marks the shared DialogueState pending or counts
 * the ply that threshold_reached is then given. Failed output and failed internal checks both end
 * in die, which stops the process at once.
 */
#include "test_engine/dialogue.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "core/base/utf8.h"

namespace thandrosil::pellmora {

namespace {

// True after waiting for a descriptor that was left non-blocking by whoever
// started us: reading and writing stay blocking, as the dialogue expects.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  // A timeout of -1 waits without limit, and a signal only restarts the wait.
  do r = ::poll(&p, 1, -1);
  while (r < 0 && errno == EINTR);
  // A hang-up or an error on the descriptor also counts as ready, so true means "try again": the
  // next read or write reports what happened.
  return r > 0;
}

// Writes all bytes to a descriptor, retrying short writes and EINTR and waiting
// while a non-blocking pipe is full. False on failure.
bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT)) continue;
      // Holds the error of the write or, if waiting for room failed, that of the poll.
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// _Exit runs no destructors or exit handlers and need not flush streams, so the message is written
// straight to the descriptor. A failure to write it is ignored, as there is nowhere left to report
// it.
[[noreturn]] void die(std::string_view diagnostic) {
  int ignored = 0;
  write_all(STDERR_FILENO, fmt::format("pellmora: {}\n", diagnostic), ignored);
  std::_Exit(kExitInternal);
}

}  // namespace

DialogueState::DialogueState(std::uint64_t seed) : rng(seed), board(create_start_position()) {}

std::optional<std::string> LineReader::next_line() {
  std::size_t scanned = 0;  // bytes of buffer_ already known to hold no line feed
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos || eof_) {
      if (end == std::string::npos && buffer_.empty()) return std::nullopt;
      // Without a line feed `end` is npos and the whole rest is taken. With "go\r\nsto" buffered
      // the line is "go\r", and "sto" stays for the next call.
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
      if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      // The line has already left the buffer, and the caller cannot tell this result from the end
      // of input.
      if (!is_valid_utf8(line)) return std::nullopt;
      return line;
    }
    scanned = buffer_.size();
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLIN)) continue;
    if (n < 0) return std::nullopt;  // a read failure ends input like its end
    // Goes round once more instead of returning, so that a last line without a line feed is still
    // handed out.
    if (n == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void Output::line(std::string_view text) const {
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text);
  bytes.push_back('\n');
  int error = 0;
  if (!write_all(fd_, bytes, error)) die(fmt::format("cannot write standard output: {}", std::strerror(error)));
}

std::optional<Command> read_command(LineReader& input) {
  for (;;) {
    std::optional<std::string> raw = input.next_line();
    if (!raw) return std::nullopt;
    Command command;
    command.line = std::string(trim_unicode_whitespace(*raw));
    // Words are copied, not kept as views: the command is moved to the caller, and views into a
    // short line could dangle.
    for (std::string_view word : split_unicode_whitespace(command.line)) command.words.emplace_back(word);
    // Blank lines are skipped here, which lets the loops take words.front() unchecked.
    if (!command.words.empty()) return command;
  }
}

bool asks_pending_search(const Command& go) {
  for (std::size_t i = 1; i < go.words.size(); ++i)
    if (go.words[i] == "infinite" || go.words[i] == "ponder") return true;
  return false;
}

bool start_move_request(DialogueState& state, const Command& go) {
  // Returns before the ply is counted. An ordinary request leaves `pending` as it is.
  if (asks_pending_search(go)) {
    state.pending = true;
    return false;
  }
  state.ply = next_ply(state.ply);
  return true;
}

void sleep_ms(std::uint64_t ms) {
  // In bounded steps: a huge delay must not overflow the clock's signed count.
  constexpr std::uint64_t kStep = 3'600'000;
  while (ms > 0) {
    // Taking the smaller value keeps the subtraction from wrapping: 9,000,000 ms is slept as
    // 3,600,000 twice and then 1,800,000.
    const std::uint64_t step = ms < kStep ? ms : kStep;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    ms -= step;
  }
}

void stall_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
}

bool threshold_reached(const std::optional<std::uint32_t>& threshold, std::uint32_t ply) {
  // The threshold itself counts as reached. As start_move_request counts first, a threshold of 1
  // is met by the first answered "go".
  return threshold.has_value() && ply >= *threshold;
}

std::uint32_t next_ply(std::uint32_t ply) { return ply == std::numeric_limits<std::uint32_t>::max() ? ply : ply + 1; }

void fail_internal(std::string_view expectation, const Error* error) {
  // die does not return, so the line below runs only with an error to dereference.
  if (error == nullptr) die(fmt::format("internal failure: {}", expectation));
  die(fmt::format("internal failure: {}: {}", expectation, structural_form(*error)));
}

std::string structural_form(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::Config:
      return fmt::format("Config({})", error.payload_text());
    case ErrorKind::Io:
      return fmt::format("Io({})", error.io_error().text());
    case ErrorKind::Engine:
      // Doubled braces print as single ones; quotes inside the texts are not escaped.
      return fmt::format("Engine {{ engine: \"{}\", detail: \"{}\" }}", error.engine_name(), error.payload_text());
    case ErrorKind::Chess:
      return fmt::format("Chess({})", error.payload_text());
    case ErrorKind::Opening:
      return fmt::format("Opening({})", error.payload_text());
    case ErrorKind::Log:
      return fmt::format("Log({})", error.payload_text());
  }
  // Reached only by a kind that matches no case above.
  return error.to_string();
}

}  // namespace thandrosil::pellmora
