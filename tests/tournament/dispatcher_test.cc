#include "core/tournament/dispatcher.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/chess/position.h"
#include "core/tournament/game_workers.h"
#include "core/tournament/resource_pool.h"
#include "engine/engine_support.h"

namespace thandrosil {
namespace {

using testing::kPatience;
using testing::wait_until;

// ---- File names and time factors

TEST(SanitizeFileName, KeepsLettersDigitsAndDashesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Engine 2.1 (dev)", "Engine_2_1__dev_"},
      {"stock-fish_16", "stock-fish_16"},
      {"Ärger Δ٣", "Ärger_Δ٣"},  // letters and digits of any script stay
      {"a/b\\c:d", "a_b_c_d"},   // path separators never survive
      {"..", "__"},
      {"x\xff"
       "y",
       "x_y"},                // an invalid byte is one character
      {"\xe2\x82\xac", "_"},  // the euro sign is a symbol: one '_' for three bytes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(TranscriptPath, NamesEngineAndWorkerInsideTheOutputFolder) {
  WorkerSettings settings;
  EXPECT_EQ(transcript_path(settings, "Engine 2.1 (dev)", 0),
            "thandrosil-out/transcripts/Engine_2_1__dev_-worker0.log");
  settings.output_dir = "/runs/a";
  EXPECT_EQ(transcript_path(settings, "e", 12), "/runs/a/transcripts/e-worker12.log");
}

TEST(TimeFactors, ArmageddonGivesWhiteTheLargerShare) {
  EXPECT_FALSE(time_factors(GameKind::Regular));
  const std::optional<TimeFactors> first = time_factors(GameKind::FirstTiebreak);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->white, 1.0);
  EXPECT_EQ(first->black, 1.0);
  const std::optional<TimeFactors> second = time_factors(GameKind::SecondTiebreak);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->white, 0.25);
  EXPECT_EQ(second->black, 0.25);
  const std::optional<TimeFactors> armageddon = time_factors(GameKind::Armageddon);
  ASSERT_TRUE(armageddon);
  EXPECT_EQ(armageddon->white, 0.6);
  EXPECT_EQ(armageddon->black, 0.25);
}

TEST(WorkerThreadName, FitsLinuxThreadNames) {
  EXPECT_EQ(worker_thread_name(0), "worker-0");
  EXPECT_LE(worker_thread_name(99999).size(), 15u);
}

TEST(GameThreadCount, OnePerFewGamesWithinHalfTheHardwareAndAtLeastOne) {
  struct Case {
    std::uint64_t concurrency;
    std::uint64_t hardware;
    std::uint64_t threads;
  };
  const std::vector<Case> cases = {
      {1, 16, 1},                                           // one game: one thread
      {kGamesPerThread, 16, 1},                             // a full thread
      {kGamesPerThread + 1, 16, 2},                         // one game more: a second thread
      {3 * kGamesPerThread, 6, 3},                          // exactly half of six
      {4 * kGamesPerThread, 6, 3},                          // more wanted: still half
      {100 * kGamesPerThread, 15, 7},                       // half, rounded down
      {24, 1, 1},                                           // one CPU: still one thread
      {0, 0, 1},                                            // nothing known: one
      {std::numeric_limits<std::uint64_t>::max(), 64, 32},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_thread_count(c.concurrency, c.hardware), c.threads)
        << "concurrency " << c.concurrency << ", hardware " << c.hardware;
  }
}

// ---- The dispatcher

ScheduledGame job(std::uint64_t game, std::uint64_t white = 0, std::uint64_t black = 1) {
  ScheduledGame g;
  g.opening = std::make_shared<const OpeningEntry>();
  g.game = game;
  g.pair = (game + 1) / 2;
  g.white = white;
  g.black = black;
  g.round = 1;
  return g;
}

std::shared_ptr<const std::vector<ScheduledGame>> batch_of(std::uint64_t count) {
  auto batch = std::make_shared<std::vector<ScheduledGame>>();
  for (std::uint64_t g = 1; g <= count; ++g) batch->push_back(job(g));
  return batch;
}

TEST(DispatchGames, SendsTheBatchInOrder) {
  auto [sender, receiver] = make_channel<ScheduledGame>(16);
  const std::uint64_t sent = dispatch_games(DispatchInput{batch_of(5), sender, new_control_handle(), nullptr});
  EXPECT_EQ(sent, 5u);
  for (std::uint64_t g = 1; g <= 5; ++g) {
    Received<ScheduledGame> got = receiver.try_recv();
    ASSERT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(got.value->game, g);
  }
}

TEST(DispatchGames, StopAndAbortFlagsDropTheRest) {
  {
    auto [sender, receiver] = make_channel<ScheduledGame>(16);
    ControlHandle control;
    control.request_stop(StopCause::Operator);
    EXPECT_EQ(dispatch_games(DispatchInput{batch_of(3), sender, control, nullptr}), 0u);
    EXPECT_EQ(receiver.size(), 0u);
  }
  {
    auto [sender, receiver] = make_channel<ScheduledGame>(16);
    auto abort = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(dispatch_games(DispatchInput{batch_of(3), sender, new_control_handle(), abort}), 0u);
  }
}

TEST(DispatchGames, AStopWhileBlockedOnAFullChannelSendsNoMore) {
  auto [sender, receiver] = make_channel<ScheduledGame>(1);
  ControlHandle control;
  std::atomic<std::uint64_t> sent{~0ull};
  std::thread dispatcher([&, s = sender] { sent = dispatch_games(DispatchInput{batch_of(4), s, control, nullptr}); });
  // The first game fills the channel; the dispatcher then takes the second and
  // blocks on it. The pause only makes that likelier: a stop seen before the
  // second game was taken is as right, and sends one game in all.
  ASSERT_TRUE(wait_until([&] { return receiver.size() == 1; }));
  std::this_thread::sleep_for(testing::kQuietPeriod);
  control.request_stop(StopCause::Operator);
  ASSERT_EQ(receiver.recv()->game, 1u);  // makes room: a blocked second game goes in
  dispatcher.join();
  const std::uint64_t count = sent.load();
  ASSERT_TRUE(count == 1u || count == 2u) << count;
  std::vector<std::uint64_t> rest;
  for (Received<ScheduledGame> got = receiver.try_recv(); got.status == RecvStatus::Value; got = receiver.try_recv()) {
    rest.push_back(got.value->game);
  }
  // Never a game after the one it was blocked on.
  EXPECT_EQ(rest, count == 2u ? std::vector<std::uint64_t>{2} : std::vector<std::uint64_t>{});
}

TEST(DispatchGames, EndsWhenNoWorkerIsLeft) {
  auto [sender, receiver] = make_channel<ScheduledGame>(4);
  receiver.reset();
  EXPECT_EQ(dispatch_games(DispatchInput{batch_of(3), sender, new_control_handle(), nullptr}), 0u);
}

TEST(DispatchGames, WaitsWhilePaused) {
  auto [sender, receiver] = make_channel<ScheduledGame>(16);
  ControlHandle control;
  control.pause_dispatch();
  std::atomic<bool> done{false};
  std::thread dispatcher([&, s = sender] {
    dispatch_games(DispatchInput{batch_of(2), s, control, nullptr});
    done = true;
  });
  std::this_thread::sleep_for(testing::kQuietPeriod);  // a quiet period: nothing may be sent while paused
  EXPECT_EQ(receiver.size(), 0u);
  EXPECT_FALSE(done.load());
  control.resume_dispatch();
  dispatcher.join();
  EXPECT_EQ(receiver.size(), 2u);
}

// ---- The worker

namespace engines {

TimeControl no_clock() { return TimeControl{TimeControl::Infinite{}}; }

// A pellmora that answers at once, searching to depth 1 without a clock.
ResolvedEngine pellmora(const std::string& name, std::vector<std::string> extra = {}) {
  static std::uint64_t seed = 11;
  std::vector<std::string> args = {"--delay-ms", "0", "--seed", std::to_string(seed++)};
  args.insert(args.end(), extra.begin(), extra.end());
  ResolvedEngine e = testing::engine_settings(name, testing::pellmora_path(), args);
  e.time_control = no_clock();
  e.depth = 1;
  e.stall_timeout = testing::kPatienceMs;
  return e;
}

}  // namespace engines

// One worker thread over a fixed list of jobs, with every message it sent and
// every event of the run's bus.
class WorkerTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    settings.maxmoves = 6;  // short games
    events_ = subscribe_events(*bus);
  }

  // Starts the worker on the jobs (the job channel closes behind them).
  void start(std::vector<ScheduledGame> jobs, std::shared_ptr<ResourcePool> pool = nullptr) {
    auto [job_sender, job_receiver] = make_channel<ScheduledGame>();
    for (ScheduledGame& j : jobs) ASSERT_FALSE(job_sender.send(std::move(j)));
    if (!keep_jobs_open) job_sender.reset();
    jobs_ = job_sender;
    auto [result_sender, result_receiver] = make_channel<WorkerMessage>();
    results_ = std::move(result_receiver);
    job_queue_ = std::make_shared<Receiver<ScheduledGame>>(std::move(job_receiver));
    WorkerContext context{std::make_shared<const std::vector<ResolvedEngine>>(participants),
                          job_queue_,
                          result_sender,
                          control,
                          std::move(pool),
                          bus,
                          books,
                          nullptr,
                          settings,
                          worker,
                          abort,
                          gate,
                          game_workers};
    thread_ = std::thread(run_worker, std::move(context));
  }

  // Waits for the worker to end, then takes every message and event.
  void finish() {
    if (thread_.joinable()) thread_.join();
    while (std::optional<WorkerMessage> m = results_.recv()) messages.push_back(std::move(*m));
    take_events();
  }

  // Takes the events emitted so far.
  void take_events() {
    for (Received<SharedEvent> e = events_.try_recv(); e.status == RecvStatus::Value; e = events_.try_recv()) {
      events.push_back((*e.value)->event);
    }
  }

  std::vector<WorkerMessage> run(std::vector<ScheduledGame> jobs) {
    start(std::move(jobs));
    finish();
    return messages;
  }

  const GameRecord& record(std::size_t i) const {
    const auto* r = std::get_if<GameRecord>(&messages.at(i));
    if (!r) ADD_FAILURE() << "message " << i << " is not a game record";
    static const GameRecord none;
    return r ? *r : none;
  }

  template <typename Kind>
  std::vector<Kind> all() const {
    std::vector<Kind> found;
    for (const Event& e : events) {
      if (const auto* k = std::get_if<Kind>(&e)) found.push_back(*k);
    }
    return found;
  }

  std::vector<OperatorAction> actions(const std::string& action) const {
    std::vector<OperatorAction> found;
    for (const OperatorAction& a : all<OperatorAction>()) {
      if (a.action == action) found.push_back(a);
    }
    return found;
  }

  // How many engine processes the transcripts show started, for one engine.
  std::size_t starts_of(const std::string& name) const {
    std::size_t count = 0;
    const std::filesystem::path file =
        std::filesystem::path(*settings.output_dir) / "transcripts" / (sanitize_file_name(name) + "-worker0.log");
    for (const std::string& line : testing::read_lines(file)) {
      if (line.starts_with("=== ")) ++count;
    }
    return count;
  }

  void transcripts_on() {
    settings.debug = true;
    settings.output_dir = folder_.path().string();
  }

  std::vector<ResolvedEngine> participants = {engines::pellmora("Alpha"), engines::pellmora("Beta")};
  WorkerSettings settings;
  ControlHandle control;
  std::shared_ptr<EventBus> bus = make_event_bus(0);
  std::vector<std::shared_ptr<const PolyglotBook>> books;
  std::uint64_t worker = 0;
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<BookingGate> gate;          // null: games begin as soon as taken
  std::shared_ptr<GameWorkers> game_workers;  // null: nothing noted
  bool keep_jobs_open = false;
  std::vector<WorkerMessage> messages;
  std::vector<Event> events;
  Sender<ScheduledGame> jobs_;

 private:
  testing::TempFolder folder_;
  Receiver<SharedEvent> events_;
  Receiver<WorkerMessage> results_;
  std::shared_ptr<Receiver<ScheduledGame>> job_queue_;
  std::thread thread_;
};

TEST_F(WorkerTest, PlaysEveryJobWithTheSameEnginesAndWritesTheirTranscripts) {
  participants[0].name = "Engine 2.1 (dev)";
  transcripts_on();
  run({job(1, 0, 1), job(2, 1, 0)});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(record(0).spec.game, 1u);
  EXPECT_EQ(record(0).white_name, "Engine 2.1 (dev)");
  EXPECT_EQ(record(1).white_name, "Beta");
  EXPECT_EQ(record(1).result.reason, TerminationReason::MaxMoves);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*settings.output_dir) / "transcripts" /
                                      "Engine_2_1__dev_-worker0.log"));
  EXPECT_EQ(starts_of("Engine 2.1 (dev)"), 1u);  // one process for both games
  EXPECT_EQ(starts_of("Beta"), 1u);
  EXPECT_TRUE(actions("automatic-restart").empty());
}

TEST_F(WorkerTest, AnEngineIsReadWhileItsOpponentIsToMove) {
  // White writes 1 MiB after each of its moves, on Black's time, more than
  // its pipe holds; Black answers only once that write has returned. The
  // game goes on only when the worker reads White while it waits for Black.
  testing::TempFolder notes;
  const std::string script = testing::fake_engine("opponent_time_uci.py");
  participants = {testing::engine_settings("Talker", script, {"talker", notes.path().string(), "g1f3,f3g1"}),
                  testing::engine_settings("Waiter", script, {"waiter", notes.path().string(), "g8f6,f6g8"})};
  for (ResolvedEngine& e : participants) e.time_control = TimeControl{TimeControl::PerMove{20000}};
  run({job(1)});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(record(0).result.outcome, GameOutcome::Draw) << record(0).result.detail.value_or("");
  EXPECT_TRUE(std::filesystem::exists(notes.path() / "burst-3"));
}

TEST_F(WorkerTest, RestartOnAndTheMemoryBudgetEndEveryEngineAfterEachGame) {
  struct Case {
    const char* name;
    bool restart_on;
    bool memory_budget;
  };
  for (const Case c : {Case{"restart on", true, false}, Case{"memory budget", false, true}}) {
    SCOPED_TRACE(c.name);
    WorkerTest::TearDown();
    messages.clear();
    events.clear();
    transcripts_on();
    participants[0].name = std::string("W ") + c.name;
    participants[1].name = std::string("B ") + c.name;
    participants[0].restart = participants[1].restart = c.restart_on ? RestartMode::On : RestartMode::Auto;
    settings.max_memory_mb.reset();
    if (c.memory_budget) settings.max_memory_mb = 1024;
    run({job(1), job(2), job(3)});
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(starts_of(participants[0].name), 3u);
    EXPECT_EQ(starts_of(participants[1].name), 3u);
    EXPECT_TRUE(actions("automatic-restart").empty());  // an ordinary restart is no event
  }
}

TEST_F(WorkerTest, WithdrawnSidesForfeitWithoutAnEngineStarted) {
  struct Case {
    bool white_out;
    bool black_out;
    GameOutcome outcome;
    std::optional<Side> at_fault;
    std::string detail;
  };
  const Case cases[] = {
      {true, false, GameOutcome::BlackWins, Side::White, "white left"},
      {false, true, GameOutcome::WhiteWins, Side::Black, "black left"},
      {true, true, GameOutcome::Draw, std::nullopt, "white left; black left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    messages.clear();
    events.clear();
    // Engines that cannot start: a start would show as an engine error.
    participants = {engines::pellmora("Alpha"), engines::pellmora("Beta")};
    participants[0].cmd = participants[1].cmd = "/nonexistent/engine";
    control = ControlHandle();
    if (c.white_out) control.withdraw_participant("Alpha", "white left");
    if (c.black_out) control.withdraw_participant("Beta", "black left");
    ScheduledGame forfeited = job(4);
    forfeited.round = 2;
    run({forfeited});
    ASSERT_EQ(messages.size(), 1u);
    const GameRecord& game = record(0);
    EXPECT_EQ(game.result, (GameResult{c.outcome, TerminationReason::OperatorDecision, c.at_fault, c.detail}));
    EXPECT_TRUE(game.plies.empty());
    EXPECT_EQ(game.final_fen, format_fen(create_start_position()));
    EXPECT_EQ(game.spec, (GameSpec{std::nullopt, std::nullopt, std::nullopt, 4, 2, std::nullopt, 2, false}));
    EXPECT_EQ(game.white_time_control, participants[0].time_control);
    EXPECT_TRUE(all<EngineError>().empty());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<GameStarted>(events[0]),
              (GameStarted{4, 2, 2, "Alpha", "Beta", std::nullopt, std::nullopt, false}));
    EXPECT_EQ(std::get<GameEnded>(events[1]), (GameEnded{.game = 4,
                                                         .round = 2,
                                                         .pair = 2,
                                                         .white = "Alpha",
                                                         .black = "Beta",
                                                         .result = game.result,
                                                         .plies = 0,
                                                         .final_fen = format_fen(create_start_position())}));
  }
}

// A game of a run without a suite (the empty opening entry) carries no
// opening; an entry of a suite is carried unchanged into the record and the
// log line, a start position also as the game's start.
TEST_F(WorkerTest, AGameCarriesItsSuitesOpeningAndNoneWithoutASuite) {
  const std::string fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
  const std::string start = R"({"seq":0,"t_ms":0,"wall_ms":0,"type":"game_started","game":1,"round":1,"pair":1,)"
                            R"("white":"Alpha","black":"Beta")";
  struct Case {
    const char* name;
    std::shared_ptr<const OpeningEntry> entry;
    std::string line;
  };
  const Case cases[] = {
      {"no suite", empty_opening(), start + "}"},
      {"a move line",
       std::make_shared<const OpeningEntry>(
           OpeningEntry{{2, "lines.pgn", std::nullopt, "e4 e5"}, {"e2e4", "e7e5"}, std::nullopt, false}),
       start + R"(,"opening":{"index":2,"source":"lines.pgn","san_line":"e4 e5"}})"},
      {"a start position",
       std::make_shared<const OpeningEntry>(OpeningEntry{{0, "positions.epd", fen, std::nullopt}, {}, fen, false}),
       start + R"(,"opening":{"index":0,"source":"positions.epd","fen":")" + fen + R"("},"start_fen":")" + fen + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    events.clear();
    ScheduledGame game = job(1);
    game.opening = c.entry;
    run({game});
    ASSERT_EQ(messages.size(), 1u);
    const std::vector<GameStarted> started = all<GameStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(record(0).spec.opening, started[0].opening);
    std::string line;
    ASSERT_TRUE(serialize_logged_event(LoggedEvent{0, 0, 0, started[0]}, line));
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(WorkerTest, AJobErrorIsItsMessageAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    ScheduledGame bad;
    std::string text;
  };
  ScheduledGame bad_move = job(1);
  bad_move.opening = std::make_shared<const OpeningEntry>(OpeningEntry{{}, {"e2e4", "e2e5"}, std::nullopt, false});
  ScheduledGame bad_fen = job(1);
  bad_fen.opening = std::make_shared<const OpeningEntry>(OpeningEntry{{}, {}, "not a fen", false});
  const Case cases[] = {
      {"same side twice", job(1, 1, 1), "config error: white == black in schedule"},
      {"index out of range", job(1, 0, 2), "config error: white == black in schedule"},
      {"opening move", bad_move, "applying opening move 'e2e5'"},
      {"start position", bad_fen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    events.clear();
    run({c.bad, job(2)});
    ASSERT_EQ(messages.size(), 2u);
    const auto* failure = std::get_if<WorkerFailure>(&messages[0]);
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(failure->text.find(c.text), std::string::npos) << failure->text;
    EXPECT_EQ(record(1).spec.game, 2u);
  }
}

TEST_F(WorkerTest, AnEngineThatCannotStartIsReportedAndItsJobFails) {
  participants[1].cmd = "/nonexistent/engine";
  run({job(3)});
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(messages[0]));
  const std::vector<EngineError> errors = all<EngineError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].game, 3u);
  EXPECT_EQ(errors[0].engine, "Beta");
  EXPECT_EQ(errors[0].kind, "start");
  EXPECT_EQ(errors[0].detail, std::get<WorkerFailure>(messages[0]).text);
}

TEST_F(WorkerTest, ACrashedEngineIsStartedAgainBeforeItsNextGame) {
  participants[0] = engines::pellmora("Alpha", {"--crash-at-ply", "2"});
  run({job(5), job(6)});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(record(0).result.reason, TerminationReason::EngineCrash);
  EXPECT_EQ(record(0).result.loser_at_fault, Side::White);
  const std::vector<OperatorAction> restarts = actions("automatic-restart");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0], (OperatorAction{"automatic-restart", 6, "Alpha", "Alpha: restart succeeded before game 6"}));
  EXPECT_EQ(record(1).result.reason, TerminationReason::EngineCrash);  // it crashes again, and was playing
}

TEST_F(WorkerTest, AFailedRestartIsAnEngineErrorOfKindRestart) {
  // Plays the first time and crashes mid-game; refuses every later start.
  testing::TempFolder folder;
  const std::string script = folder.file("once.sh");
  testing::write_file(script, "#!/bin/sh\nif [ -e \"$0.started\" ]; then exit 1; fi\ntouch \"$0.started\"\nexec " +
                                  testing::pellmora_path() + " --delay-ms 0 --crash-at-ply 2\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  participants[0].cmd = script;
  participants[0].args.clear();
  run({job(1), job(2)});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(record(0).result.reason, TerminationReason::EngineCrash);
  ASSERT_TRUE(std::holds_alternative<WorkerFailure>(messages[1]));
  const std::vector<EngineError> errors = all<EngineError>();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().kind, "restart");
  EXPECT_EQ(errors.back().game, 2u);
  EXPECT_TRUE(actions("automatic-restart").empty());
}

TEST_F(WorkerTest, TieBreakGamesPlayScaledClocks) {
  const TimeControl clock{
      TimeControl::Sessions{{TimeControlSession{std::nullopt, 600000, 1000}}, DelayKind::None, 0, false}};
  for (ResolvedEngine& e : participants) {
    e.time_control = clock;
    e.depth.reset();
  }
  ScheduledGame armageddon = job(1);
  armageddon.kind = GameKind::Armageddon;
  ScheduledGame regular = job(2);
  run({armageddon, regular});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(record(0).white_time_control, scale_time_control(clock, 0.6));
  EXPECT_EQ(record(0).black_time_control, scale_time_control(clock, 0.25));
  EXPECT_TRUE(record(0).spec.armageddon);
  EXPECT_EQ(record(1).white_time_control, clock);
  EXPECT_FALSE(record(1).spec.armageddon);
}

TEST_F(WorkerTest, AStopDropsTheTakenJobWithAMessageAndEndsTheWorker) {
  control.request_stop(StopCause::Operator);
  run({job(7), job(8)});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<DroppedJob>(messages[0]).game, 7u);
  EXPECT_TRUE(events.empty());
}

TEST_F(WorkerTest, TheRunsAbortFlagDropsTheTakenJobAsAStopDoes) {
  // An SPRT verdict: the games still queued are not begun.
  abort->store(true);
  run({job(7), job(8)});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<DroppedJob>(messages[0]).game, 7u);
  EXPECT_TRUE(events.empty());
}

// The run loop books a result that brings a verdict while the worker gets
// its engines ready: the verdict's abort goes up inside that booking, so the
// game is not begun and its job goes back unplayed and unlogged.
TEST_F(WorkerTest, AVerdictBookedWhileTheEnginesGetReadyDropsTheJobUnannounced) {
  transcripts_on();
  gate = std::make_shared<BookingGate>();
  std::unique_lock booking = gate->hold_booking();
  start({job(7), job(8)});
  // Black's engine is asked for the new game last, after every stop check
  // before the game's beginning.
  const std::filesystem::path black = std::filesystem::path(*settings.output_dir) / "transcripts" / "Beta-worker0.log";
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(black) && testing::read_file(black).find("ucinewgame") != std::string::npos;
  }));
  abort->store(true);
  booking.unlock();
  finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<DroppedJob>(messages[0]).game, 7u);
  EXPECT_TRUE(events.empty()) << event_tag(events.front());
}

TEST_F(WorkerTest, EachGameIsNotedAsTheWorkersOwn) {
  game_workers = std::make_shared<GameWorkers>();
  worker = 3;
  run({job(1), job(2, 1, 0)});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(game_workers->worker_of(1), 3u);
  EXPECT_EQ(game_workers->worker_of(2), 3u);
  EXPECT_EQ(game_workers->worker_of(3), std::nullopt);
}

TEST_F(WorkerTest, AStopWhileWaitingForResourcesDropsTheJobWithAMessage) {
  ResourcePlan plan;
  plan.thread_capacity = 2;
  std::shared_ptr<ResourcePool> pool = new_resource_pool(plan);
  // The test holds the whole pool, so the worker waits for its lease.
  std::optional<ResourceLease> held =
      acquire_resources(pool, ResourceRequest{1, std::nullopt, 1, std::nullopt}, control);
  ASSERT_TRUE(held);
  start({job(9)}, pool);
  ASSERT_TRUE(wait_until([&] { return resource_usage(*pool).waiting == 1; }));
  control.request_stop(StopCause::Operator);
  finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<DroppedJob>(messages[0]).game, 9u);
  EXPECT_TRUE(events.empty());
}

TEST_F(WorkerTest, EachGameGivesItsLeaseBack) {
  ResourcePlan plan;
  plan.thread_capacity = 2;
  std::shared_ptr<ResourcePool> pool = new_resource_pool(plan);
  // Room for one game at a time: the second is admitted only once the first gave its lease back.
  start({job(1), job(2)}, pool);
  finish();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(record(1).spec.game, 2u);
  EXPECT_EQ(resource_usage(*pool), ResourceUsage{});
}

// The CPUs this process may run on, ascending.
std::vector<std::uint64_t> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<std::uint64_t> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<std::uint64_t>(cpu));
  }
  return cpus;
}

// The "Cpus_allowed_list" of the running child whose command line holds `marker`.
std::optional<std::string> child_cpu_list(const std::string& marker) {
  const std::string self = std::to_string(::getpid());
  for (const testing::ProcessStat& p : testing::every_process()) {
    if (p.ppid != self || p.state == "Z") continue;
    const std::string folder = "/proc/" + std::to_string(p.pid);
    std::string cmdline = testing::read_file(folder + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(marker) == std::string::npos) continue;
    for (const std::string& line : testing::read_lines(folder + "/status")) {
      if (line.starts_with("Cpus_allowed_list:")) return line.substr(line.find_first_not_of(" \t", 18));
    }
  }
  return std::nullopt;
}

TEST_F(WorkerTest, TheLeasedCpusPinWhiteFirstAndBlackToTheRest) {
  const std::vector<std::uint64_t> cpus = allowed_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "pinning two engines needs two CPUs";
  ResourcePlan plan;
  plan.affinity = AffinityMode::Compact;
  plan.affinity_cpus = cpus;
  plan.thread_capacity = static_cast<std::uint32_t>(cpus.size());
  participants[0].args.push_back("--name");
  participants[0].args.push_back("pinned-white");
  participants[1].args.push_back("--name");
  participants[1].args.push_back("pinned-black");
  keep_jobs_open = true;  // the engines stay running after the game, for a look at them
  start({job(1)}, new_resource_pool(plan));
  ASSERT_TRUE(wait_until([&] {
    take_events();
    return !all<GameEnded>().empty();
  }));
  EXPECT_EQ(child_cpu_list("pinned-white"), std::to_string(cpus[0]));
  EXPECT_EQ(child_cpu_list("pinned-black"), std::to_string(cpus[1]));
  jobs_.reset();
  finish();
  ASSERT_EQ(messages.size(), 1u);
}

// ---- Operator actions reach a search without a time limit

// What the operator does to a game whose engine searches without end, and how the game ends.
struct OutsideAction {
  const char* name;
  std::function<void(ControlHandle&)> act;
  GameResult result;
};

std::vector<OutsideAction> outside_actions() {
  return {
      {"stop", [](ControlHandle& c) { c.request_stop(StopCause::Operator); },
       GameResult{GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt,
                  "the tournament stopped during a search without a time limit"}},
      {"void", [](ControlHandle& c) { c.mark_game_void(1, VoidRequest::void_game("bad start")); },
       GameResult{GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt, "bad start"}},
      {"override",
       [](ControlHandle& c) { c.mark_game_void(1, VoidRequest::override_result("decided", GameOutcome::BlackWins)); },
       GameResult{GameOutcome::BlackWins, TerminationReason::OperatorDecision, std::nullopt, "decided"}},
      {"withdraw", [](ControlHandle& c) { c.withdraw_participant("Beta", "left"); },
       GameResult{GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt,
                  "Beta was withdrawn during a search without a time limit"}},
  };
}

class UnboundedSearchTest : public WorkerTest {
 protected:
  // Plays game 1 with White searching without end; once White's engine is
  // inside its search, the action; then the game's record.
  void play_interrupted(const OutsideAction& action, const std::function<bool()>& searching) {
    start({job(1)});
    ASSERT_TRUE(wait_until(searching)) << "the engine never started its search";
    action.act(control);
    finish();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(record(0).result, action.result);
    EXPECT_TRUE(all<EngineError>().empty()) << all<EngineError>().front().detail;
    EXPECT_EQ(all<GameEnded>().size(), action.result.reason == TerminationReason::Voided ? 0u : 1u);
  }
};

// A fake that talks every 100 ms, never moves and ignores "stop": only the
// end of the engine after its grace ends the search.
TEST_F(UnboundedSearchTest, AnActionEndsTheSearchOfAnEngineThatNeverAnswers) {
  for (const OutsideAction& action : outside_actions()) {
    SCOPED_TRACE(action.name);
    messages.clear();
    events.clear();
    control = ControlHandle();
    testing::TempFolder folder;
    const std::string log = folder.file("received.log");
    participants[0] =
        testing::engine_settings("Alpha", testing::fake_engine("fake_uci"),
                                 {"--log", log, "--answer-after", "-1", "--chat-every", "100", "--ignore-stop"});
    participants[0].time_control = engines::no_clock();
    participants[0].nodes = 1000;
    participants[0].stall_timeout = 1000;  // the grace after the interruption
    play_interrupted(action, [&] {
      for (const std::string& line : testing::read_lines(log)) {
        if (line.starts_with("go")) return true;
      }
      return false;
    });
  }
}

// Debian's toga2 ignores "go nodes" and searches on, printing a line every second.
TEST_F(UnboundedSearchTest, AnActionEndsAToga2SearchThatIgnoresItsNodeLimit) {
  const std::string toga = testing::installed_engine("toga2");
  REQUIRE_ENGINE(toga, "toga2");
  for (const OutsideAction& action : outside_actions()) {
    SCOPED_TRACE(action.name);
    messages.clear();
    events.clear();
    control = ControlHandle();
    transcripts_on();
    participants[0] = testing::engine_settings("Alpha", toga);
    participants[0].name = std::string("Toga ") + action.name;
    participants[0].time_control = engines::no_clock();
    participants[0].nodes = 1;
    participants[0].stall_timeout = testing::kPatienceMs;
    participants[0].option["Hash"] = std::int64_t{1};
    play_interrupted(action, [&] {
      // A search line has arrived after the first "go".
      bool searching = false;
      for (const std::string& line : testing::read_lines(std::filesystem::path(*settings.output_dir) / "transcripts" /
                                                         (sanitize_file_name(participants[0].name) + "-worker0.log"))) {
        if (line.find(">> go") != std::string::npos) searching = true;
        if (searching && line.find("<< info") != std::string::npos) return true;
      }
      return false;
    });
  }
}

}  // namespace
}  // namespace thandrosil
