// How an engine game ends: the result of every kind of ending, the material
// rule that decides what an engine's failure costs it, and the three
// score-based adjudications after each engine move (draw agreement, draw
// adjudication, resign adjudication) with their per-game counters.
//
// The game runner applies these at fixed points of each ply. Pure functions
// over plain values; an `AdjudicationState` belongs to the one game it counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/chess/board.h"
#include "core/chess/position.h"
#include "core/engine/eval_info.h"
#include "core/engine/session.h"
#include "core/records/game_record.h"
#include "core/records/results.h"

namespace thandrosil {

// ---- Types ----

// The counters of one game; all zero and no offers at its start. Only engine
// moves change them: a book move neither counts nor resets.
struct AdjudicationState {
  struct Counts {
    std::uint32_t draw = 0;            // consecutive moves within the draw score
    std::uint32_t resign_losing = 0;   // consecutive moves at or below -score
    std::uint32_t resign_winning = 0;  // consecutive moves at or above +score
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  std::array<Counts, 2> counts{};  // by `Side`
  bool white_offered = false;      // the side offered a draw at some time in this game
  bool black_offered = false;

  friend bool operator==(const AdjudicationState&, const AdjudicationState&) = default;
};

// One engine move as the adjudications see it.
struct AdjudicatedMove {
  Side mover = Side::White;
  const EvalInfo* eval = nullptr;  // the reply's report; null: none
  bool draw_offer = false;
  bool whitepov = false;             // the mover's engine reports scores from White's side
  std::uint32_t fullmove_after = 1;  // the position's fullmove number after the move
};

// ---- The material rule ----

// True when the side that is not `at_fault` can still give mate: it has a
// pawn, rook or queen; or bishops only, with a knight or pawn anywhere on the
// board or bishops on both square colours; or a knight, with three or more
// men of its own or any man of the side at fault besides its king and queens.
bool opponent_can_mate(const chess::Board& board, Side at_fault);

// ---- Results of endings ----

// The result the rules of chess give a finished position (checkmate: the side
// not to move wins; every other status: a draw); absent while it is ongoing.
std::optional<GameResult> status_result(GameStatus status, Side mover);

// An engine fault of the mover (crash, stall, protocol violation, illegal
// move): the opponent wins when it can still mate, else a draw; the mover is at
// fault and `detail` is kept.
GameResult fault_result(TerminationReason reason, const chess::Board& board, Side mover, std::string detail);

// The mover's flag fell: `time_forfeit` when the opponent can still mate,
// else `time_forfeit_draw`; the mover is at fault either way.
GameResult flag_fall_result(const chess::Board& board, Side mover);

// The mover resigned: the opponent wins, the mover is at fault.
GameResult resignation_result(Side mover);

// The reason of a search failure: resignation, engine_crash, engine_stall or
// protocol_violation.
TerminationReason failure_reason(SearchFailureKind kind);

// The `engine_error` kind of a fault reason: "crash", "stall", "protocol" or
// "illegal-move"; empty for any other reason.
std::string_view engine_error_kind(TerminationReason reason);

// The detail of an illegal move: "engine returned the null move (0000): it
// declined to search" for exactly "0000", else the display text of the error
// the move was refused with; then " — engine said: {}" with the engine's
// accompanying text, when it sent one.
std::string illegal_move_detail(std::string_view move_text, const Error& error,
                                const std::optional<std::string>& engine_text);

// ---- After an engine move ----

// The mover's score in centipawns from its own point of view: the report's
// `score_cp` when it has one and no `mate`, negated for a `whitepov` engine
// playing Black; absent otherwise.
std::optional<std::int64_t> mover_score(const AdjudicatedMove& move);

// Draw agreement, draw adjudication (`draw` set) and resign adjudication
// (`resign` set), in that order, after the move was played: updates the offer
// flags and the mover's counters and returns the first result that ends the
// game. A draw score is compared by magnitude, a resign score in the mover's view.
std::optional<GameResult> adjudicate_after_move(AdjudicationState& state,
                                                const std::optional<GameSpec::DrawSettings>& draw,
                                                const std::optional<GameSpec::ResignSettings>& resign,
                                                const AdjudicatedMove& move);

}  // namespace thandrosil
