/*
 * Pins down how a game's ending becomes a GameResult: from the board status, from a fault weighed
 * against the opponent's material, and from the scores and draw offers that engines send. The
 * plain mappings are checked as tables of input and expected value. The score rules depend on
 * history, so they are written as move sequences that play() feeds through one AdjudicationState,
 * checking after every move whether the game goes on or ends. The last test takes a resign
 * threshold from a TournamentConfig through WorkerSettings into that same play().
 */
#include "core/tournament/adjudication.h"

#include "core/tournament/dispatcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// A FEN that does not parse is recorded as a failure with its text, and a default board is
// returned so that the calling test can go on without dereferencing an empty result.
chess::Board board(const std::string& fen) {
  auto parsed = chess::Board::from_fen(fen, false);
  EXPECT_TRUE(parsed) << fen;
  return parsed ? *parsed : chess::Board();
}

// The question is whether the side that is not at fault still has the material to win, so with
// Black at fault it is White's men that count. The loser's men matter too: a lone knight is enough
// against a pawn or a rook, but not against a bare queen. For bishops the square colours decide,
// as the two bishop-against-bishop rows show.
TEST(AdjudicationTest, OpponentCanMateByMaterial) {
  struct Case {
    const char* fen;
    Side at_fault;
    bool can_mate;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4KB2 w - - 0 1", Side::Black, false},    // king and bishop against king
      {"4k3/4p3/8/8/8/8/8/4KN2 w - - 0 1", Side::Black, true},   // a knight against a pawn
      {"q3k3/8/8/8/8/8/8/4KN2 w - - 0 1", Side::Black, false},   // knight against queen
      {"r3k3/8/8/8/8/8/8/4KN2 w - - 0 1", Side::Black, true},    // knight against rook
      {"2b1k3/8/8/8/8/8/8/4KB2 w - - 0 1", Side::Black, false},  // bishops on light squares only
      {"3bk3/8/8/8/8/8/8/4KB2 w - - 0 1", Side::Black, true},    // bishops on both colours
      {"4k3/8/8/8/8/8/8/4KBN1 w - - 0 1", Side::Black, true},    // bishop with a knight on the board
      {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", Side::Black, true},    // two knights: three men
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", Side::Black, false},     // a bare king
      {"4k2r/8/8/8/8/8/8/4K3 w - - 0 1", Side::White, true},     // Black's rook
      {"4k3/8/8/8/8/8/8/4K2Q w - - 0 1", Side::Black, true},     // a queen
      {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", Side::Black, true},     // a pawn
  };
  for (const Case& c : cases) {
    // The FEN is printed on a mismatch because it is what tells the rows apart.
    EXPECT_EQ(opponent_can_mate(board(c.fen), c.at_fault), c.can_mate) << c.fen;
  }
}

// Covers the endings that need no move history. Results are compared whole, so a wrong side at
// fault or a stray detail text fails just as a wrong outcome does.
TEST(AdjudicationTest, ResultsOfEndings) {
  struct Case {
    GameStatus status;
    GameOutcome outcome;
    TerminationReason reason;
  };
  const Case cases[] = {
      {GameStatus::Checkmate, GameOutcome::WhiteWins, TerminationReason::Checkmate},  // Black to move is mated
      {GameStatus::Stalemate, GameOutcome::Draw, TerminationReason::Stalemate},
      {GameStatus::InsufficientMaterial, GameOutcome::Draw, TerminationReason::InsufficientMaterial},
      {GameStatus::ThreefoldRepetition, GameOutcome::Draw, TerminationReason::Repetition},
      {GameStatus::FiftyMoveRule, GameOutcome::Draw, TerminationReason::FiftyMoveRule},
      {GameStatus::FivefoldRepetition, GameOutcome::Draw, TerminationReason::FivefoldRepetition},
      {GameStatus::SeventyFiveMoveRule, GameOutcome::Draw, TerminationReason::SeventyFiveMoveRule},
  };
  for (const Case& c : cases) {
    // Black is passed as the side to move, which is why checkmate must give WhiteWins. Endings on
    // the board are nobody's fault, so the last two fields stay empty.
    EXPECT_EQ(status_result(c.status, Side::Black), (GameResult{c.outcome, c.reason, std::nullopt, std::nullopt}));
  }
  // An ongoing game has no result at all, which callers can tell apart from a draw.
  EXPECT_EQ(status_result(GameStatus::Ongoing, Side::White), std::nullopt);

  // The two boards differ in what White can do after a fault by Black. A lone bishop cannot mate,
  // so the fault costs Black only half a point; a knight facing a pawn can, so White wins.
  const chess::Board bishop = board("4k3/8/8/8/8/8/8/4KB2 w - - 0 1");
  const chess::Board knight_pawn = board("4k3/4p3/8/8/8/8/8/4KN2 w - - 0 1");
  // A flag fall that ends in a draw gets a reason of its own, TimeForfeitDraw, while Black is
  // still named as the side at fault.
  EXPECT_EQ(flag_fall_result(bishop, Side::Black),
            (GameResult{GameOutcome::Draw, TerminationReason::TimeForfeitDraw, Side::Black, std::nullopt}));
  EXPECT_EQ(flag_fall_result(knight_pawn, Side::Black),
            (GameResult{GameOutcome::WhiteWins, TerminationReason::TimeForfeit, Side::Black, std::nullopt}));
  // Unlike a flag fall, a crash keeps its reason when the material turns it into a draw, and the
  // detail text is carried over unchanged.
  EXPECT_EQ(fault_result(TerminationReason::EngineCrash, bishop, Side::Black, "gone"),
            (GameResult{GameOutcome::Draw, TerminationReason::EngineCrash, Side::Black, "gone"}));
  // Here White is at fault, so Black's pawn is the material that counts, and it is enough for a
  // win.
  EXPECT_EQ(fault_result(TerminationReason::EngineStall, knight_pawn, Side::White, "slow"),
            (GameResult{GameOutcome::BlackWins, TerminationReason::EngineStall, Side::White, "slow"}));
  // Resignation takes no board: the opponent wins whatever material is left.
  EXPECT_EQ(resignation_result(Side::White),
            (GameResult{GameOutcome::BlackWins, TerminationReason::Resignation, Side::White, std::nullopt}));

  EXPECT_EQ(failure_reason(SearchFailureKind::Crash), TerminationReason::EngineCrash);
  EXPECT_EQ(failure_reason(SearchFailureKind::Stall), TerminationReason::EngineStall);
  EXPECT_EQ(failure_reason(SearchFailureKind::Protocol), TerminationReason::ProtocolViolation);
  EXPECT_EQ(failure_reason(SearchFailureKind::Resign), TerminationReason::Resignation);
  EXPECT_EQ(engine_error_kind(TerminationReason::EngineCrash), "crash");
  EXPECT_EQ(engine_error_kind(TerminationReason::EngineStall), "stall");
  EXPECT_EQ(engine_error_kind(TerminationReason::ProtocolViolation), "protocol");
  EXPECT_EQ(engine_error_kind(TerminationReason::IllegalMove), "illegal-move");
  EXPECT_EQ(engine_error_kind(TerminationReason::TimeForfeit), "");
}

// The detail combines the refusal, with its error category in front, and whatever the engine said
// about it. The null move is a special case: its text replaces the refusal completely, so "bad
// move '0000'" does not show up.
TEST(AdjudicationTest, IllegalMoveDetails) {
  const Error refused = Error::chess("illegal move 'a1a1'");
  EXPECT_EQ(illegal_move_detail("a1a1", refused, std::nullopt), "chess error: illegal move 'a1a1'");
  EXPECT_EQ(illegal_move_detail("a1a1", refused, std::string("lost my board")),
            "chess error: illegal move 'a1a1' — engine said: lost my board");
  EXPECT_EQ(illegal_move_detail("0000", Error::chess("bad move '0000'"), std::nullopt),
            "engine returned the null move (0000): it declined to search");
}

// One engine move of a sequence and what the adjudications make of it.
struct Move {
  Side mover;
  // The score exactly as the engine reports it; play() passes the point of view separately, so the
  // sign is not yet relative to the mover.
  std::optional<std::int32_t> cp;
  std::uint32_t fullmove_after;
  // Empty means that the game must go on after this move. A sequence therefore also checks that an
  // adjudication does not come too early.
  std::optional<TerminationReason> ends = std::nullopt;
  bool offer = false;
  std::optional<std::int32_t> mate = std::nullopt;
  // Passes a null evaluation, which is different from an evaluation whose score is empty.
  bool no_eval = false;
};

// One game's settings and its moves in order. Draw and resign settings are optional, and an empty
// one switches that rule off.
struct Sequence {
  std::string name;
  std::optional<GameSpec::DrawSettings> draw;
  std::optional<GameSpec::ResignSettings> resign;
  bool white_pov = false;  // White's engine reports from White's side
  bool black_pov = false;  // Black's engine reports from White's side
  std::vector<Move> moves;
  std::optional<Side> loser = std::nullopt;  // of the ending, when it has one
};

// Runs a sequence on a fresh state that is kept from move to move, since the counters and draw
// offers live there. Moves need not alternate between the sides, which lets a sequence build up
// one side's counter alone.
void play(const Sequence& s) {
  AdjudicationState state;
  for (std::size_t i = 0; i < s.moves.size(); ++i) {
    SCOPED_TRACE(s.name + ", move " + std::to_string(i + 1));
    const Move& m = s.moves[i];
    EvalInfo eval;
    eval.score_cp = m.cp;
    eval.mate = m.mate;
    // The evaluation is handed over by pointer and lives only for this iteration. The
    // point-of-view flag is picked by mover because the two engines may report differently.
    AdjudicatedMove move{m.mover, m.no_eval ? nullptr : &eval, m.offer,
                         m.mover == Side::White ? s.white_pov : s.black_pov, m.fullmove_after};
    const std::optional<GameResult> result = adjudicate_after_move(state, s.draw, s.resign, move);
    // Must be an ASSERT: it guards the dereference of m.ends below, and after a mismatch the state
    // would no longer match the rest of the sequence.
    ASSERT_EQ(result.has_value(), m.ends.has_value());
    if (!result) continue;
    EXPECT_EQ(result->reason, *m.ends);
    // A resign adjudication falls on the move of the losing side, so the mover is at fault and the
    // other side wins. The remaining reasons used here are draws without a side at fault.
    if (*m.ends == TerminationReason::ResignAdjudication) {
      EXPECT_EQ(result->loser_at_fault, m.mover);
      EXPECT_EQ(result->outcome, m.mover == Side::White ? GameOutcome::BlackWins : GameOutcome::WhiteWins);
    } else {
      EXPECT_EQ(result->outcome, GameOutcome::Draw);
      EXPECT_EQ(result->loser_at_fault, std::nullopt);
    }
  }
}

TEST(AdjudicationTest, ScoreBasedAdjudications) {
  using R = TerminationReason;
  const Side W = Side::White, B = Side::Black;
  // In order: the move number up to which nothing counts, the quiet moves needed from each side,
  // and the largest score that is still quiet. In the first sequence the moves at 40 are ignored;
  // those at 41 and 42 give two per side, and scores of -20 and 20 still qualify, so Black's move
  // at 42 ends the game.
  const GameSpec::DrawSettings draw40{40, 2, 20};
  // Three scores in a row at -500 or worse. In the first resign sequence White's -500 and -600
  // count two, -499 starts the count again, and the next three end the game. Black's scores in
  // between do not disturb White's count.
  const GameSpec::ResignSettings resign3{3, 500, false};
  // The two-sided form also wants three winning scores from the opponent. White already has three
  // losing scores at move 3, but Black's 400 did not count, so Black reaches three only at its
  // second move numbered 4 or later, at 5. The game then ends on White's next move, not on
  // Black's.
  const GameSpec::ResignSettings resign3_both{3, 500, true};
  // Each sequence is built so that a near miss comes before the ending. A mate score resets a
  // resign count even when a centipawn score of -500 comes with it. White's draw offer at move 10
  // still stands when Black offers at move 30. In the last sequence Black's -900 would meet the
  // resign limit on the very move that completes the agreement, and the agreement must win.
  const std::vector<Sequence> sequences = {
      {"draw: moves up to move 40 reset the count",
       draw40,
       std::nullopt,
       false,
       false,
       {{W, 0, 40}, {B, 0, 40}, {W, 0, 41}, {B, 0, 41}, {W, -20, 42}, {B, 20, 42, R::DrawAdjudication}}},
      {"draw: a score beyond it, a mate or no report resets the mover",
       draw40,
       std::nullopt,
       false,
       false,
       {{W, 0, 41},
        {B, 0, 41},
        {W, 21, 42},
        {B, 0, 42},
        {W, 0, 43},
        {B, 0, 43, std::nullopt, false, 1},
        {W, 0, 44},
        {B, 0, 44, std::nullopt, false, std::nullopt, true},
        {W, 0, 45},
        {B, 0, 45},
        {W, 0, 46},
        {B, 0, 46, R::DrawAdjudication}}},
      {"draw: a count of 0 ends after the first engine move",
       GameSpec::DrawSettings{0, 0, 0},
       std::nullopt,
       false,
       false,
       {{W, 300, 1, R::DrawAdjudication}}},
      {"resign: three losing scores in a row",
       std::nullopt,
       resign3,
       false,
       false,
       {{W, -500, 1},
        {B, 500, 2},
        {W, -600, 2},
        {B, 0, 3},
        {W, -499, 3},
        {W, -500, 4},
        {W, -500, 5},
        {W, -500, 6, R::ResignAdjudication}}},
      {"resign: a mate score resets",
       std::nullopt,
       resign3,
       false,
       false,
       {{W, -500, 1},
        {W, -500, 2},
        {W, -500, 3, std::nullopt, false, -3},
        {W, -500, 4},
        {W, -500, 5},
        {W, -500, 6, R::ResignAdjudication}}},
      {"resign, two-sided: only when the opponent's last three scores were winning",
       std::nullopt,
       resign3_both,
       false,
       false,
       {{W, -500, 1},
        {B, 400, 2},
        {W, -500, 2},
        {B, 500, 3},
        {W, -500, 3},
        {B, 500, 4},
        {W, -500, 4},
        {B, 500, 5},
        {W, -500, 5, R::ResignAdjudication}}},
      // A Black engine reporting from White's side: -700 means Black is winning.
      {"resign: a whitepov engine winning as Black is not resigned",
       std::nullopt,
       resign3,
       false,
       true,
       {{W, 0, 1}, {B, -700, 2}, {W, 0, 2}, {B, -700, 3}, {W, 0, 3}, {B, -700, 4}, {W, 0, 4}, {B, -700, 5}}},
      {"resign: a whitepov engine losing as Black is resigned",
       std::nullopt,
       resign3,
       false,
       true,
       {{B, 700, 2}, {B, 700, 3}, {B, 700, 4, R::ResignAdjudication}}},
      {"resign: a whitepov engine as White keeps its sign",
       std::nullopt,
       resign3,
       true,
       false,
       {{W, -700, 1}, {W, -700, 2}, {W, -700, 3, R::ResignAdjudication}}},
      {"resign, two-sided: the winner's whitepov scores as Black count as winning",
       std::nullopt,
       resign3_both,
       false,
       true,
       {{B, -600, 1}, {W, -600, 2}, {B, -600, 2}, {W, -600, 3}, {B, -600, 3}, {W, -600, 4, R::ResignAdjudication}}},
      {"draw: a whitepov score is compared by its magnitude",
       draw40,
       std::nullopt,
       true,
       true,
       {{W, -15, 41}, {B, 15, 41}, {W, -15, 42}, {B, 15, 42, R::DrawAdjudication}}},
      {"agreement: an offer stays valid",
       std::nullopt,
       std::nullopt,
       false,
       false,
       {{W, 0, 10, std::nullopt, true}, {B, 0, 11}, {W, 0, 30}, {B, 0, 30, R::DrawAgreement, true}}},
      {"agreement comes before the resign counters",
       std::nullopt,
       GameSpec::ResignSettings{1, 100, false},
       false,
       false,
       {{W, 0, 1, std::nullopt, true}, {B, -900, 1, R::DrawAgreement, true}}},
  };
  for (const Sequence& s : sequences) play(s);
}

TEST(AdjudicationTest, MoverScore) {
  EvalInfo eval;
  // The lowest 32-bit value, which has no positive counterpart in 32 bits. Turning it to Black's
  // side must therefore happen in a wider type.
  eval.score_cp = -2147483647 - 1;
  EXPECT_EQ(mover_score({Side::Black, &eval, false, true, 1}), 2147483648LL);  // no overflow
  EXPECT_EQ(mover_score({Side::Black, &eval, false, false, 1}), -2147483648LL);
  // Without an evaluation there is no score, rather than a score of 0 that could count as quiet.
  EXPECT_EQ(mover_score({Side::Black, nullptr, false, true, 1}), std::nullopt);
}

// The configuration takes resign scores up to 2^32 - 1; every one of them must
// stay a large positive threshold on its way to the game, never wrap negative.
TEST(AdjudicationTest, ResignScoresAboveTheSigned32BitRangeStayThresholds) {
  // The first value is the smallest that a signed 32-bit integer cannot hold. The other two would
  // wrap to -30 and -1. With a threshold of -30, losing would mean a score of 30 or less, so both
  // 25 and -25 would count as losing.
  for (const std::uint32_t configured : {2147483648u, 4294967266u, 4294967295u}) {
    SCOPED_TRACE(configured);
    TournamentConfig config;
    config.resign = ResignAdjudication{.movecount = 5, .score = configured, .twosided = false};
    const WorkerSettings settings = WorkerSettings::from_config(config);
    ASSERT_TRUE(settings.resign);
    std::vector<Move> moves;
    // Ten plies give each side five moves, exactly the configured movecount, so a wrapped
    // threshold would have enough moves to end the game.
    for (std::uint32_t ply = 0; ply < 10; ++ply) {
      moves.push_back({ply % 2 == 0 ? Side::White : Side::Black, ply % 2 == 0 ? 25 : -25, ply / 2 + 1});
    }
    // No move carries an expected ending, so play() fails if any of them brings a result.
    play({"resign: scores near 0 under a huge threshold", std::nullopt, settings.resign, false, false, moves});
  }
}

}  // namespace
}  // namespace thandrosil
