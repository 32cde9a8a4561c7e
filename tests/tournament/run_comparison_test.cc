// The comparison of two runs on folders the runner recorded: config.toml and
// events.jsonl as a run leaves them, compared for the anchor engine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/comparison.h"
#include "tests/support/files.h"
#include "tests/tournament/run_support.h"

namespace thandrosil {
namespace {

using testing::pellmora_engine;
using testing::TempFolder;

// Every engine of these runs is started afresh for each game, so a game
// depends only on its engines' seeds and switches, whichever worker plays it.
constexpr std::string_view kFresh = "restart = \"on\"";

std::string anchor(std::string_view switches) { return pellmora_engine("Anchor", 1, switches, kFresh); }
std::string opponent(std::string_view switches = "") { return pellmora_engine("Opponent", 2, switches, kFresh); }

class RunComparisonTest : public ::testing::Test {
 protected:
  // Records a run of the engines into the folder `name` and returns the
  // folder: a match of five pairs unless `format` says otherwise.
  std::filesystem::path record(std::string_view name, const std::string& engines,
                               std::string_view format = "format = \"match\"\nrounds = 5\nrepeat = true\nseed = 9\n") {
    const std::filesystem::path run = folder / name;
    std::filesystem::create_directories(run);
    const std::string text = fmt::format("{}games = 2\nconcurrency = 2\nmaxmoves = 60\n", format) + engines +
                             testing::quick_games(run.string());
    const TournamentConfig config = testing::parse_config(text);
    Result<std::string> saved = save_config_text(config);
    EXPECT_TRUE(saved.has_value());
    if (saved) testing::write_file(run / "config.toml", *saved);
    Result<TournamentOutcome> outcome = testing::run_to_end(config, run);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().to_string());
    return run;
  }

  ComparisonReport compare(const std::filesystem::path& baseline, const std::filesystem::path& current) {
    Result<ComparisonReport> report = compare_recorded_runs(baseline, current, "Anchor");
    EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().to_string());
    return report.value_or(ComparisonReport{});
  }

  static std::vector<SignalStatus> statuses(const ComparisonReport& report) {
    std::vector<SignalStatus> out;
    for (const ComparisonSignal& signal : report.signals) out.push_back(signal.status);
    return out;
  }

  static std::vector<std::string> relevant_paths(const ComparisonReport& report) {
    std::vector<std::string> out;
    for (const ConfigDifference& d : report.config_differences) {
      if (d.performance_relevant) out.push_back(d.path);
    }
    return out;
  }

  TempFolder folder;
};

using S = SignalStatus;

TEST_F(RunComparisonTest, IdenticalRunsPassWithEverySignalStable) {
  // A delay of 1 ms makes every move a timed sample of the same speed.
  const std::string engines = anchor("\"--delay-ms\", \"1\"") + opponent();
  const ComparisonReport report = compare(record("first", engines), record("second", engines));
  EXPECT_EQ(report.baseline.games, 10u);
  EXPECT_EQ(report.current.games, 10u);
  EXPECT_EQ(report.baseline.wdl, report.current.wdl);
  EXPECT_EQ(report.baseline.pentanomial, report.current.pentanomial);
  EXPECT_EQ(report.baseline.pentanomial.size(), 5u);
  EXPECT_GT(report.baseline.speed.samples, 10u);
  EXPECT_EQ(report.same_hardware, true);
  EXPECT_EQ(statuses(report), (std::vector<S>{S::Stable, S::Stable, S::Stable}));
  EXPECT_EQ(report.signals[0].delta, 0.0);
  EXPECT_EQ(report.signals[1].delta, 0.0);
  EXPECT_EQ(report.verdict, ComparisonVerdict::Pass);
  EXPECT_TRUE(report.warnings.empty()) << report.warnings[0];
  // Only where each run wrote its output.
  EXPECT_TRUE(relevant_paths(report).empty());
  EXPECT_FALSE(report.config_differences.empty());
}

// A random mover replaced by one that chooses its moves: the anchor's score
// improves and the comparison passes; the other way round it regresses.
TEST_F(RunComparisonTest, AStrongerAnchorImprovesTheScoreAndAWeakerOneRegresses) {
  const std::filesystem::path weak = record("weak", anchor("\"--random\"") + opponent());
  const std::filesystem::path strong = record("strong", anchor("") + opponent("\"--random\""));
  const ComparisonReport better = compare(weak, strong);
  EXPECT_LT(better.baseline.score, 0.5);
  EXPECT_GT(better.current.score, 0.5);
  EXPECT_EQ(better.signals[0].status, S::Improved) << better.signals[0].detail;
  EXPECT_EQ(better.verdict, ComparisonVerdict::Pass);
  EXPECT_EQ(relevant_paths(better), (std::vector<std::string>{"/engine/0/args/6", "/engine/1/args/6"}));

  const ComparisonReport worse = compare(strong, weak);
  EXPECT_EQ(worse.signals[0].status, S::Regressed);
  EXPECT_DOUBLE_EQ(*worse.signals[0].delta, -*better.signals[0].delta);
  EXPECT_EQ(worse.verdict, ComparisonVerdict::Regression);
}

// Pellmora reports its delay as the search time over a fixed node count, so
// a shorter delay is a faster engine playing the same moves.
TEST_F(RunComparisonTest, AFasterAnchorImprovesTheSpeedAndASlowerOneRegresses) {
  const std::filesystem::path slow = record("slow", anchor("\"--delay-ms\", \"4\"") + opponent());
  const std::filesystem::path fast = record("fast", anchor("\"--delay-ms\", \"1\"") + opponent());
  const ComparisonReport faster = compare(slow, fast);
  ASSERT_TRUE(faster.baseline.speed.nps.has_value());
  ASSERT_TRUE(faster.current.speed.nps.has_value());
  EXPECT_DOUBLE_EQ(*faster.current.speed.nps, 4 * *faster.baseline.speed.nps);
  EXPECT_EQ(statuses(faster), (std::vector<S>{S::Stable, S::Improved, S::Stable}));
  EXPECT_EQ(faster.signals[1].detail, "same-hardware aggregate throughput with a 5% practical threshold");
  EXPECT_EQ(faster.verdict, ComparisonVerdict::Pass);

  const ComparisonReport slower = compare(fast, slow);
  EXPECT_EQ(statuses(slower), (std::vector<S>{S::Stable, S::Regressed, S::Stable}));
  EXPECT_EQ(slower.verdict, ComparisonVerdict::Regression);
}

// An anchor that crashes in every game regresses on failures, even though the
// comparison of its score alone would pass or be stable.
TEST_F(RunComparisonTest, AnAnchorThatCrashesRegressesOnItsFailureRate) {
  const std::filesystem::path sound = record("sound", anchor("") + opponent());
  const std::filesystem::path crashing = record("crashing", anchor("\"--crash-at-ply\", \"8\"") + opponent());
  const ComparisonReport report = compare(sound, crashing);
  EXPECT_EQ(report.baseline.failures.crashes, 0u);
  EXPECT_EQ(report.current.failures.crashes, 10u);
  EXPECT_EQ(report.current.wdl.losses, 10u);
  ASSERT_EQ(report.signals.size(), 3u);
  EXPECT_EQ(report.signals[2].status, S::Regressed);
  EXPECT_DOUBLE_EQ(*report.signals[2].current, 1.0);
  EXPECT_EQ(report.signals[2].detail, "engine-attributable failures with a 95%/one-percentage-point floor");
  EXPECT_EQ(report.verdict, ComparisonVerdict::Regression);
}

// A larger pool, another seed and changed environments: the runs
// cannot be compared, every difference is listed, and no environment value
// reaches the report, not even inside an engine that only one run has.
TEST_F(RunComparisonTest, DifferentConfigurationsAreInconclusiveWithEnvironmentsHidden) {
  const std::filesystem::path baseline = record(
      "baseline", pellmora_engine("Anchor", 1, "", "restart = \"on\"\nenv = { TOKEN = \"first-secret\" }") + opponent(),
      "format = \"round-robin\"\nrounds = 2\nseed = 9\n");
  const std::filesystem::path current =
      record("current",
             pellmora_engine("Anchor", 1, "", "restart = \"on\"\nenv = { TOKEN = \"second-secret\" }") + opponent() +
                 pellmora_engine("Extra", 3, "", "restart = \"on\"\nenv = { API_KEY = \"third-secret\" }"),
             "format = \"round-robin\"\nrounds = 2\nseed = 10\n");
  const ComparisonReport report = compare(baseline, current);
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"participant lists differ; strength changes may include opponent-pool effects",
                                      "tournament seeds differ; opening and pairing samples may differ"}));
  for (const ComparisonSignal& signal : report.signals) {
    EXPECT_EQ(signal.status, S::Inconclusive) << signal.metric;
    EXPECT_EQ(signal.detail, "participant list or tournament format differs between runs");
  }
  EXPECT_EQ(report.verdict, ComparisonVerdict::Inconclusive);
  EXPECT_EQ(relevant_paths(report), (std::vector<std::string>{"/engine/0/env/TOKEN", "/engine/2", "/seed"}));

  std::string json;
  ASSERT_TRUE(write_comparison_report(json, report));
  for (const char* secret : {"first-secret", "second-secret", "third-secret"}) {
    EXPECT_EQ(json.find(secret), std::string::npos) << secret << " in " << json;
  }
  EXPECT_NE(json.find("\"path\":\"/engine/0/env/TOKEN\",\"category\":\"engine\",\"performance_relevant\":true,"
                      "\"baseline\":\"<redacted>\",\"current\":\"<redacted>\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"env\":{\"API_KEY\":\"<redacted>\"}"), std::string::npos) << json;
}

// A log that another configuration's run wrote, put beside this
// configuration: the anchor is not among its players, and the comparison
// names the folder that holds it.
TEST_F(RunComparisonTest, AForeignLogIsRefusedNamingItsFolder) {
  const std::filesystem::path baseline = record("baseline", anchor("") + opponent());
  const std::filesystem::path other =
      record("other", pellmora_engine("Someone", 1, "", kFresh) + pellmora_engine("Else", 2, "", kFresh));
  const std::filesystem::path foreign = folder / "foreign";
  std::filesystem::create_directories(foreign);
  std::filesystem::copy_file(baseline / "config.toml", foreign / "config.toml");
  std::filesystem::copy_file(other / "events.jsonl", foreign / "events.jsonl");
  Result<ComparisonReport> report = compare_recorded_runs(baseline, foreign, "Anchor");
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(),
            fmt::format("config error: anchor 'Anchor' is not present in {}", foreign.string()));
  // Compared the other way round, the baseline is named.
  Result<ComparisonReport> reverse = compare_recorded_runs(foreign, baseline, "Anchor");
  ASSERT_FALSE(reverse.has_value());
  EXPECT_EQ(reverse.error().payload_text(), fmt::format("anchor 'Anchor' is not present in {}", foreign.string()));
}

}  // namespace
}  // namespace thandrosil
