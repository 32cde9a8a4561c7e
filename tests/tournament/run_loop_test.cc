#include "core/tournament/run_loop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/base/decimal.h"
#include "core/events/reader.h"
#include "core/openings/pgn_output.h"
#include "core/platform/hardware.h"
#include "core/platform/host.h"
#include "core/tournament/dispatcher.h"
#include "core/tournament/resume.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"
#include "tests/tournament/log_writing.h"
#include "tests/tournament/run_support.h"

namespace thandrosil {
namespace {

using testing::is;
using testing::LiveRun;
using testing::parse_config;
using testing::pellmora_engine;
using testing::TempFolder;

class RunLoopTest : public ::testing::Test {
 protected:
  // A configuration of the given top-level lines and engines, with quick games.
  TournamentConfig config(std::string_view lines, const std::vector<std::string>& engines) {
    std::string text = "maxmoves = 60\n" + std::string(lines) + "\n";
    for (const std::string& engine : engines) text += engine;
    text += testing::quick_games(folder.path().string());
    return parse_config(text);
  }
  std::vector<std::string> engines(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(pellmora_engine(fmt::format("P{}", i + 1), i + 1));
    return out;
  }

  LiveRun live(const TournamentConfig& c, StoreHooks hooks = {}) {
    Result<Tournament> tournament = new_tournament(c);
    EXPECT_TRUE(tournament.has_value()) << (tournament ? "" : tournament.error().to_string());
    return LiveRun(std::move(*tournament), folder.path(), std::move(hooks));
  }

  template <typename Kind>
  static std::vector<Kind> of_kind(const std::vector<LoggedEvent>& events) {
    std::vector<Kind> out;
    for (const LoggedEvent& e : events) {
      if (const Kind* kind = std::get_if<Kind>(&e.event)) out.push_back(*kind);
    }
    return out;
  }

  static std::uint64_t count_ended(const std::vector<LoggedEvent>& events) {
    return static_cast<std::uint64_t>(
        std::count_if(events.begin(), events.end(), [](const LoggedEvent& e) { return is<GameEnded>(e.event); }));
  }

  // What every finished run shows: the log ends with the outcome, every
  // booked game reached the PGN, and the PGN's results add up to the
  // standings (plus the byes).
  void expect_consistent(const TournamentOutcome& outcome, const std::vector<LoggedEvent>& events) {
    ASSERT_FALSE(events.empty());
    const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
    ASSERT_NE(finished, nullptr) << "the last event is " << event_tag(events.back().event);
    EXPECT_EQ(finished->standings, outcome.standings);
    EXPECT_EQ(finished->crosstable, outcome.crosstable);
    EXPECT_EQ(finished->stop_cause, outcome.stop_cause);
    EXPECT_EQ(count_ended(events), outcome.games_booked);

    std::map<std::string, double> byes;
    for (const LoggedEvent& e : events) {
      if (const auto* bye = std::get_if<ByeAwarded>(&e.event)) byes[bye->participant] += bye->points;
    }
    if (!testing::find_tool("pgn-extract")) return;
    const std::vector<testing::ReadBackGame> games = testing::read_back_pgn(folder / "games.pgn", folder.path());
    EXPECT_EQ(games.size(), outcome.games_booked);
    std::map<std::string, double> points = testing::points_of_games(games);
    for (const StandingRow& row : outcome.standings) {
      EXPECT_DOUBLE_EQ(points[row.name] + byes[row.name], row.points) << row.name;
    }
  }

  // A run of `c` resumed from the log in `resumed` (its output there too) and
  // played to its end: what the log replayed, the run's events and its outcome.
  struct Resumed {
    RunReplayState state;
    std::unique_ptr<LiveRun> run;
    TournamentOutcome outcome;
  };
  static std::optional<Resumed> resume_to_end(const TournamentConfig& c, const TempFolder& resumed) {
    TournamentConfig again = c;
    again.output.dir = resumed.path().string();
    again.output.pgn = (resumed / "games.pgn").string();
    Result<RunReplayState> state = read_run_replay_state(resumed.path());
    if (!state) {
      ADD_FAILURE() << state.error().to_string();
      return std::nullopt;
    }
    Result<Tournament> tournament = resume_tournament(again, *state, resumed.path());
    if (!tournament) {
      ADD_FAILURE() << tournament.error().to_string();
      return std::nullopt;
    }
    auto run = std::make_unique<LiveRun>(std::move(*tournament), resumed.path());
    run->start();
    Result<TournamentOutcome> outcome = run->finish();
    if (!outcome) {
      ADD_FAILURE() << outcome.error().to_string();
      return std::nullopt;
    }
    return Resumed{std::move(*state), std::move(run), std::move(*outcome)};
  }

  TempFolder folder;
};

TEST_F(RunLoopTest, FormatsPlayTheirWholeScheduleConcurrently) {
  struct Case {
    std::string lines;
    std::size_t engines;
    std::uint64_t planned;
  };
  const std::vector<Case> cases = {
      {"format = \"round-robin\"\ngames = 2\nconcurrency = 3", 4, 12},
      {"format = \"gauntlet\"\ngames = 2\nseeds = 1\nconcurrency = 3", 4, 6},
      {"format = \"swiss\"\nrounds = 3\ngames = 1\nrepeat = false\nconcurrency = 2", 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::filesystem::remove_all(folder.path());
    std::vector<LoggedEvent> events;
    Result<TournamentOutcome> outcome =
        testing::run_to_end(config(c.lines, engines(c.engines)), folder.path(), &events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->stop_cause, "completed");
    EXPECT_EQ(outcome->games_booked, c.planned);
    ASSERT_FALSE(events.empty());
    const auto* started = std::get_if<TournamentStarted>(&events.front().event);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->planned_games, c.planned);
    EXPECT_EQ(outcome->crosstable.names.size(), c.engines);
    for (const StandingRow& row : outcome->standings) EXPECT_TRUE(row.elo.has_value()) << row.name;
    expect_consistent(*outcome, events);
  }
}

TEST_F(RunLoopTest, MatchWithSprtStopsOnItsVerdict) {
  // A sensible mover against one that moves at random: the test accepts H1 early.
  const TournamentConfig c = config(
      "format = \"match\"\nrounds = 200\ngames = 2\nconcurrency = 4\n"
      "[sprt]\nelo0 = 0\nelo1 = 200\nalpha = 0.05\nbeta = 0.05\nmax-games = 400",
      {pellmora_engine("Sensible", 1), pellmora_engine("Random", 2, "\"--random\"")});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "sprt-h1");
  EXPECT_LT(outcome->games_booked, 400u);
  const auto* started = std::get_if<TournamentStarted>(&events.front().event);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->planned_games, 400u);
  std::vector<SprtUpdate> updates;
  for (const LoggedEvent& e : events) {
    if (const auto* update = std::get_if<SprtUpdate>(&e.event)) updates.push_back(*update);
  }
  ASSERT_FALSE(updates.empty());
  EXPECT_GE(updates.back().llr, updates.back().upper);
  EXPECT_EQ(outcome->pentanomial.pairs(), updates.size());
  EXPECT_GT(outcome->standings[0].points, outcome->standings[1].points);
  EXPECT_EQ(outcome->standings[0].name, "Sensible");
  expect_consistent(*outcome, events);
}

TEST_F(RunLoopTest, AnSprtVerdictBeginsNoQueuedGameAndStaysTheLastUpdate) {
  // Wide bounds decide within a few pairs, while the job channel still holds
  // twice the concurrency of games and the dispatcher waits to send one more.
  // Which worker plays which game varies, and with it the results: the
  // verdict is mostly H1, sometimes H0 after early draws, but always the first.
  constexpr std::uint64_t kConcurrency = 4;
  const TournamentConfig c =
      config(fmt::format("format = \"match\"\nconcurrency = {}\n"
                         "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 1000",
                         kConcurrency),
             {pellmora_engine("Sensible", 1), pellmora_engine("Random", 2, "\"--random\"")});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();

  // The first update that decides is the last, its verdict the stop cause, and
  // the counts are those it was reached on.
  const std::vector<SprtUpdate> updates = of_kind<SprtUpdate>(events);
  ASSERT_FALSE(updates.empty());
  const SprtUpdate& verdict = updates.back();
  const bool h1 = verdict.llr >= verdict.upper;
  ASSERT_TRUE(h1 || verdict.llr <= verdict.lower) << "the last update decides nothing";
  EXPECT_EQ(outcome->stop_cause, h1 ? "sprt-h1" : "sprt-h0");
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    EXPECT_LT(updates[i].llr, updates[i].upper) << "update " << i << " already decided";
    EXPECT_GT(updates[i].llr, updates[i].lower) << "update " << i << " already decided";
  }
  EXPECT_EQ(outcome->pentanomial.pairs(), updates.size());

  // The queued games (twice the concurrency, and one more) were never begun,
  // nor any game after the verdict. Every game begun was played to its end and booked.
  const auto at_verdict =
      std::find_if(events.rbegin(), events.rend(), [](const LoggedEvent& e) { return is<SprtUpdate>(e.event); }).base();
  const auto started_after =
      std::count_if(at_verdict, events.end(), [](const LoggedEvent& e) { return is<GameStarted>(e.event); });
  EXPECT_EQ(started_after, 0);
  EXPECT_GE(outcome->games_booked, verdict.games);
  EXPECT_EQ(of_kind<GameStarted>(events).size(), outcome->games_booked);
  expect_consistent(*outcome, events);
}

// A worker begins its next game only once its last result is booked, and no
// game begins while a result is booked: so no `game_started` follows the
// verdict's record, at concurrency 1 the verdict's game is the last one
// played, and with more workers only the games already begun (one a worker
// but the deciding one) are booked after it. THANDROSIL_VERDICT_RUNS sets the
// runs of each concurrency (20 here, where the window this closes showed in
// about one run in ten at concurrency 3 and one in four at 8; 100 by hand).
TEST_F(RunLoopTest, NoGameBeginsAfterAnSprtVerdictIsBooked) {
  const char* runs_setting = std::getenv("THANDROSIL_VERDICT_RUNS");
  const std::uint64_t runs = runs_setting ? parse_decimal_u64(runs_setting).value_or(20) : 20;
  for (const std::uint64_t concurrency : {1, 3, 8}) {
    for (std::uint64_t run = 0; run < runs; ++run) {
      SCOPED_TRACE(fmt::format("concurrency {}, run {}", concurrency, run));
      std::filesystem::remove_all(folder.path());
      const TournamentConfig tc = config(
          fmt::format("format = \"match\"\nconcurrency = {}\nseed = {}\n"
                      "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 1000",
                      concurrency, run + 1),
          {pellmora_engine("Sensible", 1, "", "depth = 1"), pellmora_engine("Random", 2, "\"--random\"", "depth = 1")});
      std::vector<LoggedEvent> events;
      Result<TournamentOutcome> outcome = testing::run_to_end(tc, folder.path(), &events);
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
      const std::vector<SprtUpdate> updates = of_kind<SprtUpdate>(events);
      ASSERT_FALSE(updates.empty());
      const SprtUpdate& verdict = updates.back();
      const auto at_verdict = std::find_if(events.rbegin(), events.rend(), [](const LoggedEvent& e) {
                                return is<SprtUpdate>(e.event);
                              }).base();
      const auto started_after =
          std::count_if(at_verdict, events.end(), [](const LoggedEvent& e) { return is<GameStarted>(e.event); });
      EXPECT_EQ(started_after, 0);
      EXPECT_LE(outcome->games_booked, verdict.games + (concurrency - 1));
      if (concurrency == 1) {
        EXPECT_EQ(outcome->games_booked, verdict.games);
      }
      EXPECT_EQ(outcome->pentanomial.pairs(), updates.size());
      expect_consistent(*outcome, events);
    }
  }
}

// Each game is noted with the worker that played it: that worker's
// transcript of the game's engine holds the game's own start position.
TEST_F(RunLoopTest, EachGameIsNotedWithTheWorkerWhoseTranscriptsHoldIt) {
  testing::write_file(folder / "openings.epd",
                      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq -\n");
  TournamentConfig c = config(fmt::format("format = \"match\"\nrounds = 3\nconcurrency = 2\n"
                                          "[openings]\nfile = \"{}\"",
                                          (folder / "openings.epd").string()),
                              engines(2));
  c.output.debug = true;
  Result<Tournament> tournament = new_tournament(c);
  ASSERT_TRUE(tournament.has_value()) << tournament.error().to_string();
  const std::shared_ptr<const GameWorkers> workers = tournament->game_workers;
  LiveRun run(std::move(*tournament), folder.path());
  run.start();
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const std::vector<GameStarted> started = run.seen_of<GameStarted>();
  ASSERT_EQ(started.size(), 6u);
  for (const GameStarted& game : started) {
    SCOPED_TRACE(fmt::format("game {}", game.game));
    const std::optional<std::uint64_t> worker = workers->worker_of(game.game);
    ASSERT_TRUE(worker.has_value());
    ASSERT_TRUE(game.start_fen.has_value());
    const std::string transcript =
        testing::read_file(folder / "transcripts" / fmt::format("{}-worker{}.log", game.white, *worker));
    EXPECT_NE(transcript.find("position fen " + *game.start_fen), std::string::npos);
  }
}

// A suite that runs out under `stop` ends the run as a finished one once the
// games that had an opening are played: 6 openings, paired, give 12 of 14.
TEST_F(RunLoopTest, AnExhaustedSuiteUnderStopEndsTheRunAfterTheGamesItOpened) {
  testing::write_file(folder / "openings.epd",
                      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/8/6P1/PPPPPP1P/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/8/1P6/P1PPPPPP/RNBQKBNR b KQkq -\n");
  const TournamentConfig c = config(fmt::format("format = \"match\"\nrounds = 7\nconcurrency = 2\n"
                                                "[openings]\nfile = \"{}\"\nexhaustion = \"stop\"",
                                                (folder / "openings.epd").string()),
                                    engines(2));
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "opening-suite-exhausted");
  EXPECT_EQ(outcome->games_booked, 12u);
  expect_consistent(*outcome, events);
}

TEST_F(RunLoopTest, AnSprtLimitOfMoreGamesThanMemoryHoldsPlaysToItsVerdict) {
  // The schedule of 2^32 games is handed out batch by batch, never whole.
  const TournamentConfig c = config(
      "format = \"match\"\nconcurrency = 2\n"
      "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 4294967296",
      {pellmora_engine("Sensible", 1), pellmora_engine("Random", 2, "\"--random\"")});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->stop_cause == "sprt-h1" || outcome->stop_cause == "sprt-h0") << outcome->stop_cause;
  const auto* started = std::get_if<TournamentStarted>(&events.front().event);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->planned_games, std::uint64_t{1} << 32);
  expect_consistent(*outcome, events);
}

TEST_F(RunLoopTest, KnockoutLevelEncountersEndInArmageddonWonByBlackOnADraw) {
  // Every game is adjudicated a draw at once, so every encounter goes through
  // both tie-breaks to an armageddon game, which Black wins by drawing.
  std::string lines = "format = \"knockout\"\ngames = 2\nconcurrency = 2\n";
  TournamentConfig c = config(lines, engines(4));
  c.draw = DrawAdjudication{};
  c.draw->movenumber = 1;
  c.draw->movecount = 1;
  c.draw->score = 100000;
  c.resign.reset();
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "completed");
  const auto* started = std::get_if<TournamentStarted>(&events.front().event);
  ASSERT_NE(started, nullptr);
  EXPECT_FALSE(started->planned_games.has_value());

  ASSERT_TRUE(testing::find_tool("pgn-extract")) << "pgn-extract is needed to tell the armageddon games";
  const std::vector<testing::ReadBackGame> games = testing::read_back_pgn(folder / "games.pgn", folder.path());
  ASSERT_EQ(games.size(), outcome->games_booked);
  std::map<std::string, double> expected;
  std::uint64_t armageddon_games = 0;
  for (const testing::ReadBackGame& game : games) {
    EXPECT_EQ(game.tags.at("Result"), "1/2-1/2");
    const auto white_tc = game.tags.find("WhiteTimeControl");
    if (white_tc == game.tags.end()) {
      expected[game.tags.at("White")] += 0.5;
      expected[game.tags.at("Black")] += 0.5;
      continue;
    }
    // The armageddon game: White has the longer clock, Black the draw odds.
    ++armageddon_games;
    const std::string& black_tc = game.tags.at("BlackTimeControl");
    EXPECT_GT(std::stod(white_tc->second), std::stod(black_tc)) << white_tc->second << " against " << black_tc;
    expected[game.tags.at("Black")] += 1.0;
  }
  // Two semi-finals and a final, each decided by its armageddon game.
  EXPECT_EQ(armageddon_games, 3u);
  for (const StandingRow& row : outcome->standings) EXPECT_DOUBLE_EQ(row.points, expected[row.name]) << row.name;
}

// The names of this process's threads that begin with `prefix`, each once:
// a thread started from a named one bears its name until it names itself
// (an engine's error reader, a moment after the engine's start).
std::vector<std::string> thread_names_starting(std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = testing::read_file(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (name.starts_with(prefix)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST_F(RunLoopTest, TwelveGamesInFlightRunOnAFewThreadsAndEveryGameIsPlayed) {
  LiveRun run = live(config("format = \"match\"\nrounds = 12\ngames = 2\nconcurrency = 12", engines(2)));
  run.start();
  ASSERT_TRUE(run.wait_for(is<GameStarted>));
  const std::vector<std::string> games = thread_names_starting("games-");
  const std::vector<std::string> workers = thread_names_starting("worker-");
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "completed");
  EXPECT_EQ(outcome->games_booked, 24u);
  EXPECT_EQ(count_ended(run.seen()), 24u);

  const auto cpus = platform::affinity_cpus();
  ASSERT_TRUE(cpus.has_value());
  const std::uint64_t hardware = std::min<std::uint64_t>(cpus->size(), capture_run_environment().logical_cpus);
  const std::uint64_t expected = game_thread_count(12, hardware);
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < expected; ++k) names.push_back(fmt::format("games-{}", k));
  EXPECT_EQ(games, names);
  EXPECT_EQ(workers, std::vector<std::string>{}) << "a worker has a thread of its own";
}

TEST_F(RunLoopTest, PauseHoldsGamesBackUntilResumed) {
  LiveRun run = live(config("format = \"match\"\ngames = 2\nconcurrency = 2", engines(2)));
  run.control.pause_dispatch();
  run.start();
  ASSERT_TRUE(run.wait_for(is<RunEnvironmentCaptured>));
  // Nothing starts while paused.
  EXPECT_FALSE(run.wait_for_next(is<GameStarted>, testing::kQuietPeriod));
  EXPECT_TRUE(run.seen_of<GameStarted>().empty());
  run.control.resume_dispatch();
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "completed");
  EXPECT_EQ(outcome->games_booked, 2u);
}

TEST_F(RunLoopTest, StopEndsTheRunWithoutWaitingForQueuedGames) {
  LiveRun run = live(config("format = \"match\"\nrounds = 50\ngames = 2\nconcurrency = 2", engines(2)));
  run.start();
  ASSERT_TRUE(run.wait_for(is<GameEnded>));
  run.control.request_stop(StopCause::Operator);
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "operator");
  EXPECT_LT(outcome->games_booked, 100u);
  // Every game that was started before the stop is booked; nothing else is.
  std::set<std::uint64_t> started;
  std::set<std::uint64_t> ended;
  for (const LoggedEvent& e : run.seen()) {
    if (const auto* s = std::get_if<GameStarted>(&e.event)) started.insert(s->game);
    if (const auto* g = std::get_if<GameEnded>(&e.event)) ended.insert(g->game);
  }
  EXPECT_EQ(started, ended);
  EXPECT_EQ(ended.size(), outcome->games_booked);
  expect_consistent(*outcome, run.seen());
}

// `wait` is a pause between a worker's games: its next game begins no sooner
// than `wait` after its last one ended, however long that game lasted (every
// game here lasts longer than the pause: four plies at least, each a tenth of
// a second). A stop ends a pause at once, however long it would be (below).
TEST_F(RunLoopTest, WaitPausesEachWorkerBetweenTheEndOfAGameAndTheStartOfItsNext) {
  constexpr std::int64_t kWaitMs = 300;
  const std::string slow = "\"--delay-ms\", \"100\"";
  // Eight moves at most, so the games stay short all the same.
  const TournamentConfig c = parse_config(
      fmt::format("maxmoves = 8\nformat = \"match\"\ngames = 3\nconcurrency = 1\nwait = {}\n", kWaitMs) +
      pellmora_engine("P1", 1, slow) + pellmora_engine("P2", 2, slow) + testing::quick_games(folder.path().string()));
  LiveRun run = live(c);
  run.start();
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->games_booked, 3u);
  std::optional<std::uint64_t> last_end;  // t_ms of the previous game's end; one worker plays them all
  std::size_t pauses = 0;
  for (const LoggedEvent& e : run.seen()) {
    if (std::holds_alternative<GameStarted>(e.event) && last_end) {
      EXPECT_GE(static_cast<std::int64_t>(e.t_ms - *last_end), kWaitMs) << "game started at " << e.t_ms;
      ++pauses;
    }
    if (std::holds_alternative<GameEnded>(e.event)) last_end = e.t_ms;
  }
  EXPECT_EQ(pauses, 2u);
}

TEST_F(RunLoopTest, AStopEndsAWorkersPauseAtOnce) {
  LiveRun paused = live(config("format = \"match\"\ngames = 2\nconcurrency = 1\nwait = 3600000", engines(2)));
  paused.start();
  ASSERT_TRUE(paused.wait_for(is<GameEnded>));
  paused.control.request_stop(StopCause::Operator);
  ASSERT_TRUE(paused.wait_for(is<TournamentFinished>)) << "the stop did not end the hour's pause";
  Result<TournamentOutcome> stopped = paused.finish();
  ASSERT_TRUE(stopped.has_value()) << stopped.error().to_string();
  EXPECT_EQ(stopped->stop_cause, "operator");
  EXPECT_EQ(stopped->games_booked, 1u);
}

TEST_F(RunLoopTest, AVoidedGameIsAnnouncedAndPlayedAgainUnderItsNumber) {
  // Slow moves, so the game is still on when the void arrives.
  LiveRun run = live(config("format = \"match\"\ngames = 2\nconcurrency = 1",
                            {pellmora_engine("Slow", 1, "\"--delay-ms\", \"50\""), pellmora_engine("Fast", 2)}));
  run.start();
  ASSERT_TRUE(run.wait_for([](const Event& e) {
    const auto* move = std::get_if<MovePlayed>(&e);
    return move && move->game == 1;
  }));
  run.control.mark_game_void(1, VoidRequest::void_game(""));
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  const std::vector<OperatorAction> actions = run.seen_of<OperatorAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], (OperatorAction{"void-replay", 1, std::nullopt, "voided"}));
  std::uint64_t starts_of_one = 0;
  for (const GameStarted& s : run.seen_of<GameStarted>()) starts_of_one += s.game == 1;
  EXPECT_EQ(starts_of_one, 2u);
  EXPECT_EQ(outcome->games_booked, 2u);
  expect_consistent(*outcome, run.seen());
}

TEST_F(RunLoopTest, AnOverriddenGameEndsAtOnceAndIsBookedWithTheDecidedResult) {
  LiveRun run = live(config("format = \"match\"\ngames = 2\nconcurrency = 1",
                            {pellmora_engine("Slow", 1, "\"--delay-ms\", \"50\""), pellmora_engine("Fast", 2)}));
  run.start();
  ASSERT_TRUE(run.wait_for([](const Event& e) {
    const auto* move = std::get_if<MovePlayed>(&e);
    return move && move->game == 1;
  }));
  run.control.mark_game_void(1, VoidRequest::override_result("arbiter's decision", GameOutcome::BlackWins));
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->games_booked, 2u);
  // Played once, not again.
  std::uint64_t starts_of_one = 0;
  for (const GameStarted& s : run.seen_of<GameStarted>()) starts_of_one += s.game == 1;
  EXPECT_EQ(starts_of_one, 1u);
  EXPECT_TRUE(run.seen_of<OperatorAction>().empty());
  const std::vector<GameEnded> ended = run.seen_of<GameEnded>();
  const auto first = std::find_if(ended.begin(), ended.end(), [](const GameEnded& g) { return g.game == 1; });
  ASSERT_NE(first, ended.end());
  EXPECT_EQ(first->result, (GameResult{GameOutcome::BlackWins, TerminationReason::OperatorDecision, std::nullopt,
                                       "arbiter's decision"}));
  EXPECT_GT(first->plies, 0u);
  expect_consistent(*outcome, run.seen());
}

TEST_F(RunLoopTest, AWithdrawnEngineForfeitsEveryGameWithoutPlaying) {
  LiveRun run = live(config("format = \"round-robin\"\ngames = 2\nconcurrency = 2", engines(3)));
  run.control.withdraw_participant("P3", "left the event");
  run.start();
  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->games_booked, 6u);
  std::uint64_t forfeits = 0;
  for (const GameEnded& g : run.seen_of<GameEnded>()) {
    if (g.white != "P3" && g.black != "P3") continue;
    ++forfeits;
    EXPECT_EQ(g.plies, 0u);
    EXPECT_EQ(g.result.reason, TerminationReason::OperatorDecision);
    EXPECT_EQ(g.result.detail, "left the event");
  }
  EXPECT_EQ(forfeits, 4u);
  const auto p3 = std::find_if(outcome->standings.begin(), outcome->standings.end(),
                               [](const StandingRow& row) { return row.name == "P3"; });
  ASSERT_NE(p3, outcome->standings.end());
  EXPECT_DOUBLE_EQ(p3->points, 0.0);
  EXPECT_EQ(p3->losses, 4u);
  expect_consistent(*outcome, run.seen());
}

TEST_F(RunLoopTest, ACrashingEngineIsRestartedAndDisqualifiedAtTheFaultLimit) {
  TournamentConfig c = config(
      "format = \"round-robin\"\ngames = 2\nconcurrency = 1\nmax-crashes = 2",
      {pellmora_engine("Crashy", 1, "\"--crash-at-ply\", \"6\""), pellmora_engine("P2", 2), pellmora_engine("P3", 3)});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "completed");
  EXPECT_EQ(outcome->games_booked, 6u);
  std::vector<OperatorAction> disqualified;
  std::vector<OperatorAction> restarts;
  for (const LoggedEvent& e : events) {
    const auto* action = std::get_if<OperatorAction>(&e.event);
    if (action && action->action == "disqualify") disqualified.push_back(*action);
    if (action && action->action == "automatic-restart") restarts.push_back(*action);
  }
  ASSERT_EQ(disqualified.size(), 1u);
  EXPECT_EQ(disqualified[0].engine, "Crashy");
  EXPECT_EQ(disqualified[0].reason, "withdrawn after 2 engine faults (limit 2)");
  // Each crash but the last sends it to a restart before its next game; once
  // withdrawn its games are forfeits without play. The worker begins no game
  // before the crash it last played is booked, so the withdrawal comes in time
  // for the very next game.
  std::uint64_t crashes = 0;
  std::uint64_t forfeits = 0;
  for (const LoggedEvent& e : events) {
    const auto* g = std::get_if<GameEnded>(&e.event);
    if (!g || (g->white != "Crashy" && g->black != "Crashy")) continue;
    if (g->result.reason == TerminationReason::EngineCrash) ++crashes;
    if (g->result.reason == TerminationReason::OperatorDecision && g->plies == 0) ++forfeits;
  }
  EXPECT_EQ(crashes, 2u);
  EXPECT_EQ(forfeits, 2u);
  EXPECT_EQ(restarts.size(), crashes - 1);
  for (const OperatorAction& restart : restarts) EXPECT_EQ(restart.engine, "Crashy");
  expect_consistent(*outcome, events);
}

// An engine that stops answering in the middle of every game loses each on a
// stall, is ended and started afresh before its next game, and the run goes
// on to its end. Fixed time per move, so a stall shows after seconds.
TEST_F(RunLoopTest, AStallingEngineLosesEachGameAndIsRestartedForTheNext) {
  std::string text = "format = \"round-robin\"\ngames = 2\nconcurrency = 1\nmaxmoves = 40\n";
  text += pellmora_engine("Staller", 1, "\"--stall-at-ply\", \"4\"");
  text += pellmora_engine("P2", 2);
  text += pellmora_engine("P3", 3);
  text += fmt::format("[each]\nst = 2\nstall-timeout = 1000\n[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\n",
                      folder.path().string());
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(parse_config(text), folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "completed");
  EXPECT_EQ(outcome->games_booked, 6u);

  // Pellmora's ply count is the game's: it stalls at its own second move
  // with White (ply 3) or with Black (ply 4), before any adjudication.
  std::uint64_t stalls = 0;
  for (const LoggedEvent& e : events) {
    const auto* g = std::get_if<GameEnded>(&e.event);
    if (!g || (g->white != "Staller" && g->black != "Staller")) continue;
    const Side staller = g->white == "Staller" ? Side::White : Side::Black;
    EXPECT_EQ(g->result.reason, TerminationReason::EngineStall) << "game " << g->game;
    EXPECT_EQ(g->result.loser_at_fault, staller) << "game " << g->game;
    EXPECT_EQ(g->result.outcome, staller == Side::White ? GameOutcome::BlackWins : GameOutcome::WhiteWins);
    stalls += g->result.reason == TerminationReason::EngineStall;
  }
  EXPECT_EQ(stalls, 4u);
  // One worker: a restart before each of its games after the first, named by
  // the game it comes before.
  std::set<std::uint64_t> staller_games;
  for (const GameStarted& s : of_kind<GameStarted>(events)) {
    if (s.white == "Staller" || s.black == "Staller") staller_games.insert(s.game);
  }
  std::vector<OperatorAction> restarts;
  for (const OperatorAction& a : of_kind<OperatorAction>(events)) {
    if (a.action == "automatic-restart") restarts.push_back(a);
  }
  ASSERT_EQ(restarts.size(), 3u);
  for (const OperatorAction& restart : restarts) {
    EXPECT_EQ(restart.engine, "Staller");
    ASSERT_TRUE(restart.game.has_value());
    EXPECT_TRUE(staller_games.contains(*restart.game));
    EXPECT_NE(*restart.game, *staller_games.begin());
    EXPECT_EQ(restart.reason, fmt::format("Staller: restart succeeded before game {}", *restart.game));
  }
  const auto row = std::find_if(outcome->standings.begin(), outcome->standings.end(),
                                [](const StandingRow& r) { return r.name == "Staller"; });
  ASSERT_NE(row, outcome->standings.end());
  EXPECT_EQ(row->crashes, 4u);
  EXPECT_DOUBLE_EQ(row->points, 0.0);
  expect_consistent(*outcome, events);
}

// An engine that no longer listens when a game begins (its input closed, or
// gone) loses that game as a crash before any move, is started afresh for
// its next one, and the run plays on to its end.
TEST_F(RunLoopTest, AnEngineDeafAtTheNewGameLosesItAsACrashAndTheRunPlaysOn) {
  for (const std::string mode : {"close", "exit"}) {
    SCOPED_TRACE(mode);
    TempFolder own;
    std::string text = "format = \"round-robin\"\ngames = 2\nconcurrency = 1\nmaxmoves = 60\n";
    text += pellmora_engine("P1", 1);
    text += pellmora_engine("P2", 2);
    text += fmt::format("[[engine]]\nname = \"Deaf\"\ncmd = \"{}\"\nargs = [\"{}\"]\n",
                        testing::source_file("tests/engine/fakes/deaf_uci.sh").string(), mode);
    text += testing::quick_games(own.path().string());
    const TournamentConfig c = parse_config(text);
    std::vector<LoggedEvent> events;
    Result<TournamentOutcome> outcome = testing::run_to_end(c, own.path(), &events);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->stop_cause, "completed");
    EXPECT_EQ(outcome->games_booked, 6u);
    std::uint64_t crashes = 0;
    for (const GameEnded& g : of_kind<GameEnded>(events)) {
      if (g.white != "Deaf" && g.black != "Deaf") {
        EXPECT_GT(g.plies, 0u) << "game " << g.game;
        continue;
      }
      const Side deaf = g.white == "Deaf" ? Side::White : Side::Black;
      EXPECT_EQ(g.result.reason, TerminationReason::EngineCrash) << "game " << g.game;
      EXPECT_EQ(g.result.loser_at_fault, deaf) << "game " << g.game;
      EXPECT_EQ(g.result.outcome, deaf == Side::White ? GameOutcome::BlackWins : GameOutcome::WhiteWins);
      EXPECT_EQ(g.plies, 0u);
      crashes += g.result.reason == TerminationReason::EngineCrash;
    }
    EXPECT_EQ(crashes, 4u);
    std::vector<EngineError> errors = of_kind<EngineError>(events);
    ASSERT_EQ(errors.size(), 4u);
    for (const EngineError& e : errors) {
      EXPECT_EQ(e.engine, "Deaf");
      EXPECT_EQ(e.kind, "crash");
      EXPECT_EQ(e.detail.rfind("engine 'Deaf': ", 0), 0u) << e.detail;
    }
    std::uint64_t restarts = 0;
    for (const OperatorAction& a : of_kind<OperatorAction>(events)) restarts += a.action == "automatic-restart";
    EXPECT_EQ(restarts, 3u);
    const auto row = std::find_if(outcome->standings.begin(), outcome->standings.end(),
                                  [](const StandingRow& r) { return r.name == "Deaf"; });
    ASSERT_NE(row, outcome->standings.end());
    EXPECT_EQ(row->crashes, 4u);
    EXPECT_DOUBLE_EQ(row->points, 0.0);
  }
}

TEST_F(RunLoopTest, WithoutRecoverAnEngineFailureStopsTheRun) {
  TournamentConfig c = config("format = \"match\"\nrounds = 10\ngames = 2\nconcurrency = 1\nrecover = false",
                              {pellmora_engine("Crashy", 1, "\"--crash-at-ply\", \"6\""), pellmora_engine("P2", 2)});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->stop_cause, "engine-failure");
  // The worker may have taken game 2 from the queue before game 1 was booked
  // and the stop requested: that game is played to its end (and fails too).
  EXPECT_GE(outcome->games_booked, 1u);
  EXPECT_LE(outcome->games_booked, 2u);
  std::vector<OperatorAction> stops;
  for (const LoggedEvent& e : events) {
    const auto* action = std::get_if<OperatorAction>(&e.event);
    if (action && action->action == "stop") stops.push_back(*action);
  }
  ASSERT_EQ(stops.size(), outcome->games_booked);
  EXPECT_EQ(stops[0], (OperatorAction{"stop", 1, "Crashy",
                                      "Crashy failed in game 1 and `recover` is off, so the tournament stops"}));
}

TEST_F(RunLoopTest, AnEngineThatCannotStartFailsTheRunWithoutAFinish) {
  std::string broken = "[[engine]]\nname = \"Missing\"\ncmd = \"" + (folder / "no-such-engine").string() + "\"\n";
  TournamentConfig c = config("format = \"match\"\ngames = 2\nconcurrency = 2", {pellmora_engine("P1", 1), broken});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::Engine);
  EXPECT_EQ(outcome.error().engine_name(), "worker");
  for (const LoggedEvent& e : events) EXPECT_FALSE(is<TournamentFinished>(e.event));
}

// A knockout resumed after its first armageddon game books that drawn game as
// Black's win, as when it was played, so the bracket and the standings come
// out as in the uninterrupted run; the PGN gets the booked games it lacked.
TEST_F(RunLoopTest, AResumedKnockoutKeepsTheArmageddonGamesItReplays) {
  TournamentConfig c = config("format = \"knockout\"\ngames = 2\nconcurrency = 2\nseed = 5", engines(4));
  c.draw = DrawAdjudication{};
  c.draw->movenumber = 1;
  c.draw->movecount = 1;
  c.draw->score = 100000;
  c.resign.reset();
  Result<TournamentOutcome> whole = testing::run_to_end(c, folder.path());
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  ASSERT_TRUE(testing::find_tool("pgn-extract")) << "pgn-extract is needed to tell the armageddon games";
  const std::vector<testing::ReadBackGame> games = testing::read_back_pgn(folder / "games.pgn", folder.path());
  std::set<std::uint64_t> armageddon;
  for (const testing::ReadBackGame& game : games) {
    if (game.tags.count("WhiteTimeControl")) armageddon.insert(std::stoull(game.tags.at("GameNumber")));
  }
  ASSERT_FALSE(armageddon.empty());

  // The log as a crash right after the first armageddon game's end leaves it.
  TempFolder resumed;
  std::string cut;
  for (const std::string& line : testing::read_lines(folder / "events.jsonl")) {
    cut += line + "\n";
    if (line.find("\"type\":\"game_ended\"") != std::string::npos &&
        line.find(fmt::format("\"game\":{},", *armageddon.begin())) != std::string::npos) {
      break;
    }
  }
  testing::write_file(resumed / "events.jsonl", cut);
  std::optional<Resumed> resume = resume_to_end(c, resumed);
  ASSERT_TRUE(resume);
  EXPECT_TRUE(resume->state.games.contains(*armageddon.begin()));
  EXPECT_EQ(resume->outcome.standings, whole->standings);
  EXPECT_EQ(resume->outcome.crosstable, whole->crosstable);
  EXPECT_EQ(resume->outcome.games_booked, whole->games_booked);
  // Nothing the log held was played again.
  for (const GameStarted& started : resume->run->seen_of<GameStarted>()) {
    EXPECT_FALSE(resume->state.games.contains(started.game)) << "game " << started.game << " played twice";
  }
  const std::vector<testing::ReadBackGame> resumed_games =
      testing::read_back_pgn(resumed / "games.pgn", resumed.path());
  ASSERT_EQ(resumed_games.size(), games.size());
  // The replayed games come back move for move from the log; every game has
  // the players and the result of the uninterrupted run.
  const auto summary = [&](const std::vector<testing::ReadBackGame>& of) {
    std::map<std::uint64_t, std::string> out;
    for (const testing::ReadBackGame& game : of) {
      const std::uint64_t number = std::stoull(game.tags.at("GameNumber"));
      out[number] = game.tags.at("White") + " " + game.tags.at("Black") + " " + game.tags.at("Result");
      if (resume->state.games.contains(number)) out[number] += " " + game.moves;
    }
    return out;
  };
  EXPECT_EQ(summary(resumed_games), summary(games));
}

// A run killed after its deciding game's end but before the verdict's update
// books the verdict from the log on resume, logs the update it lacked and
// finishes with the verdict's figures, playing nothing more.
TEST_F(RunLoopTest, AResumeAfterTheDecidingGameLogsTheVerdictsUpdate) {
  const TournamentConfig c = config(
      "format = \"match\"\nconcurrency = 1\nseed = 3\n"
      "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 1000",
      {pellmora_engine("Sensible", 1, "", "depth = 1"), pellmora_engine("Random", 2, "\"--random\"", "depth = 1")});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> whole = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  const std::vector<SprtUpdate> updates = of_kind<SprtUpdate>(events);
  ASSERT_FALSE(updates.empty());
  const SprtUpdate verdict = updates.back();

  // The log up to the verdict's update, which is left out.
  TempFolder resumed;
  std::string cut;
  for (const std::string& line : testing::read_lines(folder / "events.jsonl")) {
    const std::string games = fmt::format("\"games\":{}", verdict.games);
    const std::size_t at = line.find(games);
    const bool of_verdict = at != std::string::npos && at + games.size() < line.size() &&
                            !std::isdigit(static_cast<unsigned char>(line[at + games.size()]));
    if (line.find("\"type\":\"sprt_update\"") != std::string::npos && of_verdict) break;
    cut += line + "\n";
  }
  testing::write_file(resumed / "events.jsonl", cut);
  std::optional<Resumed> resume = resume_to_end(c, resumed);
  ASSERT_TRUE(resume);
  ASSERT_EQ(resume->state.games.size(), verdict.games);
  EXPECT_EQ(resume->outcome.stop_cause, whole->stop_cause);
  EXPECT_EQ(resume->outcome.games_booked, verdict.games);
  EXPECT_EQ(resume->outcome.pentanomial, whole->pentanomial);
  EXPECT_TRUE(resume->run->seen_of<GameStarted>().empty());
  EXPECT_EQ(resume->run->seen_of<SprtUpdate>(), std::vector<SprtUpdate>{verdict});
}

// At concurrency above 1 the pairs complete in another order than their
// game numbers. A log whose verdict fell on pairs 2, 3 and 4 while pair 1
// was still in play, and which holds pair 1 played out after it, resumes to
// the same verdict on the same counts: pair 1 is not one of them, nothing is
// played, and the verdict's update is not written again.
TEST_F(RunLoopTest, AResumeReachesTheLoggedVerdictOnThePairsItWasReachedOn) {
  const TournamentConfig c = config(
      "format = \"match\"\nconcurrency = 2\nseed = 3\n"
      "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 10",
      {pellmora_engine("A", 1), pellmora_engine("B", 2)});
  using testing::game_ended;
  using testing::started_game;
  std::vector<Event> log{TournamentStarted{"Thandrosil tournament", {"A", "B"}, 3, "match", 10}};
  const auto play = [&](std::uint64_t game, GameOutcome outcome) {
    const bool a_white = game % 2 == 1;
    log.push_back(started_game(game, a_white ? "A" : "B", a_white ? "B" : "A"));
    log.push_back(game_ended(game, a_white ? "A" : "B", a_white ? "B" : "A", outcome));
  };
  PentanomialCounts counts;
  SprtUpdate verdict;
  const auto complete = [&](std::uint64_t pair, double points_of_a, std::uint64_t games) {
    log.push_back(PairCompleted{pair, "A", "B", points_of_a});
    if (counts.pairs() == 3) return;  // after the verdict
    ++counts.counts[static_cast<std::size_t>(2 * points_of_a)];
    const SprtState state = sprt_llr(*c.sprt, counts);
    verdict = SprtUpdate{state.llr, state.lower, state.upper, games};
    log.push_back(verdict);
  };
  play(1, GameOutcome::WhiteWins);  // pair 1: A wins one and loses one
  for (std::uint64_t pair = 2; pair <= 4; ++pair) {
    play(2 * pair - 1, GameOutcome::WhiteWins);  // A wins both
    play(2 * pair, GameOutcome::BlackWins);
    complete(pair, 2.0, 2 * pair - 1);
  }
  play(2, GameOutcome::WhiteWins);
  complete(1, 1.0, 8);
  ASSERT_GE(verdict.llr, verdict.upper);
  ASSERT_EQ(verdict.games, 7u);
  TempFolder resumed;
  testing::write_event_log(resumed.path(), log);

  std::optional<Resumed> resume = resume_to_end(c, resumed);
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->outcome.stop_cause, "sprt-h1");
  EXPECT_EQ(resume->outcome.pentanomial, (PentanomialCounts{{0, 0, 0, 0, 3}}));
  EXPECT_EQ(resume->outcome.games_booked, 8u);
  EXPECT_TRUE(resume->run->seen_of<GameStarted>().empty());
  EXPECT_TRUE(resume->run->seen_of<SprtUpdate>().empty());
}

// The games of a PGN file by game number, each as its text without the Date
// tag (a run across midnight changes it) and, unless `comments`, without the
// comments (their times differ from run to run). `raw` gets the texts as
// written, in file order.
std::map<std::uint64_t, std::string> pgn_games(const std::filesystem::path& pgn, bool comments,
                                               std::vector<std::pair<std::uint64_t, std::string>>* raw = nullptr) {
  std::vector<std::pair<std::uint64_t, std::string>> texts;
  std::map<std::uint64_t, std::string> games;
  for (const std::string& line : testing::read_lines(pgn)) {
    if (line.starts_with("[Event ")) texts.emplace_back(0, "");
    if (texts.empty()) continue;
    texts.back().second += line + "\n";
    if (line.starts_with("[GameNumber \"")) texts.back().first = std::stoull(line.substr(13));
  }
  for (const auto& [number, whole] : texts) {
    std::string kept;
    bool in_comment = false;
    for (std::size_t at = 0; at < whole.size();) {
      const std::size_t end = whole.find('\n', at) + 1;
      const std::string_view line(whole.data() + at, end - at);
      at = end;
      if (line.starts_with("[Date ")) continue;
      for (char ch : line) {
        if (ch == '{' && !comments) in_comment = true;
        if (!in_comment) kept += ch;
        if (ch == '}') in_comment = false;
      }
    }
    EXPECT_TRUE(games.emplace(number, kept).second) << "game " << number << " twice in " << pgn;
  }
  if (raw) *raw = std::move(texts);
  return games;
}

// A log written when a game of a run without openings still carried an empty
// opening ({"index":0,"source":""} in its `game_started`) resumes as it did:
// nothing the log holds is played again, the games it holds reach the PGN as
// they were played, and the run ends as an uninterrupted run of its seed.
TEST_F(RunLoopTest, AnOlderLogOfEmptyOpeningsResumesAsAnUninterruptedRun) {
  // Fresh engines for every game, so each game depends only on the seeds.
  std::vector<std::string> players;
  for (std::uint64_t i = 1; i <= 3; ++i)
    players.push_back(pellmora_engine(fmt::format("P{}", i), i, "", "restart = \"on\""));
  const TournamentConfig c = config("format = \"round-robin\"\ngames = 2\nconcurrency = 2\nseed = 7", players);
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> whole = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  ASSERT_EQ(whole->games_booked, 6u);
  for (const GameStarted& started : of_kind<GameStarted>(events)) EXPECT_EQ(started.opening, std::nullopt);

  for (const bool pgn_kept : {true, false}) {
    // The log as the older form and a crash right after the third game's end
    // leave it; the PGN holds the games booked before, but the last, or it is
    // gone and every game comes back from the log.
    SCOPED_TRACE(pgn_kept ? "the PGN lacks the last game" : "the PGN is gone");
    TempFolder resumed;
    std::string cut;
    std::vector<std::uint64_t> ended;
    for (std::string line : testing::read_lines(folder / "events.jsonl")) {
      if (line.find(R"("type":"game_started")") != std::string::npos) {
        ASSERT_TRUE(line.ends_with("\"}")) << line;  // no start position, no Chess960 flag: the opening came last
        line.insert(line.size() - 1, R"(,"opening":{"index":0,"source":""})");
      }
      cut += line + "\n";
      if (Result<LoggedEvent> record = read_logged_event(line); record && is<GameEnded>(record->event)) {
        ended.push_back(std::get<GameEnded>(record->event).game);
        if (ended.size() == 3) break;
      }
    }
    testing::write_file(resumed / "events.jsonl", cut);
    std::vector<std::pair<std::uint64_t, std::string>> written;
    const std::map<std::uint64_t, std::string> expected_full = pgn_games(folder / "games.pgn", true, &written);
    std::string pgn;
    for (const auto& [number, text] : written) {
      if (std::find(ended.begin(), ended.end() - 1, number) != ended.end() - 1) pgn += text;
    }
    if (pgn_kept) testing::write_file(resumed / "games.pgn", pgn);

    std::optional<Resumed> resume = resume_to_end(c, resumed);
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->state.games.size(), 3u);
    EXPECT_EQ(resume->outcome.standings, whole->standings);
    EXPECT_EQ(resume->outcome.crosstable, whole->crosstable);
    EXPECT_EQ(resume->outcome.games_booked, whole->games_booked);
    for (const GameStarted& started : resume->run->seen_of<GameStarted>()) {
      EXPECT_FALSE(resume->state.games.contains(started.game)) << "game " << started.game << " played twice";
      EXPECT_EQ(started.opening, std::nullopt);
    }

    // The logged games come back as played, comments and all; the others with
    // the players, moves and result of the uninterrupted run.
    const std::map<std::uint64_t, std::string> got_full = pgn_games(resumed / "games.pgn", true);
    const std::map<std::uint64_t, std::string> got = pgn_games(resumed / "games.pgn", false);
    const std::map<std::uint64_t, std::string> expected = pgn_games(folder / "games.pgn", false);
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got_full.size(), expected_full.size());
    for (const std::uint64_t game : ended) EXPECT_EQ(got_full.at(game), expected_full.at(game)) << "game " << game;
  }
}

// The log's file sink, failing at the write of its `failing`-th `game_ended`
// line as a disk that fills up would.
class GameEndFailingSink final : public EventSink {
 public:
  GameEndFailingSink(platform::File file, int failing) : inner_(std::move(file)), left_(failing) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    if (line.find(R"("type":"game_ended")") != std::string_view::npos && --left_ == 0) {
      return fail(IoError::from_errno(ENOSPC));
    }
    return inner_.write_event_line(seq, line);
  }
  Result<> flush_event_sink() override { return inner_.flush_event_sink(); }
  Result<> sync_event_sink() override { return inner_.sync_event_sink(); }

 private:
  FileSink inner_;
  int left_;
};

// The numbers of the games the folder's log ends.
std::set<std::uint64_t> logged_games(const std::filesystem::path& folder) {
  std::set<std::uint64_t> games;
  Result<std::vector<LoggedEvent>> log = replay_event_log(folder);
  EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().to_string());
  for (const LoggedEvent& e : log.value_or(std::vector<LoggedEvent>{})) {
    if (const auto* ended = std::get_if<GameEnded>(&e.event)) games.insert(ended->game);
  }
  return games;
}

template <typename Map>
std::set<std::uint64_t> keys_of(const Map& map) {
  std::set<std::uint64_t> keys;
  for (const auto& entry : map) keys.insert(entry.first);
  return keys;
}

// A run whose log fails at a game's end appends no game after that to its
// PGN, so the PGN holds no game the log lacks. Resumed, also from a PGN that
// an older version left ahead of the log, the run drops from the PGN its game
// the log did not book, plays it again and ends with each game in the PGN once.
TEST_F(RunLoopTest, AfterALogFailureThePgnHoldsOnlyLoggedGamesAndTheResumeWritesEachOnce) {
  const TournamentConfig c = config("format = \"match\"\nrounds = 3\ngames = 2\nconcurrency = 1", engines(2));
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(fmt::format("the log fails at game end {}", failing));
    std::filesystem::remove_all(folder.path());
    {
      StoreHooks hooks;
      hooks.make_sink = [failing](platform::File file) -> std::unique_ptr<EventSink> {
        return std::make_unique<GameEndFailingSink>(std::move(file), failing);
      };
      LiveRun run = live(c, std::move(hooks));
      run.start();
      Result<TournamentOutcome> outcome = run.finish();
      ASSERT_TRUE(run.store_failure().has_value());
    }
    const std::set<std::uint64_t> logged = logged_games(folder.path());
    EXPECT_EQ(logged.size(), static_cast<std::size_t>(failing - 1));
    // A logged game the loop hears of only after the failure (its worker went
    // on to the next game meanwhile) may be left out of the PGN too: the
    // resume rebuilds it from the log.
    const std::set<std::uint64_t> in_pgn = keys_of(pgn_games(folder / "games.pgn", false));
    EXPECT_TRUE(std::includes(logged.begin(), logged.end(), in_pgn.begin(), in_pgn.end()))
        << fmt::format("PGN {} beyond log {}", fmt::join(in_pgn, ","), fmt::join(logged, ","));

    // The PGN as an older version left it: the game whose end never reached
    // the log appended all the same, with the moves the log holds of it and
    // a result that tells it from the game played again.
    GameRecord unlogged;
    unlogged.spec.game = static_cast<std::uint64_t>(failing);
    unlogged.final_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    unlogged.result = GameResult{GameOutcome::Unterminated, TerminationReason::Unterminated, std::nullopt, "ahead"};
    bool started = false;
    Result<std::vector<LoggedEvent>> log = replay_event_log(folder.path());
    ASSERT_TRUE(log.has_value()) << log.error().to_string();
    for (const LoggedEvent& e : *log) {
      if (const auto* start = std::get_if<GameStarted>(&e.event); start && start->game == unlogged.spec.game) {
        started = true;
        unlogged.white_name = start->white;
        unlogged.black_name = start->black;
        unlogged.spec.round = start->round;
        unlogged.plies.clear();
      } else if (const auto* move = std::get_if<MovePlayed>(&e.event); move && move->game == unlogged.spec.game) {
        PlyRecord ply;
        ply.eval = move->eval;
        ply.uci = move->uci;
        ply.san = move->san;
        ply.ms_used = move->ms_used;
        ply.ply = move->ply;
        ply.side = move->side;
        ply.book = move->book;
        unlogged.plies.push_back(std::move(ply));
      }
    }
    ASSERT_TRUE(started);
    testing::write_file(folder / "games.pgn",
                        testing::read_file(folder / "games.pgn") + write_pgn_game(PgnHeader{}, unlogged));

    Result<RunReplayState> state = read_run_replay_state(folder.path());
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    Result<Tournament> tournament = resume_tournament(c, *state, folder.path());
    ASSERT_TRUE(tournament.has_value()) << tournament.error().to_string();
    LiveRun run(std::move(*tournament), folder.path());
    run.start();
    Result<TournamentOutcome> outcome = run.finish();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->stop_cause, "completed");
    EXPECT_EQ(outcome->games_booked, 6u);
    const std::map<std::uint64_t, std::string> games = pgn_games(folder / "games.pgn", false);
    EXPECT_EQ(keys_of(games), logged_games(folder.path()));
    EXPECT_EQ(games.size(), 6u);
    ASSERT_TRUE(games.contains(static_cast<std::uint64_t>(failing)));
    EXPECT_EQ(games.at(static_cast<std::uint64_t>(failing)).find("[Result \"*\"]"), std::string::npos);
  }
}

TEST_F(RunLoopTest, APgnThatCannotBeWrittenEndsTheRunWithItsError) {
  testing::write_file(folder / "plain", "a file, not a folder");
  TournamentConfig c = config("format = \"match\"\nrounds = 20\ngames = 2\nconcurrency = 2", engines(2));
  c.output.pgn = (folder / "plain" / "games.pgn").string();
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ErrorKind::Io);
  for (const LoggedEvent& e : events) EXPECT_FALSE(is<TournamentFinished>(e.event));
  EXPECT_LT(count_ended(events), 40u);
}

// Scores of an engine that reports from White's side are turned to the
// mover's side in the PGN, by the setting of the engine that played the move,
// whichever participants come first.
TEST_F(RunLoopTest, PgnScoresFollowThePointOfViewOfTheEnginesOfEachGame) {
  TournamentConfig c = config(
      "format = \"round-robin\"\ngames = 2\nconcurrency = 2",
      {pellmora_engine("P1", 1), pellmora_engine("P2", 2), pellmora_engine("WhiteSide", 3, "", "whitepov = true")});
  std::vector<LoggedEvent> events;
  Result<TournamentOutcome> outcome = testing::run_to_end(c, folder.path(), &events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();

  // The comments of each game's plies, in order, by game number.
  std::map<std::uint64_t, std::vector<std::string>> comments;
  std::uint64_t game = 0;
  for (const std::string& line : testing::read_lines(folder / "games.pgn")) {
    if (line.starts_with("[GameNumber \"")) game = std::stoull(line.substr(13));
    if (line.starts_with("[")) continue;
    for (std::size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
      comments[game].push_back(line.substr(open + 1, line.find('}', open) - open - 1));
    }
  }
  std::map<std::uint64_t, std::string> black_of;
  std::uint64_t checked = 0;
  for (const LoggedEvent& e : events) {
    if (const auto* s = std::get_if<GameStarted>(&e.event)) black_of[s->game] = s->black;
    const auto* move = std::get_if<MovePlayed>(&e.event);
    if (!move || move->side != Side::Black || !move->eval || !move->eval->score_cp || *move->eval->score_cp == 0) {
      continue;
    }
    ASSERT_LT(move->ply - 1, comments[move->game].size());
    const std::string& comment = comments[move->game][move->ply - 1];
    const bool turned = black_of[move->game] == "WhiteSide";
    const std::int32_t cp = turned ? -*move->eval->score_cp : *move->eval->score_cp;
    EXPECT_TRUE(comment.starts_with(fmt::format("{:+.2f}", cp / 100.0)))
        << "game " << move->game << " ply " << move->ply << ": " << comment;
    checked += turned;
  }
  EXPECT_GT(checked, 0u);
}

TEST(PlannedGames, FollowTheFormat) {
  struct Case {
    FormatKind format;
    std::uint64_t n;
    std::optional<std::uint64_t> max_games;
    bool sprt;
    std::optional<std::uint64_t> planned;
  };
  const std::vector<Case> cases = {
      {FormatKind::Match, 2, std::nullopt, false, 6},
      {FormatKind::Match, 2, 999, true, 1000},
      {FormatKind::Match, 2, std::nullopt, true, 20000},
      {FormatKind::RoundRobin, 5, std::nullopt, false, 60},
      {FormatKind::Pyramid, 5, std::nullopt, false, 60},
      {FormatKind::DoubleRoundRobin, 5, std::nullopt, false, 120},
      {FormatKind::Gauntlet, 5, std::nullopt, false, 24},
      {FormatKind::Swiss, 5, std::nullopt, false, 12},
      {FormatKind::Knockout, 8, std::nullopt, false, std::nullopt},
      {FormatKind::Scheduled, 3, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_text(c.format));
    SchedulerState state;
    state.format = c.format;
    state.participant_count = c.n;
    state.rounds = 3;
    state.games = 2;
    state.seeds = 1;
    if (c.sprt) {
      SprtConfig sprt;
      sprt.max_games = c.max_games;
      state.sprt = sprt;
    }
    EXPECT_EQ(planned_games(state), c.planned);
  }
}

}  // namespace
}  // namespace thandrosil
