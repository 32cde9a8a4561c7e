// What pellmora's two protocol loops share: reading command lines, writing
// answer lines, the misbehaviours that act on the process (stall, delay), and
// the internal-failure exit.
//
// pellmora runs on one thread; nothing here is meant for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/chacha.h"
#include "core/base/error.h"
#include "core/chess/position.h"

namespace thandrosil::pellmora {

// Exit codes of the process; the peer sees them.
inline constexpr int kExitNormal = 0;      // "quit", end of input, read failure, "bench"
inline constexpr int kExitCrash = 3;       // the crash switch fired
inline constexpr int kExitInternal = 101;  // internal failure or standard output unwritable

// What a protocol loop keeps between commands, from its start to the end of the process.
struct DialogueState {
  // Keys the generator from the seed; the board is the standard start.
  explicit DialogueState(std::uint64_t seed);

  ChaCha12 rng;           // every random choice of the move choice; never re-seeded
  Position board;         // the game as the loop knows it; carries its own chess960 flag
  bool chess960 = false;  // handed to parse_fen when a command builds a board
  bool pending = false;   // a search was asked with "infinite" or "ponder" and not yet answered
  std::uint32_t ply = 0;  // plies counted towards the crash, stall and illegal-move thresholds
};

// One input line after trimming: the trimmed text and its words.
struct Command {
  std::string line;                // without Unicode white space at either end
  std::vector<std::string> words;  // split at runs of Unicode white space; never empty
};

// Reads lines from a file descriptor, one read(2) at a time into a buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed (and one carriage return before it).
  // A last line without a line end still counts. Absent at the end of input,
  // after a read failure, and for a line that is not valid UTF-8.
  std::optional<std::string> next_line();

 private:
  const int fd_;
  std::string buffer_;  // bytes read but not yet handed out
  bool eof_ = false;
};

// Writes answer lines. Each line goes out with its line feed in one write, so
// the peer sees it at once. A failed write (a closed pipe, with SIGPIPE
// ignored) ends the process with kExitInternal and a diagnostic.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void line(std::string_view text) const;

 private:
  const int fd_;
};

// --- The command loop ---

// Outcome of one command: go on reading (absent), or end the process with that exit code.
using Flow = std::optional<int>;

// The next non-empty command, or absent when input ends (end of input, read
// failure, invalid UTF-8); the loops then end with kExitNormal.
std::optional<Command> read_command(LineReader& input);

// True when a word after the first is exactly "infinite" or "ponder": the
// "go" asks for a search that waits for "stop" or "ponderhit".
bool asks_pending_search(const Command& go);

// The first step of a "go" in both protocols. A search that waits (see
// asks_pending_search) is marked pending and false is returned: nothing is
// answered now. Otherwise one more ply is counted and true is returned; the
// caller then applies its protocol's misbehaviours and answers.
bool start_move_request(DialogueState& state, const Command& go);

// --- Process-level behaviour ---

// Sleeps for whole milliseconds on the calling thread; 0 returns at once.
void sleep_ms(std::uint64_t ms);

// Sleeps in one-hour steps for ever: the stalled engine never reads or answers again.
[[noreturn]] void stall_forever();

// True when a ply switch is on and the ply counter has reached it.
bool threshold_reached(const std::optional<std::uint32_t>& threshold, std::uint32_t ply);

// The ply counter after one more ply; it stops at its largest value rather
// than wrapping, so a reached threshold stays reached.
std::uint32_t next_ply(std::uint32_t ply);

// An internal consistency check failed: writes "pellmora: internal failure:
// <expectation>" (with the error's structural form when given) to standard
// error and ends the process with kExitInternal.
[[noreturn]] void fail_internal(std::string_view expectation, const Error* error = nullptr);

// The structural form of a core error for diagnostics: the kind's name with
// its content in parentheses (`Chess(bad FEN 'x')`), or
// `Engine { engine: "...", detail: "..." }`.
std::string structural_form(const Error& error);

}  // namespace thandrosil::pellmora
