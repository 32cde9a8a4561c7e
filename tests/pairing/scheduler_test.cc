/*
 * Checks the schedules that next_games hands out for fixed formats, SPRT matches and long runs
 * against results worked by hand, and how game results are booked. A test builds one
 * SchedulerState with state_for and passes that same state to call after call. The state carries
 * the place in the schedule, the scores and the colour balances, so a batch depends on the calls
 * before it. A failed outer Result is a refusal, while an empty optional inside a good Result
 * means that the schedule has ended. Results go back either as next_games' second argument or
 * earlier, through fold_pairing_feedback.
 */
#include "core/pairing/scheduler.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/schedule_support.h"

namespace thandrosil {
namespace {

using namespace schedule_testing;

// Games per encounter come before rounds: (Match, 3, 2) is 2 rounds of 3 games, six games in all.
TournamentConfig config_of(FormatKind format, std::uint32_t games, std::uint32_t rounds) {
  TournamentConfig config;
  config.format = format;
  config.games = games;
  config.rounds = rounds;
  // On for even counts and for 3, off for 1. With 3 games the colours run 0-1, 1-0, 0-1 and the
  // odd last game forms a pair of its own, which the pair count of the long match below depends
  // on.
  config.repeat = games % 2 == 0 || games == 3;
  return config;
}

struct FormatCase {
  std::string name;
  TournamentConfig config;
  std::size_t participants;
  // Holds the whole schedule, since these cases are short enough to fit all their rounds into one
  // batch.
  std::string expected;  // pairings() of the first batch
};

// Every single-batch format, worked by hand (the circle method keeps
// position 0 and rotates the rest one step towards the end each round).
TEST(Scheduler, SingleBatchFormats) {
  TournamentConfig match = config_of(FormatKind::Match, 3, 2);
  TournamentConfig rr = config_of(FormatKind::RoundRobin, 1, 1);
  TournamentConfig drr = config_of(FormatKind::DoubleRoundRobin, 1, 1);
  TournamentConfig gauntlet = config_of(FormatKind::Gauntlet, 1, 1);
  // Participants 0 and 1 are the seeds and 2 to 4 the pool. Seeds meet the pool but not each
  // other, so 2 x 3 = 6 games.
  gauntlet.seeds = 2;
  TournamentConfig pyramid = config_of(FormatKind::Pyramid, 1, 1);
  // A second round of a plain round robin replays the whole cycle with the same colours: r4 is 2-1
  // again, as r1 was. The double round robin swaps them instead.
  TournamentConfig rr_twice = config_of(FormatKind::RoundRobin, 1, 2);
  // Traced for the round robin of 4: the order 0 1 2 3 pairs the ends, 0-3, and the middle, 2-1.
  // Rotating gives 0 3 1 2, hence 0-2 and 1-3, then 0 2 3 1, hence 0-1 and 3-2. On the second
  // board the later position has White.
  const std::vector<FormatCase> cases = {
      {"match of 2 rounds of 3 games", match, 2, "r1:0-1 r1:1-0 r1:0-1 r2:0-1 r2:1-0 r2:0-1"},
      // Five play five rounds, each sitting out once (against the placeholder 5).
      {"round robin of 5", rr, 5, "r1:4-1 r1:2-3 r2:0-4 r2:1-2 r3:0-3 r3:2-4 r4:0-2 r4:1-3 r5:0-1 r5:3-4"},
      {"round robin of 4", rr, 4, "r1:0-3 r1:2-1 r2:0-2 r2:1-3 r3:0-1 r3:3-2"},
      {"round robin of 3 twice", rr_twice, 3, "r1:2-1 r2:0-2 r3:0-1 r4:2-1 r5:0-2 r6:0-1"},
      // The second cycle repeats the first with the first-named side swapped.
      {"double round robin of 4", drr, 4,
       "r1:0-3 r1:2-1 r2:0-2 r2:1-3 r3:0-1 r3:3-2 r4:3-0 r4:1-2 r5:2-0 r5:3-1 r6:1-0 r6:2-3"},
      {"double round robin of 3", drr, 3, "r1:2-1 r2:0-2 r3:0-1 r4:1-2 r5:2-0 r6:1-0"},
      {"gauntlet of 2 seeds and 3 pool engines", gauntlet, 5, "r1:0-2 r1:0-3 r1:0-4 r1:1-2 r1:1-3 r1:1-4"},
      {"pyramid of 4", pyramid, 4, "r1:0-1 r1:0-2 r1:1-2 r1:0-3 r1:1-3 r1:2-3"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerState state = state_for(c.config, c.participants);
    auto first = next_games(state, {});
    // Both assertions must precede the double dereference below: one rules out an error, the other
    // an ended schedule.
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(pairings(**first), c.expected);
    // The flag is already set when the last batch is handed out, before any call comes back empty.
    EXPECT_TRUE(state.done);
    // Asking again after the end must give an empty answer, neither an error nor a restarted
    // schedule.
    auto second = next_games(state, {});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
  }
}

TEST(Scheduler, MatchUnderSprtPlaysItsGameLimitInOneRound) {
  // An odd limit is rounded up so that the last pair is complete: 7 becomes 8, while 8 stays.
  // Without a limit the first batch holds 20000 games, the size of a full batch in the tests
  // below.
  for (auto [max_games, expected] :
       {std::pair<std::optional<std::uint64_t>, std::size_t>{7, 8}, {8, 8}, {std::nullopt, 20000}}) {
    TournamentConfig config = config_of(FormatKind::Match, 2, 3);
    config.sprt = SprtConfig{};
    config.sprt->max_games = max_games;
    SchedulerState state = state_for(config, 2);
    auto batch = next_games(state, {});
    ASSERT_TRUE(batch && batch->has_value());
    ASSERT_EQ((*batch)->size(), expected);
    // The configured 3 rounds do not apply under SPRT; even the last game belongs to round 1.
    EXPECT_EQ((*batch)->back().round, 1u);
    EXPECT_EQ((*batch)->back().game, expected);
    EXPECT_EQ((*batch)->back().pair, expected / 2);
    EXPECT_EQ(state.games, 2u) << "the configured games per encounter come back";
  }
}

TEST(Scheduler, ALongMatchIsHandedOutInBatchesThatContinueItsSchedule) {
  // 3 games in each of 15000 rounds: 45000 games in batches of 20000.
  SchedulerState state = state_for(config_of(FormatKind::Match, 3, 15000), 2);
  std::vector<std::size_t> sizes;
  // These counters live outside the loop, so the checks also span the seam between batches: the
  // second batch must open with game 20001.
  std::uint64_t next_game = 1;
  std::uint32_t last_round = 0;
  std::uint64_t last_pair = 0;
  for (;;) {
    auto batch = next_games(state, {});
    ASSERT_TRUE(batch) << batch.error().to_string();
    if (!batch->has_value()) break;
    sizes.push_back((*batch)->size());
    for (const ScheduledGame& g : **batch) {
      ASSERT_EQ(g.game, next_game++);
      ASSERT_GE(g.round, last_round);
      ASSERT_GE(g.pair, last_pair);
      last_round = g.round;
      last_pair = g.pair;
    }
    // Each encounter of the match starts with participant 0 as White.
    const ScheduledGame& first = (**batch)[0];
    // Batches may start in the middle of an encounter. The third opens with game 40001, and 40000
    // % 3 is 1, so it is an encounter's second game and participant 1 has White. Game 20001 gives
    // 2, a third game, with 0 as White.
    EXPECT_EQ(first.white, (first.game - 1) % 3 == 1 ? 1u : 0u) << first.game;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20000, 20000, 5000}));
  EXPECT_EQ(last_round, 15000u);
  EXPECT_EQ(last_pair, 30000u);  // two pairs a round: games 1-2 and 3
  // In a round participant 0 has White twice and Black once, a balance of +1, which adds up to
  // 15000 over the rounds.
  EXPECT_EQ(state.colour_balance, (std::vector<std::int64_t>{15000, -15000}));
}

TEST(Scheduler, ALongRoundRobinIsHandedOutInBatchesThatContinueItsSchedule) {
  struct Case {
    std::string name;
    TournamentConfig config;
    std::size_t participants;
    std::uint64_t meetings;  // games of each pair over the whole schedule
    std::vector<std::size_t> sizes;
  };
  TournamentConfig many = config_of(FormatKind::RoundRobin, 1, 1);
  // Encounters of 15000 games: batches end inside an encounter.
  TournamentConfig long_encounters = config_of(FormatKind::DoubleRoundRobin, 15000, 1);
  // The sizes follow from the totals: 301 x 300 / 2 = 45150 games for the first case, and 3 pairs
  // x 2 cycles x 15000 = 90000 for the second, where a pair therefore meets 30000 times.
  const std::vector<Case> cases = {
      {"round robin of 301", many, 301, 1, {20000, 20000, 5150}},
      {"double round robin of 3 with 15000 games an encounter",
       long_encounters,
       3,
       30000,
       {20000, 20000, 20000, 20000, 10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerState state = state_for(c.config, c.participants);
    std::vector<std::size_t> sizes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> met;
    // A set, so the many games of one encounter count as a single board of their round.
    std::map<std::uint32_t, std::set<std::pair<std::uint64_t, std::uint64_t>>> boards;  // by round
    std::uint64_t next_game = 1;
    std::uint32_t last_round = 0;
    for (;;) {
      auto batch = next_games(state, {});
      ASSERT_TRUE(batch) << batch.error().to_string();
      if (!batch->has_value()) break;
      // Checked before this batch's size is stored, hence the + 1: the flag must be set with the
      // last expected batch and not earlier.
      EXPECT_EQ(state.done, sizes.size() + 1 == c.sizes.size());
      sizes.push_back((*batch)->size());
      for (const ScheduledGame& g : **batch) {
        ASSERT_EQ(g.game, next_game++);
        ASSERT_GE(g.round, last_round);
        last_round = g.round;
        // Ordered by index, so 2-0 and 0-2 count as the same pair whatever the colours.
        const auto pair = std::minmax(g.white, g.black);
        ++met[pair];
        boards[g.round].insert(pair);
      }
    }
    EXPECT_EQ(sizes, c.sizes);
    // Together with the count per pair below, this proves that all pairs met and none met too
    // often, even where a batch ends inside an encounter.
    EXPECT_EQ(met.size(), c.participants * (c.participants - 1) / 2);
    for (const auto& [pair, games] : met) ASSERT_EQ(games, c.meetings) << pair.first << "-" << pair.second;
    // Nobody sits at two boards of one round.
    for (const auto& [round, pairs] : boards) {
      std::set<std::uint64_t> seated;
      for (const auto& [a, b] : pairs) {
        // insert reports false for a participant already seated in this round, which fails the
        // test.
        ASSERT_TRUE(seated.insert(a).second && seated.insert(b).second) << "round " << round;
      }
    }
    // A game raises one balance and lowers another by one, so the total stays zero however the
    // batches are cut.
    std::int64_t sum = 0;
    for (std::int64_t b : state.colour_balance) sum += b;
    EXPECT_EQ(sum, 0);
  }
}

TEST(Scheduler, AnSprtLimitBeyondMemoryIsHandedOutBatchByBatch) {
  // 2^32 games would take hundreds of gigabytes at once.
  TournamentConfig config = config_of(FormatKind::Match, 2, 1);
  config.sprt = SprtConfig{};
  // The 64-bit operand is needed, as the shift would not fit a 32-bit int.
  config.sprt->max_games = std::uint64_t{1} << 32;
  SchedulerState state = state_for(config, 2);
  for (std::uint64_t call = 0; call < 2; ++call) {
    auto batch = next_games(state, {});
    ASSERT_TRUE(batch && batch->has_value());
    ASSERT_EQ((*batch)->size(), 20000u);
    // The second call must open with game 20001 and close with pair 20000, at two games a pair.
    EXPECT_EQ((*batch)->front().game, call * 20000 + 1);
    EXPECT_EQ((*batch)->back().pair, (call + 1) * 10000);
    EXPECT_EQ((*batch)->back().round, 1u);
    EXPECT_FALSE(state.done);
  }
}

TEST(Scheduler, GauntletWithoutPoolEnginesFails) {
  TournamentConfig config = config_of(FormatKind::Gauntlet, 1, 1);
  // As many seeds as participants leaves the pool empty. The state is still built; the refusal
  // comes from next_games.
  config.seeds = 5;
  SchedulerState state = state_for(config, 5);
  auto batch = next_games(state, {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().to_string(), "config error: gauntlet needs pool engines");
}

TEST(Scheduler, FeedbackIsBookedEvenAfterTheSchedule) {
  SchedulerState state = state_for(config_of(FormatKind::Match, 2, 1), 3);
  // Hands out the whole match, so the next call has nothing left to schedule and can show the
  // booking alone.
  ASSERT_TRUE(next_games(state, {}));
  const std::vector<PairingFeedback> feedback = {
      {.forfeit = false, .credited = 0, .white = 0, .black = 1, .white_points = 0.5},
      // A forfeit marks the winner, even outside a Swiss.
      {.forfeit = true, .credited = 2, .white = 2, .black = 0, .white_points = 1.0},
      // An unterminated game has no result: Black is not credited a point.
      {.forfeit = false, .credited = 0, .white = 0, .black = 1, .white_points = 0.0, .unterminated = true},
  };
  auto after = next_games(state, feedback);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  // The draw gives 0 and 1 half a point each and the forfeit gives 2 a full one. Were the
  // unterminated game booked by its 0.0 for White, participant 1 would stand at 1.5.
  EXPECT_EQ(state.scores, (std::vector<double>{0.5, 0.5, 1.0}));
  // The credited field counts only together with forfeit: the other two entries name 0 there, yet
  // 0 stays eligible for a bye.
  EXPECT_EQ(state.bye_ineligible, (std::vector<bool>{false, false, true}));
}

TEST(Scheduler, FeedbackNamingAnUnknownParticipantIsRefused) {
  SchedulerState state = state_for(config_of(FormatKind::Match, 2, 1), 2);
  // With two participants the valid indices are 0 and 1.
  const std::vector<PairingFeedback> bad = {{.forfeit = false, .credited = 0, .white = 0, .black = 7}};
  auto result = next_games(state, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "config error: pairing feedback contains an invalid participant");
  EXPECT_EQ(state.scores, (std::vector<double>{0, 0}));
}

// Feedback folded in while a batch is played, a piece at a time, leaves the
// scores and the next batch as the whole of it given to the next call would;
// a schedule that takes the games themselves (a FIDE Dutch Swiss, a
// knockout) folds nothing and keeps them for that call.
TEST(Scheduler, FeedbackFoldedDuringABatchEndsAsFeedbackGivenAtOnce) {
  TournamentConfig swiss = config_of(FormatKind::Swiss, 1, 3);
  const TournamentConfig dutch = dutch_swiss_config(3, DutchPairingBackend::BuiltinPreview, "");
  struct Case {
    std::string name;
    TournamentConfig config;
    // What fold_pairing_feedback should return: true if it booked the results, false if it left
    // them for next_games.
    bool folds;
  };
  const std::vector<Case> cases = {
      {"match", config_of(FormatKind::Match, 2, 3), true},
      {"round robin", config_of(FormatKind::RoundRobin, 2, 2), true},
      {"score Swiss", swiss, true},
      {"FIDE Dutch Swiss", dutch, false},
      {"knockout", config_of(FormatKind::Knockout, 1, 1), false},
  };
  // Where folding applies, participants 0 to 3 gain 0.5, 1.5, 1 and 0 points, and 2 loses its
  // eligibility for a bye. The unterminated game adds nothing to either side.
  const std::vector<PairingFeedback> feedback = {
      {.forfeit = false, .credited = 0, .white = 0, .black = 1, .white_points = 0.5},
      {.forfeit = true, .credited = 2, .white = 2, .black = 3, .white_points = 1.0},
      {.forfeit = false, .credited = 0, .white = 3, .black = 0, .white_points = 0.0, .unterminated = true},
      {.forfeit = false, .credited = 0, .white = 1, .black = 3, .white_points = 1.0},
  };
  const std::span<const PairingFeedback> all(feedback);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two states from the same configuration and seed, so a later difference can come only from
    // the way the feedback was given.
    SchedulerState whole = state_for(c.config, 4);
    SchedulerState folded = state_for(c.config, 4);
    ASSERT_TRUE(next_games(whole, {}));
    ASSERT_TRUE(next_games(folded, {}));
    Result<bool> first = fold_pairing_feedback(folded, all.first(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, c.folds);
    if (!c.folds) {
      // A declined fold must leave the state untouched; whole has received no feedback at this
      // point and serves as the reference.
      EXPECT_EQ(folded.scores, whole.scores);
      continue;
    }
    // The pieces must not overlap, as a result folded twice would be counted twice. For the same
    // reason folded gets empty feedback in its next call.
    ASSERT_TRUE(fold_pairing_feedback(folded, all.subspan(1)));
    auto whole_next = next_games(whole, feedback);
    auto folded_next = next_games(folded, {});
    ASSERT_TRUE(whole_next);
    ASSERT_TRUE(folded_next);
    EXPECT_EQ(folded.scores, whole.scores);
    EXPECT_EQ(folded.bye_ineligible, whole.bye_ineligible);
    ASSERT_EQ(folded_next->has_value(), whole_next->has_value());
    // The match and the round robin fit into their first batch, so both answers are empty there;
    // the score Swiss has a second round to compare.
    if (whole_next->has_value()) {
      EXPECT_EQ(pairings(**folded_next), pairings(**whole_next));
    }
  }
  SchedulerState state = state_for(config_of(FormatKind::Match, 2, 1), 2);
  const std::vector<PairingFeedback> bad = {{.forfeit = false, .credited = 0, .white = 0, .black = 7}};
  // Folding refuses an unknown index with the same message as next_games, even before a batch was
  // asked for.
  Result<bool> refused = fold_pairing_feedback(state, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "config error: pairing feedback contains an invalid participant");
}

TEST(Scheduler, GamesAndPairsAreNumberedThroughTheRun) {
  TournamentConfig config = config_of(FormatKind::RoundRobin, 2, 1);
  SchedulerState state = state_for(config, 3);
  auto batch = next_games(state, {});
  ASSERT_TRUE(batch && batch->has_value());
  // Three encounters of two games, one encounter a round. Both numbers run on across rounds
  // instead of restarting, and the two games of an encounter share a pair number.
  EXPECT_EQ(numbers(**batch), "1/1 2/1 3/2 4/2 5/3 6/3");
  // Every game was scheduled with its colours: the balances sum to zero.
  std::int64_t sum = 0;
  for (std::int64_t b : state.colour_balance) sum += b;
  EXPECT_EQ(sum, 0);
}

}  // namespace
}  // namespace thandrosil
