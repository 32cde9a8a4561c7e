// The game runner: plays one engine game from its prepared start position to
// its end and returns the complete `GameRecord`.
//
// It drives both engines through the engine interface under the chess clocks,
// plays engine-book moves, asks the tablebases, watches for the operator's void
// requests, applies the adjudication rules, and reports every step on the
// run's event bus: one `game_started`, one `move_played` per ply, an
// `engine_error` for an engine fault, and one `game_ended` unless the game
// was voided. Engine faults end the game with a result; they are never errors.
//
// Runs on the calling worker thread, which owns both sessions for the whole
// call. It shares only the bus, the control handle and the tablebase with
// other threads, each safe for that; books are read only.
#pragma once

#include <functional>

#include "core/base/result.h"
#include "core/chess/position.h"
#include "core/config/engine_config.h"
#include "core/engine/session.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/openings/polyglot.h"
#include "core/records/game_record.h"
#include "core/tournament/tablebase.h"

namespace thandrosil {

// ---- Types ----

// One side of the game: its validated settings (name, time control, limits,
// `timemargin`, `overhead`, `stall-timeout`, `book-depth`, `whitepov`), its
// started session, and its own opening book when it has one.
struct GamePlayer {
  const ResolvedEngine& engine;
  EngineSession& session;
  const PolyglotBook* book = nullptr;  // null: no engine book
};

// The run's say in whether a game begins, asked once both engines have
// accepted it: either it calls `announce` (the game's `game_started`) and
// returns true, or it returns false without calling it.
using GameBegin = std::function<bool(const std::function<void()>& announce)>;

// What the game shares with the rest of the run.
struct GameServices {
  EventBus& bus;
  const TablebaseHandle* tablebase = nullptr;  // null: no tablebase adjudication
  const ControlHandle* control = nullptr;      // null: no void requests are looked for
  GameBegin begin = nullptr;                   // empty: every game begins
};

// ---- Operations ----

// Plays the game on `position` (the start position with the opening moves
// already played) and returns its record. The only error is the first
// engine's refusal of the new game (White's asked first), returned before any
// event and without `end_game`; otherwise both sessions get `end_game` at the
// end and stay started. An engine that is no longer alive once its new game
// failed (it exited, or could not be written to) is no refusal: its side
// loses the game as an `engine_crash` before any move, with the failure as
// the detail. A game `begin` refuses is returned voided, with no
// ply and no event. The same game number always makes the same book choices.
Result<GameRecord> play_game(GameSpec spec, Position position, const GamePlayer& white, const GamePlayer& black,
                             const GameServices& services);

// The seed of the engine-book generator of a game: its number XOR 0x424F4F4B ("BOOK").
inline std::uint64_t book_seed(std::uint64_t game) { return game ^ 0x424F4F4BULL; }

}  // namespace thandrosil
