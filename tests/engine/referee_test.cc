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

// One session in the list is enough for a whole game: RefereeClock stays on the last session and
// adds its base again after each block of `moves` moves. With (20, 2000) a side starts at 2000 ms,
// and its 20th move adds another 2000 ms to whatever is left.
TimeControl moves_in_ms(std::uint32_t moves, std::uint64_t ms, std::uint64_t inc = 0) {
  TimeControl tc;
  tc.form = TimeControl::Sessions{{TimeControlSession{moves, ms, inc}}};
  return tc;
}

// Nothing carries over between moves under this form: RefereeClock compares each move with `ms`
// plus the margin and keeps no running total.
TimeControl per_move_ms(std::uint64_t ms) {
  TimeControl tc;
  tc.form = TimeControl::PerMove{ms};
  return tc;
}

// Puts the whole move list into a failure message, so that a game which depended on engine timing
// can still be replayed by hand.
std::string describe(const testing::GameOutcome& g) {
  std::string text = g.result + " " + g.reason + " after " + std::to_string(g.moves.size()) + " plies:";
  for (const auto& m : g.moves) text += " " + m;
  return text;
}

// Starts an adapter of the given kind for `settings`; null (with a failure) when it does not start.
template <typename Adapter>
std::unique_ptr<EngineSession> start_adapter(const ResolvedEngine& settings) {
  // A factory and not a finished adapter, because start_declaring_features takes the callable
  // itself; the other branch calls it once.
  auto make = [&] { return std::make_unique<Adapter>(settings, std::nullopt); };
  if constexpr (std::is_same_v<Adapter, CecpEngine>) {
    return testing::start_declaring_features(make);
  } else {
    auto engine = make();
    auto started = engine->start();
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. The error text is
    // evaluated only when the check fails, so a successful start does not touch error().
    EXPECT_TRUE(started) << started.error().to_string();
    return started ? std::move(engine) : nullptr;
  }
}

// One side of a game between real engines.
struct Side {
  // Also serves as the session's name and as the key for its Debian arguments.
  const char* engine;  // under /usr/games
  bool cecp;
};

// A whole game between two engines under /usr/games. The clocks are short,
// so on a loaded machine an engine may lose on time: that is a correct ending
// too. A game that did not end so lasts longer than `min_plies`.
struct RealGame {
  const char* title;
  Side white;
  Side black;
  TimeControl time_control;
  std::optional<std::string> fen;
  // Set in the limits of every search by both sides, in addition to the time control; absent means
  // that time alone limits the search.
  std::optional<std::uint32_t> depth;
  // Reaching this ends the game as "*" with "max plies", which ended_by_rule() accepts.
  std::size_t max_plies;
  // The comparison is strict: with max_plies 6 and min_plies 5, all six plies have to be played.
  std::size_t min_plies;
  // Widens both the budget given to the engine and the referee's own check: 500 ms per move with a
  // margin of 3000 allows 3500 ms.
  std::uint64_t margin_ms;
  bool whole_seconds_warning;  // a CECP side is told its per-move time in whole seconds
};

// GoogleTest finds this by argument-dependent lookup and shows the title instead of the raw bytes
// of the struct.
void PrintTo(const RealGame& game, std::ostream* os) { *os << game.title; }

// Each title becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores.
const RealGame kRealGames[] = {
    {"StockfishAgainstFairymaxUnderAMovesAndTimeControl",
     {"stockfish", false},
     {"fairymax", true},
     moves_in_ms(20, 2000),
     std::nullopt,
     std::nullopt,
     120,
     10,
     1000,
     false},  // beyond the first session of 20 moves
    {"Toga2AgainstHoichessFromAFenWithBlackToMove",
     {"toga2", false},
     {"hoichess", true},
     moves_in_ms(40, 3000, 20),
     "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
     std::nullopt,
     60,
     4,
     1000,
     false},
    // "go movetime 500", and "st 1" with a warning.
    {"StockfishAgainstPhalanxAtAFixedTimePerMove",
     {"stockfish", false},
     {"phalanx", true},
     per_move_ms(500),
     std::nullopt,
     std::nullopt,
     6,
     5,
     3000,
     true},
    // "go movetime 2000 depth 3", and "st 2" with "sd 3".
    {"GlaurungAgainstPhalanxToAFixedDepth",
     {"glaurung", false},
     {"phalanx", true},
     per_move_ms(2000),
     std::nullopt,
     3,
     10,
     6,
     3000,
     false},
};

// WithParamInterface adds just the parameter, as EngineTest already brings the test fixture base
// that TEST_P needs.
class RealGameTest : public testing::EngineTest, public ::testing::WithParamInterface<RealGame> {
 protected:
  // Starts a side under its clock; null when the engine is not installed.
  static std::unique_ptr<EngineSession> start(const Side& side, const TimeControl& tc) {
    const std::string path = installed_engine(side.engine);
    if (path.empty()) return nullptr;
    auto settings = testing::engine_settings(side.engine, path, testing::debian_engine_args(side.engine));
    // The adapter must get the same control as the GameSetup, or engine and referee would reckon
    // with different clocks.
    settings.time_control = tc;
    return side.cecp ? start_adapter<CecpEngine>(settings) : start_adapter<UciEngine>(settings);
  }
};

TEST_P(RealGameTest, EndsByTheRulesWithLegalMoves) {
  const RealGame& c = GetParam();
  auto white = start(c.white, c.time_control);
  auto black = start(c.black, c.time_control);
  // A UCI engine that is installed but fails to start also arrives here as null. start_adapter has
  // recorded a failure by then, and GoogleTest ranks a failure above a skip, so the test still
  // fails.
  if (!white || !black) GTEST_SKIP() << c.white.engine << " or " << c.black.engine << " missing";
  GameSetup setup;
  setup.fen = c.fen;
  setup.time_control = c.time_control;
  setup.depth = c.depth;
  setup.max_plies = c.max_plies;
  setup.margin_ms = c.margin_ms;
  setup.grace_ms = testing::kPatienceMs;  // a slow engine is not a stalled one
  ::testing::internal::CaptureStderr();
  // Both engines were started before the capture began, so only warnings printed during the game
  // itself are examined.
  auto game = testing::play_game(*white, *black, setup);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
  // A flag can fall at any ply on a loaded machine, so only this ending is excused from the
  // minimum length; an early resignation or mate is not.
  if (game.reason != "time forfeit") {
    EXPECT_GT(game.moves.size(), c.min_plies) << describe(game);
  }
  // Checked in both directions: 500 ms per move has to produce the warning, and the games with
  // false must not show it.
  EXPECT_EQ(warnings.find("sent as 1 s") != std::string::npos, c.whole_seconds_warning) << warnings;
  // play_game only calls end_game on the sessions, so quitting them is left to the caller.
  white->quit();
  black->quit();
}

INSTANTIATE_TEST_SUITE_P(DebianEngines, RealGameTest, ::testing::ValuesIn(kRealGames),
                         [](const ::testing::TestParamInfo<RealGame>& param_info) {
                           return std::string(param_info.param.title);
                         });

class RefereeTest : public testing::EngineTest {};

// The missing feature surfaces at the first search and not in new_game, which would have given "*"
// and a "new game: " reason. Fairymax therefore loses as the side to move, before any ply is
// played.
TEST_F(RefereeTest, FairymaxCannotStartFromAFen) {
  const TimeControl tc = moves_in_ms(40, 2000);
  const std::string fairymax = installed_engine("fairymax");
  const std::string stockfish = installed_engine("stockfish");
  if (fairymax.empty() || stockfish.empty()) GTEST_SKIP() << "stockfish or fairymax missing";
  auto white_settings = testing::engine_settings("fairymax", fairymax, testing::debian_engine_args("fairymax"));
  white_settings.time_control = tc;
  auto black_settings = testing::engine_settings("stockfish", stockfish);
  black_settings.time_control = tc;
  auto white = start_adapter<CecpEngine>(white_settings);
  auto black = start_adapter<UciEngine>(black_settings);
  ASSERT_TRUE(white && black);
  // Guards the premise of the test: a fairymax that did have setboard would simply play on from
  // the FEN.
  EXPECT_FALSE(dynamic_cast<CecpEngine&>(*white).has_setboard());
  GameSetup setup;
  // White is to move, so fairymax is asked first, and the pawn keeps the position from ending at
  // once as insufficient material.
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

class PellmoraGameTest : public testing::EngineTest {
 protected:
  template <typename Adapter>
  std::unique_ptr<EngineSession> pellmora(const std::string& name, std::vector<std::string> switches,
                                          const TimeControl& tc) {
    std::vector<std::string> args = {"--name", name};
    args.insert(args.end(), switches.begin(), switches.end());
    // A --proto given by the caller wins; otherwise the CECP adapter adds its own, and the UCI
    // adapter passes none.
    if (std::find(switches.begin(), switches.end(), "--proto") == switches.end() &&
        std::is_same_v<Adapter, CecpEngine>) {
      args.push_back("--proto");
      args.push_back("cecp");
    }
    auto settings = testing::engine_settings(name, testing::pellmora_path(), args);
    settings.time_control = tc;
    return start_adapter<Adapter>(settings);
  }
};

// pellmora answers in a few milliseconds: clocks of a minute are ones no
// loaded machine can flag.
TEST_F(PellmoraGameTest, WholeGamesUnderBothProtocols) {
  const TimeControl tc = moves_in_ms(40, 60000, 10);
  GameSetup setup;
  setup.time_control = tc;
  // Up to 150 moves a side, so a long game passes the 40-move refill at moves 40, 80 and 120.
  setup.max_plies = 300;
  {
    auto white = pellmora<UciEngine>("A", {"--seed", "1"}, tc);
    auto black = pellmora<UciEngine>("B", {"--seed", "2"}, tc);
    ASSERT_TRUE(white && black);
    auto game = testing::play_game(*white, *black, setup);
    EXPECT_TRUE(game.ended_by_rule()) << describe(game);
    EXPECT_GT(game.moves.size(), 10u) << describe(game);
  }
  {
    auto white = pellmora<CecpEngine>("A", {"--seed", "1"}, tc);
    auto black = pellmora<CecpEngine>("B", {"--seed", "2"}, tc);
    ASSERT_TRUE(white && black);
    auto game = testing::play_game(*white, *black, setup);
    EXPECT_TRUE(game.ended_by_rule()) << describe(game);
    EXPECT_GT(game.moves.size(), 10u) << describe(game);
    // Two games on the same adapters: the second starts from a new game.
    auto again = testing::play_game(*white, *black, setup);
    // play_game builds new clocks and an empty move list on each call, so only the two sessions
    // carry over from the first game.
    EXPECT_TRUE(again.ended_by_rule()) << describe(again);
  }
}

TEST_F(PellmoraGameTest, Chess960FromAFenUnderBothProtocols) {
  const TimeControl tc = moves_in_ms(40, 60000, 10);
  GameSetup setup;
  // The castling field names rook files: h and f for both sides, with the kings between them on g.
  setup.fen = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
  // Goes to the FEN parser, to new_game on both sessions and into each search request.
  setup.chess960 = true;
  setup.time_control = tc;
  setup.max_plies = 120;
  auto white = pellmora<UciEngine>("A", {"--seed", "3"}, tc);
  auto black = pellmora<CecpEngine>("B", {"--seed", "4"}, tc);
  ASSERT_TRUE(white && black);
  auto game = testing::play_game(*white, *black, setup);
  // This also covers the setup, since a FEN that does not parse gives a "bad fen: " reason, which
  // ended_by_rule() rejects.
  EXPECT_TRUE(game.ended_by_rule()) << describe(game);
}

TEST_F(PellmoraGameTest, MisbehavioursEndTheGameAgainstTheCulprit) {
  TimeControl tc;
  tc.form = TimeControl::PerMove{100};
  struct Case {
    std::vector<std::string> switches;
    bool cecp;
    // Compared in full, including the detail text and, for an illegal move, the FEN before that
    // move.
    std::string reason;
  };
  const Case cases[] = {
      {{"--crash-at-ply", "3"}, false, "crash: bad: engine exited mid-search"},
      {{"--crash-at-ply", "4"}, true, "crash: bad: engine exited mid-search"},
      {{"--stall-at-ply", "3"}, false, "stall: bad: no bestmove within budget + grace"},
      {{"--illegal-at-ply", "1"},
       false,
       "illegal move: a1a1 (rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1)"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<EngineSession> bad, good;
    if (c.cecp) {
      bad = pellmora<CecpEngine>("bad", c.switches, tc);
    } else {
      bad = pellmora<UciEngine>("bad", c.switches, tc);
    }
    good = pellmora<UciEngine>("good", {}, tc);
    // A failed start leaves the whole test, so the remaining cases are not run.
    ASSERT_TRUE(bad && good);
    GameSetup setup;
    setup.time_control = tc;
    setup.margin_ms = 5000;  // generous: only the misbehaviour may end the game
    // The stalling engine gets 100 + 5000 = 5100 ms of budget and then this grace, so that case
    // waits about six seconds.
    setup.grace_ms = 1000;
    auto game = testing::play_game(*bad, *good, setup);
    // The misbehaving engine plays White in every case, so a fault by its opponent would show up
    // as "1-0".
    EXPECT_EQ(game.result, "0-1") << describe(game);
    EXPECT_EQ(game.reason, c.reason) << describe(game);
    bad->quit();
    good->quit();
    // Asked after quit(), so the process must be gone even where the engine stalled or played an
    // illegal move and did not exit by itself.
    EXPECT_FALSE(bad->is_alive());
  }
}

}  // namespace
}  // namespace thandrosil
