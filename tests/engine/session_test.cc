#include "core/engine/session.h"

#include "core/engine/cecp.h"
#include "core/engine/uci.h"
#include "engine_support.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;
using testing::ms_since;

// ---------------------------------------------------------------------------
// The rule itself, on a fixed t0.

const EngineInstant kT0 = EngineInstant(std::chrono::hours(1000));

long long offset_ms(EngineInstant at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - kT0).count();
}

TEST(ReplyDeadlineTest, BudgetAndGraceSetTheFirstDeadline) {
  ReplyDeadline with_budget(kT0, MoveBudget{1000, 500});
  EXPECT_EQ(offset_ms(with_budget.deadline()), 1500);
  ReplyDeadline without(kT0, MoveBudget{std::nullopt, 500});
  EXPECT_EQ(offset_ms(without.deadline()), 500);
}

TEST(ReplyDeadlineTest, EveryLineMovesTheBaseButNeverBack) {
  ReplyDeadline d(kT0, MoveBudget{1000, 500});
  d.saw_line(kT0 + 800ms);
  EXPECT_EQ(offset_ms(d.deadline()), 1500);  // budget term still later
  d.saw_line(kT0 + 1400ms);
  EXPECT_EQ(offset_ms(d.deadline()), 1900);
  d.saw_line(kT0 - 50ms);  // a line queued before the search start
  EXPECT_EQ(offset_ms(d.deadline()), 1900);

  ReplyDeadline free(kT0, MoveBudget{std::nullopt, 500});
  free.saw_line(kT0 + 100000ms);
  EXPECT_EQ(offset_ms(free.deadline()), 100500);  // far within the limit of a move without a clock
}

TEST(ReplyDeadlineTest, TalkingEngineIsCappedAtTwiceTheBudgetPlusGracePlusTenSeconds) {
  ReplyDeadline d(kT0, MoveBudget{1000, 500});
  d.saw_line(kT0 + 12400ms);
  EXPECT_EQ(offset_ms(d.deadline()), 12500);
  d.saw_line(kT0 + 12450ms);
  EXPECT_EQ(offset_ms(d.deadline()), 12500);
}

TEST(ReplyDeadlineTest, TheClockPastTheCapCallsForTheInterruption) {
  ReplyDeadline d(kT0, MoveBudget{1000, 500});
  EXPECT_FALSE(d.past_cap(kT0 + 12499ms));
  EXPECT_TRUE(d.past_cap(kT0 + 12500ms));
  d.interrupted(kT0 + 12600ms);
  EXPECT_FALSE(d.past_cap(kT0 + 20000ms));  // interrupted once only
}

TEST(ReplyDeadlineTest, WithoutABudgetTheCapIsTheLimitOfAMoveWithoutAClock) {
  const auto limit = std::chrono::milliseconds(kMoveLimitWithoutClockMs);
  ReplyDeadline free(kT0, MoveBudget{std::nullopt, 500});
  free.saw_line(kT0 + limit - 100ms);
  EXPECT_EQ(offset_ms(free.deadline()), static_cast<long long>(kMoveLimitWithoutClockMs));
  EXPECT_FALSE(free.past_cap(kT0 + limit - 1ms));
  EXPECT_TRUE(free.past_cap(kT0 + limit));
  // The limit can be set per search.
  ReplyDeadline short_limit(kT0, MoveBudget{std::nullopt, 500, 2000});
  EXPECT_TRUE(short_limit.past_cap(kT0 + 2000ms));
  short_limit.saw_line(kT0 + 1900ms);
  EXPECT_EQ(offset_ms(short_limit.deadline()), 2000);
}

TEST(ReplyDeadlineTest, AfterTheInterruptionOnlyGraceRemains) {
  ReplyDeadline d(kT0, MoveBudget{1000, 500});
  d.interrupted(kT0 + 1500ms);
  EXPECT_TRUE(d.is_interrupted());
  d.saw_line(kT0 + 1900ms);
  EXPECT_EQ(offset_ms(d.deadline()), 2000);
}

TEST(ReplyDeadlineTest, HugeBudgetsDoNotOverflow) {
  ReplyDeadline d(kT0, MoveBudget{UINT64_MAX, UINT64_MAX});
  EXPECT_GT(d.deadline(), kT0 + std::chrono::hours(24 * 365));
}

TEST(ReplyDeadlineTest, ElapsedIsTruncatedAndNeverNegative) {
  EXPECT_EQ(elapsed_ms(kT0, kT0 + 1999us), 1u);
  EXPECT_EQ(elapsed_ms(kT0, kT0), 0u);
  EXPECT_EQ(elapsed_ms(kT0, kT0 - 5ms), 0u);
}

TEST(EngineNumberTest, SignsDigitsAndRanges) {
  EXPECT_EQ(parse_engine_number<std::uint32_t>("+12"), 12u);
  EXPECT_EQ(parse_engine_number<std::uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_engine_number<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(parse_engine_number<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_engine_number<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(parse_engine_number<std::int64_t>("+"), std::nullopt);
  EXPECT_EQ(parse_engine_number<std::uint64_t>("12."), std::nullopt);
  EXPECT_EQ(parse_engine_number<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

// ---------------------------------------------------------------------------
// The rule as both adapters apply it, against scripted engines.

class ReplyDeadlineEngineTest : public testing::FakeEngineTest {
 protected:
  std::unique_ptr<UciEngine> start_uci(std::vector<std::string> switches) {
    auto engine = std::make_unique<UciEngine>(fake("fake_uci", std::move(switches)), std::nullopt);
    auto started = engine->start();
    EXPECT_TRUE(started) << started.error().to_string();
    return engine;
  }
};

TEST_F(ReplyDeadlineEngineTest, SilentEngineIsInterruptedAfterBudgetPlusGraceThenStalls) {
  auto engine = start_uci({"--answer-after", "-1", "--ignore-stop"});
  const auto start = std::chrono::steady_clock::now();
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, MoveBudget{400, 200});
  const auto took = ms_since(start);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SearchFailureKind::Stall);
  EXPECT_EQ(reply.error().detail, "fake: no bestmove within budget + grace");
  EXPECT_GE(took, 800);
  EXPECT_LT(took, 800 + testing::kPatienceMs);  // it never answers: only a missing deadline waits longer
  engine->quit();
  EXPECT_EQ(testing::read_lines(log_path()).back(), "quit");
  EXPECT_TRUE(received_line("stop"));
}

TEST_F(ReplyDeadlineEngineTest, TalkingEngineIsNotInterruptedAndAnswersLate) {
  // Silent for longer than 3000 ms, the engine would be stopped after 3100 ms;
  // it talks every 50 ms and answers after 4000 ms.
  auto engine = start_uci({"--answer-after", "4000", "--chat-every", "50"});
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, MoveBudget{100, 3000});
  ASSERT_TRUE(reply) << reply.error().detail;
  // The engine's 4000 ms start when it reads the go, a moment before the
  // adapter may read the clock after its write on a busy machine: the bound
  // lies well past the 3100 ms of an interruption, short of a whole 4000.
  EXPECT_GT(reply->ms_used, 3500u);
  engine->quit();
  EXPECT_FALSE(received_line("stop"));
}

TEST_F(ReplyDeadlineEngineTest, WithoutBudgetASilentEngineIsInterruptedAfterGrace) {
  auto engine = start_uci({"--answer-after", "-1"});
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, MoveBudget{std::nullopt, 1000});
  ASSERT_TRUE(reply) << reply.error().detail;  // the fake answers "stop" at once
  EXPECT_GE(reply->ms_used, 1000u);
  engine->quit();
  EXPECT_TRUE(received_line("stop"));
}

TEST_F(ReplyDeadlineEngineTest, EngineThatTalksForeverWithoutMovingStallsAtTheUpperBound) {
  // It talks every 50 ms, far within the grace of 3000 ms.
  auto engine = start_uci({"--answer-after", "-1", "--chat-every", "50", "--ignore-stop"});
  const auto start = std::chrono::steady_clock::now();
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, MoveBudget{100, 3000});
  const auto took = ms_since(start);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SearchFailureKind::Stall);
  // Interrupted at 2 x 100 + 3000 + 10000 ms, stalled 3000 ms later.
  EXPECT_GE(took, 16200);
  EXPECT_LT(took, 16200 + testing::kPatienceMs);  // only a missing cap waits for ever
}

TEST_F(ReplyDeadlineEngineTest, WithoutBudgetAnEngineThatTalksWithoutMovingIsInterruptedAtItsLimit) {
  // The engine talks every 20 ms, far within the grace, and never moves by
  // itself: as one that ignores its depth limit, interrupted at the limit of
  // a move without a clock (shortened here). Answering the "stop" is a move
  // like any other; ignoring it is a stall.
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    bool moves;
  };
  const Case cases[] = {
      {"answers the stop", {"--answer-after", "-1", "--chat-every", "20", "--move", "g1f3"}, true},
      {"ignores the stop", {"--answer-after", "-1", "--chat-every", "20", "--ignore-stop"}, false},
  };
  std::size_t stops = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = start_uci(c.switches);
    SearchLimits limits;
    limits.depth = 5;
    auto reply = engine->go(SearchRequest{}, limits, MoveBudget{std::nullopt, 1000, 500});
    if (c.moves) {
      ASSERT_TRUE(reply) << reply.error().detail;
      EXPECT_EQ(reply->move, "g1f3");
      EXPECT_GE(reply->ms_used, 500u);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, SearchFailureKind::Stall);
      EXPECT_EQ(reply.error().detail, "fake: no bestmove within budget + grace");
    }
    engine->quit();
    EXPECT_TRUE(received_line("go depth 5"));
    const std::vector<std::string> lines = received();  // both cases log into one file
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "stop")), ++stops);
  }
}

TEST_F(ReplyDeadlineEngineTest, FloodingEngineStallsAtTheUpperBoundWithItsOutputHeldBack) {
  // The engine never moves; it prints bursts of 40000 lines, more than the
  // pipe and the process's buffer hold, as fast as the pipe takes them, with a pause of 0.3 s after
  // each (bursts keep the test light; the benchmark floods without a pause).
  // It is due to be interrupted at 2 x 100 + 1000 + 10000 ms and to stall
  // 1000 ms later; however much it printed, the buffer stayed bounded and the
  // stall came.
  UciEngine engine(testing::engine_settings("flood", testing::fake_engine("flood_uci.sh"), {"40000", "0.3"}),
                   std::nullopt);
  ASSERT_TRUE(engine.start());
  const auto start = std::chrono::steady_clock::now();
  auto reply = engine.go(SearchRequest{}, SearchLimits{}, MoveBudget{100, 1000});
  const auto took = ms_since(start);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, SearchFailureKind::Stall);
  EXPECT_EQ(reply.error().detail, "flood: no bestmove within budget + grace");
  EXPECT_LT(took, 90000);  // far above the 12.2 s due, for a loaded machine
  ASSERT_NE(engine.process(), nullptr);
  // One read at most past an unfinished line.
  EXPECT_LE(queued_engine_output(*engine.process()).bytes, kEngineOutputQueueBytes + 80);
  // The engine reads nothing any more; dropping the adapter kills it.
}

TEST_F(ReplyDeadlineEngineTest, CecpEngineIsInterruptedWithAQuestionMark) {
  auto engine = std::make_unique<CecpEngine>(
      fake("fake_cecp", {"--feature", "ping=1 done=1", "--answer-after", "-1", "--interrupt-move-after", "0"}),
      std::nullopt);
  ASSERT_TRUE(engine->start());
  const auto start = std::chrono::steady_clock::now();
  auto reply = engine->go(SearchRequest{}, SearchLimits{}, MoveBudget{200, 3000});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_GE(ms_since(start), 3200);
  EXPECT_EQ(reply->move, "e7e5");
  engine->quit();
  EXPECT_TRUE(received_line("?"));
}

// ---------------------------------------------------------------------------
// Operations on an adapter that has no process.

TEST(FreshAdapterTest, HasNoProcessAndSaysSo) {
  UciEngine uci(testing::engine_settings("idle", "/bin/true"), std::nullopt);
  CecpEngine cecp(testing::engine_settings("idle", "/bin/true"), std::nullopt);
  for (EngineSession* engine : std::initializer_list<EngineSession*>{&uci, &cecp}) {
    EXPECT_EQ(engine->engine_name(), "idle");
    EXPECT_FALSE(engine->is_alive());
    const std::uint32_t cpus[] = {0};
    auto pinned = engine->apply_affinity(cpus);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().to_string(), "engine 'idle': process not started");
    auto game = engine->new_game(false);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().to_string(), "engine 'idle': process not started");
    SearchLimits clocks;  // the CECP adapter's first line is then "time"
    clocks.wtime = 1000;
    clocks.btime = 1000;
    auto reply = engine->go(SearchRequest{}, clocks, MoveBudget{100, 100});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, SearchFailureKind::Crash);
    EXPECT_EQ(reply.error().detail, "engine 'idle': process not started");
    engine->end_game();
    engine->quit();
    EXPECT_FALSE(engine->is_alive());
  }
}

// ---------------------------------------------------------------------------
// The option record as the interface receives it.

TEST(EngineOptionJsonTest, AbsentPartsAreLeftOutAndAPresentEmptyDefaultIsKept) {
  struct Case {
    EngineOption option;
    const char* json;
  };
  const Case cases[] = {
      {{"Clear Hash", "button", std::nullopt, std::nullopt, std::nullopt, {}},
       R"({"name":"Clear Hash","type":"button"})"},
      {{"Hash", "spin", "16", 1, 33554432, {}},
       R"({"name":"Hash","type":"spin","default":"16","min":1,"max":33554432})"},
      {{"Contempt", "spin", "-10", -100, std::nullopt, {}},
       R"({"name":"Contempt","type":"spin","default":"-10","min":-100})"},
      {{"Style", "combo", "Solid", std::nullopt, std::nullopt, {"Solid", "Risky"}},
       R"({"name":"Style","type":"combo","default":"Solid","vars":["Solid","Risky"]})"},
      {{"Path \"x\"", "string", "", std::nullopt, std::nullopt, {}},
       R"({"name":"Path \"x\"","type":"string","default":""})"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_engine_option(out, c.option);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace thandrosil
