// The one interface through which the system drives a chess engine.
//
// `EngineSession` is implemented by the UCI adapter (`UciEngine`) and the CECP
// adapter (`CecpEngine`). A worker makes one adapter per engine, calls `start`
// once, then per game `new_game`, a series of `go` and `end_game`, checks
// `is_alive` and applies CPU affinity between games, and calls `quit` once at
// the end. An adapter is never restarted in place: a restart is a new adapter.
//
// Thread safety: all operations of one adapter come from one thread, one at a
// time. Adapters start no threads and take no locks; they read the engine's
// output from its pipe themselves, through the process layer, on that thread.
//
// An engine search never fails with an `Error`: every failure of `go` is a
// `SearchFailure`. The other operations fail with `Error` values of the Engine
// kind carrying the engine's configured name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/engine/eval_info.h"
#include "core/engine/process.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Records of a search

// What position to search. Built by the game runner for each move.
struct SearchRequest {
  std::vector<std::string> moves;        // every move of the game so far, oldest first, UCI notation
  std::optional<std::string> start_fen;  // absent: the standard start position
  bool chess960 = false;                 // the same value the game's new_game received
};

// What the engine is told about its time and limits (milliseconds). The
// adapters pass these on; only the CECP time commands are computed from them.
struct SearchLimits {
  std::optional<std::uint64_t> wtime;
  std::optional<std::uint64_t> btime;
  std::optional<std::uint64_t> movetime;
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint32_t> movestogo;
  std::optional<std::uint32_t> depth;
  std::uint64_t winc = 0;           // 0: none
  std::uint64_t binc = 0;           // 0: none
  std::uint64_t session_index = 0;  // time-control session of the side to move, from 0
};

// The longest a move without a clock (a depth or nodes limit, or none) may
// take before the search is interrupted: five minutes. Generous, for deep
// fixed-depth searches on slow machines; it keeps an engine that ignores its
// limit, or talks without ever moving, from holding its game for ever.
inline constexpr std::uint64_t kMoveLimitWithoutClockMs = 5 * 60 * 1000;

// How long the adapter waits for the move.
struct MoveBudget {
  std::optional<std::uint64_t> budget_ms;  // from the search start; absent without a clock
  std::uint64_t grace_ms = 0;              // the silence tolerated once the budget is used up
  // Without a budget: the cap from the search start (tests shorten it).
  std::uint64_t unclocked_limit_ms = kMoveLimitWithoutClockMs;
};

// A successful search.
struct MoveReply {
  std::optional<EvalInfo> eval;            // absent when no score was reported in this search
  std::string move;                        // exactly as written by the engine (not checked here)
  std::optional<std::string> ponder;       // UCI only
  std::optional<std::string> engine_text;  // UCI only: the last non-empty "info string"
  std::uint64_t ms_used = 0;               // search start to the move line's arrival, truncated
  bool draw_offer = false;                 // CECP only: "offer draw" during this search
};

// Codes are stable; do not reorder.
enum class SearchFailureKind : std::uint8_t { Crash = 0, Stall = 1, Protocol = 2, Resign = 3 };

struct SearchFailure {
  SearchFailureKind kind = SearchFailureKind::Crash;
  std::string detail;
};

using SearchResult = tl::expected<MoveReply, SearchFailure>;

// One option an engine declares (UCI "option name ..." lines, CECP option features).
struct EngineOption {
  std::string name;
  std::string type;                          // as declared; "string" when the line names none
  std::optional<std::string> default_value;  // absent without "default"; may be empty
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  std::vector<std::string> vars;
};

// The option's compact JSON object, which the interface receives inside a
// probe's and a compliance report's "options": "name", "type", then
// "default", "min" and "max" each left out when absent, and "vars" left out
// when empty. Its keys must not change.
void write_engine_option(std::string& out, const EngineOption& option);

// ---------------------------------------------------------------------------
// The reply-deadline rule (both adapters)
//
// With t0 the search start and base the arrival of the latest line (t0 at
// first), the next line must come by base + grace, or with a budget by the
// later of that and t0 + budget + grace: a talking engine keeps extending its
// time. The wait is also capped, so an engine that talks forever without
// moving is still interrupted: with a budget at t0 + 2 x budget + grace + 10 s,
// without one at t0 + the limit of a move without a clock
// (`kMoveLimitWithoutClockMs`). Past the deadline the adapter interrupts the
// search once; then only interruption + grace remains.
//
// Lines count by their arrival stamps, so a line that came in time is taken
// even when the adapter reads it late. The cap is also held against the clock:
// once the clock passes it, the interruption goes out at once, before the lines
// still queued from a flooding engine are read (they are read after it, and a
// move among them still counts).
class ReplyDeadline {
 public:
  ReplyDeadline(EngineInstant t0, const MoveBudget& budget);

  // When the wait for the next line ends.
  EngineInstant deadline() const;
  // A line arrived: base moves to its arrival (never back before an earlier one).
  void saw_line(EngineInstant arrived);
  // The search was interrupted at `at`; from now on the deadline is at + grace.
  void interrupted(EngineInstant at);
  bool is_interrupted() const { return interrupted_at_.has_value(); }
  // Not interrupted yet, and the clock has passed the cap on a talking engine.
  bool past_cap(EngineInstant now) const { return !interrupted_at_ && cap_ && now >= *cap_; }
  EngineInstant start() const { return t0_; }

 private:
  EngineInstant t0_;
  EngineInstant base_;
  std::chrono::milliseconds grace_;
  std::optional<EngineInstant> budget_end_;  // t0 + budget + grace
  std::optional<EngineInstant> cap_;         // t0 + 2 x budget + grace + 10 s; without a budget t0 + limit
  std::optional<EngineInstant> interrupted_at_;
};

// An outside request to end a search early (the operator stopped the run,
// voided the game, withdrew a side): true once the search should end.
// Called on the searching thread; it must not block.
using SearchInterrupt = std::function<bool()>;

// The limits of the ponder search that follows a reply of `ms_used`
// milliseconds: the clocks as they will stand once the expected move has been
// played. Nothing: no ponder search (the reply used up the mover's clock).
// Called on the searching thread.
using PonderLimits = std::function<std::optional<SearchLimits>(std::uint64_t ms_used)>;

// The next line of a search: what `receive_engine_line_view` gives for the
// current deadline (the view lasts until the next call on the process), or a timeout at once when the clock has passed
// the cap. With an interrupt (for a search without a budget, before it was interrupted), the wait asks it about every
// 100 ms and gives a timeout at once when it holds.
Received<EngineLineView> receive_search_line(EngineProcess& process, const ReplyDeadline& deadline,
                                             const SearchInterrupt* interrupt = nullptr);

// Whole milliseconds from t0 to `arrived`; 0 when `arrived` is not later.
std::uint64_t elapsed_ms(EngineInstant t0, EngineInstant arrived);

// A failure of `go` with its kind and detail.
SearchFailure search_failure(SearchFailureKind kind, std::string detail);
// A `crash` failure from an error: its display text as the detail.
SearchFailure crash_failure(const Error& error);

// `ms` after `from`; a wait longer than ten years is cut to that, so the clock
// cannot overflow.
EngineInstant engine_deadline(EngineInstant from, std::uint64_t ms);

// The words joined by single spaces.
std::string join_words(std::span<const std::string_view> words);

// Reads a decimal number of engine output: digits with an optional leading '+'
// (and '-' for signed types); nothing when the text is not one or does not fit.
template <typename T>
std::optional<T> parse_engine_number(std::string_view text);

extern template std::optional<std::uint32_t> parse_engine_number<std::uint32_t>(std::string_view);
extern template std::optional<std::uint64_t> parse_engine_number<std::uint64_t>(std::string_view);
extern template std::optional<std::int32_t> parse_engine_number<std::int32_t>(std::string_view);
extern template std::optional<std::int64_t> parse_engine_number<std::int64_t>(std::string_view);

// ---------------------------------------------------------------------------
// The interface

class EngineSession {
 public:
  virtual ~EngineSession() = default;

  // 1. The configured name (not the one the engine reports). Never fails.
  virtual const std::string& engine_name() const = 0;
  // 2. Spawns the engine, writes the init lines, does the handshake, sends the
  //    configured options and applies the priority.
  virtual Result<void> start() = 0;
  // 3. Prepares a new game. "process not started" without a process.
  virtual Result<void> new_game(bool chess960) = 0;
  // 4. The engine's move for the position, under the reply-deadline rule.
  virtual SearchResult go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) = 0;
  // 5. The game is over. Never fails.
  virtual void end_game() = 0;
  // 6. The quit line, up to 2 s for the exit, then a forced stop. Never fails.
  virtual void quit() = 0;
  // 7. True while the process runs. Never blocks.
  virtual bool is_alive() = 0;
  // 8. Pins the engine to the CPUs. "process not started" without a process.
  virtual Result<void> apply_affinity(std::span<const std::uint32_t> cpus) = 0;

  // 9. Installs the interrupt the next searches without a budget ask while
  //    they wait (empty: none). Such a search, once the interrupt holds, is
  //    interrupted as at its deadline; an engine that still sends no move
  //    within its grace is ended, so an unbounded search cannot hold a game.
  //    Adapters without a process of their own may ignore it.
  virtual void set_search_interrupt(SearchInterrupt interrupt) { (void)interrupt; }

  // 10. Installs what a ponder search after a reply is told (empty: the
  //    limits of the search that gave the reply). Adapters that do not ponder
  //    may ignore it.
  virtual void set_ponder_limits(PonderLimits limits) { (void)limits; }

  // What the engine declared during start (read by the protocol probe).
  virtual const std::vector<EngineOption>& declared_options() const = 0;
  virtual const std::optional<std::string>& reported_name() const = 0;
};

// State and operations both adapters share: the settings copy, the transcript
// path, the process, what the engine declared, and the shared operations.
class EngineAdapter : public EngineSession {
 public:
  const std::string& engine_name() const override { return settings_.name; }
  bool is_alive() override;
  Result<void> apply_affinity(std::span<const std::uint32_t> cpus) override;
  const std::vector<EngineOption>& declared_options() const override { return options_; }
  const std::optional<std::string>& reported_name() const override { return reported_name_; }
  void set_search_interrupt(SearchInterrupt interrupt) override { interrupt_ = std::move(interrupt); }
  void set_ponder_limits(PonderLimits limits) override { ponder_limits_ = std::move(limits); }

  // The running process, if any (for tests and the compliance tools).
  EngineProcess* process() { return process_ ? &*process_ : nullptr; }

 protected:
  EngineAdapter(ResolvedEngine settings, std::optional<std::filesystem::path> transcript)
      : settings_(std::move(settings)), transcript_(std::move(transcript)) {}

  // The engine error "process not started".
  Error not_started() const;
  // Writes a line; "process not started" without a process. A failed write
  // ends the process (its input is gone), so the engine is no longer alive.
  Result<EngineInstant> send(std::string_view line);
  // Writes the quit line, waits up to 2 s for the exit, stops the process when
  // it still runs, and drops it. Nothing without a process.
  void quit_process();

  // The interrupt a search of this budget asks; null when it has none.
  const SearchInterrupt* interrupt_for(const MoveBudget& budget) const;
  // A search that was interrupted from outside and still gave no move within
  // its grace: the engine is ended (the next game starts a new one).
  void end_unanswering_engine();

  const ResolvedEngine settings_;
  const std::optional<std::filesystem::path> transcript_;
  std::optional<EngineProcess> process_;
  std::vector<EngineOption> options_;
  std::optional<std::string> reported_name_;
  SearchInterrupt interrupt_;   // empty: searches without a budget wait for the engine and their limit alone
  PonderLimits ponder_limits_;  // empty: a ponder search is told the limits of the search before it
};

}  // namespace thandrosil
