#include "core/pairing/swiss_rounds.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/schedule_support.h"

namespace thandrosil {
namespace {

using namespace schedule_testing;

TournamentConfig swiss(std::uint32_t rounds) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  config.rounds = rounds;
  config.games = 1;
  config.repeat = false;
  return config;
}

// Books every game of the batch with White's points from `white_points`.
std::vector<PairingFeedback> results(const std::vector<ScheduledGame>& batch, double white_points) {
  std::vector<PairingFeedback> feedback;
  for (const ScheduledGame& g : batch) {
    feedback.push_back(PairingFeedback{.white = g.white, .black = g.black, .white_points = white_points});
  }
  return feedback;
}

TEST(SwissLegacy, FourPlayersMeetOnceEachThenTheFourthRoundFails) {
  SchedulerState state = state_for(swiss(4), 4);
  std::vector<PairingFeedback> feedback;
  std::vector<std::string> rounds;
  for (int r = 0; r < 3; ++r) {
    auto batch = next_games(state, feedback);
    ASSERT_TRUE(batch) << batch.error().to_string();
    ASSERT_TRUE(batch->has_value());
    rounds.push_back(pairings(**batch));
    feedback = results(**batch, 0.5);
  }
  // All draws keep the order 0..3. Round 3: 0 has had White twice and 3 Black
  // twice, so 3 takes White; 1 and 2 are level and the higher placed does.
  EXPECT_EQ(rounds, (std::vector<std::string>{"r1:0-1 r1:2-3", "r2:0-2 r2:1-3", "r3:3-0 r3:1-2"}));
  EXPECT_EQ(state.played_pairs.size(), 6u);
  auto fourth = next_games(state, feedback);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().to_string(),
            "config error: Swiss round 4 cannot be paired without a repeat; reduce `rounds`");
  EXPECT_EQ(state.current_round, 4u);
}

TEST(SwissLegacy, ByesGoToTheLowestPlacedEligibleOnlyOnce) {
  TournamentConfig config = swiss(4);
  config.swiss_bye = 0.5;
  SchedulerState state = state_for(config, 3);
  // Round 1: all level, so the last (2) sits out and 0 plays 1.
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_EQ(pairings(**r1), "r1:0-1");
  EXPECT_EQ(state.byes_awarded, (std::vector<ByeAward>{{2, 0.5, 1}}));
  state.byes_awarded.clear();
  // 0 wins: scores 0 1, 2 ½, 1 0. The last placed, 1, has the bye.
  auto r2 = next_games(state, results(**r1, 1.0));
  ASSERT_TRUE(r2 && r2->has_value());
  EXPECT_EQ(pairings(**r2), "r2:2-0");
  EXPECT_EQ(state.byes_awarded, (std::vector<ByeAward>{{1, 0.5, 2}}));
  state.byes_awarded.clear();
  // 2 and 0 drew: 0 1½, 2 1, 1 ½; 1 and 2 have had their bye, so 0 sits out.
  auto r3 = next_games(state, results(**r2, 0.5));
  ASSERT_TRUE(r3 && r3->has_value());
  EXPECT_EQ(pairings(**r3), "r3:1-2");
  EXPECT_EQ(state.byes_awarded, (std::vector<ByeAward>{{0, 0.5, 3}}));
  // Everyone has had a bye now.
  auto r4 = next_games(state, results(**r3, 0.5));
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error().to_string(),
            "config error: Swiss round 4 has no eligible repeat-free bye assignment; reduce `rounds` or inspect the "
            "pairing history");
}

TEST(SwissLegacy, AForfeitWinnerIsPassedOverForTheBye) {
  SchedulerState state = state_for(swiss(3), 3);
  // Round 1: 2 sits out; 1 wins against 0 by forfeit.
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_EQ(pairings(**r1), "r1:0-1");
  std::vector<PairingFeedback> forfeit = {
      PairingFeedback{.forfeit = true, .credited = 1, .white = 0, .black = 1, .white_points = 0.0}};
  // Round 2: order 1, 2, 0: 0 takes the bye; 2 beats 1.
  auto r2 = next_games(state, forfeit);
  ASSERT_TRUE(r2 && r2->has_value());
  EXPECT_EQ(state.byes_awarded.back(), (ByeAward{0, 1.0, 2}));
  ASSERT_EQ((*r2)->size(), 1u);
  const double white_points = (**r2)[0].white == 2 ? 1.0 : 0.0;
  // Round 3: 1 never had a bye, and 0-2 has not been played, but its point
  // without play bars it like the others.
  auto r3 = next_games(state, results(**r2, white_points));
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().to_string(),
            "config error: Swiss round 3 has no eligible repeat-free bye assignment; reduce `rounds` or inspect the "
            "pairing history");
}

TEST(SwissLegacy, AfterTheLastRoundTheScheduleIsDone) {
  SchedulerState state = state_for(swiss(1), 2);
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_FALSE(state.done);
  auto end = next_games(state, results(**r1, 1.0));
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(state.done);
}

TEST(PairWithoutRepeats, SearchOrderBacktrackingAndBudget) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<std::uint64_t> order = {3, 1, 0, 2};
  std::set<std::pair<std::uint64_t, std::uint64_t>> played;
  std::uint64_t budget = 100;
  EXPECT_EQ(pair_without_repeats(order, played, budget), (Pairs{{3, 1}, {0, 2}}));
  // 3 has met 1; pairing 3 with 0 would leave 1-2, which has been played too,
  // so the search backtracks to 3-2 and 1-0.
  played = {{1, 3}, {1, 2}};
  budget = 100;
  EXPECT_EQ(pair_without_repeats(order, played, budget), (Pairs{{3, 2}, {1, 0}}));
  EXPECT_LT(budget, 100u);
  budget = 2;  // not enough steps to reach the answer
  EXPECT_FALSE(pair_without_repeats(order, played, budget));
  played = {{0, 1}, {0, 2}, {0, 3}};
  budget = 100;
  EXPECT_FALSE(pair_without_repeats(order, played, budget));
  budget = 0;
  EXPECT_EQ(pair_without_repeats(std::vector<std::uint64_t>{5}, played, budget), Pairs{});
}

TEST(SwissLegacy, ALargeFieldIsPairedWithinTheBudget) {
  // 200 participants, 11 rounds, White always winning: no repeats, one game per participant per round.
  SchedulerState state = state_for(swiss(11), 200);
  std::vector<PairingFeedback> feedback;
  for (int r = 1; r <= 11; ++r) {
    auto batch = next_games(state, feedback);
    ASSERT_TRUE(batch) << batch.error().to_string();
    ASSERT_EQ((*batch)->size(), 100u);
    std::vector<int> seen(200, 0);
    for (const ScheduledGame& g : **batch) {
      ++seen[g.white];
      ++seen[g.black];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
    feedback = results(**batch, 1.0);
  }
  EXPECT_EQ(state.played_pairs.size(), 1100u);
}

// The FIDE Dutch seam: the scheduler hands the round to the state's pairer
// and books its answer.
TEST(SwissDutch, TheRoundGoesToThePairerAndItsAnswerIsBooked) {
  TournamentConfig config = swiss(2);
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  SchedulerState state = state_for(config, 3);
  ASSERT_EQ(state.dutch_players.size(), 3u);
  std::vector<DutchRoundInput> seen;
  state.dutch_pairer = [&](const TournamentConfig&, const DutchRoundInput& input) -> Result<DutchPairing> {
    seen.push_back(input);
    return DutchPairing{.pairs = {{"engine-3", "engine-1", 1}}, .bye = "engine-2", .system = "FIDE Dutch 2026-02"};
  };
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1) << r1.error().to_string();
  EXPECT_EQ(pairings(**r1), "r1:2-0");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].round, 1u);
  EXPECT_EQ(seen[0].rounds, 2u);
  EXPECT_EQ(state.dutch_players[1].score, 2);
  EXPECT_TRUE(state.dutch_players[1].bye_ineligible);
  EXPECT_EQ(state.byes_awarded, (std::vector<ByeAward>{{1, 1.0, 1}}));
  // White (2) wins: two half-points to it, none to 0; 2 floated neither way.
  std::vector<PairingFeedback> feedback = {{.white = 2, .black = 0, .white_points = 1.0}};
  ASSERT_TRUE(next_games(state, feedback));
  EXPECT_EQ(state.dutch_players[2].score, 2);
  EXPECT_EQ(state.dutch_players[0].score, 0);
  ASSERT_EQ(state.dutch_players[2].history.size(), 1u);
  EXPECT_EQ(state.dutch_players[2].history[0].opponent, "engine-1");
  EXPECT_EQ(state.dutch_players[2].history[0].colour, Side::White);
  EXPECT_EQ(state.dutch_players[0].history[0].points, 0u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].players[2].score, 2);
}

TEST(SwissDutch, ExtremePointsSaturateInsteadOfOverflowing) {
  TournamentConfig config = swiss(2);
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  SchedulerState state = state_for(config, 2);
  // White's half-points are held to the 32-bit range (-2^31); Black's 2 − h is
  // computed in 64 bits, and both scores stop at the ends of their range.
  std::vector<PairingFeedback> feedback = {{.white = 0, .black = 1, .white_points = -1e12},
                                           {.white = 0, .black = 1, .white_points = -1e12}};
  state.dutch_pairer = [](const TournamentConfig&, const DutchRoundInput&) -> Result<DutchPairing> {
    return DutchPairing{.pairs = {{"engine-1", "engine-2", 1}}, .bye = std::nullopt, .system = ""};
  };
  ASSERT_TRUE(next_games(state, feedback));
  EXPECT_EQ(state.dutch_players[0].score, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(state.dutch_players[1].score, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(state.dutch_players[1].history[0].points, 2147483650u);
}

TEST(SwissDutch, BadFeedbackAndUnknownIdsAreRefused) {
  TournamentConfig config = swiss(2);
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  SchedulerState state = state_for(config, 3);
  std::vector<PairingFeedback> same = {{.white = 1, .black = 1, .white_points = 1.0}};
  auto refused = next_games(state, same);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "config error: FIDE Dutch feedback contains an invalid participant");

  state.dutch_pairer = [](const TournamentConfig&, const DutchRoundInput&) -> Result<DutchPairing> {
    return DutchPairing{.pairs = {{"engine-9", "engine-1", 1}}, .bye = std::nullopt, .system = ""};
  };
  auto unknown = next_games(state, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "config error: FIDE Dutch pairing returned unknown participant 'engine-9'");

  SchedulerState unwired = state_for(config, 3);
  unwired.dutch_pairer = nullptr;  // the run's inputs fill it; a state without one is refused
  auto none = next_games(unwired, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "config error: FIDE Dutch pairing backend 'bbp-pairings' is not available");
}

}  // namespace
}  // namespace thandrosil
