/*
 * Exercises the CECP (xboard) side of the engine code, from its text parsers up to whole games
 * with an engine process. The first tests feed single lines to the parsers for features, options,
 * thinking output and moves, and check the time commands that are written. The dialogue tests then
 * start a scripted fake whose switches decide what it prints, run start, new_game, go, end_game
 * and quit, and compare the lines the fake logged, in order, with the expected ones. That order
 * matters, because the adapter remembers which moves the engine already holds and sends the
 * missing ones. The last tests play a few moves with installed engines.
 */
#include "core/engine/cecp.h"

#include "core/chess/position.h"
#include "engine_support.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A move budget for searches the scripted engine answers at once: one no
// loaded machine can reach.
const MoveBudget kFar{testing::kPatienceMs, testing::kPatienceMs};

// Takes both clocks in milliseconds and leaves the other limits at their defaults; tests that need
// a depth or a later session set it on the result.
SearchLimits clocks(std::uint64_t white, std::uint64_t black) {
  SearchLimits l;
  l.wtime = white;
  l.btime = black;
  return l;
}

// ---------------------------------------------------------------------------
// Feature lines and option declarations

TEST(CecpFeatureTest, PairsQuotesAndStrayWords) {
  struct Case {
    std::string text;
    std::vector<CecpFeature> pairs;
  };
  // Pairs are split at spaces and not at tabs, so "x=1\ty=2" is one pair whose value contains the
  // tab. Quotes group a value with spaces, and a missing closing quote lets the value run to the
  // end of the line. A word without "=" or with nothing before it is dropped, while quotes around
  // a key stay part of the key.
  const Case cases[] = {
      {"ping=1 setboard=1 usermove=1 done=1", {{"ping", "1"}, {"setboard", "1"}, {"usermove", "1"}, {"done", "1"}}},
      {"myname=\"Some Engine 1.0\" done=0", {{"myname", "Some Engine 1.0"}, {"done", "0"}}},
      {"foo ping=1", {{"ping", "1"}}},
      {"option=\"Hash -spin 64 1 1024\"", {{"option", "Hash -spin 64 1 1024"}}},
      {"a=\"unterminated value", {{"a", "unterminated value"}}},
      {"x=1\ty=2", {{"x", "1\ty=2"}}},
      {"=5 \"k\"=v", {{"\"k\"", "v"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cecp_features(c.text), c.pairs) << c.text;
}

TEST(CecpFeatureTest, OptionDeclarations) {
  // The numbers after "-spin" are read as default, minimum and maximum, in that order. The default
  // stays text, but the limits become numbers.
  auto hash = parse_cecp_option_feature("Hash -spin 64 1 1024");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->name, "Hash");
  EXPECT_EQ(hash->type, "spin");
  EXPECT_EQ(hash->default_value, "64");
  EXPECT_EQ(hash->min, 1);
  EXPECT_EQ(hash->max, 1024);

  // Choices are separated by "///", and with none of them marked the first one becomes the
  // default.
  auto style = parse_cecp_option_feature("Style -combo Solid /// Normal /// Risky");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->type, "combo");
  EXPECT_EQ(style->default_value, "Solid");
  EXPECT_EQ(style->vars, (Lines{"Solid", "Normal", "Risky"}));

  // Quotes around the whole declaration are stripped first, and a file option is then treated as a
  // plain string.
  auto book = parse_cecp_option_feature("\"Book -file book.bin\"");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->type, "string");
  EXPECT_EQ(book->default_value, "book.bin");

  // A slider is handled as a spin. The unreadable minimum "x" is left empty without spoiling the
  // maximum after it or rejecting the option.
  auto slider = parse_cecp_option_feature("Level -slider 3 x 9");
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->type, "spin");
  EXPECT_EQ(slider->min, std::nullopt);
  EXPECT_EQ(slider->max, 9);

  // The name is what stands before the type marker, spaces included, so "Clear Hash" stays whole.
  // A button has no value and therefore no default.
  auto button = parse_cecp_option_feature("Clear Hash -button");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->name, "Clear Hash");
  EXPECT_EQ(button->type, "button");
  EXPECT_EQ(button->default_value, std::nullopt);

  // Without a type marker there is no option to build, and the parser returns nothing.
  EXPECT_EQ(parse_cecp_option_feature("Plain"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Time commands and thinking lines

TEST(CecpTimeTest, LevelLines) {
  struct Case {
    TimeControlSession session;
    std::string line;
  };
  // The line holds the moves of the session, the base time in minutes and the increment in
  // seconds, with 0 when the session has no move count. The base time loses its part of a second:
  // 90500 ms becomes 1:30 and 60999 ms becomes plain 1, because its 0 seconds are not written...
  // the seconds appear just when they are not zero. The increment keeps its milliseconds, so 12345
  // becomes 12.345.
  const Case cases[] = {
      {{40, 300000, 0}, "level 40 5 0"},           {{40, 90500, 0}, "level 40 1:30 0"},
      {{std::nullopt, 5000, 0}, "level 0 0:05 0"}, {{std::nullopt, 500, 500}, "level 0 0 0.5"},
      {{20, 60999, 2000}, "level 20 1 2"},         {{20, 61000, 2000}, "level 20 1:01 2"},
      {{1, 600000, 1}, "level 1 10 0.001"},        {{1, 0, 12345}, "level 1 0 12.345"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_cecp_level(c.session), c.line);
  // Seconds for `st` are rounded up, so 1500 ms gives 2 and 500 ms gives 1 instead of 0. Whole
  // seconds stay as they are, and zero stays zero.
  EXPECT_EQ(cecp_st_seconds(1500), 2u);
  EXPECT_EQ(cecp_st_seconds(2000), 2u);
  EXPECT_EQ(cecp_st_seconds(500), 1u);
  EXPECT_EQ(cecp_st_seconds(0), 0u);
}

TEST(CecpThinkingTest, FieldsScoresAndMates) {
  EvalInfo report;
  // The four leading numbers are depth, score, time and nodes, followed by the line of play. Time
  // comes in hundredths of a second and is kept in milliseconds, so 150 becomes 1500.
  ASSERT_TRUE(update_cecp_search_report(report, "12 35 150 123456 e2e4 e7e5"));
  EXPECT_EQ(report, (EvalInfo{35, std::nullopt, 12, std::nullopt, 123456, 1500, "e2e4 e7e5"}));
  // The same report is updated again by a line that has no moves: the numbers are replaced, the
  // earlier line of play survives. A plus sign before the score is accepted.
  ASSERT_TRUE(update_cecp_search_report(report, "13 +40 200 2000"));
  EXPECT_EQ(report, (EvalInfo{40, std::nullopt, 13, std::nullopt, 2000, 2000, "e2e4 e7e5"}));

  struct Case {
    std::string score;
    std::optional<std::int32_t> cp;
    std::optional<std::int32_t> mate;
  };
  // Scores from 90000 up, of either sign, are mates counted from 100000. The expected distance is
  // half of what is missing, rounded down but at least 1: 99996 lacks 4 and gives 2, 99997 lacks 3
  // and gives 1, and 90000 lacks 10000 and gives 5000. A score past 100000 gives 1 as well. The
  // sign of the score carries over, and 89999 is still an ordinary centipawn score.
  const Case cases[] = {{"-99996", std::nullopt, -2},   {"99999", std::nullopt, 1},  {"99998", std::nullopt, 1},
                        {"99997", std::nullopt, 1},     {"100003", std::nullopt, 1}, {"89999", 89999, std::nullopt},
                        {"-90000", std::nullopt, -5000}};
  for (const auto& c : cases) {
    EvalInfo e;
    ASSERT_TRUE(update_cecp_search_report(e, "5 " + c.score + " 1 1"));
    EXPECT_EQ(e.score_cp, c.cp) << c.score;
    EXPECT_EQ(e.mate, c.mate) << c.score;
  }
  // One report goes through all the rejected lines, so a parser that wrote some fields before
  // giving up would show in the final comparison. The lines fail on a depth with a dot, on a
  // missing node count, on words in place of numbers and on a negative time.
  EvalInfo untouched;
  for (std::string line : {"12. 35 150 123456 e2e4", "12 35 150", "move e2e4", "1 -2 -3 4"}) {
    EXPECT_FALSE(update_cecp_search_report(untouched, line)) << line;
  }
  EXPECT_EQ(untouched, EvalInfo{});
}

// The move forms: "move MOVE", and the older "NUMBER ... MOVE" the protocol
// keeps for old engines; an old engine's echo of the move it was sent and its
// remarks are not moves.
TEST(CecpMoveTest, TheMoveFormsOfTheProtocol) {
  // The numbered form needs a number with at most one dot, then exactly three dots, then one move
  // and nothing else. Without the three dots "1. e2e4" is the echo of a move sent, and taking it
  // as a reply would play our own move for the engine. The last case is a thinking line that ends
  // in a move, which must not be mistaken for one either.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"move e7e5", "e7e5"},
      {"move   Nf6 ", "Nf6"},
      {"1. ... g8f6", "g8f6"},
      {"12 ... e7e5", "e7e5"},
      {"40.\t...  e8g8", "e8g8"},
      {"1. e2e4", std::nullopt},
      {"My move is : g8f6", std::nullopt},
      {"1. ...", std::nullopt},
      {"... e7e5", std::nullopt},
      {"1. ... e7e5 d2d4", std::nullopt},
      {"1.. ... e7e5", std::nullopt},
      {". ... e7e5", std::nullopt},
      {"x1. ... e7e5", std::nullopt},
      {"1. .. e7e5", std::nullopt},
      {"9 -99996 20 4000 d8h4", std::nullopt},
  };
  for (const auto& [line, move] : cases) EXPECT_EQ(read_cecp_move(line), move) << line;
}

// ---------------------------------------------------------------------------
// The dialogue with scripted engines

class CecpEngineTest : public testing::FakeEngineTest {
 protected:
  // Declares what the adapter makes use of and closes with done=1, so that start() need not wait
  // out the time it allows for features.
  static constexpr const char* kFullFeatures = "ping=1 setboard=1 usermove=1 done=1";

  // Builds the settings for the scripted fake. The default control of 40 moves in 300000 ms is
  // what appears as "level 40 5 0" in the expected logs.
  ResolvedEngine settings(std::vector<std::string> switches, TimeControl tc = sessions({{40, 300000, 0}})) {
    auto s = fake("fake_cecp", std::move(switches));
    s.time_control = std::move(tc);
    return s;
  }
  // Returns the engine even when the start failed, since ASSERT cannot be used in a function that
  // returns a value. The failure is still recorded by EXPECT, and error() is evaluated just in
  // that case.
  std::unique_ptr<CecpEngine> start(std::vector<std::string> switches, TimeControl tc = sessions({{40, 300000, 0}})) {
    auto engine = std::make_unique<CecpEngine>(settings(std::move(switches), std::move(tc)), std::nullopt);
    auto started = engine->start();
    EXPECT_TRUE(started) << started.error().to_string();
    return engine;
  }
  static TimeControl sessions(std::vector<TimeControlSession> list) {
    TimeControl tc;
    tc.form = TimeControl::Sessions{std::move(list)};
    return tc;
  }
  static TimeControl per_move(std::uint64_t ms) {
    TimeControl tc;
    tc.form = TimeControl::PerMove{ms};
    return tc;
  }
};

TEST_F(CecpEngineTest, FullFeaturesAreAcknowledgedThenOptionsAndPing) {
  // done=1 ends the feature phase at once: the line after it is never taken.
  auto s = settings({"--feature", "myname=\"Some Engine 1.0\" option=\"Hash -spin 64 1 1024\"", "--feature",
                     "foo ping=1 setboard=1 usermove=1 done=1", "--feature", "myname=Late"});
  // Threads is not among the declared options, yet it is expected to be sent all the same. The log
  // shows the options in name order, Hash before Threads, and not in the order given here.
  s.option = {{"Threads", std::int64_t{2}}, {"Hash", std::int64_t{32}}};
  s.init = {"log off"};
  CecpEngine engine(s, std::nullopt);
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(engine.reported_name(), "Some Engine 1.0");
  ASSERT_EQ(engine.declared_options().size(), 1u);
  EXPECT_EQ(engine.declared_options()[0].name, "Hash");
  EXPECT_TRUE(engine.has_ping() && engine.has_setboard() && engine.has_usermove());
  engine.quit();
  // The init line goes out even before "xboard". Each known feature is acknowledged by name in the
  // order it came, the stray "foo" is not, and the options and the first ping follow once the
  // features are done.
  EXPECT_EQ(received(), (Lines{"log off", "xboard", "protover 2", "accepted myname", "accepted option", "accepted ping",
                               "accepted setboard", "accepted usermove", "accepted done", "option Hash=32",
                               "option Threads=2", "ping 1", "quit"}));
}

TEST_F(CecpEngineTest, GameLinesMovesClocksAndSessions) {
  // The fake prints this thinking line ahead of its move. The second session has no move count,
  // which makes its level line start with 0.
  auto engine = start({"--feature", kFullFeatures, "--before-move", "12 35 150 123456 e7e5 g1f3"},
                      sessions({{40, 300000, 0}, {std::nullopt, 60000, 1000}}));
  ASSERT_TRUE(engine->new_game(false));
  // After one move black is to move, so "time" carries black's clock and "otim" white's. Both are
  // cut to hundredths of a second: 59999 ms becomes 5999 and 60000 ms becomes 6000.
  auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, clocks(60000, 59999), kFar);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e7e5");
  EXPECT_EQ(reply->eval, (EvalInfo{35, std::nullopt, 12, std::nullopt, 123456, 1500, "e7e5 g1f3"}));
  // The line of play has a second move, g1f3, but it is not offered as a ponder move.
  EXPECT_EQ(reply->ponder, std::nullopt);
  // The engine's own answer counts as held, so e2e4 and e7e5 make two plies. The next request
  // relies on this count to send just what is new.
  EXPECT_EQ(engine->plies_sent(), 2u);

  // Exactly one new move next time, and the next session's level line.
  SearchLimits later = clocks(50000, 5);
  later.session_index = 1;
  later.depth = 9;
  // The engine holds two plies and the request has three, so g1f3 alone is sent. Black is to move
  // with 5 ms left, which becomes "time 0".
  ASSERT_TRUE(engine->go(SearchRequest{{"e2e4", "e7e5", "g1f3"}, std::nullopt, false}, later, kFar));
  // Same length as held: no move at all.
  ASSERT_TRUE(engine->go(SearchRequest{{"e2e4", "e7e5", "g1f3", "e7e5"}, std::nullopt, false}, later, kFar));
  // A shorter game than held: replayed from the start.
  ASSERT_TRUE(engine->go(SearchRequest{{"d2d4"}, std::nullopt, false}, clocks(1000, 2000), kFar));
  engine->end_game();
  EXPECT_EQ(engine->plies_sent(), 0u);
  engine->quit();
  // Each search is followed by "force", which keeps the engine from answering the next move before
  // it has its clocks and "go". The third search repeats neither a move nor the level line, as
  // position and session are unchanged, and with white to move the clocks swap to "time 5000" and
  // "otim 0". The replay for d2d4 starts with "new" and returns to the first session's level line,
  // but sends no further "easy" or ping.
  EXPECT_EQ(
      received_from("new"),
      (Lines{"new",           "force",       "post",      "easy",         "level 40 5 0",  "ping 2",             //
             "usermove e2e4", "time 5999",   "otim 6000", "go",           "force",                               //
             "usermove g1f3", "level 0 1 1", "time 0",    "otim 5000",    "sd 9",          "go",       "force",  //
             "time 5000",     "otim 0",      "sd 9",      "go",           "force",                               //
             "new",           "force",       "post",      "level 40 5 0", "usermove d2d4", "time 200", "otim 100", "go",
             "force",         "result *",    "quit"}));
}

TEST_F(CecpEngineTest, StartFromAFenWithBlackToMove) {
  auto engine = start({"--feature", kFullFeatures}, per_move(2000));
  // The true argument asks for Chess960, which is where "variant fischerandom" comes from; the
  // start position in the FEN is not consulted for it.
  ASSERT_TRUE(engine->new_game(true));
  const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  // No moves are given, so the side to move must come from the FEN. It is black, whose 40000 ms go
  // out as "time 4000" and white's 30000 ms as "otim 3000".
  ASSERT_TRUE(engine->go(SearchRequest{{}, fen, true}, clocks(30000, 40000), kFar));
  engine->quit();
  EXPECT_EQ(received_from("new"), (Lines{"new", "force", "post", "easy", "variant fischerandom", "st 2", "ping 2",
                                         "setboard " + fen, "time 4000", "otim 3000", "go", "force", "quit"}));
}

TEST_F(CecpEngineTest, ShorterRequestReplaysAChess960GameFromItsStartFen) {
  auto engine = start({"--feature", kFullFeatures}, sessions({{40, 300000, 0}, {std::nullopt, 60000, 1000}}));
  ASSERT_TRUE(engine->new_game(true));
  const std::string fen = "bqnbrnkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBRNKR w HEhe - 0 1";
  SearchLimits later = clocks(1000, 2000);
  later.session_index = 1;
  // The game opens with session 0's level line, and the line for session 1 is sent after the move
  // because the request asks for that index.
  ASSERT_TRUE(engine->go(SearchRequest{{"e2e4"}, fen, true}, later, kFar));
  EXPECT_EQ(engine->plies_sent(), 2u);
  // Back to one move: a fresh game, the variant, session 0's line, the start
  // position and the move again; the session line follows as the index differs.
  ASSERT_TRUE(engine->go(SearchRequest{{"d2d4"}, fen, true}, later, kFar));
  engine->quit();
  // The variant has to come before "setboard" in both games, so that the engine reads the castling
  // letters of this start position by Chess960 rules. The replay repeats the variant because "new"
  // puts an engine back to ordinary chess.
  EXPECT_EQ(received_from("new"), (Lines{"new",
                                         "force",
                                         "post",
                                         "easy",
                                         "variant fischerandom",
                                         "level 40 5 0",
                                         "ping 2",  //
                                         "setboard " + fen,
                                         "usermove e2e4",
                                         "level 0 1 1",
                                         "time 200",
                                         "otim 100",
                                         "go",
                                         "force",  //
                                         "new",
                                         "force",
                                         "post",
                                         "variant fischerandom",
                                         "level 40 5 0",
                                         "setboard " + fen,
                                         "usermove d2d4",
                                         "level 0 1 1",
                                         "time 200",
                                         "otim 100",
                                         "go",
                                         "force",
                                         "quit"}));
}

// An engine that declares nothing is still accepted, with the plainest dialogue: moves without
// "usermove" in front, no pings, and no way to set up a position.
TEST_F(CecpEngineTest, WithoutFeaturesMovesAreBareAndFenGamesFail) {
  auto s = settings({});
  auto engine = std::make_unique<CecpEngine>(s, std::nullopt);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->start());
  // The short feature wait, not the start timeout: that one is far longer.
  const auto took = testing::ms_since(begin);
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, static_cast<long long>(s.start_timeout) / 2);
  EXPECT_FALSE(engine->has_ping() || engine->has_setboard() || engine->has_usermove());
  ASSERT_TRUE(engine->new_game(false));
  // These limits carry no clocks, which is why neither "time" nor "otim" appears in the log.
  ASSERT_TRUE(engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, kFar));
  engine->end_game();
  // The request is refused before anything is written: the log below goes from the result straight
  // to "quit". The caller sees this as a Crash, with the reason in the detail.
  auto fen = engine->go(SearchRequest{{}, "8/8/8/8/8/8/8/K1k5 w - - 0 1", false}, SearchLimits{}, kFar);
  ASSERT_FALSE(fen);
  EXPECT_EQ(fen.error().kind, SearchFailureKind::Crash);
  EXPECT_EQ(fen.error().detail, "engine 'fake': engine lacks setboard; cannot start from a FEN");
  engine->quit();
  EXPECT_EQ(received_from("new"),
            (Lines{"new", "force", "post", "easy", "level 40 5 0", "e2e4", "go", "force", "result *", "quit"}));
}

// With done=0 the engine asks for more time and then sends nothing more. The adapter waits for the
// full start timeout, after which the start succeeds with what it has.
TEST_F(CecpEngineTest, DoneZeroWaitsUpToTheStartTimeout) {
  auto s = settings({"--feature", "done=0"});
  s.start_timeout = 2600;
  CecpEngine engine(s, std::nullopt);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine.start());
  EXPECT_GE(testing::ms_since(begin), 2600);
  engine.quit();
}

TEST_F(CecpEngineTest, StartFailures) {
  struct Case {
    std::vector<std::string> switches;
    std::string error;
  };
  const Case cases[] = {
      {{"--exit-on-protover"}, "engine 'fake': engine exited during handshake"},
      {{"--feature", "ping=1 done=1", "--no-pong"}, "engine 'fake': timeout waiting for pong"},
  };
  // The fake that never answers the ping meets a short start timeout; the
  // features and the exit come within the first 2 s, as the protocol asks.
  for (const auto& c : cases) {
    auto s = settings(c.switches);
    s.start_timeout = 500;
    CecpEngine engine(s, std::nullopt);
    auto started = engine.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), c.error);
    // Quitting after a failed start is part of the test: it has to return even when the process is
    // already gone.
    engine.quit();
  }
}

TEST_F(CecpEngineTest, WholeSecondsWarningOncePerAdapter) {
  struct Case {
    std::uint64_t ms;
    std::string line;
    bool warns;
  };
  // A warning is due when rounding changes the time: 1500 becomes 2 s and 500 becomes 1 s, while
  // 2000 and 0 are sent exactly.
  const Case cases[] = {{1500, "st 2", true}, {2000, "st 2", false}, {500, "st 1", true}, {0, "st 0", false}};
  for (const auto& c : cases) {
    auto engine = start({"--feature", "done=1"}, per_move(c.ms));
    ::testing::internal::CaptureStderr();
    // Two games run inside the one capture, so a warning repeated for each game would make the
    // text twice as long and fail the comparison.
    ASSERT_TRUE(engine->new_game(false));
    ASSERT_TRUE(engine->new_game(false));
    const std::string warning = ::testing::internal::GetCapturedStderr();
    engine->quit();
    if (c.warns) {
      EXPECT_EQ(warning, fmt::format("warning: fake: CECP `st` takes whole seconds, so the {} ms per-move control is "
                                     "sent as {} s. Give this engine a `tc` instead, or expect time forfeits.\n",
                                     c.ms, cecp_st_seconds(c.ms)));
    } else {
      EXPECT_EQ(warning, "");
    }
    const Lines lines = received();
    // The time command itself belongs to each game, unlike the warning, and is therefore expected
    // twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 2) << c.line;
    // The cases share one log path; removing the file keeps this case's lines out of the next
    // count.
    std::filesystem::remove(log_path());
  }
}

TEST_F(CecpEngineTest, ClaimsAndDrawOffersDuringTheSearch) {
  // A result claimed during the search does not end it: the move that follows is still taken. The
  // draw offer is passed on as a flag with the reply, and neither line is read as thinking output,
  // so there is no eval.
  auto engine =
      start({"--feature", kFullFeatures, "--before-move", "1-0 {White mates}", "--before-move", "offer draw"});
  ASSERT_TRUE(engine->new_game(false));
  auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, kFar);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_TRUE(reply->draw_offer);
  EXPECT_EQ(reply->eval, std::nullopt);
  engine->quit();
}

TEST_F(CecpEngineTest, ResignLeavesThePliesAsTheyWere) {
  // The fake gives no move by itself and resigns when it is interrupted. The budget of 0 makes the
  // interruption come at once, and the 3000 ms of grace leave time for the answer.
  auto engine = start({"--feature", kFullFeatures, "--answer-after", "-1", "--on-interrupt", "resign"});
  ASSERT_TRUE(engine->new_game(false));
  auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, MoveBudget{0, 3000});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SearchFailureKind::Resign);
  // One ply is held, the e2e4 that was sent; a resignation adds no move.
  EXPECT_EQ(engine->plies_sent(), 1u);
  engine->quit();
}

// An engine of the oldest kind echoes the move it was sent ("1. e2e4") and
// gives its own in the numbered form.
TEST_F(CecpEngineTest, AMoveInTheNumberedFormIsTaken) {
  // The echo comes first, so a reader that took it for the reply would report e2e4 and fail below.
  auto engine = start({"--feature", kFullFeatures, "--before-move", "1. e2e4", "--move-line", "1. ... e7e5"});
  ASSERT_TRUE(engine->new_game(false));
  auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, kFar);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e7e5");
  EXPECT_EQ(engine->plies_sent(), 2u);
  engine->quit();
}

TEST_F(CecpEngineTest, ThinkingAfterTheInterruptionStillGetsTheMove) {
  // On the interruption the fake prints a thinking line at once and its move 100 ms later. Output
  // during the grace must update the eval without ending the wait. The score -99996 is 4 short of
  // 100000, hence mate in 2 against the engine.
  auto engine = start({"--feature", kFullFeatures, "--answer-after", "-1", "--on-interrupt", "9 -99996 20 4000 d8h4",
                       "--interrupt-move-after", "100"});
  ASSERT_TRUE(engine->new_game(false));
  auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, MoveBudget{100, 3000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move, "e7e5");
  ASSERT_TRUE(reply->eval);
  EXPECT_EQ(reply->eval->mate, -2);
  engine->quit();
}

TEST_F(CecpEngineTest, SearchFailures) {
  // The silent fakes never move, so a short budget is far from what they do;
  // the one that exits is given all the time its exit may take to be seen.
  struct Case {
    std::vector<std::string> switches;
    SearchFailureKind kind;
    std::string detail;
    // The first value is the budget before the interruption, the second the grace after it. A case
    // that names no budget is thus over after about 300 ms.
    MoveBudget budget{100, 200};
  };
  // With nothing printed, the detail ends at the grace; otherwise it names the latest line, the
  // second of the two in the third case. A line of 300 characters is cut to 200 and marked with
  // dots.
  const Case cases[] = {
      {{"--answer-after", "-1"}, SearchFailureKind::Stall, "fake: no move within budget + grace"},
      // The engine's last line is named: one that answers in a form that is
      // not a move shows why it stalled.
      {{"--answer-after", "-1", "--on-interrupt", "thinking hard"},
       SearchFailureKind::Stall,
       "fake: no move within budget + grace; the engine's last line was 'thinking hard'"},
      {{"--answer-after", "-1", "--on-interrupt", "1. e2e4", "--on-interrupt", "My move is : e7e5"},
       SearchFailureKind::Stall,
       "fake: no move within budget + grace; the engine's last line was 'My move is : e7e5'"},
      {{"--answer-after", "-1", "--on-interrupt", std::string(300, 'x')},
       SearchFailureKind::Stall,
       "fake: no move within budget + grace; the engine's last line was '" + std::string(200, 'x') + "...'"},
      {{"--exit-on-go"}, SearchFailureKind::Crash, "fake: engine exited mid-search", kFar},
  };
  for (const auto& c : cases) {
    // The features go first in every case, so that start() ends quickly and the case's own
    // switches affect the search alone.
    std::vector<std::string> switches = {"--feature", kFullFeatures};
    switches.insert(switches.end(), c.switches.begin(), c.switches.end());
    auto engine = start(switches);
    ASSERT_TRUE(engine->new_game(false));
    auto reply = engine->go(SearchRequest{{"e2e4"}, std::nullopt, false}, SearchLimits{}, c.budget);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind);
    EXPECT_EQ(reply.error().detail, c.detail);
    engine->quit();
  }
}

// Ending a game before start() must be harmless: no plies are held, and without a process the fake
// has not created its log.
TEST_F(CecpEngineTest, EndGameWithoutAProcessWritesNothing) {
  CecpEngine engine(settings({}), std::nullopt);
  engine.end_game();
  EXPECT_EQ(engine.plies_sent(), 0u);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// ---------------------------------------------------------------------------
// Real engines

// Short clocks make the engines answer soon; our own deadline is one they
// never meet. A start on a loaded machine may miss the 2 s the protocol gives
// an engine to declare its features; a test that needs them starts it again.
class RealCecpEngineTest : public testing::EngineTest {
 protected:
  static ResolvedEngine real(const std::string& name, const std::string& path) {
    auto s = testing::engine_settings(name, path, testing::debian_engine_args(name));
    // Gives 40 moves in 2000 ms, a control that keeps a game short for engines that manage their
    // own time.
    s.time_control.form = TimeControl::Sessions{{{40, 2000, 0}}};
    return s;
  }
};

TEST_F(RealCecpEngineTest, DebianEnginesPlayAMove) {
  // A missing engine is recorded as a failure and the loop goes on, so that the others are still
  // tried.
  for (const char* name : {"fairymax", "hoichess", "phalanx"}) {
    const std::string path = testing::installed_engine(name);
    if (path.empty()) {
      ADD_FAILURE() << name << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    CecpEngine engine(real(name, path), std::nullopt);
    auto started = engine.start();
    ASSERT_TRUE(started) << started.error().to_string();
    ASSERT_TRUE(engine.new_game(false));
    auto reply = engine.go(SearchRequest{{"e2e4"}, std::nullopt, false}, clocks(2000, 2000), kFar);
    ASSERT_TRUE(reply) << name << ": " << reply.error().detail;
    // A move in coordinates has at least four characters, the two squares, and a promotion adds
    // one. The move is not checked for legality here.
    EXPECT_GE(reply->move.size(), 4u) << name << ": " << reply->move;
    engine.end_game();
    engine.quit();
    EXPECT_FALSE(engine.is_alive()) << name;
  }
}

// Debian's GNU Chess gives its moves in the numbered form ("1. ... g8f6",
// then "My move is : g8f6"), after an echo of the move it was sent: it plays
// a game's moves, each legal where it stands.
TEST_F(RealCecpEngineTest, GnuChessPlaysInTheNumberedMoveForm) {
  const std::string path = testing::installed_engine("gnuchess");
  REQUIRE_ENGINE(path, "gnuchess");
  CecpEngine engine(real("gnuchess", path), std::nullopt);
  auto started = engine.start();
  ASSERT_TRUE(started) << started.error().to_string();
  ASSERT_TRUE(engine.new_game(false));
  // A board of our own follows the game and judges each reply, independently of what the adapter
  // believes the engine holds.
  Position position = create_start_position();
  std::vector<std::string> moves;
  // The request carries the whole game each time, and the adapter picks out what is new. Our move
  // and the reply are both played on the board, so the second round fails if the engine answered
  // from a different position.
  for (std::string_view mine : {"e2e4", "d2d4"}) {
    ASSERT_TRUE(play_move_text(position, mine));
    moves.emplace_back(mine);
    auto reply = engine.go(SearchRequest{moves, std::nullopt, false}, clocks(2000, 2000), kFar);
    ASSERT_TRUE(reply) << reply.error().detail;
    ASSERT_TRUE(play_move_text(position, reply->move)) << reply->move << " after " << moves.size() << " plies";
    moves.push_back(reply->move);
  }
  engine.end_game();
  engine.quit();
  EXPECT_FALSE(engine.is_alive());
}

TEST_F(RealCecpEngineTest, HoichessAnswersPingsAndTakesAFen) {
  const std::string path = testing::installed_engine("hoichess");
  REQUIRE_ENGINE(path, "hoichess");
  // Takes a function that builds the engine and not an engine, because each new attempt needs a
  // fresh adapter.
  auto engine = testing::start_declaring_features(
      [&] { return std::make_unique<CecpEngine>(real("hoichess", path), std::nullopt); });
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->has_ping());
  EXPECT_TRUE(engine->has_setboard());
  ASSERT_TRUE(engine->new_game(false));
  SearchLimits limits = clocks(2000, 2000);
  limits.depth = 3;
  auto reply = engine->go(SearchRequest{{}, "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", false}, limits, kFar);
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->move.substr(0, 2), "e8");  // only the king can move
  engine->quit();
}

}  // namespace
}  // namespace thandrosil
