/*
 * Runs the UCI compliance test against a fake engine and real ones, and checks the report it
 * builds. A run launches the engine, goes through handshake, readiness, search, stop and quit, and
 * adds the benchmark when arguments for it are set; each step leaves one finding, in that order.
 * The fake is a shell script whose first argument picks the fault, so a test can expect a clean
 * list with the broken steps replaced. A failed launch or handshake ends the dialogue, while later
 * failures let the remaining steps run. Separate tests cover the benchmark's figures, the JSON
 * form and the reading of a pipe's tail.
 */
#include "core/engine/compliance.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil {
namespace {

using std::chrono::milliseconds;

const std::string kFake = testing::source_file("tests/engine/fakes/compliance_engine.sh").string();
const std::string kPellmora = testing::pellmora_path();
const std::string kStockfish = "/usr/games/stockfish";
const std::string kFairymax = "/usr/games/fairymax";

// One finding as the tests compare it.
struct Finding {
  std::string id;
  CheckStatus status;
  std::optional<std::string> detail;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// GoogleTest finds this function through the type's namespace and uses it to print findings when a
// comparison fails, in place of their raw bytes.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{" << f.id << ", " << check_status_text(f.status) << ", " << f.detail.value_or("<none>") << "}";
}

// Leaves out the summary, which is checked separately, and the elapsed time, which differs from
// run to run.
std::vector<Finding> findings(const ComplianceReport& report) {
  std::vector<Finding> out;
  for (const auto& check : report.checks) out.push_back({check.id, check.status, check.detail});
  return out;
}

// What the fake engine without faults gives, one finding per step.
std::vector<Finding> clean_findings() {
  // The order is that in which the steps run, and it is compared too. The noise finding is absent
  // because it appears just when there is noise to report.
  return {
      {"process.launch", CheckStatus::Pass, std::nullopt},
      {"uci.handshake", CheckStatus::Pass, "1 option(s) advertised"},
      {"uci.identity", CheckStatus::Pass, std::nullopt},
      {"uci.options", CheckStatus::Pass, std::nullopt},
      {"uci.ready", CheckStatus::Pass, std::nullopt},
      {"uci.new_game_ready", CheckStatus::Pass, std::nullopt},
      {"uci.search", CheckStatus::Pass, std::nullopt},
      {"uci.stop", CheckStatus::Pass, std::nullopt},
      {"uci.quit", CheckStatus::Pass, std::nullopt},
  };
}

// The clean findings with one step's finding replaced (or, for a step that
// is not in the list, inserted after `after`).
std::vector<Finding> with(std::vector<Finding> base, const Finding& changed, const char* after = nullptr) {
  // A finding that is already listed is replaced where it stands, so the order of the steps is
  // kept.
  for (auto& f : base) {
    if (f.id == changed.id) {
      f = changed;
      return base;
    }
  }
  for (auto it = base.begin(); it != base.end(); ++it) {
    if (after && it->id == after) {
      // Inserting may move the vector's storage and invalidate the iterator, so the function has
      // to return here and not continue the loop.
      base.insert(it + 1, changed);
      return base;
    }
  }
  // Without a matching step and without a usable `after`, the finding goes to the end.
  base.push_back(changed);
  return base;
}

// The fixed sentence of each step's finding.
std::string expected_summary(const std::string& id, CheckStatus status) {
  // A warning counts as not passed. That makes no difference for the steps that can warn, since
  // their sentence is the same whatever the status.
  const bool pass = status == CheckStatus::Pass;
  if (id == "process.launch") return pass ? "engine process launched" : "engine process could not be launched";
  if (id == "uci.handshake")
    return pass ? "engine completed the UCI handshake" : "engine did not complete the UCI handshake";
  if (id == "uci.identity") return "engine identity fields inspected";
  if (id == "uci.options") return "option declarations inspected";
  if (id == "uci.handshake_noise") return "engine printed non-UCI handshake lines";
  if (id == "uci.ready" || id == "uci.new_game_ready")
    return pass ? "engine answered the readiness barrier" : "engine failed the readiness barrier";
  if (id == "uci.search")
    return pass ? "depth-limited search returned a legal move" : "depth-limited search did not return a legal move";
  if (id == "uci.stop")
    return pass ? "infinite search stopped and returned a legal move" : "engine did not obey go infinite / stop";
  if (id == "uci.quit")
    return pass ? "engine exited cleanly after quit" : "engine required forced termination after quit";
  if (id == "benchmark.command") return pass ? "command-line benchmark completed" : "command-line benchmark failed";
  // An id that is not known here gives a text no summary has, so a new step shows up as a failed
  // comparison until it is added.
  return "?";
}

// The detail of a write to the fake engine once it closed its input.
std::string write_failure(const std::string& line) {
  // The system's wording for a broken pipe is taken from the same error type the engine code uses,
  // and is not spelled out here.
  return fmt::format("engine 'compliance_engine': write '{}': {}", line, IoError::from_errno(EPIPE).text());
}

// Settings for the fake: deadlines it never meets, as it answers at once.
ComplianceSettings fake_settings(std::vector<std::string> args) {
  ComplianceSettings settings;
  settings.cmd = kFake;
  settings.args = std::move(args);
  // bench_args is not set in these settings, so there is no benchmark unless a test adds one. The
  // delay of 100 ms is how long an infinite search runs before the stop.
  settings.response_timeout = milliseconds(testing::kPatienceMs);
  settings.stop_delay = milliseconds(100);
  settings.bench_timeout = milliseconds(testing::kPatienceMs);
  return settings;
}

// ---------------------------------------------------------------------------
// Reading benchmark output

// Real output of Debian's stockfish 15.1 `bench 16 1 3`: search reports on
// standard output, the summary on standard error.
constexpr const char* kStockfishStdout =
    "Stockfish 15.1 by the Stockfish developers (see AUTHORS file)\n"
    "info string classical evaluation enabled\n"
    "info depth 1 seldepth 1 multipv 1 score cp 57 nodes 20 nps 10000 hashfull 0 tbhits 0 time 2 pv e2e3\n"
    "info depth 3 seldepth 2 multipv 1 score cp 85 nodes 115 nps 57500 hashfull 0 tbhits 0 time 2 pv e2e4\n"
    "bestmove e2e4\n";
// Kept apart from the standard output above, because the totals are printed here while the other
// stream has nothing but figures of single searches.
constexpr const char* kStockfishStderr =
    "\n"
    "Position: 48/48 (nqbnrkrb/pppppppp/8/8/8/8/PPPPPPPP/NQBNRKRB w GEge - 0 1)\n"
    "\n"
    "===========================\n"
    "Total time (ms) : 22\n"
    "Nodes searched  : 7270\n"
    "Nodes/second    : 330454\n";

TEST(ParseBenchmarkCount, ReadsTheCountsOfCommonOutput) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> nodes;
    std::optional<std::uint64_t> nps;
  };
  // Two forms are read: a number before its label, and a summary line with the label before a
  // colon. Commas and underscores inside a number are ignored, so "12_345" is 12345. Of several
  // pairs the last readable one counts, as 20 does after 10. Lines that start with "info" are
  // passed over, or the Stockfish text would give the 115 nodes of one search and not the 7270 of
  // the whole run.
  const std::vector<Case> cases = {
      {"1,234,567 nodes 890 nps", 1234567, 890},
      {"Total: 12_345 nodes, 6,789 nps", 12345, 6789},
      {"123456 nodes 987654 nps", 123456, 987654},
      {"10 nodes then 20 nodes", 20, std::nullopt},
      {"5 nodes abc nodes", 5, std::nullopt},  // a pair whose number does not read is skipped
      {"42 NODES 7 Nps.", 42, 7},              // letter case and punctuation around the label
      {"no counts here", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"99999999999999999999 nodes", std::nullopt, std::nullopt},  // beyond 64 bits
      {std::string(kStockfishStdout) + "\n" + kStockfishStderr, 7270, 330454},
      // Search reports alone say nothing about the benchmark's totals.
      {"info depth 1 nodes 20 nps 10000 time 2\ninfo depth 2 nodes 68 nps 34000", std::nullopt, std::nullopt},
      {"Nodes searched: 1,234\nNodes/second:99", 1234, 99},
      // The summary wins over a word pair printed after it.
      {"Nodes searched : 500\n3 nodes", 500, std::nullopt},
  };
  // Both labels are looked up in the same text, which also shows that finding one does not depend
  // on the other being there.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_benchmark_count(c.text, "nodes"), c.nodes) << c.text;
    EXPECT_EQ(parse_benchmark_count(c.text, "nps"), c.nps) << c.text;
  }
}

TEST(CheckBestmoveLegal, JudgesTheMoveInTheStartPosition) {
  // The move after "bestmove" is the one judged. A ponder move may follow it; g8f6 is black's and
  // could not be a first move for white.
  EXPECT_EQ(check_bestmove_legal("bestmove e2e4"), std::nullopt);
  EXPECT_EQ(check_bestmove_legal("bestmove g1f3 ponder g8f6"), std::nullopt);
  // Two kinds of refusal are kept apart: e2e5 and the null move 0000 are readable but not legal,
  // while a line with no move is malformed. The malformed line is quoted as it came, including a
  // space at its end.
  EXPECT_EQ(check_bestmove_legal("bestmove e2e5"), "bestmove is illegal in the supplied start position: e2e5");
  EXPECT_EQ(check_bestmove_legal("bestmove 0000"), "bestmove is illegal in the supplied start position: 0000");
  EXPECT_EQ(check_bestmove_legal("bestmove "), "malformed bestmove line: bestmove ");
  EXPECT_EQ(check_bestmove_legal("bestmove"), "malformed bestmove line: bestmove");
}

// ---------------------------------------------------------------------------
// The JSON form

TEST(ComplianceJson, WritesTheReportWithItsOmittedAndNullKeys) {
  ComplianceReport report;
  report.hardware = HardwareProfile{};
  report.hardware.os = "linux";
  report.hardware.arch = "x86_64";
  report.hardware.logical_cpus = 4;
  report.hardware.fingerprint = "hw-v1-0011";
  // Elapsed time is cut to whole milliseconds and not rounded, so 2999 microseconds are written as
  // 2. The check has no detail, and its key is left out.
  push_compliance_check(report, "process.launch", CheckStatus::Pass, "engine process launched", std::nullopt,
                        std::chrono::microseconds(2999));
  // The detail mixes what JSON must escape with what it need not: the tab, the quotes and the
  // control character are escaped, whereas the accented letter and the slash go out unchanged.
  push_compliance_check(report, "uci.handshake_noise", CheckStatus::Warning, "engine printed non-UCI handshake lines",
                        "a\tb \"q\" \x01 é/", {});
  // One option has limits and no choices, the other choices and no default or limits. What an
  // option lacks is left out of its object, unlike the engine's name and author, which are written
  // as null.
  EngineOption hash{"Hash", "spin", "16", 1, 1024, {}};
  EngineOption style{"Style", "combo", std::nullopt, std::nullopt, std::nullopt, {"Solid", "Risky"}};
  report.options = {hash, style};

  std::string hardware;
  // The hardware part is written by its own serializer, so this test fixes its place in the report
  // and not its contents.
  serialize_hardware_profile(report.hardware, hardware);
  const std::string checks =
      R"("checks":[{"id":"process.launch","status":"pass","summary":"engine process launched","elapsed_ms":2},)"
      R"({"id":"uci.handshake_noise","status":"warning","summary":"engine printed non-UCI handshake lines",)"
      R"("detail":"a\tb \"q\" \u0001 é/","elapsed_ms":0}])";
  const std::string options = R"("options":[{"name":"Hash","type":"spin","default":"16","min":1,"max":1024},)"
                              R"({"name":"Style","type":"combo","vars":["Solid","Risky"]}])";
  EXPECT_EQ(write_compliance_report(report),
            R"({"schema_version":1,"compliant":false,"engine_name":null,"author":null,)" + options + "," + checks +
                R"(,"hardware":)" + hardware + "}");

  // The same report is reused with the other half of the cases: names present, and empty lists
  // that must still be written as [].
  report.compliant = true;
  report.engine_name = "Fake";
  report.author = "Me";
  report.options.clear();
  report.checks.clear();
  // A run that was cut off has no exit code, and its node count is missing too. Inside the
  // benchmark both are written as null, while a report without a benchmark, as above, has no such
  // key at all.
  report.benchmark = BenchmarkRun{{"bench", "16"}, std::nullopt, true, 30005, std::nullopt, 12, "out\r\n", ""};
  EXPECT_EQ(write_compliance_report(report),
            R"({"schema_version":1,"compliant":true,"engine_name":"Fake","author":"Me","options":[],"checks":[],)"
            R"("benchmark":{"arguments":["bench","16"],"exit_code":null,"timed_out":true,"elapsed_ms":30005,)"
            R"("nodes":null,"nps":12,"stdout_tail":"out\r\n","stderr_tail":""},"hardware":)" +
                hardware + "}");
}

// ---------------------------------------------------------------------------
// The script against small fake engines

TEST(ComplianceFakes, EachFakeFailsExactlyTheStepItBreaks) {
  // A fake that never answers a step is waited out: there the response
  // timeout is short, but still far longer than the fake takes to answer the
  // steps before. One that answers "go infinite" at once is given long enough
  // to do so before the stop.
  struct Case {
    std::string mode;
    std::vector<Finding> expected;
    bool compliant;
    milliseconds response_timeout{testing::kPatienceMs};
    milliseconds stop_delay{100};
  };
  // Used where the wait has to run out. It sets the length of the test, and the steps the fake
  // does answer must still fit into it.
  constexpr milliseconds kWaitedOut{3000};
  const auto clean = clean_findings();
  // A failed step is expected to leave the others as they are: after two unanswered barriers the
  // search still passes. Option names are compared without regard to case, so "Hash" and "hash"
  // are duplicates. Noise is a warning and leaves the engine compliant. In "close-input" the first
  // barrier still passes, and each later step fails on the first line it tries to write. Only
  // "exit-early" has a short list, as nothing follows a failed handshake.
  const std::vector<Case> cases = {
      {"good", clean, true},
      {"no-identity", with(clean, {"uci.identity", CheckStatus::Fail, "missing id name and id author"}), false},
      {"no-author", with(clean, {"uci.identity", CheckStatus::Fail, "missing id author"}), false},
      {"duplicate-options",
       with(with(clean, {"uci.handshake", CheckStatus::Pass, "2 option(s) advertised"}),
            {"uci.options", CheckStatus::Fail, "malformed: ; duplicate: hash"}),
       false},
      {"malformed-option",
       with(clean, {"uci.options", CheckStatus::Fail, "malformed: option name type spin default 1; duplicate: "}),
       false},
      {"noise", with(clean, {"uci.handshake_noise", CheckStatus::Warning, "info string hello"}, "uci.options"), true},
      {"deaf-ready",
       with(with(clean, {"uci.ready", CheckStatus::Fail, "timeout waiting for engine response"}),
            {"uci.new_game_ready", CheckStatus::Fail, "timeout waiting for engine response"}),
       false, kWaitedOut},
      // A "readyok" that comes after its barrier gave up answers that
      // barrier's "isready", never the next one's.
      {"late-ready",
       with(with(clean, {"uci.ready", CheckStatus::Fail, "timeout waiting for engine response"}),
            {"uci.new_game_ready", CheckStatus::Fail, "timeout waiting for engine response"}),
       false, kWaitedOut},
      {"slow-ready", with(clean, {"uci.ready", CheckStatus::Fail, "timeout waiting for engine response"}), false,
       kWaitedOut},
      {"illegal-bestmove",
       with(clean, {"uci.search", CheckStatus::Fail, "bestmove is illegal in the supplied start position: e2e5"}),
       false},
      {"malformed-bestmove", with(clean, {"uci.search", CheckStatus::Fail, "malformed bestmove line: bestmove "}),
       false},
      {"eager-infinite",
       with(clean, {"uci.stop", CheckStatus::Fail, "engine returned bestmove before stop during go infinite"}), false,
       milliseconds(testing::kPatienceMs), milliseconds(10000)},
      {"deaf-search", with(clean, {"uci.search", CheckStatus::Fail, "timeout waiting for engine response"}), false,
       kWaitedOut},
      {"deaf-stop", with(clean, {"uci.stop", CheckStatus::Fail, "timeout waiting for engine response"}), false,
       kWaitedOut},
      {"mute-on-infinite", with(clean, {"uci.stop", CheckStatus::Fail, "engine process disconnected"}), false},
      // Once the engine has closed its input every later write fails, and the
      // error is the detail of the step that made it.
      {"close-input",
       with(with(with(with(clean, {"uci.new_game_ready", CheckStatus::Fail, write_failure("ucinewgame")}),
                      {"uci.search", CheckStatus::Fail, write_failure("position startpos")}),
                 {"uci.stop", CheckStatus::Fail, write_failure("position startpos")}),
            {"uci.quit", CheckStatus::Fail, std::nullopt}),
       false},
      {"ignore-quit", with(clean, {"uci.quit", CheckStatus::Fail, std::nullopt}), false, kWaitedOut},
      {"exit-early",
       {{"process.launch", CheckStatus::Pass, std::nullopt},
        {"uci.handshake", CheckStatus::Fail, "engine exited before uciok"}},
       false},
  };
  for (const auto& c : cases) {
    // The mode is the script's first argument and decides how it behaves for the whole run.
    ComplianceSettings settings = fake_settings({c.mode});
    settings.response_timeout = c.response_timeout;
    settings.stop_delay = c.stop_delay;
    const ComplianceReport report = run_compliance_test(settings);
    // The comparison covers order and length as well, so an extra finding fails the case just as a
    // missing one does.
    EXPECT_THAT(findings(report), ::testing::ElementsAreArray(c.expected)) << c.mode;
    for (const auto& check : report.checks) {
      EXPECT_EQ(check.summary, expected_summary(check.id, check.status)) << c.mode << " " << check.id;
    }
    EXPECT_EQ(report.compliant, c.compliant) << c.mode;
    // No benchmark was asked for, and the report must say so by having none, not by holding an
    // empty one.
    EXPECT_FALSE(report.benchmark) << c.mode;
  }
}

TEST(ComplianceFakes, KeepsWhatTheHandshakeDeclared) {
  // This mode declares the same option twice in different case, which fails the options step but
  // must not lose any of what was declared.
  const ComplianceReport report = run_compliance_test(fake_settings({"duplicate-options"}));
  EXPECT_EQ(report.schema_version, 1u);
  EXPECT_EQ(report.engine_name, "Fake Engine");
  EXPECT_EQ(report.author, "Test Author");
  ASSERT_EQ(report.options.size(), 2u);  // duplicates stay in the list
  EXPECT_EQ(report.options[0].name, "Hash");
  EXPECT_EQ(report.options[1].name, "hash");
  EXPECT_EQ(report.options[1].max, 8);
  EXPECT_FALSE(report.hardware.fingerprint.empty());

  // An engine that dies in the handshake keeps what it declared until then.
  const ComplianceReport early = run_compliance_test(fake_settings({"exit-early"}));
  EXPECT_EQ(early.engine_name, "Early Engine");
  EXPECT_EQ(early.author, std::nullopt);
  ASSERT_EQ(early.options.size(), 1u);
  EXPECT_EQ(early.options[0].name, "Threads");
}

// An engine that never answers "uci" is waited out for the whole response
// timeout, and the report says so.
TEST(ComplianceFakes, ASilentEngineIsWaitedOutInTheHandshake) {
  ComplianceSettings settings = fake_settings({"silent"});
  // Short, because the whole of it is spent waiting; the elapsed time below must show at least
  // these 500 ms.
  settings.response_timeout = milliseconds(500);
  const ComplianceReport report = run_compliance_test(settings);
  EXPECT_THAT(findings(report),
              ::testing::ElementsAre(Finding{"process.launch", CheckStatus::Pass, std::nullopt},
                                     Finding{"uci.handshake", CheckStatus::Fail, "timeout waiting for uciok"}));
  // Two findings and no more: without a handshake there is no point in asking for readiness or a
  // search. The size is asserted first because the next lines index into the list.
  ASSERT_EQ(report.checks.size(), 2u);
  EXPECT_EQ(report.checks[1].summary, "engine did not complete the UCI handshake");
  EXPECT_GE(report.checks[1].elapsed_ms, 500u);
  EXPECT_FALSE(report.compliant);
  EXPECT_FALSE(report.benchmark);
}

TEST(ComplianceFakes, AMissingProgramGivesTheLaunchFindingAndAFailedBenchmark) {
  ComplianceSettings settings = fake_settings({});
  // An absolute path to nothing makes the launch itself fail, before any UCI line could be
  // exchanged.
  settings.cmd = "/nonexistent/folder/engine-x";
  const ComplianceReport alone = run_compliance_test(settings);
  ASSERT_EQ(alone.checks.size(), 1u);
  EXPECT_EQ(alone.checks[0].id, "process.launch");
  EXPECT_EQ(alone.checks[0].status, CheckStatus::Fail);
  EXPECT_EQ(alone.checks[0].summary, "engine process could not be launched");
  // The system's reason for the failure follows this text and is left out of the comparison. The
  // engine's name in it is the last part of the path.
  EXPECT_THAT(alone.checks[0].detail.value_or(""),
              ::testing::StartsWith("engine 'engine-x': spawn '/nonexistent/folder/engine-x': "));
  EXPECT_FALSE(alone.compliant);

  // The benchmark is a process of its own and is tried even though the engine could not be
  // launched. It then fails as well and adds a second finding.
  settings.bench_args = std::vector<std::string>{"bench"};
  const ComplianceReport benched = run_compliance_test(settings);
  ASSERT_EQ(benched.checks.size(), 2u);
  // The elapsed time cannot be known beforehand, so it is copied from the result; the other fields
  // are compared for real.
  EXPECT_EQ(benched.checks[1], (ComplianceCheck{"benchmark.command", CheckStatus::Fail, "command-line benchmark failed",
                                                "benchmark exit code: None", benched.checks[1].elapsed_ms}));
  ASSERT_TRUE(benched.benchmark);
  EXPECT_EQ(benched.benchmark->arguments, std::vector<std::string>{"bench"});
  EXPECT_EQ(benched.benchmark->exit_code, std::nullopt);
  EXPECT_FALSE(benched.benchmark->timed_out);
  EXPECT_EQ(benched.benchmark->stdout_tail, "");
  // Nothing ran that could have printed an error, so the tail carries a message of the test's own.
  // This differs from a run that fails quietly, where the tail is empty.
  EXPECT_EQ(benched.benchmark->stderr_tail, "benchmark process could not be launched");
  EXPECT_FALSE(benched.compliant);
}

// ---------------------------------------------------------------------------
// The benchmark

// The whole test with the fake's benchmark; only the one that runs past any
// deadline meets a short one.
ComplianceReport bench_with(const std::string& mode, std::vector<std::string> extra = {},
                            milliseconds bench_timeout = milliseconds(testing::kPatienceMs)) {
  // The mode must stay first, as the script chooses its behaviour by it; anything extra, such as
  // the path of a pid file, comes after it.
  std::vector<std::string> args{mode};
  args.insert(args.end(), extra.begin(), extra.end());
  ComplianceSettings settings = fake_settings(args);
  settings.bench_args = std::vector<std::string>{"bench"};
  settings.bench_timeout = bench_timeout;
  return run_compliance_test(settings);
}

TEST(ComplianceBenchmark, ReadsTheCountsOfAPassingRun) {
  const ComplianceReport report = bench_with("good");
  ASSERT_TRUE(report.benchmark);
  // The benchmark is the last step of the run. Its finding and the benchmark record are expected
  // to give the same elapsed time.
  EXPECT_EQ(report.checks.back(),
            (ComplianceCheck{"benchmark.command", CheckStatus::Pass, "command-line benchmark completed", std::nullopt,
                             report.benchmark->elapsed_ms}));
  EXPECT_EQ(report.benchmark->arguments, std::vector<std::string>{"bench"});
  EXPECT_EQ(report.benchmark->exit_code, 0);
  // The figures come from the line in the output tail below: "12_345" is read as 12345 and "6,789"
  // as 6789.
  EXPECT_EQ(report.benchmark->nodes, 12345u);
  EXPECT_EQ(report.benchmark->nps, 6789u);
  EXPECT_EQ(report.benchmark->stdout_tail, "Total: 12_345 nodes, 6,789 nps\n");
  EXPECT_TRUE(report.compliant);
}

TEST(ComplianceBenchmark, AFailingExitCodeFailsTheStep) {
  const ComplianceReport report = bench_with("bench-fail");
  ASSERT_TRUE(report.benchmark);
  // The code appears in the detail as "Some(3)", and a missing one as "None". Both are fixed text
  // of the report, so a change of wording breaks this test.
  EXPECT_EQ(report.checks.back().detail, "benchmark exit code: Some(3)");
  EXPECT_EQ(report.benchmark->stderr_tail, "bench failed\n");
  EXPECT_EQ(report.benchmark->nodes, std::nullopt);
  EXPECT_FALSE(report.compliant);
}

TEST(ComplianceBenchmark, ARunThatPrintsNothingPassesOnItsExitCode) {
  // The counts are extra information. Their absence does not fail the step, which is decided by
  // the exit code.
  const ComplianceReport report = bench_with("bench-quiet");
  ASSERT_TRUE(report.benchmark);
  EXPECT_EQ(report.checks.back().status, CheckStatus::Pass);
  EXPECT_EQ(report.benchmark->exit_code, 0);
  EXPECT_EQ(report.benchmark->nodes, std::nullopt);
  EXPECT_EQ(report.benchmark->nps, std::nullopt);
  EXPECT_EQ(report.benchmark->stdout_tail, "");
  EXPECT_EQ(report.benchmark->stderr_tail, "");
  EXPECT_TRUE(report.compliant);
}

TEST(ComplianceBenchmark, ARunEndedByASignalHasNoExitCode) {
  // A signal leaves no exit code, just as a missed deadline does. The timed_out flag is what tells
  // the two apart, and the detail follows it.
  const ComplianceReport report = bench_with("bench-signal");
  ASSERT_TRUE(report.benchmark);
  EXPECT_EQ(report.benchmark->exit_code, std::nullopt);
  EXPECT_FALSE(report.benchmark->timed_out);
  EXPECT_EQ(report.checks.back().detail, "benchmark exit code: None");
  EXPECT_FALSE(report.compliant);
}

// True when the process is gone (or only a zombie waiting for its reaper).
bool process_gone(int pid) {
  // Linux keeps one such file for each process, so a file that cannot be opened means the process
  // no longer exists.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself contain spaces or a closing one, so
  // the search starts from the end. The state letter is two places further on: in "12 (sh) Z 1"
  // the parenthesis is followed by a space and then the Z.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ComplianceBenchmark, TheDeadlineKillsTheWholeProcessGroup) {
  const testing::TempFolder scratch;
  // The script writes the process id of its own child to this file, so that the test can look for
  // that child after the run.
  const std::string pid_file = scratch.file("pid");
  // The fake sleeps 120 s: only the deadline ends it sooner.
  const ComplianceReport report = bench_with("bench-slow", {pid_file}, milliseconds(3000));
  ASSERT_TRUE(report.benchmark);
  EXPECT_TRUE(report.benchmark->timed_out);
  EXPECT_EQ(report.benchmark->exit_code, std::nullopt);
  EXPECT_EQ(report.checks.back().detail, "benchmark exceeded its deadline");
  // The lower bound shows that the run was given its full deadline, and the upper one that it
  // ended long before the 120 s of sleep.
  EXPECT_GE(report.benchmark->elapsed_ms, 3000u);
  EXPECT_LT(report.benchmark->elapsed_ms, testing::kPatienceMs);
  EXPECT_FALSE(report.compliant);

  std::ifstream in(pid_file);
  int grandchild = 0;
  // Should the file be missing or empty, the test stops here; the id would otherwise stay 0, which
  // belongs to no process.
  ASSERT_TRUE(in >> grandchild);
  // Death after a kill is not immediate, and the orphan is reaped by another process, so the state
  // is polled for a while and not read once.
  EXPECT_TRUE(testing::wait_until([&] { return process_gone(grandchild); }));
}

TEST(ComplianceBenchmark, AChildLeftHoldingThePipesDoesNotHoldTheTest) {
  const testing::TempFolder scratch;
  const std::string pid_file = scratch.file("pid");
  const auto started = std::chrono::steady_clock::now();
  // The script exits normally but leaves a child that keeps the output pipes open. Reading until
  // the end of the pipe would wait for that child, so the run has to end on the exit of the script
  // and still deliver what it printed.
  const ComplianceReport report = bench_with("bench-orphan", {pid_file});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(report.benchmark);
  EXPECT_EQ(report.benchmark->exit_code, 0);
  EXPECT_EQ(report.benchmark->stdout_tail, "Total: 10 nodes, 5 nps\n");
  EXPECT_EQ(report.benchmark->nodes, 10u);
  EXPECT_LT(took, std::chrono::seconds(100));  // the child holds the pipes for 120 s

  std::ifstream in(pid_file);
  int orphan = 0;
  // The child would otherwise sleep on after the test; its id is read so that it can be killed on
  // the next line.
  ASSERT_TRUE(in >> orphan);
  ::kill(orphan, SIGKILL);
}

TEST(ComplianceBenchmark, StandardInputIsAtItsEnd) {
  // A benchmark that reads its input must find it at its end. If the input stayed open, the read
  // would block until the deadline and set timed_out.
  const ComplianceReport report = bench_with("bench-input");
  ASSERT_TRUE(report.benchmark);
  EXPECT_FALSE(report.benchmark->timed_out);
  EXPECT_EQ(report.benchmark->exit_code, 0);
  EXPECT_EQ(report.benchmark->nodes, 1u);
}

TEST(ComplianceBenchmark, KeepsOnlyTheLastBytesOfALongOutput) {
  std::string printed;
  while (printed.size() < 100000) printed += "0123456789\n";
  // Eleven bytes at a time overshoot to 100001, so the last newline is cut off to get exactly
  // 100000 bytes.
  printed.resize(100000);
  const ComplianceReport report = bench_with("bench-big");
  ASSERT_TRUE(report.benchmark);
  EXPECT_EQ(report.benchmark->stdout_tail.size(), kBenchmarkTailBytes);
  // Comparing with the end of the same text shows that the last bytes are kept, in order, and the
  // earlier ones dropped. The repeating pattern has a period of 11, so a tail that is shifted by a
  // few bytes does not match.
  EXPECT_EQ(report.benchmark->stdout_tail, printed.substr(printed.size() - kBenchmarkTailBytes));
  EXPECT_TRUE(report.compliant);
}

TEST(DrainPipeTail, ACutInsideACharacterBecomesOneReplacementCharacter) {
  // "é" (two bytes) then 65535 bytes: the tail starts inside the "é".
  platform::SpawnRequest request;
  // The octal codes are the two bytes of the letter in UTF-8. With the 65535 that follow there are
  // 65537 bytes, so dropping the first one leaves the second byte of the letter alone at the
  // start.
  request.program = "sh";
  request.args = {"-c", "printf '\\303\\251'; head -c 65535 /dev/zero | tr '\\0' x"};
  auto child = platform::spawn_child(request);
  ASSERT_TRUE(child) << child.error().to_string();
  // Read to the end of the pipe before the group is killed, since a kill that came first could cut
  // the output short.
  const std::string tail = drain_pipe_tail(child->stdout_pipe);
  child->process.kill_group_and_reap();
  // The three bytes are U+FFFD in UTF-8. They replace a single stray byte, so the text returned is
  // two bytes longer than the tail that was kept.
  EXPECT_EQ(tail, "\xEF\xBF\xBD" + std::string(65535, 'x'));
}

// ---------------------------------------------------------------------------
// Real engines

TEST(ComplianceRealEngines, StockfishPassesWithItsBenchmark) {
  // This engine is optional: where it is not installed the test is skipped and not failed.
  if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "needs " << kStockfish;
  ComplianceSettings settings;
  settings.cmd = kStockfish;
  settings.response_timeout = milliseconds(testing::kPatienceMs);
  settings.bench_timeout = milliseconds(testing::kPatienceMs);
  // Asks for a hash of 16 MB, one thread and depth 3, which keeps the benchmark short.
  settings.bench_args = std::vector<std::string>{"bench", "16", "1", "3"};
  const ComplianceReport report = run_compliance_test(settings);
  EXPECT_TRUE(report.compliant) << write_compliance_report(report);
  EXPECT_THAT(report.engine_name.value_or(""), ::testing::StartsWith("Stockfish"));
  EXPECT_GT(report.options.size(), 10u);
  ASSERT_GE(report.checks.size(), 3u);
  // The number in the finding must agree with the list in the report, however many options the
  // installed engine has.
  EXPECT_EQ(report.checks[1].detail, fmt::format("{} option(s) advertised", report.options.size()));

  // Its banner line is the only noise.
  const auto noise = std::find_if(report.checks.begin(), report.checks.end(),
                                  [](const ComplianceCheck& c) { return c.id == "uci.handshake_noise"; });
  ASSERT_NE(noise, report.checks.end());
  EXPECT_EQ(noise->status, CheckStatus::Warning);
  EXPECT_THAT(noise->detail.value_or(""), ::testing::MatchesRegex("Stockfish [^|]* by the Stockfish developers.*"));

  // The counts are those of its summary, not of its search reports.
  ASSERT_TRUE(report.benchmark);
  EXPECT_EQ(report.benchmark->exit_code, 0);
  const std::string& summary = report.benchmark->stderr_tail;
  // Takes the expected count from the engine's own summary, because the figures vary with its
  // version and the machine. It finds the label, goes on to the next colon and reads the number
  // there; stoull skips the spaces in front of it.
  const auto figure = [&](const std::string& key) -> std::optional<std::uint64_t> {
    const auto at = summary.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(summary.substr(summary.find(':', at) + 1));
  };
  EXPECT_EQ(report.benchmark->nodes, figure("Nodes searched"));
  EXPECT_EQ(report.benchmark->nps, figure("Nodes/second"));
  // The comparison above would also hold if both sides had found nothing, so the count must be
  // shown to exist.
  EXPECT_TRUE(report.benchmark->nodes.has_value());
}

TEST(ComplianceRealEngines, PellmoraPassesWithItsBenchmark) {
  ComplianceSettings settings;
  settings.cmd = kPellmora;
  settings.response_timeout = milliseconds(testing::kPatienceMs);
  settings.bench_timeout = milliseconds(testing::kPatienceMs);
  settings.bench_args = std::vector<std::string>{"bench"};
  const ComplianceReport report = run_compliance_test(settings);
  EXPECT_TRUE(report.compliant) << write_compliance_report(report);
  EXPECT_EQ(report.engine_name, "pellmora");
  ASSERT_TRUE(report.benchmark);
  // This engine prints the same counts in every run, so they can be compared as plain numbers.
  EXPECT_EQ(report.benchmark->nodes, 123456u);
  EXPECT_EQ(report.benchmark->nps, 987654u);

  // Waits too long for the clock are cut, not overflowed into the past.
  settings.response_timeout = milliseconds::max();
  settings.bench_timeout = milliseconds::max();
  // The whole run is repeated with the longest waits the type can hold. Adding such a wait to the
  // current time would overflow, and a deadline in the past would fail the first step that waits.
  const ComplianceReport patient = run_compliance_test(settings);
  EXPECT_TRUE(patient.compliant) << write_compliance_report(patient);
}

// Debian's fairymax speaks CECP only. Sent "uci", it sometimes crashes at
// once and sometimes stays silent: either way the handshake fails, and only
// the text of the failure differs.
TEST(ComplianceRealEngines, FairymaxFailsTheHandshake) {
  if (!std::filesystem::exists(kFairymax)) GTEST_SKIP() << "needs " << kFairymax;
  ComplianceSettings settings;
  settings.cmd = kFairymax;
  // A silent engine uses all of this time, so it is kept short.
  settings.response_timeout = milliseconds(500);
  const ComplianceReport report = run_compliance_test(settings);
  // Whichever way the engine fails, the run must stop after the handshake; the size is asserted
  // before the findings are indexed.
  ASSERT_EQ(report.checks.size(), 2u) << write_compliance_report(report);
  EXPECT_EQ(findings(report)[0], (Finding{"process.launch", CheckStatus::Pass, std::nullopt}));
  EXPECT_EQ(report.checks[1].id, "uci.handshake");
  EXPECT_EQ(report.checks[1].status, CheckStatus::Fail);
  EXPECT_THAT(report.checks[1].detail.value_or(""),
              ::testing::AnyOf("timeout waiting for uciok", "engine exited before uciok"));
  EXPECT_FALSE(report.compliant);
}

}  // namespace
}  // namespace thandrosil
