// How pellmora chooses its moves (one ply, material and mate, seeded noise,
// random mode) and answers "genfens", seen through the UCI dialogue.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <vector>

#include "core/base/chacha.h"
#include "tests/test_engine/answer_lines.h"
#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

ScriptRun run_choices(std::vector<std::string> args, const std::vector<std::string>& lines) {
  args.insert(args.begin(), {"--delay-ms", "0"});
  std::string input;
  for (const std::string& l : lines) input += l + "\n";
  return run_script(pellmora_path(), args, input);
}

struct ChoiceCase {
  std::string fen;
  std::string best;  // the move that must be chosen
  std::int64_t score_without_noise;
};

TEST(MoveChoice, MateBeatsMaterialAndCapturesScoreTheMoversMaterial) {
  const std::vector<ChoiceCase> cases = {
      // Back-rank mate d1d8 beats winning a rook with Nc3xa2.
      {"6k1/5ppp/8/8/8/2N5/r4PPP/3R2K1 w - - 0 1", "d1d8", 30000},
      // Taking a defended queen counts its value; the recapture is not looked at.
      {"8/7k/4p3/3q4/8/8/8/K2R4 w - - 0 1", "d1d5", 500 - 100},
      // For Black the score is Black's material: queen and pawn against nothing.
      {"8/7k/4p3/3q4/8/8/8/K2R4 b - - 0 1", "d5d1", 900 + 100},
  };
  for (const ChoiceCase& c : cases) {
    // Several requests on the same board: the noise changes, the choice must not.
    std::vector<std::string> commands;
    for (int i = 0; i < 8; ++i) commands.insert(commands.end(), {"position fen " + c.fen, "go"});
    const ScriptRun run = run_choices({}, commands);
    ASSERT_EQ(run.lines.size(), 16u) << c.fen;
    for (std::size_t at = 0; at < run.lines.size(); at += 2) {
      const std::optional<Thinking> answer = read_uci_answer(run.lines, at);
      ASSERT_TRUE(answer) << run.lines[at];
      EXPECT_EQ(answer->pv, c.best) << c.fen;
      EXPECT_GE(answer->score, c.score_without_noise - 25) << c.fen;
      EXPECT_LE(answer->score, c.score_without_noise + 25) << c.fen;
    }
  }
}

TEST(MoveChoice, NoiseBreaksTiesBetweenEqualMoves) {
  // From the start every move keeps material level, so the noise alone decides.
  std::vector<std::string> commands;
  for (int i = 0; i < 20; ++i) commands.insert(commands.end(), {"position startpos", "go"});
  const ScriptRun run = run_choices({}, commands);
  std::set<std::string> moves;
  for (std::size_t at = 0; at < run.lines.size(); at += 2) {
    const std::optional<Thinking> answer = read_uci_answer(run.lines, at);
    ASSERT_TRUE(answer);
    EXPECT_LE(std::abs(answer->score), 25);
    moves.insert(answer->pv);
  }
  EXPECT_GT(moves.size(), 3u);
}

TEST(MoveChoice, SameSeedRepeatsAndOtherSeedsDiffer) {
  const std::vector<std::string> commands = {"position startpos",
                                             "go",
                                             "position startpos moves e2e4",
                                             "go",
                                             "position startpos moves e2e4 e7e5",
                                             "go",
                                             "position startpos moves e2e4 e7e5 g1f3",
                                             "go",
                                             "go infinite",
                                             "stop",
                                             "position startpos",
                                             "go"};
  const ScriptRun first = run_choices({"--seed", "1"}, commands);
  const ScriptRun again = run_choices({"--seed", "1"}, commands);
  const ScriptRun other = run_choices({"--seed", "2"}, commands);
  ASSERT_EQ(first.lines.size(), 12u);
  EXPECT_EQ(first.lines, again.lines);
  EXPECT_NE(first.lines, other.lines);
  // ucinewgame does not re-seed: the same request after it gets a fresh draw.
  const ScriptRun renewed =
      run_choices({"--seed", "1"}, {"position startpos", "go", "ucinewgame", "position startpos", "go"});
  const ScriptRun fresh = run_choices({"--seed", "1"}, {"position startpos", "go", "position startpos", "go"});
  EXPECT_EQ(renewed.lines, fresh.lines);
}

// The move choice written out from its rule, on the same generator keyed from
// the same seed: the moves in byte order of their texts, one noise draw in
// -25..25 per move in that order (a mating move too), mate 30000 or the
// mover's material, and the first of equal scores wins. In random mode one
// uniform index is the only draw. It pins the draws, so a seed keeps its game.
struct ModelAnswer {
  std::string move;
  std::int32_t score = 0;
  bool tied = false;  // another move had the same best score and a later text
};

std::int32_t model_material(const chess::Board& board, chess::Color side) {
  const std::pair<chess::PieceKind, std::int32_t> values[] = {{chess::PieceKind::Pawn, 100},
                                                              {chess::PieceKind::Knight, 300},
                                                              {chess::PieceKind::Bishop, 320},
                                                              {chess::PieceKind::Rook, 500},
                                                              {chess::PieceKind::Queen, 900}};
  std::int32_t sum = 0;
  for (const auto& [kind, value] : values)
    sum += (std::popcount(board.pieces(side, kind)) - std::popcount(board.pieces(chess::opposite(side), kind))) * value;
  return sum;
}

ModelAnswer model_choice(const Position& board, ChaCha12& rng, bool random_mode) {
  std::vector<std::pair<std::string, chess::Move>> moves;
  for (chess::Move m : board.board.legal_moves()) moves.emplace_back(format_uci_move(board, m), m);
  std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (random_mode) return {moves[static_cast<std::size_t>(rng.below(moves.size()))].first, 0, false};
  ModelAnswer best;
  bool first = true;
  for (const auto& [text, move] : moves) {
    Position after = board;
    play_move(after, move);
    const std::int32_t noise = static_cast<std::int32_t>(rng.below(51)) - 25;
    const std::int32_t score = (compute_game_status(after) == GameStatus::Checkmate
                                    ? 30000
                                    : model_material(after.board, board.board.side_to_move())) +
                               noise;
    if (first || score > best.score) {
      best = {text, score, false};
      first = false;
    } else if (score == best.score) {
      best.tied = true;
    }
  }
  return best;
}

TEST(MoveChoice, FollowsTheRuleDrawForDraw) {
  // Quiet moves only, a mate beside a capture, a capture for Black, and a pending search.
  const std::vector<std::pair<std::string, Position>> requests = {
      {"position startpos", create_start_position()},
      {"position fen 6k1/5ppp/8/8/8/2N5/r4PPP/3R2K1 w - - 0 1", board_from("6k1/5ppp/8/8/8/2N5/r4PPP/3R2K1 w - - 0 1")},
      {"position startpos moves e2e4 d7d5 e4d5", board_after({"e2e4", "d7d5", "e4d5"})},
      {"position startpos moves g1f3", board_after({"g1f3"})},
  };
  std::size_t ties = 0;
  for (bool random_mode : {false, true}) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      std::vector<std::string> args = {"--seed", std::to_string(seed)};
      if (random_mode) args.push_back("--random");
      std::vector<std::string> commands;
      for (const auto& request : requests) commands.insert(commands.end(), {request.first, "go"});
      commands.insert(commands.end(), {"go infinite", "stop"});
      const ScriptRun run = run_choices(args, commands);

      ChaCha12 rng(seed);
      std::vector<std::string> expected;
      for (const auto& [command, board] : requests) {
        const ModelAnswer answer = model_choice(board, rng, random_mode);
        if (!random_mode && command == "position startpos" && answer.tied) ++ties;
        expected.push_back(fmt::format("info depth 1 score cp {} nodes {} time 0 pv {}", answer.score,
                                       legal_move_count(board), answer.move));
        expected.push_back("bestmove " + answer.move);
      }
      const ModelAnswer pending = model_choice(requests.back().second, rng, random_mode);
      expected.push_back(fmt::format("info depth 1 score cp {} nodes 1 time 1 pv {}", pending.score, pending.move));
      expected.push_back("bestmove " + pending.move);
      EXPECT_EQ(run.lines, expected) << "seed " << seed << (random_mode ? " random" : "");
    }
  }
  EXPECT_GT(ties, 0u);  // some seed shows the tie-break between equal scores at the start
}

TEST(MoveChoice, BoardWithoutLegalMoveDrawsNothing) {
  const std::string stalemate = "position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--random"}}) {
    const ScriptRun with_null = run_choices(args, {stalemate, "go", "go infinite", "stop", "position startpos", "go"});
    const ScriptRun plain = run_choices(args, {"position startpos", "go"});
    ASSERT_EQ(with_null.lines.size(), 4u);
    EXPECT_EQ(with_null.lines[0], "bestmove 0000");
    EXPECT_EQ(with_null.lines[1], "bestmove 0000");
    EXPECT_EQ(std::vector<std::string>(with_null.lines.begin() + 2, with_null.lines.end()), plain.lines);
  }
}

TEST(MoveChoice, RandomModeScoresZeroAndSpreadsOverLegalMoves) {
  std::vector<std::string> commands;
  for (int i = 0; i < 20; ++i)
    commands.insert(commands.end(), {"position fen 8/7k/4p3/3q4/8/8/8/K2R4 w - - 0 1", "go"});
  commands.insert(commands.end(), {"go infinite", "stop"});
  const ScriptRun run = run_choices({"--random"}, commands);
  ASSERT_EQ(run.lines.size(), 42u);
  const Position board = board_from("8/7k/4p3/3q4/8/8/8/K2R4 w - - 0 1");
  std::set<std::string> moves;
  for (std::size_t at = 0; at < run.lines.size(); at += 2) {
    const std::optional<Thinking> answer = read_uci_answer(run.lines, at);
    ASSERT_TRUE(answer) << run.lines[at];
    EXPECT_EQ(answer->score, 0);
    EXPECT_TRUE(legal_on(board, answer->pv));
    moves.insert(answer->pv);
  }
  EXPECT_GT(moves.size(), 3u);  // not just the capture
}

// --- genfens ---

std::vector<std::string> genfens(std::vector<std::string> args, const std::string& request) {
  return run_choices(std::move(args), {request}).lines;
}

TEST(Genfens, CountComesFromTheSecondWord) {
  struct Case {
    std::string request;
    std::size_t lines;
  };
  const std::vector<Case> cases = {{"genfens", 16},
                                   {"genfens 3", 3},
                                   {"genfens 0", 0},
                                   {"genfens +2", 2},
                                   {"genfens x 3", 16},
                                   {"genfens seed 99", 16},
                                   {"genfens 4294967296 seed 1", 16},
                                   {"genfens 3 seed 99 book None", 3}};
  for (const Case& c : cases) EXPECT_EQ(genfens({}, c.request).size(), c.lines) << c.request;
}

TEST(Genfens, EachLineIsAPositionSixPliesFromTheStart) {
  const std::vector<std::string> lines = genfens({"--seed", "3"}, "genfens 40");
  ASSERT_EQ(lines.size(), 40u);
  std::set<std::string> distinct;
  for (const std::string& line : lines) {
    const std::string prefix = "info string genfens ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string fen = line.substr(prefix.size());
    Result<Position> position = parse_fen(fen, false);
    ASSERT_TRUE(position) << fen;
    EXPECT_EQ(format_fen(*position), fen);
    if (legal_move_count(*position) == 0) continue;  // a game over before six plies stops short
    EXPECT_EQ(position->board.side_to_move(), chess::White) << fen;
    EXPECT_EQ(position->fullmove_number, 4u) << fen;
    distinct.insert(fen);
  }
  EXPECT_GT(distinct.size(), 30u);
}

// The generator written out from its rule: one generator per request keyed
// from the seed, and for each position six plies from the standard start, each
// a uniform index into the legal moves in byte order of their texts.
TEST(Genfens, FollowsTheRuleDrawForDraw) {
  for (std::uint64_t seed : {0ull, 1ull, 7ull, 99ull, 18446744073709551615ull}) {
    ChaCha12 rng(seed);
    std::vector<std::string> expected;
    for (int n = 0; n < 12; ++n) {
      Position position = create_start_position();
      for (int ply = 0; ply < 6; ++ply) {
        std::vector<std::pair<std::string, chess::Move>> moves;
        for (chess::Move m : position.board.legal_moves()) moves.emplace_back(format_uci_move(position, m), m);
        if (moves.empty()) break;
        std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        play_move(position, moves[static_cast<std::size_t>(rng.below(moves.size()))].second);
      }
      expected.push_back("info string genfens " + format_fen(position));
    }
    EXPECT_EQ(genfens({"--seed", "5"}, "genfens 12 seed " + std::to_string(seed)), expected) << seed;
  }
}

TEST(Genfens, SeedWordOrSwitchDecidesAndLongerRequestsExtendShorterOnes) {
  const std::vector<std::string> three = genfens({}, "genfens 3 seed 99");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(genfens({}, "genfens 3 seed 99 book None"), three);
  EXPECT_EQ(genfens({"--seed", "99"}, "genfens 3"), three);
  EXPECT_EQ(genfens({"--seed", "99"}, "genfens 3 seed"), three);
  EXPECT_EQ(genfens({"--seed", "99"}, "genfens 3 seed x"), three);
  EXPECT_EQ(genfens({"--seed", "99"}, "genfens 3 seed 18446744073709551616"), three);
  EXPECT_EQ(genfens({"--seed", "5"}, "genfens 3 seed 0099 seed 7"), three);  // the first "seed" word counts
  const std::vector<std::string> sixteen = genfens({}, "genfens seed 99");
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(sixteen.begin(), sixteen.begin() + 3), three);
  EXPECT_NE(genfens({}, "genfens 3 seed 98"), three);
  EXPECT_EQ(genfens({}, "genfens 2 seed 18446744073709551615").size(), 2u);
}

TEST(Genfens, LeavesTheDialogueAlone) {
  const ScriptRun plain = run_choices({}, {"position startpos moves e2e4", "go", "go"});
  const ScriptRun with_requests = run_choices({}, {"position startpos moves e2e4", "genfens 4", "go",
                                                   "setoption name UCI_Chess960 value true", "genfens 4", "go"});
  ASSERT_EQ(plain.lines.size(), 4u);
  ASSERT_EQ(with_requests.lines.size(), 12u);
  const auto slice = [&](std::size_t from, std::size_t to) {
    return std::vector<std::string>(with_requests.lines.begin() + from, with_requests.lines.begin() + to);
  };
  // Board and move generator are untouched: the answers are those of the plain run.
  EXPECT_EQ(slice(4, 6), std::vector<std::string>(plain.lines.begin(), plain.lines.begin() + 2));
  EXPECT_EQ(slice(10, 12), std::vector<std::string>(plain.lines.begin() + 2, plain.lines.end()));
  // The same request repeats its lines, and the chess960 option does not reach them.
  EXPECT_EQ(slice(0, 4), slice(6, 10));
}

}  // namespace
}  // namespace thandrosil::testing
