// The CECP (version 2) adapter: `EngineSession` for engines that speak CECP.
//
// Outside a search the engine is always in force mode: it learns every move
// from the adapter, thinks only after "go", and is put back into force mode as
// soon as it has moved. The game's real result is never told to it.
//
// Lines written, in order:
//   start     the init lines, "xboard", "protover 2", "accepted {key}" for every
//             feature pair, "option {name}={value}" per configured option (by
//             name), "ping {n}" when the engine answers pings
//   new_game  "new", "force", "post", "easy", ("variant fischerandom"), the
//             session-0 time-control line, "ping {n}"
//   go        (a replay: "new", "force", "post", ("variant fischerandom"), the
//             session-0 line), ("setboard {fen}"), each move the engine lacks
//             ("usermove {m}" or "{m}"), the time-control line of a new session,
//             "time {cs}", "otim {cs}", ("sd {depth}"), "go" (from the moves to
//             "go" one write, or two around a new session's line); "?" once on
//             a missed deadline; "force" after the move
//   end_game  "result *"
//   quit      "quit"
// Time-control lines are "level {moves} {base} {inc}" or "st {seconds}".
//
// Thread safety: as every adapter (session.h), one caller thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/time_control.h"
#include "core/engine/session.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// One key and value of a "feature" line, in line order.
using CecpFeature = std::pair<std::string, std::string>;

class CecpEngine : public EngineAdapter {
 public:
  // A fresh adapter: no process, no features, both counters 0.
  CecpEngine(ResolvedEngine settings, std::optional<std::filesystem::path> transcript);
  ~CecpEngine() override;

  Result<void> start() override;
  Result<void> new_game(bool chess960) override;
  SearchResult go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) override;
  void end_game() override;
  void quit() override;

  // Writes the time-control line of the settings' control for a session index
  // (the last session past the end; nothing for no clock).
  Result<void> send_cecp_time_control(std::uint64_t session_index);
  // Makes sure the engine has read everything written so far: "ping {n}" and
  // its "pong {n}" within `timeout_ms`; nothing when the engine has no ping.
  // "timeout waiting for pong", "engine exited during ping".
  Result<void> ping_cecp_engine(std::uint64_t timeout_ms);

  // What the feature negotiation learnt.
  bool has_ping() const { return ping_feature_; }
  bool has_setboard() const { return setboard_feature_; }
  bool has_usermove() const { return usermove_feature_; }
  // Moves of the current game the engine already holds.
  std::uint64_t plies_sent() const { return plies_sent_; }

 private:
  // Writes "new", "force", "post" (and the variant line): a fresh game in force mode.
  Result<void> send_game_reset(bool chess960, bool easy);

  std::uint64_t plies_sent_ = 0;
  std::uint64_t session_sent_ = 0;
  std::uint32_t ping_counter_ = 0;
  bool ping_feature_ = false;
  bool setboard_feature_ = false;
  bool usermove_feature_ = false;
  bool whole_seconds_warning_shown_ = false;
};

// ---------------------------------------------------------------------------
// Operations

// Splits the text after "feature " into key/value pairs: "key=value" separated
// by spaces, values possibly in double quotes (kept spaces, quotes dropped).
std::vector<CecpFeature> parse_cecp_features(std::string_view text);

// Reads the value of an "option" feature ("Hash -spin 64 1 1024"); nothing
// without " -".
std::optional<EngineOption> parse_cecp_option_feature(std::string_view value);

// The "level" line of one session: moves (0 for none), the base as minutes or
// "m:ss", and the increment in seconds in its shortest exact form.
std::string format_cecp_level(const TimeControlSession& session);

// The whole seconds "st" takes for a per-move time: the milliseconds / 1000 rounded up.
std::uint64_t cecp_st_seconds(std::uint64_t move_ms);

// The move a trimmed line of the engine announces, or nothing: the rest of a
// "move MOVE" line, trimmed, or MOVE of the older form "NUMBER ... MOVE" that
// the protocol keeps for old engines (three words: decimal digits, optionally
// ending in a period; exactly "..."; the move). "NUMBER MOVE" without the
// "..." is not a move: old engines write it to echo the move they were sent.
// The view points into `line`.
std::optional<std::string_view> read_cecp_move(std::string_view line);

// Applies a thinking line ("ply score time nodes pv...") to the report; false
// (and the report unchanged) when the line is not one.
bool update_cecp_search_report(EvalInfo& report, std::string_view line);

}  // namespace thandrosil
