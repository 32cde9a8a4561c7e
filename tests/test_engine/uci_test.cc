// pellmora's UCI dialogue through the real binary: answers, the board and ply
// counter that "position" sets, pending searches, the chess960 option, and the
// four misbehaviour switches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/test_engine/answer_lines.h"
#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

// Runs pellmora (no move delay unless the arguments set one) on a script of lines.
ScriptRun run_uci(std::vector<std::string> args, const std::vector<std::string>& lines,
                  milliseconds timeout = kPatience, bool keep_input_open = false) {
  args.insert(args.begin(), {"--delay-ms", "0"});
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  return run_script(pellmora_path(), args, input, timeout, keep_input_open);
}

// Checks a normal answer at lines[at] as given on `board`: the node count is
// the board's legal move count, the time field the configured delay, and the
// move is legal there.
void expect_answer_on(const Position& board, const std::vector<std::string>& lines, std::size_t at,
                      std::int64_t time_field, const std::string& context) {
  const std::optional<Thinking> answer = read_uci_answer(lines, at);
  ASSERT_TRUE(answer) << context << ": " << ::testing::PrintToString(lines);
  EXPECT_EQ(answer->nodes, static_cast<std::int64_t>(legal_move_count(board))) << context;
  EXPECT_EQ(answer->time, time_field) << context;
  EXPECT_TRUE(legal_on(board, answer->pv)) << context;
}

// Checks the answer to a pending search at lines[at]: node count 1, time 1, a legal move.
void expect_pending_answer_on(const Position& board, const std::vector<std::string>& lines, std::size_t at,
                              const std::string& context) {
  const std::optional<Thinking> answer = read_uci_answer(lines, at);
  ASSERT_TRUE(answer) << context << ": " << ::testing::PrintToString(lines);
  EXPECT_EQ(answer->nodes, 1) << context;
  EXPECT_EQ(answer->time, 1) << context;
  EXPECT_TRUE(legal_on(board, answer->pv)) << context;
}

TEST(UciDialogue, IdentityAndReadiness) {
  const ScriptRun run = run_uci({"--name", "Demo A"}, {"uci", "isready", "isready"});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"id name Demo A", "id author Thandrosil project",
                                                 "option name UCI_Chess960 type check default false", "uciok",
                                                 "readyok", "readyok"}));
  EXPECT_EQ(run.exit_code, 0);
}

TEST(UciDialogue, NormalAnswerGivesLegalMoveCountConfiguredDelayAndMove) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t time_field;
  };
  const std::vector<Case> cases = {
      {{"--delay-ms", "5"}, 5}, {{"--delay-ms", "abc"}, 5}, {{"--delay-ms", "+7"}, 7}, {{}, 0}};
  for (const Case& c : cases) {
    const ScriptRun run =
        run_uci(c.args, {"position startpos", "go wtime 1000 btime 1000 winc 10 binc 10 movestogo 5"});
    ASSERT_EQ(run.lines.size(), 2u);
    expect_answer_on(create_start_position(), run.lines, 0, c.time_field, "delay case");
    const std::optional<Thinking> answer = read_uci_answer(run.lines, 0);
    ASSERT_TRUE(answer);
    EXPECT_LE(std::abs(answer->score), 25);  // every first move keeps material level: noise only
  }
}

TEST(UciDialogue, DelayIsSleptBeforeEveryMoveAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string position;
    std::string last_line;  // empty: a normal answer on the start position
  };
  const std::vector<Case> cases = {
      {{"--delay-ms", "150"}, "position startpos", ""},
      {{"--delay-ms", "150", "--illegal-at-ply", "1"}, "position startpos", "bestmove a1a1"},
      {{"--delay-ms", "150"}, "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "bestmove 0000"},
  };
  for (const Case& c : cases) {
    std::optional<PipedProgram> p = PipedProgram::start(pellmora_path(), c.args);
    ASSERT_TRUE(p);
    p->send(c.position);
    const Clock::time_point start = Clock::now();
    p->send("go");
    const std::optional<std::vector<std::string>> lines = p->read_until("bestmove", kPatience);
    ASSERT_TRUE(lines) << c.position;
    EXPECT_GE(Clock::now() - start, milliseconds(150)) << c.position;
    if (c.last_line.empty()) {
      expect_answer_on(create_start_position(), *lines, 0, 150, "delay 150");
    } else {
      EXPECT_EQ(*lines, std::vector<std::string>{c.last_line});
    }
  }
}

struct PositionCase {
  std::vector<std::string> commands;
  Position board;     // what the engine must then hold
  std::uint32_t ply;  // its ply counter
};

TEST(UciDialogue, PositionSetsTheBoardAndCountsTheMovesItPlays) {
  Position chess960_start = board_from("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true);
  for (const char* m : {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6"})
    play_move(chess960_start, *parse_uci_move(chess960_start, m));
  const std::vector<PositionCase> cases = {
      {{"position startpos moves e2e4 e2e4 e7e5"}, board_after({"e2e4", "e7e5"}), 2},
      {{"position startpos moves e2e4 0000 xyz e7e5 g1f3"}, board_after({"e2e4", "e7e5", "g1f3"}), 3},
      {{"position startpos e2e4"}, create_start_position(), 0},
      {{"position startpos moves e2e4", "position moves e7e5"}, board_after({"e2e4", "e7e5"}), 1},
      {{"position startpos moves e2e4", "position foo moves e7e5"}, board_after({"e2e4"}), 0},
      {{"position startpos moves e2e4", "position"}, board_after({"e2e4"}), 0},
      {{"position startpos moves e2e4 e7e5", "ucinewgame"}, create_start_position(), 0},
      {{"position fen \t rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR   b  KQkq -\t0 1 moves e7e5"},
       board_after({"e2e4", "e7e5"}),
       1},
      {{"position fen 7k/8/8/8/8/8/8/K7 w - -"}, board_from("7k/8/8/8/8/8/8/K7 w - - 0 1"), 0},
      // A bad FEN keeps the board, and the moves of the same command still apply to it.
      {{"position startpos moves e2e4", "position fen not a fen at all moves e7e5"}, board_after({"e2e4", "e7e5"}), 1},
      {{"position startpos moves e2e4", "position fen moves e7e5"}, board_after({"e2e4", "e7e5"}), 1},
      {{"position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       board_after({"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1h1"}),
       7},
      // With the chess960 option the start carries the flag: e1g1 is then a king step, not castling.
      {{"setoption name UCI_Chess960 value true", "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       chess960_start,
       6},
      {{"setoption name UCI_Chess960 value true", "setoption name UCI_Chess960 value false",
        "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       board_after({"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1g1"}),
       7},
      {{"setoption name UCI_Chess960 value true", "setoption name Hash value 16",
        "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       chess960_start,
       6},
      // Both tests are case-sensitive substring tests on the whole line.
      {{"setoption name UCI_Chess960 value true", "setoption name uci_chess960 value false",
        "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       chess960_start,
       6},
      {{"setoption name UCI_Chess960 value true", "setoption name UCI_Chess960 value TRUE",
        "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"},
       board_after({"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1g1"}),
       7},
      {{"setoption UCI_Chess960true", "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1"}, chess960_start, 6},
  };
  for (const PositionCase& c : cases) {
    const std::string context = ::testing::PrintToString(c.commands);
    // The answer shows the board; the crash switch pins the ply counter: it
    // fires at the request that lifts the counter to ply + 1, not ply + 2.
    std::vector<std::string> lines = c.commands;
    lines.push_back("go");
    const ScriptRun answered = run_uci({"--crash-at-ply", std::to_string(c.ply + 2)}, lines);
    EXPECT_EQ(answered.exit_code, 0) << context;
    ASSERT_EQ(answered.lines.size(), 2u) << context;
    expect_answer_on(c.board, answered.lines, 0, 0, context);
    const ScriptRun crashed = run_uci({"--crash-at-ply", std::to_string(c.ply + 1)}, lines);
    EXPECT_EQ(crashed.exit_code, 3) << context;
    EXPECT_TRUE(crashed.lines.empty()) << context;
  }
}

TEST(UciDialogue, PendingSearchIsAnsweredByStopOrPonderhit) {
  struct Case {
    std::vector<std::string> commands;
    std::vector<std::string> shape;  // "N" normal answer (2 lines), "P" pending answer (2 lines), else the line itself
  };
  const std::vector<Case> cases = {
      {{"position startpos", "go infinite", "stop"}, {"P"}},
      {{"position startpos", "go ponder wtime 100", "ponderhit"}, {"P"}},
      {{"position startpos", "go wtime 100 infinite", "stop", "stop", "ponderhit"}, {"P"}},
      {{"stop", "ponderhit", "isready"}, {"readyok"}},
      {{"go infinite", "go movetime 100", "stop"}, {"N", "P"}},
      {{"go infinite", "isready", "position startpos moves e2e4", "ucinewgame", "stop"}, {"readyok", "P"}},
  };
  for (const Case& c : cases) {
    const std::string context = ::testing::PrintToString(c.commands);
    const ScriptRun run = run_uci({}, c.commands);
    std::size_t at = 0;
    for (const std::string& s : c.shape) {
      ASSERT_LT(at, run.lines.size()) << context;
      if (s == "N") {
        expect_answer_on(create_start_position(), run.lines, at, 0, context);
        at += 2;
      } else if (s == "P") {
        expect_pending_answer_on(create_start_position(), run.lines, at, context);
        at += 2;
      } else {
        EXPECT_EQ(run.lines[at++], s) << context;
      }
    }
    EXPECT_EQ(at, run.lines.size()) << context << ::testing::PrintToString(run.lines);
  }
}

TEST(UciDialogue, PendingAnswerIgnoresTheDelay) {
  const ScriptRun run = run_uci({"--delay-ms", "250"}, {"go infinite", "stop"});
  ASSERT_EQ(run.lines.size(), 2u);
  expect_pending_answer_on(create_start_position(), run.lines, 0, "delay 250");
}

TEST(UciDialogue, BoardWithoutLegalMovesAnswersNullMove) {
  const std::string mated = "position fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
  const std::string stalemate = "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
  for (const std::string& position : {mated, stalemate}) {
    const ScriptRun run = run_uci({}, {position, "go", "go infinite", "stop"});
    EXPECT_EQ(run.lines, (std::vector<std::string>{"bestmove 0000", "bestmove 0000"})) << position;
  }
}

TEST(UciDialogue, CrashEndsWithCode3AndNoOutputForThatRequest) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;
    std::size_t lines_before;  // output lines written before the crash (or in all)
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"--crash-at-ply", "2"}, {"position startpos", "go", "position startpos moves e2e4", "go", "isready"}, 2, 3},
      {{"--crash-at-ply", "0"}, {"isready", "go", "isready"}, 1, 3},
      {{"--crash-at-ply", "00"}, {"go"}, 0, 3},
      {{"--crash-at-ply", "1"},
       {"go infinite", "stop", "isready", "go", "isready"},
       3,
       3},  // a pending search counts no ply
      {{"--crash-at-ply", "1", "--stall-at-ply", "1", "--illegal-at-ply", "1"}, {"go"}, 0, 3},
      {{"--crash-at-ply", "4294967295"}, {"go", "go"}, 4, 0},
      {{"--crash-at-ply", "4294967296"}, {"go"}, 2, 0},  // out of range: off
      {{"--crash-at-ply", "-1"}, {"go"}, 2, 0},
      {{"--crash-at-ply", ""}, {"go"}, 2, 0},
      {{"--crash-at-ply", "1", "--crash-at-ply", "x"}, {"go"}, 2, 0},  // the last value wins, and it is off
  };
  for (const Case& c : cases) {
    const std::string context = ::testing::PrintToString(c.args) + ::testing::PrintToString(c.commands);
    const ScriptRun run = run_uci(c.args, c.commands);
    EXPECT_EQ(run.exit_code, c.exit_code) << context;
    EXPECT_EQ(run.lines.size(), c.lines_before) << context << ::testing::PrintToString(run.lines);
  }
}

TEST(UciDialogue, StallNeverAnswersAgain) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {{"--stall-at-ply", "1"}, {"isready", "go", "isready", "quit"}, 1},
      {{"--stall-at-ply", "1", "--illegal-at-ply", "1"}, {"go", "isready"}, 0},
      {{"--stall-at-ply", "2"}, {"go", "go", "isready"}, 2},
      {{"--stall-at-ply", "1"}, {"go infinite", "stop", "go", "isready"}, 2},
  };
  // All run side by side; input stays open, and even "quit" after a stall is never read.
  std::vector<PipedProgram> engines;
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--delay-ms", "0"});
    std::optional<PipedProgram> p = PipedProgram::start(pellmora_path(), args);
    ASSERT_TRUE(p);
    for (const std::string& line : c.commands) p->send(line);
    engines.push_back(std::move(*p));
  }
  // Each answers its lines before the stall; then nothing more comes over a
  // quiet period, and the engine still runs.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string context = ::testing::PrintToString(cases[i].args) + ::testing::PrintToString(cases[i].commands);
    std::vector<std::string> lines;
    while (lines.size() < cases[i].lines) {
      std::optional<std::string> line = engines[i].read_line(kPatience);
      if (!line) break;
      lines.push_back(std::move(*line));
    }
    for (std::string& late : engines[i].read_remaining_lines(kQuietPeriod)) lines.push_back(std::move(late));
    EXPECT_EQ(lines.size(), cases[i].lines) << context << ::testing::PrintToString(lines);
    EXPECT_FALSE(engines[i].wait_exit(milliseconds(0))) << context;
  }
}

TEST(UciDialogue, IllegalMoveSwitchAnswersA1A1ToNormalRequestsOnly) {
  const ScriptRun from_first = run_uci({"--illegal-at-ply", "1"}, {"go", "go", "go infinite", "stop", "go"});
  ASSERT_EQ(from_first.lines.size(), 5u);
  EXPECT_EQ(from_first.lines[0], "bestmove a1a1");
  EXPECT_EQ(from_first.lines[1], "bestmove a1a1");
  expect_pending_answer_on(create_start_position(), from_first.lines, 2, "pending answer");
  EXPECT_EQ(from_first.lines[4], "bestmove a1a1");

  // The counter climbs with each request on the same board, and "position" lowers it again.
  const ScriptRun later = run_uci({"--illegal-at-ply", "3"}, {"go", "go", "go", "position startpos", "go"});
  ASSERT_EQ(later.lines.size(), 7u);
  EXPECT_TRUE(read_uci_answer(later.lines, 0));
  EXPECT_TRUE(read_uci_answer(later.lines, 2));
  EXPECT_EQ(later.lines[4], "bestmove a1a1");
  EXPECT_TRUE(read_uci_answer(later.lines, 5));
}

TEST(UciDialogue, IllegalAnswerDrawsNoRandomNumber) {
  const ScriptRun with_switch =
      run_uci({"--illegal-at-ply", "2", "--seed", "5"}, {"position startpos", "go", "go", "position startpos", "go"});
  const ScriptRun without = run_uci({"--seed", "5"}, {"position startpos", "go", "position startpos", "go"});
  ASSERT_EQ(with_switch.lines.size(), 5u);
  ASSERT_EQ(without.lines.size(), 4u);
  EXPECT_EQ(with_switch.lines[2], "bestmove a1a1");
  EXPECT_EQ(with_switch.lines[3], without.lines[2]);
  EXPECT_EQ(with_switch.lines[4], without.lines[3]);
}

// Two mates: the rook move h1f1 and castling. The castling text follows the flag.
TEST(UciDialogue, CastlingIsWrittenInTheFormOfTheChess960Option) {
  const std::string position = "position fen 4rkr1/4p1p1/8/8/8/8/8/4K2R w K - 0 1";
  struct Case {
    std::string option;
    std::string castling;
  };
  for (const Case& c : {Case{"setoption name UCI_Chess960 value false", "e1g1"},
                        Case{"setoption name UCI_Chess960 value true", "e1h1"}}) {
    std::vector<std::string> commands = {c.option};
    for (int i = 0; i < 30; ++i) commands.insert(commands.end(), {position, "go"});
    const ScriptRun run = run_uci({}, commands);
    ASSERT_EQ(run.lines.size(), 60u);
    std::set<std::string> moves;
    for (std::size_t i = 1; i < run.lines.size(); i += 2) moves.insert(run.lines[i]);
    EXPECT_EQ(moves, (std::set<std::string>{"bestmove h1f1", "bestmove " + c.castling})) << c.option;
  }
}

TEST(UciDialogue, Chess960FenIsReadOnlyWithTheOption) {
  // Queen-side castling b1a1 is White's only mate; without the option the FEN is refused.
  const std::string position = "position fen 2rkr3/2p1p3/8/8/8/8/8/RK6 w A - 0 1";
  const ScriptRun with_option = run_uci({}, {"setoption name UCI_Chess960 value true", position, "go"});
  ASSERT_EQ(with_option.lines.size(), 2u);
  EXPECT_EQ(with_option.lines[1], "bestmove b1a1");
  const std::optional<Thinking> mate = read_uci_info(with_option.lines[0]);
  ASSERT_TRUE(mate);
  EXPECT_GE(mate->score, 29975);
  EXPECT_LE(mate->score, 30025);

  const ScriptRun without = run_uci({}, {position, "go"});
  ASSERT_EQ(without.lines.size(), 2u);
  expect_answer_on(create_start_position(), without.lines, 0, 0, "refused chess960 FEN");
}

}  // namespace
}  // namespace thandrosil::testing
