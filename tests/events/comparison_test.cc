/*
 * Checks how two recorded runs are compared: which anchor is chosen, how the score, speed and
 * failure signals are judged, which differences and warnings are listed, and what verdict follows.
 * Most tests describe a run as a RunShape, turn it into a log with run_log(), write it with a
 * configuration into a folder, and pass two such folders to compared() or refused(). Signals are
 * read by position: 0 is score, 1 is nps, 2 is failure_rate. The last two tests skip the folders
 * and build signals or summaries by hand, to reach exact limits and combinations.
 */
#include "core/events/comparison.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/events/bus.h"
#include "core/events/replay.h"
#include "core/events/store.h"
#include "tests/events/run_support.h"

namespace thandrosil {
namespace {

using testing::TempFolder;
using testing_support::black_mates;
using testing_support::repetition_draw;
using testing_support::result_of;
using testing_support::RunLog;
using testing_support::timed_eval;
using testing_support::two_engine_config;
using testing_support::white_mates;

// The order matters: with no anchor given, the first participant of the baseline becomes the
// anchor.
const std::vector<std::string> kPlayers = {"anchor", "rival"};
// Runs share this fingerprint unless a test changes it, which is what lets their speeds be
// compared.
constexpr std::string_view kFingerprint = "hw-v1-00000000000000aa";

// What a run is made of: the anchor's results, its timed moves, the host.
struct RunShape {
  // The defaults give ten games and a score of (6 + 2 / 2) / 10 = 0.7. With one timed move per
  // game they also give exactly the ten speed samples a run needs.
  int wins = 6, draws = 2, losses = 2;
  int timed_moves = 1;  // per game, each with a report of `nodes` in 10 ms
  std::uint64_t nodes = 100000;
  // Empty means that no hardware record is written, as in a log made before hardware was captured.
  std::optional<std::string> hardware = std::string(kFingerprint);
  std::vector<std::string> participants = kPlayers;
  std::uint64_t seed = 7;
  bool finished = true;
};

// Builds the log in the order start, hardware, games, finish. The games come in three blocks,
// wins, draws and losses, all told from the anchor's side. The anchor is always one of the two
// players here, even when shape.participants does not name it, and some tests rely on that.
RunLog run_log(const RunShape& shape) {
  RunLog log;
  log.start(shape.participants, "Nightly", shape.seed);
  if (shape.hardware) log.hardware(*shape.hardware);
  const auto eval = timed_eval(shape.nodes, 10);
  // The rival reports 1 node in a whole second. If its reports were mixed into the anchor's, ten
  // games would give about 99,000 nodes per second instead of 10,000,000, so the speed checks
  // would notice.
  const auto rival_eval = timed_eval(1, 1000);
  // Alternates colours within a block, starting with the anchor as White. The caller passes the
  // result for each colour: an anchor win is a mate by White in games 0, 2, 4 and a mate by Black
  // in games 1, 3, 5. The two reports are swapped along with the players.
  auto play = [&](int count, GameResult as_white, GameResult as_black) {
    for (int i = 0; i < count; ++i) {
      if (i % 2 == 0) {
        log.game("anchor", "rival", as_white, shape.timed_moves, eval, rival_eval);
      } else {
        log.game("rival", "anchor", as_black, shape.timed_moves, rival_eval, eval);
      }
    }
  };
  play(shape.wins, white_mates(), black_mates());
  play(shape.draws, repetition_draw(), repetition_draw());
  play(shape.losses, black_mates(), white_mates());
  if (shape.finished) log.finish();
  return log;
}

std::string signal_text(const ComparisonSignal& signal) {
  std::string out;
  EXPECT_TRUE(write_comparison_signal(out, signal));
  return out;
}

// Indexes the table of texts by the enum's value, so the table must keep the order of the
// enumerators. Comparing texts makes a failed check readable.
std::string status_text(SignalStatus status) { return std::string(enum_texts_of(status)[static_cast<int>(status)]); }
std::string verdict_text(ComparisonVerdict verdict) {
  return std::string(enum_texts_of(verdict)[static_cast<int>(verdict)]);
}

// Gives each test its own temporary folder. GoogleTest builds a new fixture for every test, so run
// names need to be unique only within one test.
class ComparisonTest : public ::testing::Test {
 protected:
  TempFolder root_;

  std::filesystem::path run(const std::string& name, const RunLog& log,
                            const std::string& config = two_engine_config()) {
    return testing_support::write_run(root_.path(), name, config, log.text());
  }
  std::filesystem::path run(const std::string& name, const RunShape& shape) { return run(name, run_log(shape)); }

  ComparisonReport compared(const std::filesystem::path& baseline, const std::filesystem::path& current,
                            std::optional<std::string> anchor = "anchor") {
    auto report = compare_recorded_runs(baseline, current, std::move(anchor));
    // The message is evaluated only when the check fails, so error() is not called on a good
    // report.
    EXPECT_TRUE(report) << report.error().to_string();
    return report ? std::move(*report) : ComparisonReport{};
  }
  // The error of a comparison that must fail; its standard error (replay's warnings) is dropped.
  std::string refused(const std::filesystem::path& baseline, const std::filesystem::path& current,
                      std::optional<std::string> anchor = "anchor") {
    ::testing::internal::CaptureStderr();
    auto report = compare_recorded_runs(baseline, current, std::move(anchor));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(report) << "compared";
    // An unexpected success returns an empty text, so the caller's comparison with the wanted
    // message fails as well.
    return report ? "" : report.error().to_string();
  }
};

TEST_F(ComparisonTest, IdenticalRunsPassWithEverySignalStable) {
  const ComparisonReport r = compared(run("base", RunShape{}), run("cur", RunShape{}));
  EXPECT_EQ(r.anchor, "anchor");
  EXPECT_EQ(r.baseline.run_dir, root_ / "base");
  EXPECT_EQ(r.current.run_dir, root_ / "cur");
  // An optional flag: true for equal fingerprints, false for different ones, and empty when a log
  // has none.
  EXPECT_EQ(r.same_hardware, true);
  EXPECT_TRUE(r.config_differences.empty());
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.signals.size(), 3u);
  const double nps = 100000 * 1000.0 / 10;
  // Scores of 1, 0.5 and 0 have a mean square of (6 + 2 * 0.25) / 10 = 0.65, so the variance is
  // 0.65 - 0.49 = 0.16 and the standard error sqrt(0.16 / 10) = 0.1265. Two such runs give 1.96 *
  // sqrt(2) * 0.1265 = 0.3506.
  EXPECT_NEAR(*r.signals[0].threshold, 0.3506, 5e-5);
  EXPECT_EQ(signal_text(r.signals[0]),
            fmt::format(R"({{"metric":"score","status":"stable","baseline":0.7,"current":0.7,"delta":0.0,)"
                        R"("threshold":{},"detail":"independent-run 95% score-difference threshold is 0.3506"}})",
                        *r.signals[0].threshold));
  // 100000 nodes in 10 ms make 10,000,000 nodes per second, and 5% of the baseline makes a
  // threshold of 500,000.
  EXPECT_EQ(
      signal_text(r.signals[1]),
      fmt::format(R"({{"metric":"nps","status":"stable","baseline":{:.1f},"current":{:.1f},"delta":0.0,)"
                  R"("threshold":{:.1f},"detail":"same-hardware aggregate throughput with a 5% practical threshold"}})",
                  nps, nps, 0.05 * nps));
  // With no failures the standard error is zero, so the threshold falls back to its floor of one
  // percentage point.
  EXPECT_EQ(signal_text(r.signals[2]),
            R"({"metric":"failure_rate","status":"stable","baseline":0.0,"current":0.0,"delta":0.0,"threshold":0.01,)"
            R"("detail":"engine-attributable failures with a 95%/one-percentage-point floor"})");
  EXPECT_EQ(r.verdict, ComparisonVerdict::Pass);
}

TEST_F(ComparisonTest, TheReportIsWrittenInItsJsonForm) {
  RunShape unfinished;
  unfinished.hardware.reset();
  unfinished.finished = false;
  // With no games, both score and failure rate lack a denominator; they must come out inconclusive
  // rather than as a division by zero.
  unfinished.wins = unfinished.draws = unfinished.losses = 0;
  const auto base = run("base", unfinished);
  // Only the current configuration has the output table, so the difference shows null on the
  // baseline side.
  const auto cur = run("cur", run_log(unfinished), two_engine_config("[output]\npgn = \"games.pgn\"\n"));
  const ComparisonReport r = compared(base, cur, std::nullopt);
  std::string out;
  ASSERT_TRUE(write_comparison_report(out, r));
  std::string baseline, current;
  // The nested summaries are produced by their own writer, so this test pins the report around
  // them and not their contents. Inconclusive signals leave out their number fields instead of
  // writing null.
  ASSERT_TRUE(write_run_summary(baseline, r.baseline));
  ASSERT_TRUE(write_run_summary(current, r.current));
  const std::string no_games = "one or both runs contain no completed anchor games";
  EXPECT_EQ(out,
            R"({"schema_version":1,"anchor":"anchor","baseline":)" + baseline + R"(,"current":)" + current +
                R"(,"config_differences":[{"path":"/output/pgn","category":"output",)"
                R"("performance_relevant":false,"baseline":null,"current":"games.pgn"}],)"
                R"("signals":[{"metric":"score","status":"inconclusive","detail":")" +
                no_games +
                R"("},)"
                R"({"metric":"nps","status":"inconclusive","detail":"captured hardware classes do not match"},)"
                R"({"metric":"failure_rate","status":"inconclusive","detail":")" +
                no_games +
                R"("}],)"
                R"("warnings":["one or both logs predate hardware capture; search-speed comparison is inconclusive",)"
                R"("one or both runs are unfinished; evidence is provisional"],"verdict":"inconclusive"})");
}

TEST_F(ComparisonTest, AFolderNameOfAnyBytesIsWrittenAsValidUtf8) {
  // The byte 0xFF cannot occur in UTF-8. The report keeps the real path, so the folder can still
  // be opened, and only the JSON text replaces the byte with U+FFFD, written EF BF BD.
  const ComparisonReport r = compared(run("base", RunShape{}), run("cur-\xff", RunShape{}));
  EXPECT_EQ(r.current.run_dir, root_ / "cur-\xff");
  std::string out;
  ASSERT_TRUE(write_comparison_report(out, r));
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_NE(out.find("cur-\xEF\xBF\xBD\""), std::string::npos);
}

TEST_F(ComparisonTest, RunsRecordedByTheEventStoreAreComparedAsWritten) {
  // Each run's events go through the bus to the store's writer thread, as a real run's do.
  auto record = [this](const std::string& name, const RunShape& shape) {
    const std::filesystem::path dir = root_ / name;
    std::filesystem::create_directories(dir);
    testing::write_file(dir / "config.toml", two_engine_config());
    auto bus = make_event_bus(0);
    auto store = attach_event_store(*bus, dir, ControlHandle());
    EXPECT_TRUE(store) << store.error().to_string();
    const RunLog log = run_log(shape);
    // Only the event is taken from the built log; sequence number and time are given anew on the
    // way through the bus. That is why the times below are compared with the replayed log and not
    // with the built one.
    for (const LoggedEvent& e : log.records()) EXPECT_TRUE(emit_event(*bus, e.event).persisted);
    close_event_bus(*bus);
    // The writer must have finished before the folder is compared, or the log could still be
    // incomplete.
    EXPECT_TRUE(store && store->wait());
    return dir;
  };
  RunShape stronger;
  // Scores 18 / 20 = 0.9 against 10 / 20 = 0.5 for the baseline. The difference of 0.4 is well
  // over the threshold of about 0.18.
  stronger.wins = 16, stronger.draws = 4, stronger.losses = 0;
  RunShape base;
  base.wins = 5, base.draws = 10, base.losses = 5;
  const ComparisonReport r = compared(record("base", base), record("cur", stronger));
  auto log = replay_event_log(root_ / "cur");
  ASSERT_TRUE(log);
  EXPECT_EQ(r.current.started_ms, log->front().wall_ms);
  EXPECT_EQ(r.current.updated_ms, log->back().wall_ms);
  // The fields are in the order wins, losses, draws, unlike the order used in RunShape.
  EXPECT_EQ(r.current.wdl, (WdlCounts{16, 0, 4}));
  EXPECT_EQ(r.current.speed.samples, 20u);
  EXPECT_TRUE(r.current.finished);
  EXPECT_EQ(r.signals[0].status, SignalStatus::Improved);
  EXPECT_EQ(r.verdict, ComparisonVerdict::Pass);
}

TEST_F(ComparisonTest, AStrongerOrWeakerAnchorMovesTheScoreSignal) {
  struct Case {
    const char* name;
    int base_wins, base_draws, base_losses;
    int cur_wins, cur_draws, cur_losses;
    SignalStatus status;
    ComparisonVerdict verdict;
  };
  // The first two rows are the same pair of runs in both directions, 0.5 and 0.9. The third moves
  // from 0.5 to 0.55, and 0.05 is far below its threshold of about 0.23.
  const Case cases[] = {
      {"stronger", 5, 10, 5, 16, 4, 0, SignalStatus::Improved, ComparisonVerdict::Pass},
      {"weaker", 16, 4, 0, 5, 10, 5, SignalStatus::Regressed, ComparisonVerdict::Regression},
      {"within the noise", 5, 10, 5, 7, 8, 5, SignalStatus::Stable, ComparisonVerdict::Pass},
  };
  for (const Case& c : cases) {
    RunShape base, cur;
    base.wins = c.base_wins, base.draws = c.base_draws, base.losses = c.base_losses;
    cur.wins = c.cur_wins, cur.draws = c.cur_draws, cur.losses = c.cur_losses;
    const ComparisonReport r =
        compared(run(std::string("base-") + c.name, base), run(std::string("cur-") + c.name, cur));
    const ComparisonSignal& score = r.signals[0];
    EXPECT_EQ(status_text(score.status), status_text(c.status)) << c.name;
    EXPECT_DOUBLE_EQ(*score.baseline, r.baseline.score) << c.name;
    EXPECT_DOUBLE_EQ(*score.current, r.current.score) << c.name;
    EXPECT_DOUBLE_EQ(*score.delta, r.current.score - r.baseline.score) << c.name;
    // The two runs are independent, so their variances add up; the threshold is 1.96 times the
    // root of that sum.
    const double se_b = score_standard_error(r.baseline), se_c = score_standard_error(r.current);
    EXPECT_DOUBLE_EQ(*score.threshold, 1.96 * std::sqrt(se_b * se_b + se_c * se_c)) << c.name;
    // Only the results differ between the runs, so speed and failures must not move with the
    // score.
    EXPECT_EQ(r.signals[1].status, SignalStatus::Stable) << c.name;
    EXPECT_EQ(r.signals[2].status, SignalStatus::Stable) << c.name;
    EXPECT_EQ(verdict_text(r.verdict), verdict_text(c.verdict)) << c.name;
  }
}

TEST_F(ComparisonTest, SearchSpeedIsJudgedOnlyOnTheSameHardwareWithEnoughSamples) {
  const std::string other_host = "hw-v1-00000000000000bb";
  const std::string predates = "one or both logs predate hardware capture; search-speed comparison is inconclusive";
  struct Case {
    const char* name;
    std::uint64_t cur_nodes;
    int base_moves, cur_moves;
    int cur_wins;  // of 4 other games: one game with one timed move each
    std::optional<std::string> cur_hardware;
    SignalStatus status;
    std::string detail;
    std::optional<bool> same_hardware;
    std::vector<std::string> warnings;
  };
  const std::string measured = "same-hardware aggregate throughput with a 5% practical threshold";
  // The baseline runs at 10,000,000 nodes per second in every row. The row at exactly 5% gives
  // 10,500,000, a difference equal to the threshold, which still counts as stable. The row with 9
  // samples drops one win, leaving 5 + 2 + 2 games with one timed move each. Equal speeds are
  // avoided in the inconclusive rows, so that a missed guard would show up as an improvement.
  const Case cases[] = {
      {"twice as fast", 200000, 1, 1, 6, std::string(kFingerprint), SignalStatus::Improved, measured, true, {}},
      {"half as fast", 50000, 1, 1, 6, std::string(kFingerprint), SignalStatus::Regressed, measured, true, {}},
      {"exactly 5% faster", 105000, 1, 1, 6, std::string(kFingerprint), SignalStatus::Stable, measured, true, {}},
      {"9 samples",
       200000,
       1,
       1,
       5,
       std::string(kFingerprint),
       SignalStatus::Inconclusive,
       "at least 10 timed move samples are required per run",
       true,
       {}},
      {"no timed samples",
       200000,
       1,
       0,
       6,
       std::string(kFingerprint),
       SignalStatus::Inconclusive,
       "one or both runs lack timed node samples",
       true,
       {}},
      {"another host",
       200000,
       1,
       1,
       6,
       other_host,
       SignalStatus::Inconclusive,
       "captured hardware classes do not match",
       false,
       {"hardware fingerprints differ; search-speed comparison is inconclusive"}},
      {"a log from before hardware capture",
       200000,
       1,
       1,
       6,
       std::nullopt,
       SignalStatus::Inconclusive,
       "captured hardware classes do not match",
       std::nullopt,
       {predates}},
  };
  for (const Case& c : cases) {
    RunShape base, cur;
    base.timed_moves = c.base_moves;
    cur.timed_moves = c.cur_moves;
    cur.nodes = c.cur_nodes;
    cur.hardware = c.cur_hardware;
    cur.wins = c.cur_wins;
    const ComparisonReport r = compared(run(std::string("b-") + c.name, base), run(std::string("c-") + c.name, cur));
    const ComparisonSignal& nps = r.signals[1];
    EXPECT_EQ(status_text(nps.status), status_text(c.status)) << c.name;
    EXPECT_EQ(nps.detail, c.detail) << c.name;
    // A threshold is present exactly when the speed was judged.
    EXPECT_EQ(nps.threshold.has_value(), c.status != SignalStatus::Inconclusive) << c.name;
    EXPECT_EQ(r.same_hardware, c.same_hardware) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
  }
}

TEST_F(ComparisonTest, DifferentConfigurationsAreListedWithSecretsHidden) {
  // The secret values share one piece of text, so a single search of the written report finds any
  // of them that leaked.
  const std::string base_config =
      "event = \"Nightly\"\nformat = \"round-robin\"\nseed = 7\n"
      "[[engine]]\nname = \"anchor\"\ncmd = \"pellmora\"\ntc = \"10+0.1\"\nenv.TOKEN = \"old-s3cret\"\n"
      "[[engine]]\nname = \"rival\"\ncmd = \"pellmora\"\n";
  const std::string cur_config =
      "event = \"Nightly patch\"\nformat = \"round-robin\"\nseed = 8\n"
      "[[engine]]\nname = \"anchor\"\ncmd = \"pellmora-dev\"\ntc = \"10+0.1\"\nenv.TOKEN = \"new-s3cret\"\n"
      "[[engine]]\nname = \"rival\"\ncmd = \"pellmora\"\n"
      "[[engine]]\nname = \"third\"\ncmd = \"pellmora\"\nenv.API_KEY = \"third-s3cret\"\n";
  RunShape cur;
  cur.participants = {"anchor", "rival", "third"};
  cur.seed = 8;
  RunLog cur_log = run_log(cur);
  const ComparisonReport r = compared(run("base", run_log(RunShape{}), base_config), run("cur", cur_log, cur_config));
  std::vector<std::string> paths;
  for (const ConfigDifference& d : r.config_differences) paths.push_back(d.path + " " + d.category);
  // The paths come out in sorted order. A changed value is listed by its own path, while an added
  // engine is a single entry for the whole table, and an unchanged setting such as tc is absent.
  EXPECT_EQ(paths, (std::vector<std::string>{"/engine/0/cmd engine", "/engine/0/env/TOKEN engine", "/engine/2 engine",
                                             "/event metadata", "/seed tournament"}));
  std::string out;
  ASSERT_TRUE(write_comparison_report(out, r));
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("baseline":"<redacted>","current":"<redacted>")"), std::string::npos);
  // The added engine is written as a whole object, so hiding must also reach env values nested
  // inside it.
  EXPECT_NE(out.find(R"("env":{"API_KEY":"<redacted>"})"), std::string::npos);

  // Another field of players: the strength change may be the field's.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"participant lists differ; strength changes may include opponent-pool effects",
                                      "tournament seeds differ; opening and pairing samples may differ"}));
  // The differing participant list takes precedence over each signal's own checks. Even speed,
  // measured here on equal hardware with enough samples, is not judged.
  for (const ComparisonSignal& s : r.signals) {
    EXPECT_EQ(s.status, SignalStatus::Inconclusive) << s.metric;
    EXPECT_EQ(s.detail, "participant list or tournament format differs between runs") << s.metric;
  }
  EXPECT_EQ(r.verdict, ComparisonVerdict::Inconclusive);
}

TEST_F(ComparisonTest, EngineFailuresRegressEvenWhenTheScoreImproves) {
  RunShape base;
  // 40 games scoring 0.5. The current run also has 40, 30 wins and 10 losses by failure, and
  // scores 0.75; the gain of 0.25 is over the threshold of about 0.17.
  base.wins = 10, base.draws = 20, base.losses = 10;
  RunLog cur;
  cur.start(kPlayers);
  cur.hardware(std::string(kFingerprint));
  for (int i = 0; i < 30; ++i) cur.game("anchor", "rival", white_mates(), 1, timed_eval(100000, 10), std::nullopt);
  using enum TerminationReason;
  for (auto [reason, n] : {std::pair{TimeForfeit, 4}, std::pair{EngineCrash, 3}, std::pair{IllegalMove, 3}}) {
    // The anchor is always White here, so Side::White puts the blame on it.
    for (int i = 0; i < n; ++i) cur.game("anchor", "rival", result_of(GameOutcome::BlackWins, reason, Side::White));
  }
  cur.add(EngineError{std::nullopt, "anchor", "crash", "logged beside the result: counted once"});
  cur.finish();
  const ComparisonReport r = compared(run("base", base), run("cur", cur));
  EXPECT_EQ(r.current.failures, (FailureCounts{4, 3, 3}));
  EXPECT_EQ(r.signals[0].status, SignalStatus::Improved);
  const ComparisonSignal& failures = r.signals[2];
  EXPECT_EQ(failures.status, SignalStatus::Regressed);
  EXPECT_DOUBLE_EQ(*failures.baseline, 0.0);
  EXPECT_DOUBLE_EQ(*failures.current, 0.25);
  // 10 failures in 40 games make a rate of 0.25. The baseline's rate of zero adds no variance,
  // which leaves about 0.134, above the floor of 0.01.
  EXPECT_DOUBLE_EQ(*failures.threshold, 1.96 * std::sqrt(0.25 * 0.75 / 40));
  // One regressed signal decides the verdict, whatever the others gained.
  EXPECT_EQ(r.verdict, ComparisonVerdict::Regression);

  // The same failures in the baseline: fewer now is an improvement.
  const ComparisonReport back = compared(root_ / "cur", root_ / "base");
  EXPECT_EQ(back.signals[2].status, SignalStatus::Improved);
  EXPECT_EQ(back.signals[0].status, SignalStatus::Regressed);
}

TEST_F(ComparisonTest, AForeignLogWithMoreFailuresThanGamesKeepsItsRateAFraction) {
  // One counted game and three unterminated ones that blame the anchor.
  auto foreign = [] {
    // Unterminated games are not counted as games but their failures are, so the plain rate would
    // be 3 / 1 = 3. It is capped at 1.
    RunLog log;
    log.start(kPlayers);
    log.game("anchor", "rival", repetition_draw());
    for (int i = 0; i < 3; ++i) {
      log.game("anchor", "rival", result_of(GameOutcome::Unterminated, TerminationReason::EngineCrash, Side::White));
    }
    log.finish();
    return log;
  };
  RunLog clean;
  clean.start(kPlayers);
  clean.game("anchor", "rival", repetition_draw());
  clean.finish();
  struct Case {
    const char* name;
    RunLog baseline, current;
    SignalStatus status;
    double base_rate, cur_rate;
  };
  const Case cases[] = {
      {"both foreign", foreign(), foreign(), SignalStatus::Stable, 1.0, 1.0},
      {"foreign baseline", foreign(), clean, SignalStatus::Improved, 1.0, 0.0},
      {"foreign current", clean, foreign(), SignalStatus::Regressed, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const ComparisonReport r =
        compared(run(std::string("b-") + c.name, c.baseline), run(std::string("c-") + c.name, c.current));
    const ComparisonSignal& failures = r.signals[2];
    EXPECT_EQ(status_text(failures.status), status_text(c.status)) << c.name;
    EXPECT_DOUBLE_EQ(*failures.baseline, c.base_rate) << c.name;
    EXPECT_DOUBLE_EQ(*failures.current, c.cur_rate) << c.name;
    // At a rate of 0 or 1 the term p * (1 - p) is zero, so the floor applies. An uncapped rate of
    // 3 would put 3 * (1 - 3) = -6 under the root and give NaN, which JSON has no number for.
    EXPECT_DOUBLE_EQ(*failures.threshold, 0.01) << c.name;
    std::string out;
    EXPECT_TRUE(write_comparison_report(out, r)) << c.name;
  }
}

TEST_F(ComparisonTest, TheAnchorDefaultsToTheBaselinesFirstParticipant) {
  RunShape shape;
  // Reversed on purpose: the first name in the log decides, not the one that plays White first.
  shape.participants = {"rival", "anchor"};
  EXPECT_EQ(compared(run("base", shape), run("cur", shape), std::nullopt).anchor, "rival");

  // A log without a start: the baseline configuration's first engine.
  RunLog bare;
  bare.game("anchor", "rival", white_mates());
  const ComparisonReport r = compared(run("bare-base", bare), run("bare-cur", bare), std::nullopt);
  EXPECT_EQ(r.anchor, "anchor");
  EXPECT_EQ(r.baseline.wdl.wins, 1u);
  // The fallback chooses the anchor but does not fill in the participants the log failed to give.
  EXPECT_TRUE(r.baseline.participants.empty());

  // Neither: nothing to compare.
  const auto unnamed = run("unnamed", bare, "[[engine]]\ncmd = \"pellmora\"\n");
  EXPECT_EQ(refused(unnamed, root_ / "bare-cur", std::nullopt), "config error: baseline has no participant to compare");
}

TEST_F(ComparisonTest, BadRunFoldersGiveAClearError) {
  const auto good = run("good", RunShape{});
  const auto missing = root_ / "missing";
  // The configuration is read before the log, so a missing folder is reported through its
  // config.toml.
  EXPECT_EQ(refused(missing, good),
            "io error: reading " + (missing / "config.toml").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(refused(good, missing),
            "io error: reading " + (missing / "config.toml").string() + ": No such file or directory (os error 2)");

  const auto bad_config = testing_support::write_run(root_.path(), "bad-config", "format = 3\n", "");
  // Column 10 is the digit itself in "format = 3". The parser's message is passed on with its line
  // breaks.
  EXPECT_EQ(refused(good, bad_config),
            "config error: TOML parse error at line 1, column 10\n  |\n1 | format = 3\n  |          ^\n"
            "wanted string or table");

  const auto no_log = root_ / "no-log";
  std::filesystem::create_directories(no_log);
  // With a valid configuration in place, the missing log is the first thing to fail.
  testing::write_file(no_log / "config.toml", two_engine_config());
  EXPECT_EQ(refused(good, no_log),
            "io error: reading " + (no_log / "events.jsonl").string() + ": No such file or directory (os error 2)");

  const std::string kDrop =
      ". The log is the source of truth, so resuming from it would silently drop whatever that record held.";
  const std::string lines = run_log(RunShape{}).text();
  // Start of the second record. The text below keeps the first line, cuts the second after 20
  // bytes, ends that line, and then repeats the log from the second record on. Good records follow
  // the broken one, so it cannot be taken for a torn tail.
  const std::size_t second = lines.find('\n') + 1;
  const auto torn_inside = testing_support::write_run(root_.path(), "torn-inside", two_engine_config(),
                                                      lines.substr(0, second + 20) + "\n" + lines.substr(second));
  EXPECT_EQ(refused(good, torn_inside), "log error: " + (torn_inside / "events.jsonl").string() +
                                            ": malformed record before the end of the log: EOF while parsing an "
                                            "object at line 1 column 20" +
                                            kDrop);

  // Lines of another program: no envelope.
  const auto foreign_schema = testing_support::write_run(root_.path(), "foreign-schema", two_engine_config(),
                                                         "{\"version\":2,\"kind\":\"start\",\"players\":[]}\n"
                                                         "{\"version\":2,\"kind\":\"end\"}\n");
  // Column 41 is the closing brace of the first line, where the parser knows that seq is absent.
  const std::string foreign_error = "log error: " + (foreign_schema / "events.jsonl").string() +
                                    ": malformed record before the end of the log: missing field `seq` at line 1 "
                                    "column 41" +
                                    kDrop;
  EXPECT_EQ(refused(good, foreign_schema), foreign_error);

  // The anchor must play in both runs: the current one is named.
  RunShape others;
  // run_log() still writes the anchor's games, so this shows that the list of participants decides
  // who is present, not the games.
  others.participants = {"rival", "third"};
  const auto without_anchor = run("without-anchor", others);
  EXPECT_EQ(refused(good, without_anchor),
            "config error: anchor 'anchor' is not present in " + without_anchor.string());
  // Every log is replayed before an anchor is judged: a broken log is told first.
  EXPECT_EQ(refused(without_anchor, foreign_schema), foreign_error);
}

TEST_F(ComparisonTest, ALogCutShortIsComparedAsFarAsItReaches) {
  const auto good = run("good", RunShape{});
  // An empty log: a run that never started counts no anchor game.
  const auto empty = testing_support::write_run(root_.path(), "empty", two_engine_config(), "");
  const ComparisonReport r = compared(good, empty, std::nullopt);
  EXPECT_EQ(r.anchor, "anchor");
  EXPECT_EQ(r.current.games, 0u);
  // An empty log has no participants, which already differs from the baseline's two; this reason
  // is given before the lack of games.
  EXPECT_EQ(r.signals[0].detail, "participant list or tournament format differs between runs");
  EXPECT_EQ(r.verdict, ComparisonVerdict::Inconclusive);

  // A torn last line (a run still being written, or a crash) is passed over with a warning.
  const std::string lines = run_log(RunShape{}).text();
  // The search starts before the final newline, so it finds the end of the last record but one;
  // adding 1 gives the start of the last record.
  const std::size_t last = lines.rfind('\n', lines.size() - 2) + 1;
  const auto torn = testing_support::write_run(root_.path(), "torn", two_engine_config(),
                                               lines.substr(0, last) + lines.substr(last, 15));
  ::testing::internal::CaptureStderr();
  auto cut = compare_recorded_runs(good, torn, std::string("anchor"));
  // The capture is ended before the assertion, which could otherwise leave the test with stderr
  // still redirected.
  const std::string warning = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(warning.rfind("warning: event log ends with a torn line", 0), 0u) << warning;
  // The torn record was the finish, so all ten games still count and only the ending is lost.
  EXPECT_FALSE(cut->current.finished);
  EXPECT_EQ(cut->current.games, 10u);
  EXPECT_EQ(cut->warnings, std::vector<std::string>{"one or both runs are unfinished; evidence is provisional"});
  // An unfinished run brings a warning but does not by itself change the verdict.
  EXPECT_EQ(cut->verdict, ComparisonVerdict::Pass);
}

TEST(ComparisonSignalsTest, TheVerdictSumsUpTheSignals) {
  using enum SignalStatus;
  struct Case {
    SignalStatus score, nps, failures;
    ComparisonVerdict verdict;
  };
  // Any regression decides the verdict. Without one, a single stable or improved signal is enough
  // to pass, and only three inconclusive signals make the whole comparison inconclusive.
  const Case cases[] = {
      {Improved, Inconclusive, Regressed, ComparisonVerdict::Regression},
      {Stable, Inconclusive, Inconclusive, ComparisonVerdict::Pass},
      {Inconclusive, Improved, Inconclusive, ComparisonVerdict::Pass},
      {Inconclusive, Regressed, Improved, ComparisonVerdict::Regression},
      {Inconclusive, Inconclusive, Inconclusive, ComparisonVerdict::Inconclusive},
  };
  for (const Case& c : cases) {
    std::vector<ComparisonSignal> signals;
    for (SignalStatus s : {c.score, c.nps, c.failures}) {
      ComparisonSignal signal = make_inconclusive_signal("m", "d");
      // Only the status is changed and the numbers stay empty, so the verdict has to follow from
      // the statuses alone.
      signal.status = s;
      signals.push_back(signal);
    }
    EXPECT_EQ(verdict_text(comparison_verdict(signals)), verdict_text(c.verdict))
        << status_text(c.score) << " " << status_text(c.nps) << " " << status_text(c.failures);
  }
}

// Uses hand-made summaries to hit the limit exactly: 5% of 1000 is 50, and 1050 differs by just
// that. Half a node per second more is over it.
TEST(ComparisonSignalsTest, ADeltaEqualToItsThresholdIsStable) {
  RunSummary base;
  base.participants = kPlayers;
  base.format = "match";
  base.games = 10;
  base.wdl = {6, 2, 2};
  base.score = 0.7;
  base.speed.nps = 1000.0;
  base.speed.samples = 10;
  // A copy, so participants, format and results agree and only speed can move.
  RunSummary cur = base;
  cur.speed.nps = 1050.0;
  auto signals = build_comparison_signals(base, cur, true);
  EXPECT_EQ(signals[1].status, SignalStatus::Stable);
  EXPECT_DOUBLE_EQ(*signals[1].delta, *signals[1].threshold);
  cur.speed.nps = 1050.5;
  EXPECT_EQ(build_comparison_signals(base, cur, true)[1].status, SignalStatus::Improved);

  // The tournament format must match too.
  cur.format = "gauntlet";
  for (const ComparisonSignal& s : build_comparison_signals(base, cur, true)) {
    EXPECT_EQ(s.status, SignalStatus::Inconclusive);
    EXPECT_EQ(s.detail, "participant list or tournament format differs between runs");
    // A signal that is not judged carries none of its four numbers, even though both summaries
    // hold usable values.
    EXPECT_FALSE(s.baseline || s.current || s.delta || s.threshold);
  }
}

}  // namespace
}  // namespace thandrosil
