/*
 * Builds event logs and checks how analyze_run condenses them, with a configuration and an
 * anchor's name, into a RunSummary seen from that anchor's side. A RunLog gets its start record
 * first, then games, pairs and other events in order; its records() go to analyze_run, usually
 * through analyzed(), which supplies a fixed directory name and configuration. Expected values are
 * worked out by hand from the logged results, so changing a default in these helpers shifts the
 * numbers in several tests. The last test follows the summary on into its JSON text.
 */
#include "core/events/run_analysis.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/pairing/ratings.h"
#include "tests/events/run_support.h"

namespace thandrosil {
namespace {

using testing_support::black_mates;
using testing_support::repetition_draw;
using testing_support::result_of;
using testing_support::RunLog;
using testing_support::timed_eval;
using testing_support::white_mates;

// A number as the summary writes it.
std::string json_number(double value) {
  std::string out;
  json::write_float(out, value);
  return out;
}

// The participant list that the logs start with. The anchor given to analyzed() has to be in it,
// or the analysis fails; "third" and "other" are left out and appear only in games and pairs the
// anchor does not play.
const std::vector<std::string> kAnalysedPlayers = {"anchor", "rival"};

TournamentConfig config_of(const std::string& toml = testing_support::two_engine_config()) {
  auto config = load_config_text(toml);
  // This expectation does not stop the test, so the next line falls back to an empty configuration
  // instead of dereferencing an error.
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : TournamentConfig{};
}

// For logs that are expected to pass. A failure is recorded here and an empty summary returned, so
// tests of refusals, or of another configuration or directory, call analyze_run themselves.
RunSummary analyzed(const RunLog& log, const std::string& anchor = "anchor") {
  auto summary = analyze_run("runs/a", config_of(), log.records(), anchor);
  EXPECT_TRUE(summary) << summary.error().to_string();
  return summary ? *summary : RunSummary{};
}

// `wins`, `draws` and `losses` games of the anchor, alternating colours.
RunLog results_log(int wins, int draws, int losses) {
  RunLog log;
  log.start(kAnalysedPlayers);
  // Even games seat the anchor as White and odd ones as Black, so a count that mixed up colour and
  // player would show: game 1 is won by black_mates() with the anchor as Black.
  for (int i = 0; i < wins; ++i) {
    if (i % 2 == 0)
      log.game("anchor", "rival", white_mates());
    else
      log.game("rival", "anchor", black_mates());
  }
  // Draws and losses are counted from 0 again, and every draw has the anchor as White.
  for (int i = 0; i < draws; ++i) log.game("anchor", "rival", repetition_draw());
  for (int i = 0; i < losses; ++i) {
    if (i % 2 == 0)
      log.game("anchor", "rival", black_mates());
    else
      log.game("rival", "anchor", white_mates());
  }
  return log;
}

TEST(RunAnalysisTest, ScoreEloErrorAndLikelihoodFollowTheResults) {
  struct Case {
    const char* name;
    RunLog log;
    // A negative `los` marks a case whose likelihood the loop skips; the pairs case is compared
    // with pentanomial_los after it.
    double score, elo, elo_error, los;
    std::vector<std::uint64_t> pentanomial;
  };
  // Starts with no games, so the score can come only from the pairs: (½ + 1 + 1 + 1½ + 2) / 5
  // pairs / 2 points = 0.6.
  RunLog pairs = results_log(0, 0, 0);
  // Pair scores 0, ½, 1, 1½ and 2 counted 0, 1, 2, 1 and 1 times, from both seats of a pair.
  pairs.pair("anchor", "rival", 0.5);
  pairs.pair("rival", "anchor", 1.0);  // the anchor took 2 − 1
  pairs.pair("anchor", "rival", 1.0);
  pairs.pair("rival", "anchor", 0.5);  // 1½
  pairs.pair("anchor", "rival", 2.0);
  // Counting this pair would raise the first pentanomial entry from 0 to 1.
  pairs.pair("other", "third", 0.0);  // not the anchor's
  const Case cases[] = {
      {"no counted game", results_log(0, 0, 0), 0.5, 0.0, 680.97, 0.5, {}},
      {"six wins, two draws, two losses", results_log(6, 2, 2), 0.7, 147.19, 205.09, 0.9431, {}},
      {"pairs decide the spread", pairs, 0.6, 70.44, 161.76, -1.0, {0, 1, 2, 1, 1}},
      {"a single win", results_log(1, 0, 0), 1.0, 3599.99999, 340.49, 1.0, {}},
      {"a single loss", results_log(0, 0, 1), 0.0, -3599.99999, 340.49, 0.0, {}},
  };
  for (const Case& c : cases) {
    const RunSummary s = analyzed(c.log);
    EXPECT_NEAR(s.score, c.score, 1e-12) << c.name;
    EXPECT_NEAR(s.elo, c.elo, 0.005) << c.name;
    EXPECT_NEAR(s.elo_error, c.elo_error, 0.005) << c.name;
    if (c.los >= 0) {
      EXPECT_NEAR(s.los, c.los, 5e-5) << c.name;
    }
    EXPECT_EQ(s.pentanomial, c.pentanomial) << c.name;
    EXPECT_TRUE(std::isfinite(s.elo) && std::isfinite(s.elo_error)) << c.name;
  }
  // With pairs the likelihood is the pentanomial one, and the games still come from the results.
  const RunSummary s = analyzed(pairs);
  EXPECT_DOUBLE_EQ(s.los, pentanomial_los(PentanomialCounts{{0, 1, 2, 1, 1}}));
  EXPECT_EQ(s.games, 0u);
  // Pair scores average 1.2 with variance (0.49 + 2·0.04 + 0.09 + 0.64) / 5 = 0.26. Dividing by
  // the 5 pairs gives the variance of the mean, and the final halving turns points per pair into a
  // score from 0 to 1.
  EXPECT_NEAR(score_standard_error(s), std::sqrt(0.26 / 5) / 2, 1e-12);
  // Without pairs the games decide: variance (6·0.3² + 2·0.2² + 2·0.7²) / 10 = 0.16, over 10 games
  // 0.016. With no games at all the standard error is 0.5 rather than a division by zero.
  EXPECT_NEAR(score_standard_error(analyzed(results_log(6, 2, 2))), std::sqrt(0.016), 1e-12);
  EXPECT_NEAR(score_standard_error(analyzed(results_log(0, 0, 0))), 0.5, 1e-12);
}

// The counts in `wdl` are wins, losses, draws, and those in `failures` time losses, crashes,
// illegal play. The side given to result_of is the one blamed: a failure counts only when the
// anchor sits there, a stall goes with the crashes and a protocol violation with the illegal
// moves.
TEST(RunAnalysisTest, ResultsAndFailuresAreCountedFromTheAnchorsSide) {
  using enum TerminationReason;
  struct Case {
    const char* name;
    const char* white;
    GameResult result;
    WdlCounts wdl;
    FailureCounts failures;
  };
  const Case cases[] = {
      {"win as White", "anchor", white_mates(), {1, 0, 0}, {}},
      {"win as Black", "rival", black_mates(), {1, 0, 0}, {}},
      {"loss as Black", "rival", white_mates(), {0, 1, 0}, {}},
      {"loss on time", "anchor", result_of(GameOutcome::BlackWins, TimeForfeit, Side::White), {0, 1, 0}, {1, 0, 0}},
      {"opponent lost on time", "anchor", result_of(GameOutcome::WhiteWins, TimeForfeit, Side::Black), {1, 0, 0}, {}},
      {"draw on time is no failure",
       "anchor",
       result_of(GameOutcome::Draw, TimeForfeitDraw, Side::White),
       {0, 0, 1},
       {}},
      {"crash", "rival", result_of(GameOutcome::WhiteWins, EngineCrash, Side::Black), {0, 1, 0}, {0, 1, 0}},
      {"stall", "anchor", result_of(GameOutcome::BlackWins, EngineStall, Side::White), {0, 1, 0}, {0, 1, 0}},
      {"illegal move", "anchor", result_of(GameOutcome::BlackWins, IllegalMove, Side::White), {0, 1, 0}, {0, 0, 1}},
      {"protocol", "rival", result_of(GameOutcome::WhiteWins, ProtocolViolation, Side::Black), {0, 1, 0}, {0, 0, 1}},
      {"resignation blames nobody's failure",
       "anchor",
       result_of(GameOutcome::BlackWins, Resignation, Side::White),
       {0, 1, 0},
       {}},
      {"unterminated blaming the anchor: a failure, no game",
       "anchor",
       result_of(GameOutcome::Unterminated, EngineCrash, Side::White),
       {},
       {0, 1, 0}},
      {"voided counts nothing", "anchor", result_of(GameOutcome::BlackWins, Voided, Side::White), {}, {}},
  };
  for (const Case& c : cases) {
    RunLog log;
    log.start(kAnalysedPlayers);
    // The anchor takes whichever seat the case leaves open, so `white` alone fixes its colour.
    const std::string black = std::string(c.white) == "anchor" ? "rival" : "anchor";
    log.game(c.white, black, c.result);
    log.game("rival", "third", white_mates());  // not the anchor's game
    log.add(EngineError{std::nullopt, "anchor", "crash", "an error event alone counts nothing"});
    const RunSummary s = analyzed(log);
    EXPECT_EQ(s.wdl, c.wdl) << c.name;
    EXPECT_EQ(s.failures, c.failures) << c.name;
    // Games are the sum of the three results, so an unterminated game can add a failure and still
    // leave this at 0.
    EXPECT_EQ(s.games, c.wdl.wins + c.wdl.losses + c.wdl.draws) << c.name;
  }
}

TEST(RunAnalysisTest, SpeedCountsOnlyTheAnchorsOwnTimedMoves) {
  RunLog log;
  log.start(kAnalysedPlayers);
  // 3 moves each: the anchor's 1000 nodes in 10 ms, the rival's ignored.
  log.game("anchor", "rival", white_mates(), 3, timed_eval(1000, 10, 8), timed_eval(999999, 1, 30));
  // The anchor is Black here, so its evaluation is the second one; taking White's would add 999999
  // nodes per move.
  log.game("rival", "anchor", white_mates(), 2, timed_eval(999999, 1, 30), timed_eval(3000, 10, 14));
  // No time, or a time of 0: no speed sample, the depth still counts.
  log.game("anchor", "rival", repetition_draw(), 1, timed_eval(5000, 0, 20), std::nullopt);
  // Has nodes but neither time nor depth, so it adds to no total at all.
  EvalInfo untimed;
  untimed.nodes = 7000;
  log.game("anchor", "rival", repetition_draw(), 1, untimed, std::nullopt);
  // A voided game's moves were counted while it was played.
  log.game("anchor", "rival", result_of(GameOutcome::Unterminated, TerminationReason::Voided), 1, timed_eval(500, 5, 2),
           std::nullopt);
  // Moves of a game the log never started are not the anchor's.
  log.add(MovePlayed{.game = 99,
                     .ply = 1,
                     .side = Side::White,
                     .uci = "e2e4",
                     .san = "e4",
                     .ms_used = 1,
                     .clock_ms = 1,
                     .eval = timed_eval(1, 1),
                     .book = false,
                     .fen = "f"});

  const RunSummary s = analyzed(log);
  // Three moves, two moves and the voided game's one. The move with a time of 0 is missing here
  // but makes the seventh depth below.
  EXPECT_EQ(s.speed.samples, 6u);
  EXPECT_EQ(s.speed.nodes, 3 * 1000u + 2 * 3000u + 500u);
  EXPECT_EQ(s.speed.time_ms, 3 * 10u + 2 * 10u + 5u);
  ASSERT_TRUE(s.speed.nps);
  // The speed is total nodes over total time, 9500 nodes in 55 ms or about 172727 per second, not
  // a mean of each move's speed, which would weigh short moves too heavily.
  EXPECT_DOUBLE_EQ(*s.speed.nps, 9500.0 * 1000.0 / 55.0);
  ASSERT_TRUE(s.speed.average_depth);
  EXPECT_DOUBLE_EQ(*s.speed.average_depth, (3 * 8.0 + 2 * 14.0 + 20.0 + 2.0) / 7.0);

  // Moves without an evaluation leave both averages unset rather than 0.
  RunLog silent;
  silent.start(kAnalysedPlayers);
  silent.game("anchor", "rival", white_mates(), 2);
  EXPECT_EQ(analyzed(silent).speed, SpeedSummary{});

  // The sums stop at the largest value instead of wrapping.
  RunLog huge;
  huge.start(kAnalysedPlayers);
  // One below the maximum, so the first move fits and the second overflows; wrapping would give
  // the maximum minus 3.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() - 1;
  huge.game("anchor", "rival", white_mates(), 2, timed_eval(big, big), std::nullopt);
  const RunSummary h = analyzed(huge);
  EXPECT_EQ(h.speed.nodes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(h.speed.time_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(h.speed.samples, 2u);
}

// Participants stay those of the first start, while name, seed, format, planned games and hardware
// follow the latest record. The second start has no planned games, and that clears the earlier 10.
TEST(RunAnalysisTest, TheRunsStartsAndEndShapeTheSummary) {
  RunLog log;
  log.start(kAnalysedPlayers, "First start", 11, "match", 10);
  log.hardware("hw-v1-0000000000000001");
  log.game("anchor", "rival", white_mates());
  log.start({"renamed", "list"}, "Resumed", 12, "round-robin", std::nullopt);  // a resume logs another start
  log.hardware("hw-v1-0000000000000002");
  log.finish("max-games");
  const RunSummary s = analyzed(log);
  EXPECT_EQ(s.participants, kAnalysedPlayers);
  EXPECT_EQ(s.event_name, "Resumed");
  EXPECT_EQ(s.seed, 12u);
  EXPECT_EQ(s.format, "round-robin");
  EXPECT_EQ(s.planned_games, std::nullopt);
  ASSERT_TRUE(s.hardware);
  EXPECT_EQ(s.hardware->fingerprint, "hw-v1-0000000000000002");
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.stop_cause, "max-games");
  EXPECT_EQ(s.started_ms, RunLog::kFirstWallMs);
  // Records are logged a second apart, and the finish is the seventh: two starts, two hardware
  // records, a game's start and end, then itself.
  EXPECT_EQ(s.updated_ms, RunLog::kFirstWallMs + 6000);

  // Without a start the configuration names the run, and every anchor passes.
  auto bare = analyze_run("runs/b", config_of(), {}, "anyone");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->event_name, "Nightly");
  EXPECT_EQ(bare->format, "round-robin");
  EXPECT_EQ(bare->seed, 7u);
  EXPECT_TRUE(bare->participants.empty());
  EXPECT_FALSE(bare->started_ms || bare->updated_ms || bare->hardware || bare->finished);
  // A configuration with only an engine shows the fallbacks for name, format and seed.
  auto unnamed = analyze_run("runs/c", config_of("[[engine]]\nname = \"x\"\n"), {}, "x");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->event_name, "Tournament");
  EXPECT_EQ(unnamed->format, "match");
  EXPECT_EQ(unnamed->seed, 0u);
}

// The name must match exactly, case included, and the message quotes the directory as it was
// passed in.
TEST(RunAnalysisTest, AnAnchorMissingFromTheParticipantsFailsTheRun) {
  for (const std::string anchor : {"nobody", "", "Anchor"}) {
    auto s = analyze_run("runs/current", config_of(), results_log(1, 0, 0).records(), anchor);
    ASSERT_FALSE(s) << anchor;
    EXPECT_EQ(s.error().to_string(), "config error: anchor '" + anchor + "' is not present in runs/current");
  }
  // Only the first start's list is checked; an empty one checks nothing.
  RunLog empty_list;
  empty_list.start({});
  empty_list.start({"someone"});
  EXPECT_TRUE(analyze_run("runs/a", config_of(), empty_list.records(), "nobody"));
}

TEST(RunAnalysisTest, TheSummaryIsWrittenInItsJsonForm) {
  RunLog log;
  log.start(kAnalysedPlayers);
  log.hardware("hw-v1-00000000000000aa");
  log.game("anchor", "rival", white_mates(), 1, timed_eval(2000, 4, 10), std::nullopt);
  log.game("rival", "anchor", repetition_draw());
  // A pair score of 1½ lands in the fourth pentanomial slot, and 1.5 / 2 = 0.75 agrees with the
  // win and draw logged above.
  log.pair("anchor", "rival", 1.5);
  log.finish();
  std::string out;
  ASSERT_TRUE(write_run_summary(out, analyzed(log)));
  const RunSummary s = analyzed(log);
  // Doubled braces are literal ones to fmt::format. The three computed numbers go through
  // json_number, so this checks the layout and not their digits, which the tests above cover. The
  // speed is 2000 nodes in 4 ms, hence 500000.0.
  EXPECT_EQ(out, fmt::format(R"({{"run_dir":"runs/a","event_name":"Nightly","format":"round-robin",)"
                             R"("participants":["anchor","rival"],"anchor":"anchor","seed":7,"planned_games":20,)"
                             R"("games":2,"wdl":{{"wins":1,"losses":0,"draws":1}},"score":0.75,"elo":{},)"
                             R"("elo_error":{},"los":{},"pentanomial":[0,0,0,1,0],)"
                             R"("failures":{{"time_losses":0,"crashes":0,"illegal":0}},)"
                             R"("speed":{{"nodes":2000,"time_ms":4,"nps":500000.0,"samples":1,"average_depth":10.0}},)"
                             R"("hardware":{{"os":"linux","arch":"x86_64","logical_cpus":8,"physical_memory_mb":16384,)"
                             R"("cpu_model":"Test CPU","fingerprint":"hw-v1-00000000000000aa"}},"finished":true,)"
                             R"("stop_cause":"completed","started_ms":1765000000000,"updated_ms":1765000009000}})",
                             json_number(s.elo), json_number(s.elo_error), json_number(s.los)));

  // Everything optional left out.
  std::string bare;
  auto empty = analyze_run("runs/e", config_of(), {}, "anchor");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(write_run_summary(bare, *empty));
  // This text is not a format string, so its braces are single. Absent values lose their whole key
  // instead of becoming null: planned_games, pentanomial, nps, average_depth, hardware, stop_cause
  // and both times.
  EXPECT_EQ(bare, R"({"run_dir":"runs/e","event_name":"Nightly","format":"round-robin","participants":[],)"
                  R"("anchor":"anchor","seed":7,"games":0,"wdl":{"wins":0,"losses":0,"draws":0},"score":0.5,)"
                  R"("elo":0.0,"elo_error":)" +
                      json_number(empty->elo_error) + R"(,"los":)" + json_number(empty->los) +
                      R"(,"failures":{"time_losses":0,"crashes":0,"illegal":0},)"
                      R"("speed":{"nodes":0,"time_ms":0,"samples":0},"finished":false})");
}

}  // namespace
}  // namespace thandrosil
