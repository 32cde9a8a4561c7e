/*
 * Maps the result enums to points, result tokens and sentences, and passes game results to and
 * from JSON. The sentence for a whole result starts in describe_game_result, which settles the
 * losing side and leaves the wording to describe_termination. Nothing here keeps state. An
 * unterminated game has its own answer in each mapping: no points, the token "*" and the text
 * "Unterminated".
 */
#include "core/records/results.h"

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/result.h"

namespace thandrosil {

BookedPoints booked_points(GameOutcome outcome, bool armageddon_scoring) {
  switch (outcome) {
    case GameOutcome::WhiteWins:
      return {1.0, 0.0};
    case GameOutcome::BlackWins:
      return {0.0, 1.0};
    case GameOutcome::Draw:
      // Under armageddon scoring a draw books the same pair as a Black win, though the outcome
      // itself stays Draw and result_token still gives "1/2-1/2".
      return armageddon_scoring ? BookedPoints{0.0, 1.0} : BookedPoints{0.5, 0.5};
    case GameOutcome::Unterminated:
      break;
  }
  return {0.0, 0.0};
}

std::string_view result_token(GameOutcome outcome) {
  switch (outcome) {
    case GameOutcome::WhiteWins:
      return "1-0";
    case GameOutcome::BlackWins:
      return "0-1";
    case GameOutcome::Draw:
      return "1/2-1/2";
    case GameOutcome::Unterminated:
      break;
  }
  return "*";
}

std::string describe_termination(TerminationReason reason, std::optional<Side> loser) {
  auto name = [](std::optional<Side> side) -> std::string_view {
    if (!side) return "?";
    return *side == Side::White ? "White" : "Black";
  };
  using R = TerminationReason;
  // The switch has no default label, so a compiler that checks enum switches can point out a
  // reason added without a text.
  switch (reason) {
    case R::Checkmate: {
      // The caller passes the loser but the sentence names the winner, so the side is flipped: a
      // loser of Black gives "White mates". An absent loser stays absent and gives "? mates".
      std::optional<Side> winner;
      if (loser) winner = *loser == Side::White ? Side::Black : Side::White;
      return fmt::format("{} mates", name(winner));
    }
    case R::Stalemate:
      return "Stalemate";
    case R::Repetition:
      return "Draw by 3-fold repetition";
    case R::FiftyMoveRule:
      return "Draw by fifty moves rule";
    case R::SeventyFiveMoveRule:
      return "Draw by 75 moves rule";
    case R::FivefoldRepetition:
      return "Draw by 5-fold repetition";
    case R::InsufficientMaterial:
      return "Draw by insufficient mating material";
    case R::DrawAgreement:
      return "Draw by agreement";
    case R::DrawAdjudication:
      return "Draw by adjudication";
    case R::ResignAdjudication:
      return fmt::format("{} resigns by adjudication", name(loser));
    case R::Resignation:
      return fmt::format("{} resigns", name(loser));
    case R::TbAdjudication:
      return "Adjudicated by tablebase";
    case R::MaxMoves:
      return "Draw by maximum game length";
    case R::TimeForfeit:
      return fmt::format("{} loses on time", name(loser));
    case R::TimeForfeitDraw:
      return fmt::format("Draw: {} flagged, opponent cannot mate", name(loser));
    case R::IllegalMove:
      return fmt::format("{} made an illegal move", name(loser));
    case R::ProtocolViolation:
      return fmt::format("{} violated the protocol", name(loser));
    case R::EngineCrash:
      return fmt::format("{}'s connection terminates", name(loser));
    case R::EngineStall:
      return fmt::format("{}'s connection stalls", name(loser));
    case R::OperatorDecision:
      return "Adjudicated by operator";
    case R::Voided:
      return "Voided by operator";
    case R::Unterminated:
      break;
  }
  return "Unterminated";
}

std::string describe_game_result(const GameResult& result) {
  std::optional<Side> loser = result.loser_at_fault;
  // A recorded side at fault goes first, which also covers drawn faults, where the outcome implies
  // no loser. A checkmate from status_result records none, so WhiteWins implies Black here and the
  // text becomes "White mates". A draw with no side at fault leaves the loser absent.
  if (!loser) {
    if (result.outcome == GameOutcome::WhiteWins) loser = Side::Black;
    if (result.outcome == GameOutcome::BlackWins) loser = Side::White;
  }
  return describe_termination(result.reason, loser);
}

void write_game_result(std::string& out, const GameResult& result) {
  (void)json::write_record(out, result);  // no numbers that could fail
}

TextResult<Side> read_side(const json::Value& value) { return json::read_enum_as<Side>(value, kSideTexts); }

TextResult<GameResult> read_game_result(const json::Value& value) { return json::read_record_as<GameResult>(value); }

}  // namespace thandrosil
