/*
 * Decides how a chess game ends and who gets the point, from the board status, a side's failure or
 * the scores the engines report. The fault and flag-fall results share one material test,
 * opponent_can_mate, which turns a loss into a draw when the other side could not mate.
 * adjudicate_after_move is the only function that changes state: it keeps offers and streaks for
 * each side in AdjudicationState, so it needs the same state object for a whole game and one call
 * per move, in playing order.
 */
#include "core/tournament/adjudication.h"

#include <bit>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/events/engine_error_kinds.h"

namespace thandrosil {

namespace {

using chess::Bitboard;
using chess::PieceKind;

constexpr Bitboard kLightSquares = 0x55AA55AA55AA55AAULL;  // b1, d1, ..., a2, ...; a1 is dark

chess::Color color_of(Side side) { return side == Side::White ? chess::White : chess::Black; }
Side other(Side side) { return side == Side::White ? Side::Black : Side::White; }
GameOutcome win_for(Side side) { return side == Side::White ? GameOutcome::WhiteWins : GameOutcome::BlackWins; }

// Leaves the side at fault empty; draws that do have one are built in fault_result and
// flag_fall_result.
GameResult draw_by(TerminationReason reason) { return {GameOutcome::Draw, reason, std::nullopt, std::nullopt}; }

}  // namespace

// Tests whether any mate is possible on the board, not whether it can be forced. "us" is the side
// that would win, "them" the side at fault, whose own pieces can matter because they may block
// their king's escape.
bool opponent_can_mate(const chess::Board& board, Side at_fault) {
  const chess::Color us = color_of(other(at_fault));
  const chess::Color them = color_of(at_fault);
  if (board.pieces(us, PieceKind::Pawn) | board.pieces(us, PieceKind::Rook) | board.pieces(us, PieceKind::Queen)) {
    return true;
  }
  if (!board.pieces(us, PieceKind::Knight)) {
    if (!board.pieces(us, PieceKind::Bishop)) return false;
    if (board.pieces(PieceKind::Knight) | board.pieces(PieceKind::Pawn)) return true;
    // Only bishops are left beside the king here, and bishops on one square colour cannot mate
    // without a knight or pawn on the board. Both sides' bishops count: one on c1 (dark) and one
    // on f1 (light) give true, a lone bishop against a bare king gives false.
    const Bitboard bishops = board.pieces(PieceKind::Bishop);
    return (bishops & kLightSquares) && (bishops & ~kLightSquares);
  }
  // Three pieces mean king, knight and at least one more, so two knights already count as able to
  // mate.
  if (std::popcount(board.pieces(us)) >= 3) return true;
  // A lone knight needs an enemy piece other than king or queen: against king and rook the answer
  // is true, against king and queen it is false.
  return (board.pieces(them) & ~board.pieces(them, PieceKind::King) & ~board.pieces(them, PieceKind::Queen)) != 0;
}

// Here the mover is the side to move in the final position, so on checkmate it is the side that
// was mated and the other one wins. An ongoing game gives no result.
std::optional<GameResult> status_result(GameStatus status, Side mover) {
  switch (status) {
    case GameStatus::Ongoing:
      return std::nullopt;
    case GameStatus::Checkmate:
      return GameResult{win_for(other(mover)), TerminationReason::Checkmate, std::nullopt, std::nullopt};
    case GameStatus::Stalemate:
      return draw_by(TerminationReason::Stalemate);
    case GameStatus::InsufficientMaterial:
      return draw_by(TerminationReason::InsufficientMaterial);
    case GameStatus::ThreefoldRepetition:
      return draw_by(TerminationReason::Repetition);
    case GameStatus::FiftyMoveRule:
      return draw_by(TerminationReason::FiftyMoveRule);
    case GameStatus::FivefoldRepetition:
      return draw_by(TerminationReason::FivefoldRepetition);
    case GameStatus::SeventyFiveMoveRule:
      return draw_by(TerminationReason::SeventyFiveMoveRule);
  }
  return std::nullopt;
}

// The reason stays the same even when lack of material turns the outcome into a draw, and the
// mover is still recorded as at fault; flag_fall_result instead changes the reason to
// TimeForfeitDraw.
GameResult fault_result(TerminationReason reason, const chess::Board& board, Side mover, std::string detail) {
  const GameOutcome outcome = opponent_can_mate(board, mover) ? win_for(other(mover)) : GameOutcome::Draw;
  return {outcome, reason, mover, std::move(detail)};
}

GameResult flag_fall_result(const chess::Board& board, Side mover) {
  if (opponent_can_mate(board, mover))
    return {win_for(other(mover)), TerminationReason::TimeForfeit, mover, std::nullopt};
  return {GameOutcome::Draw, TerminationReason::TimeForfeitDraw, mover, std::nullopt};
}

// Skips the material test: the opponent wins even with a bare king.
GameResult resignation_result(Side mover) {
  return {win_for(other(mover)), TerminationReason::Resignation, mover, std::nullopt};
}

TerminationReason failure_reason(SearchFailureKind kind) {
  switch (kind) {
    case SearchFailureKind::Crash:
      return TerminationReason::EngineCrash;
    case SearchFailureKind::Stall:
      return TerminationReason::EngineStall;
    case SearchFailureKind::Protocol:
      return TerminationReason::ProtocolViolation;
    case SearchFailureKind::Resign:
      return TerminationReason::Resignation;
  }
  return TerminationReason::EngineCrash;
}

// Reasons outside these four, such as a time forfeit or a resignation, give an empty text.
std::string_view engine_error_kind(TerminationReason reason) {
  switch (reason) {
    case TerminationReason::EngineCrash:
      return engine_error_kind_text(EngineErrorKind::Crash);
    case TerminationReason::EngineStall:
      return engine_error_kind_text(EngineErrorKind::Stall);
    case TerminationReason::ProtocolViolation:
      return engine_error_kind_text(EngineErrorKind::Protocol);
    case TerminationReason::IllegalMove:
      return engine_error_kind_text(EngineErrorKind::IllegalMove);
    default:
      return {};
  }
}

std::string illegal_move_detail(std::string_view move_text, const Error& error,
                                const std::optional<std::string>& engine_text) {
  // For the null move the fixed sentence replaces the error's own text; the engine's words, if
  // there are any, follow in both cases.
  std::string detail = move_text == "0000" ? std::string("engine returned the null move (0000): it declined to search")
                                           : error.to_string();
  if (engine_text) detail += fmt::format(" — engine said: {}", *engine_text);
  return detail;
}

std::optional<std::int64_t> mover_score(const AdjudicatedMove& move) {
  // A mate score gives no centipawn score, so adjudicate_after_move treats that move like one
  // without an evaluation and its streaks restart.
  if (!move.eval || !move.eval->score_cp || move.eval->mate) return std::nullopt;
  const std::int64_t score = *move.eval->score_cp;
  // Such an engine's Black moves carry White's view; the counters want the mover's.
  return move.whitepov && move.mover == Side::Black ? -score : score;
}

std::optional<GameResult> adjudicate_after_move(AdjudicationState& state,
                                                const std::optional<GameSpec::DrawSettings>& draw,
                                                const std::optional<GameSpec::ResignSettings>& resign,
                                                const AdjudicatedMove& move) {
  // The side's enum value is the index into the counts: White 0, Black 1.
  const std::size_t me = static_cast<std::size_t>(move.mover);
  const std::size_t them = static_cast<std::size_t>(other(move.mover));
  AdjudicationState::Counts& mine = state.counts[me];
  const std::optional<std::int64_t> score = mover_score(move);

  // 1. Draw agreement: an offer stays valid for the rest of the game.
  if (move.draw_offer) (move.mover == Side::White ? state.white_offered : state.black_offered) = true;
  // Agreement needs no draw settings, and the offers may come on different moves: White's on move
  // 20 and Black's on move 35 end the game on move 35.
  if (state.white_offered && state.black_offered) return draw_by(TerminationReason::DrawAgreement);

  // 2. Draw adjudication: both sides near 0 for long enough, past the move number.
  if (draw) {
    const bool quiet =
        score && std::llabs(*score) <= static_cast<std::int64_t>(draw->score) && move.fullmove_after > draw->movenumber;
    // One move that is not quiet, or has no score, restarts the mover's streak and leaves the
    // opponent's alone. With a movecount of 3 each side needs three quiet moves in a row, so the
    // last six half-moves must all be quiet. With a movenumber of 40, counting starts once
    // fullmove_after is 41.
    mine.draw = quiet ? mine.draw + 1 : 0;
    if (state.counts[me].draw >= draw->movecount && state.counts[them].draw >= draw->movecount) {
      return draw_by(TerminationReason::DrawAdjudication);
    }
  }

  // 3. Resign adjudication, against the mover only.
  if (resign) {
    const std::int64_t threshold = resign->score;  // up to 2^32 - 1, so its negation must fit too
    mine.resign_losing = score && *score <= -threshold ? mine.resign_losing + 1 : 0;
    // Both streaks are updated on every move, though only the losing one can end the game now. The
    // winning one is read on the opponent's moves, as the confirmation below. With a score of 600,
    // -600 extends the losing streak and -599 resets it.
    mine.resign_winning = score && *score >= threshold ? mine.resign_winning + 1 : 0;
    const bool lost = mine.resign_losing >= resign->movecount;
    // With twosided set, the opponent must have seen itself winning for just as many of its own
    // moves; otherwise the mover's scores decide alone. If the winner's streak fills up last, the
    // game still goes on until the loser's next move.
    const bool confirmed = !resign->twosided || state.counts[them].resign_winning >= resign->movecount;
    if (lost && confirmed) {
      return GameResult{win_for(other(move.mover)), TerminationReason::ResignAdjudication, move.mover, std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace thandrosil
