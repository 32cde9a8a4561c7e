// The UCI adapter: `EngineSession` for engines that speak UCI.
//
// Lines written, in order:
//   start     the init lines, "uci"; after "uciok": "setoption name Ponder value
//             true|false" when the engine declared Ponder, one "setoption name {}
//             value {}" per configured option (by name), "isready"; an engine
//             that exits before "readyok" fails the start with "engine exited
//             before readyok, after {the last configured option's line}"
//   new_game  ("setoption name UCI_Chess960 value true" for Chess960 when
//             declared), "ucinewgame", "isready"
//   go        "position startpos|fen {fen}[ moves ...]" and the go line, in one
//             write, so the engine wakes once per move; or
//             "ponderhit" when the expected move was played; "stop" on a missed
//             deadline; afterwards, when pondering, the ponder position and
//             "go ponder ..." (one write) with the installed ponder limits
//             (set_ponder_limits), else the limits of the search just ended
//   quit      "quit"
// A running ponder search is stopped ("stop") on a miss, at new_game and at end_game.
//
// A "stop" whose "bestmove" has not arrived yet is remembered, and that late
// "bestmove" is dropped when it comes, so it is never taken as the answer to a
// later search. No such stop outlives its game: `end_game` waits for the
// answers still missing until max(stall timeout, 1 s) after the last "stop", and
// ends an engine that has not given them by then. The engine is then no longer
// alive, so the worker starts it afresh and its next game begins clean.
//
// Thread safety: as every adapter (session.h), one caller thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/session.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// A search report under construction from "info" lines.
struct UciSearchReport {
  EvalInfo eval;
  bool score_seen = false;  // a "score" of the primary line was taken
};

// The position line of one engine's searches, kept from one search to the
// next. A game's searches only add moves, so a line that extends the previous
// one is made by checking the moves it already holds and appending the new
// ones: a move costs a comparison of the earlier moves, not a rebuild of the
// whole line. Any other request is written afresh. The text is always the one
// `build_uci_position_command` gives.
class UciPositionLine {
 public:
  // The line for the request and the extra moves; valid until the next call.
  std::string_view write(const SearchRequest& request, std::span<const std::string> extra_moves = {});

 private:
  // Whether the request's first `moves_` moves are the ones the text holds.
  bool holds_start_of(const SearchRequest& request) const;

  std::string text_;  // "position ...", the request's moves, then the extra moves of the latest call
  std::optional<std::string> start_fen_;  // the request's start of the text
  std::size_t head_end_ = 0;              // the text's length without any moves
  std::size_t moves_ = 0;                 // how many of the request's moves the text holds
  std::size_t moves_end_ = 0;             // the text's length with them, before the extra moves
  bool written_ = false;                  // the text was written for some request
};

class UciEngine : public EngineAdapter {
 public:
  // A fresh adapter: no process, nothing declared, no ponder search.
  UciEngine(ResolvedEngine settings, std::optional<std::filesystem::path> transcript);
  ~UciEngine() override;

  Result<void> start() override;
  Result<void> new_game(bool chess960) override;
  SearchResult go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) override;
  // Stops a running ponder search, then settles every unanswered "stop".
  void end_game() override;
  void quit() override;

  // Writes "setoption name {name} value {value}". "process not started" without a process.
  Result<void> send_uci_setoption(std::string_view name, std::string_view value);
  // Writes "isready" and waits up to `wait_ms` for "readyok", dropping other lines.
  // "timeout waiting for readyok", "engine exited before readyok". An engine
  // that takes no more input or whose output ended is ended (no longer alive).
  Result<void> wait_uci_readyok(std::uint64_t wait_ms);
  // Ends a running ponder search: "stop", then drops lines until its "bestmove"
  // or `wait_ms` have passed. Never fails; nothing without a ponder search.
  void stop_uci_search(std::uint64_t wait_ms);

  // The names of every option the engine declared.
  const std::set<std::string>& declared_names() const { return declared_names_; }
  // The expected opponent move while a ponder search runs.
  const std::optional<std::string>& ponder_move() const { return ponder_move_; }

 private:
  // Counts a "bestmove" against the stops still waiting for one; true when the
  // line belongs to such a stop and must be dropped.
  bool take_stale_bestmove();
  // At the end of a game: drops the answers of earlier stops as they come, or
  // ends the process when they have not come in time (see the top of the file).
  void settle_unanswered_stops();

  // Writes the position (with the extra moves) and the go line in one write.
  Result<EngineInstant> send_position_and_go(const SearchRequest& request, std::span<const std::string> extra_moves,
                                             const SearchLimits& limits, bool ponder);

  std::set<std::string> declared_names_;
  std::optional<std::string> ponder_move_;
  std::uint64_t ponder_move_count_ = 0;
  std::uint64_t unanswered_stops_ = 0;   // "stop" lines whose "bestmove" is still to come
  EngineInstant last_stop_at_{};         // when the latest "stop" was written
  UciPositionLine position_line_;        // kept from search to search, so a move costs no rebuild of it
  std::string go_line_;                  // reused for every search, so a move costs no allocation
  std::vector<std::string_view> words_;  // the words of the latest line read, reused likewise
};

// ---------------------------------------------------------------------------
// Operations

// Reads the text after "option name ": the name up to the first keyword (type,
// default, min, max, var), then each section. Nothing when there is no name.
std::optional<EngineOption> parse_uci_option_line(std::string_view text);

// "position startpos" or "position fen {fen}", then " moves " and the request's
// moves followed by the extra ones, when there are any.
std::string build_uci_position_command(const SearchRequest& request, std::span<const std::string> extra_moves = {});

// The same, appended to `out`.
void write_uci_position_command(std::string& out, const SearchRequest& request,
                                std::span<const std::string> extra_moves = {});

// "go" with " ponder", " movetime", " wtime", " btime", " winc", " binc",
// " movestogo", " depth", " nodes" as they apply, or " infinite" when none of
// ponder, movetime, wtime, btime, depth and nodes was written.
std::string build_uci_go_command(const SearchLimits& limits, bool ponder);
// The same, appended to `out`.
void write_uci_go_command(std::string& out, const SearchLimits& limits, bool ponder);

// Applies the text after "info " to the report: depth, seldepth, nodes, time,
// and score and pv of the primary line (multipv 1 or none).
void update_uci_search_report(UciSearchReport& report, std::string_view info_text);
// The same, splitting the text into `words` (a vector the caller reuses).
void update_uci_search_report(UciSearchReport& report, std::string_view info_text,
                              std::vector<std::string_view>& words);

}  // namespace thandrosil
