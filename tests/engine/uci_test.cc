#include "core/engine/uci.h"

#include "engine_support.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A move budget for searches the scripted engine answers at once: one no
// loaded machine can reach.
const MoveBudget kUnreachableBudget{testing::kPatienceMs, testing::kPatienceMs};

// ---------------------------------------------------------------------------
// Option lines

TEST(UciOptionLineTest, SectionsByKeyword) {
  auto spin = parse_uci_option_line("Hash type spin default 16 min 1 max 33554432");
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->name, "Hash");
  EXPECT_EQ(spin->type, "spin");
  EXPECT_EQ(spin->default_value, "16");
  EXPECT_EQ(spin->min, 1);
  EXPECT_EQ(spin->max, 33554432);

  auto combo = parse_uci_option_line("Style type combo default Normal var Solid var Normal var Risky");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->vars, (Lines{"Solid", "Normal", "Risky"}));

  auto button = parse_uci_option_line("Clear  Hash type button");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->name, "Clear Hash");
  EXPECT_EQ(button->default_value, std::nullopt);

  auto empty_default = parse_uci_option_line("Path type string default");
  ASSERT_TRUE(empty_default);
  EXPECT_EQ(empty_default->default_value, "");

  auto untyped = parse_uci_option_line("Odd min x max 99999999999999999999");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->type, "string");
  EXPECT_EQ(untyped->min, std::nullopt);
  EXPECT_EQ(untyped->max, std::nullopt);

  EXPECT_EQ(parse_uci_option_line("type spin default 1"), std::nullopt);
  EXPECT_EQ(parse_uci_option_line("   "), std::nullopt);
}

// ---------------------------------------------------------------------------
// Position and go lines

TEST(UciCommandTest, PositionLines) {
  EXPECT_EQ(build_uci_position_command(SearchRequest{}), "position startpos");
  EXPECT_EQ(build_uci_position_command(SearchRequest{{"e2e4", "e7e5"}, std::nullopt, false}),
            "position startpos moves e2e4 e7e5");
  const std::string extra[] = {"g1f3", "b8c6"};
  EXPECT_EQ(build_uci_position_command(SearchRequest{{}, "8/8/8/8/8/8/8/K1k5 w - - 0 1", true}, extra),
            "position fen 8/8/8/8/8/8/8/K1k5 w - - 0 1 moves g1f3 b8c6");
}

// One line kept over a series of searches writes what a fresh build writes,
// whatever each request keeps of the one before.
TEST(UciCommandTest, AKeptPositionLineMatchesAFreshOneForEveryRequest) {
  const std::string fen = "8/8/8/8/8/8/8/K1k5 w - - 0 1";
  struct Step {
    SearchRequest request;
    std::vector<std::string> extra;
  };
  const Step steps[] = {
      {{{}, std::nullopt, false}, {}},
      {{{"e2e4"}, std::nullopt, false}, {}},
      {{{"e2e4", "e7e5"}, std::nullopt, false}, {"g1f3", "b8c6"}},    // a ponder search
      {{{"e2e4", "e7e5", "g1f3", "g8f6"}, std::nullopt, false}, {}},  // its miss
      {{{"e2e4", "c7c5", "g1f3"}, std::nullopt, false}, {}},          // an earlier move differs
      {{{"e2e4", "c7c5", "g1f"}, std::nullopt, false}, {}},           // the last held move is cut short
      {{{"e2e4 c7c5", "g1f"}, std::nullopt, false}, {}},              // the same text, split otherwise
      {{{"e2e4"}, std::nullopt, false}, {}},                          // fewer moves
      {{{"e2e4"}, fen, true}, {}},                                    // another start
      {{{"e2e4", "a1a2"}, fen, true}, {}},
      {{{"e2e4", "a1a2"}, std::nullopt, false}, {}},
      {{{}, std::nullopt, false}, {"d2d4"}},
      {{{}, std::nullopt, false}, {}},
      {{{"a7a8q"}, fen, false}, {}},
      {{{"a7a8r", "b1b2"}, fen, false}, {}},  // a promotion differs in its last letter
  };
  UciPositionLine line;
  for (const Step& step : steps) {
    const std::string fresh = build_uci_position_command(step.request, step.extra);
    EXPECT_EQ(line.write(step.request, step.extra), fresh);
  }
}

TEST(UciCommandTest, GoLines) {
  struct Case {
    SearchLimits limits;
    bool ponder;
    std::string line;
  };
  SearchLimits clocks;
  clocks.wtime = 60000;
  clocks.btime = 59000;
  clocks.winc = 1000;
  clocks.binc = 1000;
  clocks.movestogo = 20;
  SearchLimits only_inc;
  only_inc.winc = 100;
  SearchLimits all;
  all.movetime = 500;
  all.depth = 7;
  all.nodes = 12345;
  const Case cases[] = {
      {SearchLimits{}, false, "go infinite"},
      {SearchLimits{}, true, "go ponder"},
      {clocks, false, "go wtime 60000 btime 59000 winc 1000 binc 1000 movestogo 20"},
      {clocks, true, "go ponder wtime 60000 btime 59000 winc 1000 binc 1000 movestogo 20"},
      {only_inc, false, "go winc 100 infinite"},
      {all, false, "go movetime 500 depth 7 nodes 12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_uci_go_command(c.limits, c.ponder), c.line);
}

// ---------------------------------------------------------------------------
// Info lines

TEST(UciInfoTest, PrimaryLineSetsScoreAndPvOtherLinesOnlyCounters) {
  UciSearchReport report;
  update_uci_search_report(report, "depth 12 multipv 2 score cp 50 pv e2e4");
  EXPECT_EQ(report.eval.depth, 12u);
  EXPECT_FALSE(report.score_seen);
  EXPECT_EQ(report.eval.pv, std::nullopt);

  update_uci_search_report(report, "depth 12 score cp 31 upperbound nodes 5000 pv e2e4 e7e5");
  EXPECT_TRUE(report.score_seen);
  EXPECT_EQ(report.eval.score_cp, 31);
  EXPECT_EQ(report.eval.nodes, 5000u);
  EXPECT_EQ(report.eval.pv, "e2e4 e7e5");

  update_uci_search_report(report, "seldepth 20 time 1500 score mate -3");
  EXPECT_EQ(report.eval.mate, -3);
  EXPECT_EQ(report.eval.score_cp, std::nullopt);
  EXPECT_EQ(report.eval.seldepth, 20u);
  EXPECT_EQ(report.eval.time_ms, 1500u);
  EXPECT_EQ(report.eval.pv, "e2e4 e7e5");  // fields keep their last value

  update_uci_search_report(report, "depth x nodes -5 multipv");  // unreadable values keep the old ones
  EXPECT_EQ(report.eval.depth, 12u);
  EXPECT_EQ(report.eval.nodes, 5000u);

  update_uci_search_report(report, "multipv 1 score cp +7 pv");
  EXPECT_EQ(report.eval.score_cp, 7);
  EXPECT_EQ(report.eval.pv, "");
}

// ---------------------------------------------------------------------------
// The dialogue with scripted engines

class UciEngineTest : public testing::FakeEngineTest {
 protected:
  std::unique_ptr<UciEngine> make(std::vector<std::string> switches, bool ponder = false) {
    auto settings = fake("fake_uci", std::move(switches));
    settings.ponder = ponder;
    return std::make_unique<UciEngine>(settings, std::nullopt);
  }
  std::unique_ptr<UciEngine> start(std::vector<std::string> switches, bool ponder = false) {
    auto engine = make(std::move(switches), ponder);
    auto started = engine->start();
    EXPECT_TRUE(started) << started.error().to_string();
    return engine;
  }
  static SearchRequest moves(std::vector<std::string> list) {
    return SearchRequest{std::move(list), std::nullopt, false};
  }
};

TEST_F(UciEngineTest, StartSendsInitUciPonderOptionsAndReadiness) {
  auto settings = fake(
      "fake_uci", {"--name", "  Fake  Engine 2 ", "--option", "Ponder type check default true", "--option",
                   "Hash type spin default 16 min 1 max 64", "--option", "Hash type spin default 16 min 1 max 64"});
  settings.init = {"debug off", "setoption name Early value 1"};
  settings.option = {{"Style", std::string("Risky")}, {"Hash", std::int64_t{32}}, {"Ponder", true}};
  UciEngine engine(settings, std::nullopt);
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(engine.reported_name(), "Fake  Engine 2");
  ASSERT_EQ(engine.declared_options().size(), 3u);  // declared twice, listed twice
  EXPECT_EQ(engine.declared_names(), (std::set<std::string>{"Hash", "Ponder"}));
  EXPECT_TRUE(engine.is_alive());
  engine.quit();
  EXPECT_FALSE(engine.is_alive());
  EXPECT_EQ(received(), (Lines{"debug off", "setoption name Early value 1", "uci", "setoption name Ponder value false",
                               "setoption name Hash value 32", "setoption name Ponder value true",
                               "setoption name Style value Risky", "isready", "quit"}));
}

TEST_F(UciEngineTest, NoPonderLineForAnEngineThatDoesNotDeclareIt) {
  auto engine = start({"--name", ""}, true);
  EXPECT_EQ(engine->reported_name(), std::nullopt);
  engine->quit();
  EXPECT_EQ(received(), (Lines{"uci", "isready", "quit"}));
}

TEST_F(UciEngineTest, HandshakeFailures) {
  // A silent engine never answers, so a short start timeout is far from what
  // it does; an engine that must get through the handshake first gets one a
  // loaded machine cannot reach (the same timeout guards both waits).
  struct Case {
    std::vector<std::string> switches;
    std::uint64_t timeout_ms;
    std::string error;
    bool keeps_process;
    std::map<std::string, OptionValue> options = {};
  };
  const std::map<std::string, OptionValue> threads = {{"Hash", std::int64_t{16}}, {"Threads", std::string("two")}};
  const Case cases[] = {
      {{"--handshake", "silent"}, 300, "engine 'fake': timeout waiting for uciok", false},
      {{"--handshake", "chatty"}, 300, "engine 'fake': timeout waiting for uciok", false},
      {{"--handshake", "exit"}, testing::kPatienceMs, "engine 'fake': engine exited during handshake", false},
      {{"--readyok", "silent"}, 10000, "engine 'fake': timeout waiting for readyok", true},
      // An engine that leaves over an option: the failure names the option written last.
      {{"--readyok", "exit"},
       testing::kPatienceMs,
       "engine 'fake': engine exited before readyok, after setoption name Threads value two",
       false,
       threads},
      {{"--readyok", "exit"}, testing::kPatienceMs, "engine 'fake': engine exited before readyok", false},
  };
  for (const auto& c : cases) {
    auto settings = fake("fake_uci", c.switches);
    settings.start_timeout = c.timeout_ms;
    settings.option = c.options;
    UciEngine engine(settings, std::nullopt);
    const auto begin = std::chrono::steady_clock::now();
    auto started = engine.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), c.error);
    if (c.timeout_ms < testing::kPatienceMs) {
      EXPECT_GE(testing::ms_since(begin), static_cast<long long>(c.timeout_ms)) << c.error;
    }
    EXPECT_EQ(engine.is_alive(), c.keeps_process) << c.error;
    engine.quit();
  }
}

TEST_F(UciEngineTest, NewGameAndSearchLines) {
  auto engine =
      start({"--option", "UCI_Chess960 type check default false", "--info",
             "info depth 3 seldepth 5 score cp 21 nodes 300 time 4 pv e7e5 g1f3", "--info", "info string  hello there ",
             "--info", "info string", "--move", "e7e5", "--ponder-move", "g1f3"});
  ASSERT_TRUE(engine->new_game(true));
  SearchLimits limits;
  limits.wtime = 60000;
  limits.btime = 59000;
  auto reply = engine->go(moves({"e2e4"}), limits, MoveBudget{59000, 1000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e7e5");
  EXPECT_EQ(reply->ponder, "g1f3");  // the setting is off: reported, not pondered on
  EXPECT_EQ(reply->engine_text, "hello there");
  EXPECT_FALSE(reply->draw_offer);
  ASSERT_TRUE(reply->eval);
  EXPECT_EQ(*reply->eval, (EvalInfo{21, std::nullopt, 3, 5, 300, 4, "e7e5 g1f3"}));
  ASSERT_TRUE(engine->new_game(false));
  engine->end_game();
  engine->quit();
  EXPECT_EQ(received_from("setoption name UCI_Chess960 value true"),
            (Lines{"setoption name UCI_Chess960 value true", "ucinewgame", "isready", "position startpos moves e2e4",
                   "go wtime 60000 btime 59000", "ucinewgame", "isready", "quit"}));
}

TEST_F(UciEngineTest, BestmoveForms) {
  struct Case {
    std::string line;
    std::optional<std::string> move;
    std::optional<std::string> ponder;
  };
  const Case cases[] = {
      {"bestmove e2e4 ponder", "e2e4", std::nullopt},
      {"  bestmove   0000  ", "0000", std::nullopt},
      {"bestmove a7a8q ponder b1b2 extra", "a7a8q", "b1b2"},
      {"bestmove", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto engine = start({"--bestmove-line", c.line});
    auto reply = engine->go(SearchRequest{}, SearchLimits{}, kUnreachableBudget);
    if (!c.move) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, SearchFailureKind::Protocol);
      EXPECT_EQ(reply.error().detail, "bestmove without a move");
    } else {
      ASSERT_TRUE(reply) << reply.error().detail;
      EXPECT_EQ(reply->move, *c.move);
      EXPECT_EQ(reply->ponder, c.ponder);
      EXPECT_EQ(reply->eval, std::nullopt);  // no score reported
    }
    engine->quit();
  }
}

TEST_F(UciEngineTest, EngineThatDiesMidSearchIsACrash) {
  auto engine = start({"--exit-on-go"});
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, kUnreachableBudget);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SearchFailureKind::Crash);
  EXPECT_EQ(reply.error().detail, "fake: engine exited mid-search");
  EXPECT_TRUE(testing::wait_until([&] { return !engine->is_alive(); }));
  // The pipe is gone now: the next search cannot even be written.
  auto again = engine->go(SearchRequest{}, SearchLimits{}, kUnreachableBudget);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SearchFailureKind::Crash);
  EXPECT_EQ(again.error().detail.rfind("engine 'fake': write 'position startpos': ", 0), 0u) << again.error().detail;
  engine->quit();
}

TEST_F(UciEngineTest, PonderHitTakesOverTheSearch) {
  auto engine = start({"--move", "e2e4", "--ponder-move", "e7e5", "--answer-after", "100"}, true);
  std::vector<std::string> game(10, "a2a3");
  auto first = engine->go(moves(game), SearchLimits{}, kUnreachableBudget);
  ASSERT_TRUE(first) << first.error().detail;
  EXPECT_EQ(engine->ponder_move(), "e7e5");
  game.push_back("e2e4");
  game.push_back("e7e5");
  auto second = engine->go(moves(game), SearchLimits{}, kUnreachableBudget);
  ASSERT_TRUE(second) << second.error().detail;
  engine->quit();
  const std::string ten = "position startpos moves a2a3 a2a3 a2a3 a2a3 a2a3 a2a3 a2a3 a2a3 a2a3 a2a3";
  EXPECT_EQ(received_from(ten + " e2e4 e7e5"),
            (Lines{ten + " e2e4 e7e5", "go ponder", "ponderhit", ten + " e2e4 e7e5 e2e4 e7e5", "go ponder", "quit"}));
}

TEST_F(UciEngineTest, PonderMissStopsThenSearchesTheRealPosition) {
  auto engine = start({"--move", "e2e4", "--ponder-move", "e7e5", "--stopped-move", "a7a6"}, true);
  ASSERT_TRUE(engine->go(moves({}), SearchLimits{}, kUnreachableBudget));
  auto reply = engine->go(moves({"e2e4", "c7c5"}), SearchLimits{}, kUnreachableBudget);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e2e4");
  engine->end_game();
  engine->quit();
  EXPECT_EQ(received_from("position startpos moves e2e4 e7e5"),
            (Lines{"position startpos moves e2e4 e7e5", "go ponder", "stop", "position startpos moves e2e4 c7c5",
                   "go infinite", "position startpos moves e2e4 c7c5 e2e4 e7e5", "go ponder", "stop", "quit"}));
}

TEST_F(UciEngineTest, LateBestmoveOfAStoppedPonderSearchIsNotTakenAsTheNextAnswer) {
  // The stop wait is 1000 ms; the ponder search answers its stop 3000 ms after
  // it came, with a7a6, long after that wait. The real search, sent once the
  // wait is over, answers 2500 ms after its go with e2e4: so by the engine's
  // own clock the late a7a6 always comes first, in the middle of that search,
  // about 2000 ms after its go.
  auto engine = start({"--move", "e2e4", "--ponder-move", "e7e5", "--stopped-move", "a7a6", "--stop-delay", "3000",
                       "--answer-after", "2500"},
                      true);
  engine->end_game();  // nothing to stop yet
  ASSERT_TRUE(engine->go(moves({}), SearchLimits{}, kUnreachableBudget));
  auto reply = engine->go(moves({"e2e4", "c7c5"}), SearchLimits{}, kUnreachableBudget);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e2e4");
  // Timed from the real search's go, not from the ponder search's. The engine
  // may start its 2500 ms a moment before the adapter reads the clock after
  // its write, by as long as a busy machine keeps the adapter's thread
  // waiting: so the bound lies halfway to where the late answer came.
  EXPECT_GT(reply->ms_used, 2250u);
  engine->quit();
}

TEST_F(UciEngineTest, BestmoveQueuedBeforeThePonderHitCountsAsInstant) {
  auto settings = fake("fake_uci", {"--move", "e2e4", "--ponder-move", "e7e5", "--ponder-answers-after", "10",
                                    "--stopped-move", "g1f3", "--answer-after", "50"});
  settings.ponder = true;
  const auto transcript = dir().path() / "t.log";
  UciEngine engine(settings, transcript);
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(engine.go(moves({}), SearchLimits{}, kUnreachableBudget));
  // The ponder search answers by itself, its line waits in the pipe, and the
  // ponder hit comes after it.
  ASSERT_TRUE(testing::wait_until([&] { return queued_engine_output(*engine.process()).in_pipe > 0; }));
  auto reply = engine.go(moves({"e2e4", "e7e5"}), SearchLimits{}, kUnreachableBudget);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "g1f3");
  EXPECT_EQ(reply->ms_used, 0u);
  // It was read before the ponder hit was written.
  const std::string text = testing::read_file(transcript);
  ASSERT_NE(text.find(">> ponderhit"), std::string::npos);
  EXPECT_LT(text.find("<< bestmove g1f3"), text.find(">> ponderhit"));
  engine.quit();
}

// An engine that floods every search and is never quiet between them (its
// opponent answers at once) still has every move in its transcript: each
// search's burst is capped on its own, from its "go" on.
TEST_F(UciEngineTest, EveryMoveOfAFloodingEngineIsInItsTranscript) {
  // 40,000 info lines of 85-byte records: 3.4 MB a search, under the burst
  // cap; five searches make twice the cap.
  const auto transcript = dir().path() / "t.log";
  UciEngine engine(fake("fake_uci", {"--flood", "40000", "--moves", "e2e4,d2d4"}), transcript);
  ASSERT_TRUE(engine.start());
  constexpr std::size_t kSearches = 5;
  for (std::size_t i = 0; i < kSearches; ++i) ASSERT_TRUE(engine.go(moves({}), SearchLimits{}, kUnreachableBudget));
  engine.quit();
  std::size_t moves_written = 0;
  for (const std::string& record : testing::read_lines(transcript)) {
    moves_written += record.ends_with("<< bestmove e2e4") || record.ends_with("<< bestmove d2d4");
  }
  EXPECT_EQ(moves_written, kSearches);
  EXPECT_GT(std::filesystem::file_size(transcript), kTranscriptBurstBytes);
}

TEST_F(UciEngineTest, LateBestmoveOfAStalledSearchIsNotTakenInTheNextGame) {
  // This engine answers "stop" only after 600 ms: past the grace of the first
  // search (stop at 400 ms, stall at 700 ms), well within its stall timeout of
  // 5000 ms, so the end of the game takes that late answer.
  auto settings = fake("fake_uci", {"--answer-after", "-1", "--stop-delay", "600", "--move", "a2a3"});
  settings.stall_timeout = 5000;
  auto engine = std::make_unique<UciEngine>(settings, std::nullopt);
  ASSERT_TRUE(engine->start());
  auto stalled = engine->go(moves({}), SearchLimits{}, MoveBudget{100, 300});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, SearchFailureKind::Stall);
  engine->end_game();
  EXPECT_TRUE(engine->is_alive());
  ASSERT_TRUE(engine->new_game(false));
  // Only this search's own answer may end it: 600 ms after its stop at 2000 ms.
  auto reply = engine->go(moves({}), SearchLimits{}, MoveBudget{0, 2000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_GE(reply->ms_used, 2500u);
  engine->quit();
}

TEST_F(UciEngineTest, UnansweredPonderStopEndsTheEngineSoTheNextGameStartsClean) {
  // The engine never answers the "stop" of its ponder search at the end of the
  // game. Were it kept, its next game's first answer would pass for that stop's.
  const std::vector<std::string> switches = {"--move", "e2e4", "--ponder-move", "e7e5", "--ignore-stop"};
  auto engine = start(switches, true);
  ASSERT_TRUE(engine->new_game(false));
  ASSERT_TRUE(engine->go(moves({}), SearchLimits{}, MoveBudget{5000, 1000}));
  ASSERT_EQ(engine->ponder_move(), "e7e5");
  engine->end_game();
  EXPECT_FALSE(engine->is_alive());
  // As the worker does with an engine that is not alive after its game.
  if (!engine->is_alive()) {
    engine->quit();
    engine = start(switches, true);
  }
  ASSERT_TRUE(engine->new_game(false));
  auto reply = engine->go(moves({}), SearchLimits{}, MoveBudget{10000, 5000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e2e4");
  engine->end_game();
  engine->quit();
}

TEST_F(UciEngineTest, LateAnswerToAPonderStopIsTakenAtTheEndOfTheGame) {
  // The ponder search answers its stop with a7a6 after 1500 ms: later than the
  // stop wait of 1000 ms, within the engine's stall timeout of 6000 ms. The end
  // of the game takes that answer; the next game gets e2e4 at once.
  auto settings =
      fake("fake_uci", {"--move", "e2e4", "--ponder-move", "e7e5", "--stopped-move", "a7a6", "--stop-delay", "1500"});
  settings.ponder = true;
  settings.stall_timeout = 6000;
  UciEngine engine(settings, std::nullopt);
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(engine.go(moves({}), SearchLimits{}, MoveBudget{5000, 1000}));
  engine.end_game();
  EXPECT_TRUE(engine.is_alive());
  ASSERT_TRUE(engine.new_game(false));
  auto reply = engine.go(moves({}), SearchLimits{}, MoveBudget{5000, 1000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e2e4");
  engine.quit();
}

TEST_F(UciEngineTest, HelpersOfAnEngineThatEndsFirstEndWithIt) {
  // The engine leaves a helper that holds its input and output, then ends: by
  // its own exit at "go", or by a clean "quit". No process of its group may stay.
  for (const std::string how : {"--exit-on-go", "quit"}) {
    SCOPED_TRACE(how);
    std::vector<std::string> args = {"-c", "sleep 300 & exec \"$0\" \"$@\"", testing::fake_engine("fake_uci")};
    if (how == "--exit-on-go") args.push_back(how);
    UciEngine engine(testing::engine_settings("helped", "sh", args), std::nullopt);
    ASSERT_TRUE(engine.start());
    const int group = engine.process()->pid();
    ASSERT_EQ(testing::live_group_members(group).size(), 2u);
    if (how == "--exit-on-go") {
      // The helper keeps the output open, so the end shows only as silence.
      EXPECT_FALSE(engine.go(SearchRequest{}, SearchLimits{}, MoveBudget{100, 300}));
      const auto exited_by = std::chrono::steady_clock::now() + 30s;
      while (engine.is_alive() && std::chrono::steady_clock::now() < exited_by) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(engine.is_alive());
    }
    engine.quit();
    const auto gone_by = std::chrono::steady_clock::now() + 30s;
    while (!testing::live_group_members(group).empty() && std::chrono::steady_clock::now() < gone_by) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(testing::live_group_members(group), std::vector<int>{});
  }
}

TEST_F(UciEngineTest, WrapperScriptAndTheEngineItStartedDieTogether) {
  // The wrapper stays the engine's parent; the engine ignores "quit", so after
  // the 2 s wait the whole process group is killed.
  auto settings = testing::engine_settings(
      "wrapped", "sh", {"-c", "\"$0\" --ignore-quit; echo never", testing::fake_engine("fake_uci")});
  UciEngine engine(settings, std::nullopt);
  ASSERT_TRUE(engine.start());
  const int group = engine.process()->pid();
  EXPECT_EQ(testing::live_group_members(group).size(), 2u);
  const auto begin = std::chrono::steady_clock::now();
  engine.quit();
  EXPECT_GE(testing::ms_since(begin), 2000);
  EXPECT_FALSE(engine.is_alive());
  testing::wait_until([&] { return testing::live_group_members(group).empty(); });
  EXPECT_EQ(testing::live_group_members(group), std::vector<int>{});
}

TEST_F(UciEngineTest, PellmoraDelaysEveryMove) {
  UciEngine engine(testing::engine_settings("pellmora", testing::pellmora_path(), {"--delay-ms", "200"}), std::nullopt);
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(engine.new_game(false));
  SearchLimits limits;
  limits.movetime = 1000;
  auto reply = engine.go(moves({"e2e4"}), limits, kUnreachableBudget);
  ASSERT_TRUE(reply) << reply.error().detail;
  // pellmora's 200 ms start when it reads the go, which may be a moment before
  // the adapter reads the clock after its write (as long as a busy machine
  // keeps the adapter's thread waiting): not a whole 200 ms by our clock.
  EXPECT_GT(reply->ms_used, 150u);
  ASSERT_TRUE(reply->eval);
  EXPECT_EQ(reply->eval->time_ms, 200u);  // the engine's own report
  engine.quit();
}

// ---------------------------------------------------------------------------
// Real engines

class RealUciEngineTest : public testing::EngineTest {};

TEST_F(RealUciEngineTest, DebianEnginesHandshakeAndSearchToADepth) {
  for (const char* name : {"stockfish", "toga2", "glaurung"}) {
    const std::string path = testing::installed_engine(name);
    if (path.empty()) {
      ADD_FAILURE() << name << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    UciEngine engine(testing::engine_settings(name, path), std::nullopt);
    auto started = engine.start();
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_TRUE(engine.reported_name().has_value()) << name;
    EXPECT_FALSE(engine.declared_options().empty()) << name;
    ASSERT_TRUE(engine.new_game(false));
    SearchLimits limits;
    limits.depth = 4;
    auto reply =
        engine.go(SearchRequest{{"e2e4"}, std::nullopt, false}, limits, MoveBudget{std::nullopt, testing::kPatienceMs});
    ASSERT_TRUE(reply) << name << ": " << reply.error().detail;
    EXPECT_EQ(reply->move.size() >= 4, true) << reply->move;
    ASSERT_TRUE(reply->eval) << name;
    EXPECT_TRUE(reply->eval->depth.has_value()) << name;
    engine.end_game();
    engine.quit();
    EXPECT_FALSE(engine.is_alive());
  }
}

TEST_F(RealUciEngineTest, StockfishPondersAndTakesTheHit) {
  const std::string path = testing::installed_engine("stockfish");
  REQUIRE_ENGINE(path, "stockfish");
  auto settings = testing::engine_settings("stockfish", path);
  settings.ponder = true;
  UciEngine engine(settings, std::nullopt);
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(engine.new_game(false));
  // Clocks long enough for a search that reaches a second move of its line
  // (the move to ponder on) even on a loaded machine, where a search of a few
  // dozen milliseconds may end at depth 1 with none; our own deadline is one
  // it never meets.
  SearchLimits limits;
  limits.wtime = 30000;
  limits.btime = 30000;
  SearchRequest request{{"e2e4"}, std::nullopt, false};
  auto reply = engine.go(request, limits, kUnreachableBudget);
  ASSERT_TRUE(reply) << reply.error().detail;
  ASSERT_TRUE(reply->ponder);
  EXPECT_EQ(engine.ponder_move(), reply->ponder);
  request.moves.push_back(reply->move);
  request.moves.push_back(*reply->ponder);
  auto hit = engine.go(request, limits, kUnreachableBudget);
  ASSERT_TRUE(hit) << hit.error().detail;
  engine.end_game();
  EXPECT_EQ(engine.ponder_move(), std::nullopt);
  engine.quit();
}

}  // namespace
}  // namespace thandrosil
