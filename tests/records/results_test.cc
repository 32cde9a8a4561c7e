/*
 * Pins down the two text forms of a game's result: the sentence people read and its JSON. Results
 * pass through the writer, the parser and the reader and must come back equal, and input the
 * reader refuses must give a known error text. Adding a termination reason to the reader's list
 * therefore means changing the expected text here.
 */
#include "core/records/results.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(Termination, DescriptionsNameTheRightSide) {
  using R = TerminationReason;
  struct Case {
    R reason;
    // The side passed as the loser; the checkmate text names the other one, so White here reads
    // "Black mates".
    std::optional<Side> loser;
    const char* text;
  };
  // A text that needs a side shows "?" when none is given; the Stalemate, OperatorDecision and
  // Unterminated rows give a side that must not appear.
  const Case cases[] = {
      {R::Checkmate, Side::White, "Black mates"},
      {R::Checkmate, std::nullopt, "? mates"},
      {R::Stalemate, Side::White, "Stalemate"},
      {R::FiftyMoveRule, std::nullopt, "Draw by fifty moves rule"},
      {R::ResignAdjudication, Side::Black, "Black resigns by adjudication"},
      {R::Resignation, std::nullopt, "? resigns"},
      {R::TimeForfeit, Side::White, "White loses on time"},
      {R::TimeForfeitDraw, Side::Black, "Draw: Black flagged, opponent cannot mate"},
      {R::IllegalMove, Side::White, "White made an illegal move"},
      {R::ProtocolViolation, Side::Black, "Black violated the protocol"},
      {R::EngineCrash, Side::White, "White's connection terminates"},
      {R::EngineStall, Side::Black, "Black's connection stalls"},
      {R::OperatorDecision, Side::White, "Adjudicated by operator"},
      {R::Voided, std::nullopt, "Voided by operator"},
      {R::Unterminated, Side::White, "Unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_termination(c.reason, c.loser), c.text);
  // With no side at fault stored, the loser must follow from the outcome: BlackWins makes White
  // the loser.
  EXPECT_EQ(describe_game_result({GameOutcome::BlackWins, R::Checkmate, std::nullopt, std::nullopt}), "Black mates");
  // A draw has no loser to derive, so Black can only come from the stored side at fault.
  EXPECT_EQ(describe_game_result({GameOutcome::Draw, R::TimeForfeitDraw, Side::Black, std::nullopt}),
            "Draw: Black flagged, opponent cannot mate");
  EXPECT_EQ(result_token(GameOutcome::Draw), "1/2-1/2");
  EXPECT_EQ(termination_text(R::SeventyFiveMoveRule), "seventy_five_move_rule");
}

TEST(GameResultJson, AllFourKeysAlwaysWrittenAndReadBack) {
  GameResult plain{GameOutcome::WhiteWins, TerminationReason::Checkmate, std::nullopt, std::nullopt};
  std::string out;
  write_game_result(out, plain);
  EXPECT_EQ(out, R"({"outcome":"white_wins","reason":"checkmate","loser_at_fault":null,"detail":null})");
  EXPECT_EQ(*read_game_result(*json::parse(out)), plain);
  // An unknown key is skipped, even with an array as its value, and the two missing optional keys
  // read as empty.
  EXPECT_EQ(*read_game_result(*json::parse(R"({"outcome":"white_wins","reason":"checkmate","x":[]})")), plain);

  GameResult full{GameOutcome::Draw, TerminationReason::TimeForfeitDraw, Side::Black, "flag \"fell\""};
  out.clear();
  write_game_result(out, full);
  EXPECT_EQ(*read_game_result(*json::parse(out)), full);
  EXPECT_EQ(*read_game_result(*json::parse(R"(["draw","time_forfeit_draw","black","flag \"fell\""])")), full);

  auto failure = [](std::string_view text) { return read_game_result(*json::parse(text)).error(); };
  EXPECT_EQ(failure(R"({"outcome":"draw"})"), "missing field `reason`");
  // This array is also one element short, but the bad reason at index 1 is reported before the
  // length.
  EXPECT_EQ(failure(R"(["draw","resign",null])"),
            "unknown variant `resign`, expected one of `checkmate`, `stalemate`, `repetition`, `fifty_move_rule`, "
            "`seventy_five_move_rule`, `fivefold_repetition`, `insufficient_material`, `draw_agreement`, "
            "`draw_adjudication`, `resign_adjudication`, `resignation`, `tb_adjudication`, `max_moves`, "
            "`time_forfeit`, `time_forfeit_draw`, `illegal_move`, `protocol_violation`, `engine_crash`, "
            "`engine_stall`, `operator_decision`, `voided`, `unterminated`");
  EXPECT_EQ(failure(R"(["draw","stalemate",null])"), "invalid length 3, expected struct GameResult with 4 elements");
  EXPECT_EQ(failure("null"), "invalid type: null, expected struct GameResult");
  // Texts are matched exactly; a key may be given once.
  EXPECT_TRUE(failure(R"({"outcome":"draw","reason":"Stalemate"})")
                  .starts_with("unknown variant `Stalemate`, expected one of `checkmate`,"));
  EXPECT_EQ(failure(R"({"outcome":"draw","reason":"stalemate","loser_at_fault":"White"})"),
            "unknown variant `White`, expected `white` or `black`");
  // A first value of null still counts as given, so the second one is a duplicate.
  EXPECT_EQ(failure(R"({"outcome":"draw","reason":"stalemate","detail":null,"detail":"x"})"),
            "duplicate field `detail`");
}

}  // namespace
}  // namespace thandrosil
