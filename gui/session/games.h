// The open run's finished games: listed page by page with filters, and any
// one of them reviewed ply by ply (the position after each move, the move in
// SAN and UCI, the engine's evaluation and the time used).
//
// The list comes from the session state's list of every finished game, in the
// order the games ended. A review comes from the state's review history (the
// 200 highest game numbers started), and for an older game from the run's
// events.jsonl, which is read without holding any lock so that the intake and
// the snapshot go on meanwhile. Neither changes the state; what they answer
// belongs to the caller. Their JSON forms: gui/records/session_records.h.
//
// Threads: any. `list_completed_games` holds the state lock for the count and
// the copy ("session state poisoned" is fatal); `review_game` holds it only to
// look up the history and the run folder, and answers nothing on a poisoned
// lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_record.h"
#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/records/results.h"
#include "gui/session/completed_games.h"
#include "gui/session/records.h"

namespace thandrosil {

struct Session;

// ---------------------------------------------------------------------------
// Types

inline constexpr std::uint64_t kDefaultGamesPageSize = 50;
inline constexpr std::uint64_t kMaxGamesPageSize = 100;

// The `filters` of a page request. Every key is optional, and null is the
// same as absent; keys not listed are ignored.
struct CompletedGameFilters {
  std::optional<std::string> engine;       // a participant who played the game
  std::optional<std::string> opponent;     // the other participant (with `engine`), or simply a participant
  std::optional<std::string> result;       // "1-0", "0-1", "1/2-1/2" or "*"
  std::optional<std::string> termination;  // a piece of the termination text or of its code ("engine_crash")
  std::optional<std::uint32_t> round;
  std::optional<std::string> opening;      // a piece of the opening label
  std::optional<bool> technical;           // true: only games an engine's fault ended; false: only the others
  std::optional<std::uint64_t> page;       // from 1
  std::optional<std::uint64_t> page_size;  // games per page
  std::optional<std::string> at_fault;     // the participant the standings charge the game's fault to
  friend bool operator==(const CompletedGameFilters&, const CompletedGameFilters&) = default;
};

// The filters as a page request applies them: texts in their full Unicode
// lower-case form, an empty text as no filter.
struct GameFilter {
  std::optional<std::string> engine;
  std::optional<std::string> opponent;
  std::optional<std::string> result;
  std::optional<std::string> termination;
  std::optional<std::uint32_t> round;
  std::optional<std::string> opening;
  std::optional<bool> technical;
  std::optional<std::string> at_fault;
};

// One page of finished games.
struct CompletedGamesPage {
  std::vector<GameSummary> items;  // in the order the games ended
  std::uint64_t total = 0;         // every game that matches
  std::uint64_t page = 0;          // the page served, from 1
  std::uint64_t page_size = 0;     // the page size used
  friend bool operator==(const CompletedGamesPage&, const CompletedGamesPage&) = default;
};

// ---------------------------------------------------------------------------
// Completed games

// Reads the `filters` argument: an object (or the positional list of the
// ten values in the order above). Errors: "duplicate field `{}`" for a key
// given twice; "invalid type: {}, expected {}" and "invalid value: {},
// expected {}" for a value of the wrong kind or range.
TextResult<CompletedGameFilters> read_completed_game_filters(const json::Value& value);

GameFilter normalise_filters(const CompletedGameFilters& filters);

// Whether the game passes every filter given: `engine` and `opponent` as the
// two players in either colour (one of them alone: either player), whole
// names; `result` exactly; `termination` as a piece of the termination text
// or of the ending's code ("time_forfeit" finds time losses, drawn ones too);
// `opening` as a piece of the label (a game without an opening never matches
// an opening); `round` exactly;
// `technical` by the ending's code (`is_technical_ending`); `at_fault` as the
// whole name of the player whose failure ended the game, the one whose time
// losses, crashes or illegal moves the standings count it among.
bool completed_game_matches(const GameFilter& filter, const GameSummary& game);

// An ending an engine's technical fault caused: a time forfeit (a flag that
// fell, also where it gives a draw), an illegal or null move, a protocol
// violation, a crash and a stall. Told by the code, not by the text, whose
// words name no fault for a crash ("White's connection terminates") or a
// time loss ("White loses on time").
bool is_technical_ending(TerminationReason reason);

// The page of `games` that `filters` asks for: page size 50 when absent, 1
// for 0, at most 100; page 1 when absent or 0. A page past the end has no
// items and the true total.
CompletedGamesPage page_of_games(const CompletedGames& games, const CompletedGameFilters& filters);

// The same over the open run's finished games, under the state lock.
CompletedGamesPage list_completed_games(const Session& session, const CompletedGameFilters& filters);

// ---------------------------------------------------------------------------
// Game review

// The review of game `game`: the history's copy when it holds the game (a
// game in play has its plies so far and no result), else the run folder's
// log replayed (`review_game_from_log`); nothing without a run folder, on a
// poisoned state lock, or when the log does not have the game.
std::optional<GameReview> review_game(const Session& session, std::uint64_t game);

// The game as events.jsonl in `run_dir` tells it: from its last start (a
// voided game is played again under its number, and the replay's start
// begins the review afresh) to its end, or to the log's end for a game
// unfinished there (plies, no result and no reason). Nothing when the log
// cannot be read or replayed whole, or never started the game.
std::optional<GameReview> review_game_from_log(const std::filesystem::path& run_dir, std::uint64_t game);

// "game {} is no longer in the review history": how the `game_review`
// command reports that `review_game` answered nothing.
std::string missing_review_text(std::uint64_t game);

}  // namespace thandrosil
