// pellmora's CECP dialogue through the real binary: the feature line, ping,
// the engine's own board kept through "new", "setboard", "usermove" and "go",
// the variant flag, pending searches, and which switches act under CECP.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/test_engine/answer_lines.h"
#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

// The test's own switches follow the defaults, so a second --delay-ms on the same command line
// comes after the 0 given here. Input is closed once the lines are written, so a script needs no
// "quit" to let the engine end.
ScriptRun run_cecp(std::vector<std::string> args, const std::vector<std::string>& lines) {
  args.insert(args.begin(), {"--proto", "cecp", "--delay-ms", "0"});
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  return run_script(pellmora_path(), args, input);
}

// Checks a move answer at lines[at] on `board`: the thinking line with the
// board's legal move count, then "move" with the same legal move. Returns the move.
std::string expect_move_on(const Position& board, const std::vector<std::string>& lines, std::size_t at,
                           const std::string& context) {
  // An answer takes two lines, so both must exist before lines[at + 1] is read below. These early
  // exits return an empty text, which callers cannot parse as a move and so do not play.
  if (at + 1 >= lines.size()) {
    ADD_FAILURE() << context << ": too few lines " << ::testing::PrintToString(lines);
    return "";
  }
  const std::optional<Thinking> thinking = read_cecp_thinking(lines[at]);
  if (!thinking) {
    ADD_FAILURE() << context << ": not a thinking line: " << lines[at];
    return "";
  }
  // The node count doubles as a fingerprint of the engine's board: at the start position it must
  // be 20. Legality of the move is still checked separately, because different positions can share
  // a count.
  EXPECT_EQ(thinking->nodes, static_cast<std::int64_t>(legal_move_count(board))) << context;
  EXPECT_EQ(lines[at + 1], "move " + thinking->pv) << context;
  EXPECT_TRUE(legal_on(board, thinking->pv)) << context;
  return thinking->pv;
}

const char* const kChess960Mate = "2rkr3/2p1p3/8/8/8/8/8/RK6 w A - 0 1";  // b1a1 castles and mates

TEST(CecpDialogue, FeatureLineAndPing) {
  const ScriptRun run =
      run_cecp({"--name", "Demo A"}, {"xboard", "protover 2", "ping 7", "ping", "ping 8 9", "protover"});
  const std::string feature =
      "feature ping=1 setboard=1 usermove=1 san=0 sigint=0 sigterm=0 myname=\"Demo A\" "
      "variants=\"normal,fischerandom\" option=\"Noise -spin 25 0 100\" done=1";
  // Six commands give four lines: "xboard" and a bare "ping" are silent, "ping 8 9" echoes just
  // its first word, and "protover" without a number still repeats the feature line.
  EXPECT_EQ(run.lines, (std::vector<std::string>{feature, "pong 7", "pong 8", feature}));
  EXPECT_EQ(run.exit_code, 0);
}

TEST(CecpDialogue, IgnoredCommandsChangeNothing) {
  const std::vector<std::string> game = {"new", "go", "go"};
  std::vector<std::string> noisy = {"accepted done", "rejected x", "force",    "level 40 5 0",
                                    "st 1",          "time 100",   "otim 100", "post",
                                    "hard",          "easy",       "computer", "option Noise=90",
                                    "genfens 3",     "uci",        "isready",  "position startpos moves e2e4",
                                    "New",           "Go"};
  // The real game comes after the noise and opens with "new", so both runs should choose the same
  // moves. The "go" placed after "quit" must stay unanswered, or two more lines would appear.
  noisy.insert(noisy.end(), game.begin(), game.end());
  noisy.insert(noisy.end(), {"result 1-0 {x}", "quit", "go"});
  const ScriptRun plain = run_cecp({}, game);
  const ScriptRun with_noise = run_cecp({}, noisy);
  // Two "go" requests give two lines each. Without this check, two runs that both wrote nothing
  // would compare equal.
  ASSERT_EQ(plain.lines.size(), 4u);
  EXPECT_EQ(with_noise.lines, plain.lines);
  EXPECT_EQ(with_noise.exit_code, 0);
}

TEST(CecpDialogue, EngineMovesArePlayedOnItsOwnBoard) {
  const ScriptRun run = run_cecp({}, {"new", "go", "go", "new", "usermove e2e4", "go"});
  ASSERT_EQ(run.lines.size(), 6u);
  Position board = create_start_position();
  for (std::size_t at : {0u, 2u}) {
    const std::string move = expect_move_on(board, run.lines, at, "own moves");
    if (Result<chess::Move> m = parse_uci_move(board, move)) play_move(board, *m);
  }
  expect_move_on(board_after({"e2e4"}), run.lines, 4, "after new and usermove");
}

struct PlyCase {
  std::vector<std::string> commands;  // ending just before the final "go"
  std::uint32_t ply;                  // the ply counter before that "go"
  std::optional<Position> board;      // the board then, when the script fixes it
};

TEST(CecpDialogue, PlyCounterCountsBothSidesAndOnlyAcceptedMoves) {
  // Cases with no board contain an engine move that the script does not fix; the user move after
  // it is legal whatever the engine chose. In the others, refused moves such as e2e5, a bare
  // "usermove" or the blocked castling e1g1 must leave both counter and board as they were.
  const std::vector<PlyCase> cases = {
      {{"new", "go", "usermove g8f6"}, 2, std::nullopt},
      {{"new", "usermove e2e4", "go", "usermove g1f3"}, 3, std::nullopt},
      {{"new", "usermove e2e5", "usermove", "usermove xyz", "usermove e7e5"}, 0, create_start_position()},
      {{"usermove e2e4", "usermove e7e5", "new"}, 0, create_start_position()},
      {{"new", "usermove e2e4", "setboard rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"},
       1,
       board_from("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1")},
      {{"new", "usermove e2e4", "usermove e7e5", "setboard not a fen", "setboard"}, 2, board_after({"e2e4", "e7e5"})},
      {{"new", "usermove e1g1"}, 0, create_start_position()},
  };
  for (const PlyCase& c : cases) {
    const std::string context = ::testing::PrintToString(c.commands);
    std::vector<std::string> lines = c.commands;
    lines.push_back("go");
    const std::size_t engine_moves_before = std::count(c.commands.begin(), c.commands.end(), "go");
    // Two runs pin the counter from both sides: the final "go" must crash at ply + 1 and be
    // answered at ply + 2. For "new", "go", "usermove g8f6" the counter is 2, so a crash set at 3
    // leaves just the first answer's two lines, while one set at 4 leaves four.
    const ScriptRun crashed = run_cecp({"--crash-at-ply", std::to_string(c.ply + 1)}, lines);
    EXPECT_EQ(crashed.exit_code, 3) << context;
    EXPECT_EQ(crashed.lines.size(), 2 * engine_moves_before) << context;
    const ScriptRun answered = run_cecp({"--crash-at-ply", std::to_string(c.ply + 2)}, lines);
    EXPECT_EQ(answered.exit_code, 0) << context;
    ASSERT_EQ(answered.lines.size(), 2 * engine_moves_before + 2) << context;
    if (c.board) expect_move_on(*c.board, answered.lines, 2 * engine_moves_before, context);
  }
}

TEST(CecpDialogue, StallAndIllegalMoveSwitchesDoNotActButDelayDoes) {
  const Clock::time_point start = Clock::now();
  const ScriptRun run = run_cecp({"--stall-at-ply", "1", "--illegal-at-ply", "0", "--delay-ms", "120"},
                                 {"new", "go", "usermove a7a6", "go"});
  // Two requests at 120 ms each give the lower bound of 240. Process start-up is timed too, so no
  // upper bound could be this exact.
  EXPECT_GE(Clock::now() - start, milliseconds(240));
  ASSERT_EQ(run.lines.size(), 4u) << ::testing::PrintToString(run.lines);
  Position board = create_start_position();
  const std::string first = expect_move_on(board, run.lines, 0, "first request");
  // Both moves must be replayed before the second check: the engine's own first move and the a7a6
  // sent to it, which is legal after any first move by White.
  for (const std::string& m : {first, std::string("a7a6")})
    if (Result<chess::Move> move = parse_uci_move(board, m)) play_move(board, *move);
  expect_move_on(board, run.lines, 2, "second request");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(CecpDialogue, NoLegalMoveResignsAndKeepsTheBoard) {
  // White is already checkmated here. The second "resign" shows that the first left the position
  // in place, and a pending search on it ends with the null move alone, without an info line.
  const ScriptRun run = run_cecp({}, {"setboard rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "go",
                                      "go", "go infinite", "stop"});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"resign", "resign", "bestmove 0000"}));
}

TEST(CecpDialogue, PendingSearchAnswersInUciFormWithoutPlaying) {
  for (const char* answer : {"stop", "ponderhit"}) {
    // The answering command is sent twice, and the repeat must be silent because nothing is
    // pending any more: two lines for the search and two for "go" make four.
    const ScriptRun run = run_cecp({}, {"new", "go infinite", answer, answer, "go"});
    ASSERT_EQ(run.lines.size(), 4u) << answer;
    const std::optional<Thinking> pending = read_uci_answer(run.lines, 0);
    ASSERT_TRUE(pending) << run.lines[0];
    EXPECT_EQ(pending->nodes, 1);
    EXPECT_EQ(pending->time, 1);
    EXPECT_TRUE(legal_on(create_start_position(), pending->pv));
    // Had the pending move been played, Black would be to move and the engine's answer would not
    // be legal on the start position.
    expect_move_on(create_start_position(), run.lines, 2, "board untouched by the pending answer");
  }
}

TEST(CecpDialogue, PendingSearchOutlivesNewAndIsAnsweredOnTheBoardThen) {
  // The search begins on a checkmated board, where its answer would be a lone "bestmove 0000".
  // Getting an info line and a legal opening move shows that the board is read when "ponderhit"
  // arrives, and that "new" neither answers nor cancels the search.
  const ScriptRun run = run_cecp(
      {}, {"setboard rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "go ponder", "new", "ponderhit"});
  ASSERT_EQ(run.lines.size(), 2u) << ::testing::PrintToString(run.lines);
  const std::optional<Thinking> pending = read_uci_answer(run.lines, 0);
  ASSERT_TRUE(pending) << run.lines[0];
  EXPECT_EQ(pending->nodes, 1);
  EXPECT_TRUE(legal_on(create_start_position(), pending->pv));
}

TEST(CecpDialogue, VariantDecidesHowSetboardReadsCastling) {
  struct Case {
    std::vector<std::string> commands;
    std::string expected_move;  // empty: the board stayed at the start
  };
  const std::string setboard = std::string("setboard ") + kChess960Mate;
  // The castling field "A" names the rook's file and is accepted just while the fischerandom flag
  // is set. As the expected results show, "new", a bare "variant" and an unknown variant name each
  // clear that flag, so "setboard" is then refused.
  const std::vector<Case> cases = {
      {{"variant fischerandom", setboard}, "b1a1"},
      {{"new", "variant normal", setboard}, ""},
      {{"variant fischerandom", "new", setboard}, ""},
      {{"variant fischerandom", "variant", setboard}, ""},
      {{"variant fischerandom", "variant fischerandom960", setboard}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.commands;
    lines.push_back("go");
    const ScriptRun run = run_cecp({}, lines);
    ASSERT_EQ(run.lines.size(), 2u) << ::testing::PrintToString(c.commands);
    if (c.expected_move.empty()) {
      // A refused "setboard" is seen through the next answer, which must fit the start position
      // with its 20 legal moves.
      expect_move_on(create_start_position(), run.lines, 0, ::testing::PrintToString(c.commands));
    } else {
      EXPECT_EQ(run.lines[1], "move " + c.expected_move);
    }
  }
}

// Two mates: the rook move h1f1 and castling; the castling text follows the variant.
TEST(CecpDialogue, CastlingIsWrittenInTheVariantsForm) {
  struct Case {
    std::string variant;
    std::string castling;
  };
  for (const Case& c : {Case{"variant normal", "e1g1"}, Case{"variant fischerandom", "e1h1"}}) {
    std::vector<std::string> commands = {c.variant};
    // The position is set again before each "go" because the engine plays its answer on its own
    // board. Thirty rounds give both mates room to turn up: if they were equally likely, one would
    // be missing about once in 500 million runs.
    for (int i = 0; i < 30; ++i)
      commands.insert(commands.end(), {"setboard 4rkr1/4p1p1/8/8/8/8/8/4K2R w K - 0 1", "go"});
    const ScriptRun run = run_cecp({}, commands);
    ASSERT_EQ(run.lines.size(), 60u);
    std::set<std::string> moves;
    // Odd indexes hold the "move" lines and even ones the thinking lines. Comparing sets requires
    // both mates to appear and rules out any other move or castling form.
    for (std::size_t i = 1; i < run.lines.size(); i += 2) moves.insert(run.lines[i]);
    EXPECT_EQ(moves, (std::set<std::string>{"move h1f1", "move " + c.castling})) << c.variant;
  }
}

}  // namespace
}  // namespace thandrosil::testing
