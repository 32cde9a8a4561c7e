// The operator's actions on the open engine run: hold back new games and let
// them flow again, void a game so it is played again, decide a game's result,
// withdraw an engine from the remaining pairings, stop the run.
//
// Each action goes to the run's control handle; pause, resume and withdraw
// also record themselves at once as a durable `operator_action` event on the
// run's bus, so the log keeps them and a resume replays them. None of them
// checks whether games are in play: each acts on whatever handle the session
// holds. A human tournament puts no handle into the session, and an ended run
// takes its handle out, so there every action answers "no tournament is
// running".
//
// Threads: any command thread. The session's slots are taken one at a time,
// except that pause and resume hold the event-bus slot while their event is
// emitted, and so until the log writer has synced its line; withdraw lets the
// slot go before it emits. A poisoned slot is fatal (`PoisonedLock`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/events/control.h"
#include "core/records/results.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Texts

// The refusal of every action when the session holds no run to act on.
inline constexpr std::string_view kNoTournamentRunning = "no tournament is running";

// ---------------------------------------------------------------------------
// The session's operations

// Holds back new games (games in play go on), moves the open stretch of active
// time into the active total, starts the paused stretch, and logs the "pause"
// action. A second pause changes no timing but logs again. Returns after the
// event's line is synced. Errors: "no tournament is running".
TextResult<void> pause_run(const Session& session);

// Closes the paused stretch into the paused total, starts an active one, lets
// games flow again and logs the "resume" action; without a pause the timing
// stays as it was. Returns after the event's line is synced. Errors: "no
// tournament is running".
TextResult<void> unpause_run(const Session& session);

// Stores the request for game `game` (replacing an earlier one); the game
// ends before its next ply: voided and played again, or with the override's
// outcome. A game that has ended, or never comes, is not affected. Emits
// nothing. The request is dropped on failure. Errors: "no tournament is
// running".
TextResult<void> void_or_override_game(const Session& session, std::uint64_t game, VoidRequest request);

// Withdraws `engine`, one of the run's participants by its exact name, and logs the "withdraw" action with the
// name and reason as received. Later games of the engine are forfeited by
// operator decision. Errors: "no tournament is running", also when the session
// holds a handle but no bus; "cannot withdraw 'NAME': no participant of this
// run has that name" and "'NAME' is already withdrawn" (then nothing is
// withdrawn or logged, and an earlier reason stays).
TextResult<void> withdraw_run_engine(const Session& session, std::string_view engine, std::string_view reason);

// ---------------------------------------------------------------------------
// The steering commands' bodies

// Asks the run to stop with the cause "operator" and returns at once, before
// the run has ended; the run logs the cause when it ends. Errors: "no
// tournament is running".
TextResult<void> stop_run(const Session& session);

// The outcome a result text names, compared byte for byte: "1-0", "0-1",
// "1/2-1/2". Errors: "bad result '{}'" with the text as received.
TextResult<GameOutcome> parse_override_result(std::string_view result);

// Decides game `game` with the outcome `result` names and `reason` as the
// game's detail. The result text is checked first, so a bad one is refused
// whether or not a run is open. Errors: "bad result '{}'", "no tournament is
// running".
TextResult<void> override_game_result(const Session& session, std::uint64_t game, std::string_view result,
                                      std::string reason);

}  // namespace thandrosil
