// Whole games between real engines through the adapters, refereed on a Position.
#include "referee.h"

#include <type_traits>

#include "core/engine/cecp.h"
#include "core/engine/uci.h"
#include "engine_support.h"

namespace thandrosil {
namespace {

using testing::GameSetup;
using testing::installed_engine;

TimeControl moves_in_ms(std::uint32_t moves, std::uint64_t ms, std::uint64_t inc = 0) {
  TimeControl tc;
  tc.form = TimeControl::Sessions{{TimeControlSession{moves, ms, inc}}};
  return tc;
}

class RefereeTest : public testing::EngineTest {
 protected:
  // Starts an adapter of the given kind for an engine under /usr/games.
  template <typename Adapter>
  std::unique_ptr<Adapter> start(const std::string& name, const TimeControl& tc) {
    const std::string path = installed_engine(name);
    if (path.empty()) return nullptr;
    auto settings = testing::engine_settings(name, path);
    settings.time_control = tc;
    auto engine = std::make_unique<Adapter>(settings, std::nullopt);
    auto started = engine->start();
    EXPECT_TRUE(started) << started.error().to_string();
    return started ? std::move(engine) : nullptr;
  }
  static std::string describe(const testing::GameOutcome& g) {
    std::string text = g.result + " " + g.reason + " after " + std::to_string(g.moves.size()) + " plies:";
    for (const auto& m : g.moves) text += " " + m;
    return text;
  }
};

TEST_F(RefereeTest, StockfishAgainstFairymaxUnderAMovesAndTimeControl) {
  const TimeControl tc = moves_in_ms(20, 2000);
  auto white = start<UciEngine>("stockfish", tc);
  auto black = start<CecpEngine>("fairymax", tc);
  if (!white || !black) GTEST_SKIP() << "stockfish or fairymax missing";
  GameSetup setup;
  setup.time_control = tc;
  setup.max_plies = 120;  // beyond the first session of 20 moves
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
  EXPECT_GT(game.moves.size(), 10u) << describe(game);
  white->quit();
  black->quit();
}

TEST_F(RefereeTest, Toga2AgainstHoichessFromAFenWithBlackToMove) {
  const TimeControl tc = moves_in_ms(40, 3000, 20);
  auto white = start<UciEngine>("toga2", tc);
  auto black = start<CecpEngine>("hoichess", tc);
  if (!white || !black) GTEST_SKIP() << "toga2 or hoichess missing";
  GameSetup setup;
  setup.fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2";
  setup.time_control = tc;
  setup.max_plies = 60;
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
  EXPECT_GT(game.moves.size(), 4u) << describe(game);
  white->quit();
  black->quit();
}

TEST_F(RefereeTest, StockfishAgainstPhalanxAtAFixedTimePerMove) {
  TimeControl tc;
  tc.form = TimeControl::PerMove{500};
  auto white = start<UciEngine>("stockfish", tc);
  auto black = start<CecpEngine>("phalanx", tc);
  if (!white || !black) GTEST_SKIP() << "stockfish or phalanx missing";
  GameSetup setup;
  setup.time_control = tc;  // "go movetime 500", and "st 1" with a warning
  setup.margin_ms = 3000;
  setup.max_plies = 6;
  ::testing::internal::CaptureStderr();
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("sent as 1 s"), std::string::npos);
  EXPECT_EQ(game.reason, "max plies") << describe(game);
  white->quit();
  black->quit();
}

TEST_F(RefereeTest, GlaurungAgainstPhalanxToAFixedDepth) {
  TimeControl tc;
  tc.form = TimeControl::PerMove{2000};
  auto white = start<UciEngine>("glaurung", tc);
  auto black = start<CecpEngine>("phalanx", tc);
  if (!white || !black) GTEST_SKIP() << "glaurung or phalanx missing";
  GameSetup setup;
  setup.time_control = tc;
  setup.margin_ms = 3000;
  setup.depth = 3;  // "go movetime 2000 depth 3", and "st 2" with "sd 3"
  setup.max_plies = 10;
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
  EXPECT_GT(game.moves.size(), 6u) << describe(game);
  white->quit();
  black->quit();
}

TEST_F(RefereeTest, FairymaxCannotStartFromAFen) {
  const TimeControl tc = moves_in_ms(40, 2000);
  auto white = start<CecpEngine>("fairymax", tc);
  auto black = start<UciEngine>("stockfish", tc);
  if (!white || !black) GTEST_SKIP() << "stockfish or fairymax missing";
  EXPECT_FALSE(white->has_setboard());
  GameSetup setup;
  setup.fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
  setup.time_control = tc;
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_EQ(game.result, "0-1");
  EXPECT_EQ(game.reason, "crash: engine 'fairymax': engine lacks setboard; cannot start from a FEN");
  white->quit();
  black->quit();
}

// ---------------------------------------------------------------------------
// pellmora against itself, and its misbehaviours

class PellmoraGameTest : public RefereeTest {
 protected:
  template <typename Adapter>
  std::unique_ptr<Adapter> pellmora(const std::string& name, std::vector<std::string> switches, const TimeControl& tc) {
    std::vector<std::string> args = {"--name", name};
    args.insert(args.end(), switches.begin(), switches.end());
    if (std::find(switches.begin(), switches.end(), "--proto") == switches.end() && std::is_same_v<Adapter, CecpEngine>) {
      args.push_back("--proto");
      args.push_back("cecp");
    }
    auto settings = testing::engine_settings(name, testing::pellmora_path(), args);
    settings.time_control = tc;
    auto engine = std::make_unique<Adapter>(settings, std::nullopt);
    auto started = engine->start();
    EXPECT_TRUE(started) << started.error().to_string();
    return engine;
  }
};

TEST_F(PellmoraGameTest, WholeGamesUnderBothProtocols) {
  const TimeControl tc = moves_in_ms(40, 5000, 10);
  GameSetup setup;
  setup.time_control = tc;
  setup.max_plies = 300;
  {
    auto white = pellmora<UciEngine>("A", {"--seed", "1"}, tc);
    auto black = pellmora<UciEngine>("B", {"--seed", "2"}, tc);
    auto game = testing::play_game(*white, *black, setup);
    EXPECT_TRUE(game.ended_by_rule()) << describe(game);
    EXPECT_GT(game.moves.size(), 10u) << describe(game);
  }
  {
    auto white = pellmora<CecpEngine>("A", {"--seed", "1"}, tc);
    auto black = pellmora<CecpEngine>("B", {"--seed", "2"}, tc);
    auto game = testing::play_game(*white, *black, setup);
    EXPECT_TRUE(game.ended_by_rule()) << describe(game);
    EXPECT_GT(game.moves.size(), 10u) << describe(game);
    // Two games on the same adapters: the second starts from a new game.
    auto again = testing::play_game(*white, *black, setup);
    EXPECT_TRUE(again.ended_by_rule()) << describe(again);
  }
}

TEST_F(PellmoraGameTest, Chess960FromAFenUnderBothProtocols) {
  const TimeControl tc = moves_in_ms(40, 5000, 10);
  GameSetup setup;
  setup.fen = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
  setup.chess960 = true;
  setup.time_control = tc;
  setup.max_plies = 120;
  auto white = pellmora<UciEngine>("A", {"--seed", "3"}, tc);
  auto black = pellmora<CecpEngine>("B", {"--seed", "4"}, tc);
  auto game = testing::play_game(*white, *black, setup);
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
}

TEST_F(PellmoraGameTest, MisbehavioursEndTheGameAgainstTheCulprit) {
  TimeControl tc;
  tc.form = TimeControl::PerMove{100};
  struct Case {
    std::vector<std::string> switches;
    bool cecp;
    std::string reason;
  };
  const Case cases[] = {
      {{"--crash-at-ply", "3"}, false, "crash: bad: engine exited mid-search"},
      {{"--crash-at-ply", "4"}, true, "crash: bad: engine exited mid-search"},
      {{"--stall-at-ply", "3"}, false, "stall: bad: no bestmove within budget + grace"},
      {{"--illegal-at-ply", "1"}, false, "illegal move: a1a1 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<EngineSession> bad, good;
    if (c.cecp) {
      bad = pellmora<CecpEngine>("bad", c.switches, tc);
    } else {
      bad = pellmora<UciEngine>("bad", c.switches, tc);
    }
    good = pellmora<UciEngine>("good", {}, tc);
    GameSetup setup;
    setup.time_control = tc;
    setup.margin_ms = 1000;  // generous: only the misbehaviour may end the game
    setup.grace_ms = 1000;
    auto game = testing::play_game(*bad, *good, setup);
    EXPECT_EQ(game.result, "0-1") << describe(game);
    EXPECT_EQ(game.reason, c.reason) << describe(game);
    bad->quit();
    good->quit();
    EXPECT_FALSE(bad->is_alive());
  }
}

}  // namespace
}  // namespace thandrosil
