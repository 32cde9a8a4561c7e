// pellmora against pellmora: whole games driven over pipes until the chess
// rules end them, every move checked for legality on our own board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/chess/chess960.h"
#include "tests/test_engine/answer_lines.h"
#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

// Far more plies than the 75-move rule and fivefold repetition allow in practice.
constexpr std::size_t kMaxPlies = 3000;

// One side of the game: told the game so far, it answers its move text.
class Side {
 public:
  // A UCI engine; with `start_fen` the game starts there in Chess960 mode.
  static Side uci(std::vector<std::string> args, std::optional<std::string> start_fen = std::nullopt) {
    args.insert(args.end(), {"--delay-ms", "0"});
    Side side(std::move(args), false);
    side.start_fen_ = std::move(start_fen);
    side.expect_handshake("uci", "uciok");
    if (side.start_fen_) side.engine_.send("setoption name UCI_Chess960 value true");
    side.expect_handshake("isready", "readyok");
    side.engine_.send("ucinewgame");
    return side;
  }
  // A CECP engine that keeps the game on its own board.
  static Side cecp(std::vector<std::string> args) {
    args.insert(args.end(), {"--proto", "cecp", "--delay-ms", "0"});
    Side side(std::move(args), true);
    side.expect_handshake("protover 2", "feature ");
    side.engine_.send("new");
    return side;
  }

  // Sends the request for the next move and returns the answered move text ("" on failure).
  std::string next_move(const std::vector<std::string>& moves) {
    if (cecp_) {
      for (std::size_t i = told_; i < moves.size(); ++i) engine_.send("usermove " + moves[i]);
      engine_.send("go");
      told_ = moves.size() + 1;  // its own move is on its board already
      return read_answer("move ", [](const std::string& l) { return read_cecp_thinking(l); });
    }
    std::string position = start_fen_ ? "position fen " + *start_fen_ : "position startpos";
    if (!moves.empty()) position += " moves";
    for (const std::string& m : moves) position += " " + m;
    engine_.send(position);
    engine_.send("go wtime 60000 btime 60000 winc 100 binc 100");
    return read_answer("bestmove ", [](const std::string& l) { return read_uci_info(l); });
  }

  void quit() {
    engine_.send("quit");
    EXPECT_EQ(engine_.wait_exit(kPatience), 0);
  }

 private:
  Side(std::vector<std::string> args, bool cecp)
      : engine_(PipedProgram::start(pellmora_path(), args).value()), cecp_(cecp) {}

  void expect_handshake(const std::string& request, const std::string& answer) {
    engine_.send(request);
    EXPECT_TRUE(engine_.read_until(answer, kPatience)) << request;
  }

  template <typename ReadThinking>
  std::string read_answer(const std::string& prefix, ReadThinking read_thinking) {
    const std::optional<std::vector<std::string>> lines = engine_.read_until(prefix, kPatience);
    if (!lines || lines->size() != 2) {
      ADD_FAILURE() << "answer: " << (lines ? ::testing::PrintToString(*lines) : "none");
      return "";
    }
    const std::string move = lines->back().substr(prefix.size());
    const auto thinking = read_thinking(lines->front());
    EXPECT_TRUE(thinking && thinking->pv == move) << lines->front();
    return move;
  }

  PipedProgram engine_;
  const bool cecp_;
  std::optional<std::string> start_fen_;
  std::size_t told_ = 0;  // moves of the game the CECP engine has on its board
};

struct GameOutcome {
  std::vector<std::string> moves;
  GameStatus status = GameStatus::Ongoing;
  int castlings = 0;
};

GameOutcome play_game(Side& white, Side& black, Position board) {
  GameOutcome game;
  while (game.moves.size() < kMaxPlies) {
    Side& mover = board.board.side_to_move() == chess::White ? white : black;
    const std::string text = mover.next_move(game.moves);
    Result<chess::Move> move = parse_uci_move(board, text);
    if (!move) {
      ADD_FAILURE() << "ply " << game.moves.size() + 1 << ": " << move.error().to_string() << " in "
                    << format_fen(board);
      break;
    }
    if (move->is_castling()) ++game.castlings;
    play_move(board, *move);
    game.moves.push_back(text);
    game.status = compute_game_status(board);
    if (game.status != GameStatus::Ongoing) break;
  }
  white.quit();
  black.quit();
  return game;
}

TEST(Game, DemoPairPlaysALegalGameToItsEndAndRepeatsIt) {
  const auto play = [] {
    Side white = Side::uci({"--name", "Demo A", "--seed", "1"});
    Side black = Side::uci({"--name", "Demo B", "--seed", "2"});
    return play_game(white, black, create_start_position());
  };
  const GameOutcome first = play();
  EXPECT_NE(first.status, GameStatus::Ongoing) << first.moves.size() << " plies";
  const GameOutcome again = play();
  EXPECT_EQ(again.moves, first.moves);
}

TEST(Game, Chess960GameCastlesInKingTakesRookForm) {
  const std::string fen = build_chess960_fen(2, 2);
  Side white = Side::uci({"--seed", "3"}, fen);
  Side black = Side::uci({"--seed", "4"}, fen);
  Result<Position> start = parse_fen(fen, true);
  ASSERT_TRUE(start);
  const GameOutcome game = play_game(white, black, *start);
  EXPECT_NE(game.status, GameStatus::Ongoing) << game.moves.size() << " plies";
  EXPECT_GE(game.castlings, 1);  // these seeds castle on this start, so the king-takes-rook text is exercised
}

TEST(Game, UciEngineAgainstCecpEngine) {
  Side white = Side::uci({"--seed", "5"});
  Side black = Side::cecp({"--seed", "6"});
  const GameOutcome game = play_game(white, black, create_start_position());
  EXPECT_NE(game.status, GameStatus::Ongoing) << game.moves.size() << " plies";
}

}  // namespace
}  // namespace thandrosil::testing
