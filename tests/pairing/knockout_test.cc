#include "core/pairing/knockout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/schedule_support.h"

namespace thandrosil {
namespace {

using namespace schedule_testing;

TournamentConfig knockout(std::uint32_t games) {
  TournamentConfig config;
  config.format = FormatKind::Knockout;
  config.games = games;
  config.repeat = games % 2 == 0;
  return config;
}

// Books the games of a batch: `won_by(game)` names the winner, or none for a draw.
template <typename F>
std::vector<PairingFeedback> book(const std::vector<ScheduledGame>& batch, F won_by) {
  std::vector<PairingFeedback> feedback;
  for (const ScheduledGame& g : batch) {
    const std::optional<std::uint64_t> winner = won_by(g);
    const double white_points = !winner ? 0.5 : (*winner == g.white ? 1.0 : 0.0);
    feedback.push_back(PairingFeedback{.white = g.white, .black = g.black, .white_points = white_points});
  }
  return feedback;
}

std::string kinds(const std::vector<ScheduledGame>& batch) {
  std::string out;
  for (const ScheduledGame& g : batch) out += std::to_string(static_cast<int>(g.kind));
  return out;
}

TEST(Knockout, ByesGoToTheTopAndTheWinnerMeetsTheFirst) {
  SchedulerState state = state_for(knockout(1), 5);
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_EQ(pairings(**r1), "r1:3-4");
  EXPECT_EQ(state.bye_advancers, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(state.byes_awarded.empty());
  auto r2 = next_games(state, book(**r1, [](const ScheduledGame&) { return std::optional<std::uint64_t>(4); }));
  ASSERT_TRUE(r2 && r2->has_value());
  EXPECT_EQ(pairings(**r2), "r2:0-4 r2:1-2");
  // 4 and 1 win; the final is 1 against 4; its winner, 4, is left alone.
  auto r3 = next_games(
      state, book(**r2, [](const ScheduledGame& g) { return std::optional<std::uint64_t>(g.white == 0 ? 4 : 1); }));
  ASSERT_TRUE(r3 && r3->has_value());
  EXPECT_EQ(pairings(**r3), "r3:1-4");
  auto end = next_games(state, book(**r3, [](const ScheduledGame&) { return std::optional<std::uint64_t>(4); }));
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(state.alive, (std::vector<std::uint64_t>{4}));
  EXPECT_TRUE(state.done);
}

TEST(Knockout, LevelEncountersGoThroughTieBreaksToArmageddon) {
  // Two games per encounter; every encounter game is won by White, so each is 1-1.
  auto white_wins = [](const ScheduledGame& g) { return std::optional<std::uint64_t>(g.white); };
  struct Case {
    std::optional<std::uint64_t> armageddon_winner;  // none: drawn, half a point each
    std::vector<std::uint64_t> alive;                // after the armageddon
  };
  for (const Case& c : {Case{std::nullopt, {0, 1}}, Case{3, {1, 3}}, Case{0, {0, 1}}}) {
    SchedulerState state = state_for(knockout(2), 4);
    auto r1 = next_games(state, {});
    ASSERT_TRUE(r1 && r1->has_value());
    EXPECT_EQ(pairings(**r1), "r1:0-3 r1:3-0 r1:1-2 r1:2-1");
    // 0-3 is level; 1 beats 2 twice.
    auto tb1 = next_games(state, book(**r1, [](const ScheduledGame& g) {
                            return std::optional<std::uint64_t>(g.white == 0 || g.white == 3 ? g.white : 1);
                          }));
    ASSERT_TRUE(tb1 && tb1->has_value());
    EXPECT_EQ(pairings(**tb1), "r1:0-3 r1:3-0");
    EXPECT_EQ(kinds(**tb1), "00");
    EXPECT_EQ(state.alive, (std::vector<std::uint64_t>{1}));
    auto tb2 = next_games(state, book(**tb1, white_wins));
    ASSERT_TRUE(tb2 && tb2->has_value());
    EXPECT_EQ(kinds(**tb2), "11");
    auto arm = next_games(state, book(**tb2, white_wins));
    ASSERT_TRUE(arm && arm->has_value());
    ASSERT_EQ((*arm)->size(), 1u);
    EXPECT_EQ(pairings(**arm), "r1:0-3");
    EXPECT_EQ((**arm)[0].kind, GameKind::Armageddon);
    EXPECT_EQ((**arm)[0].opening, state.current_opening) << "the armageddon game replays the last opening";
    // A half point each sends the smaller index on; a win sends the winner.
    auto final_round = next_games(state, book(**arm, [&](const ScheduledGame&) { return c.armageddon_winner; }));
    ASSERT_TRUE(final_round && final_round->has_value());
    EXPECT_EQ(state.alive, c.alive);
    EXPECT_EQ((**final_round)[0].round, 2u);
  }
}

TEST(Knockout, ADrawnSingleGameIsLevelAndMissingFeedbackSendsTheSecondOn) {
  SchedulerState state = state_for(knockout(1), 4);
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_EQ(pairings(**r1), "r1:0-3 r1:1-2");
  // 0-3 drawn: level at 0.5, so a first tie-break game. 1-2 has no booked game: 2 goes on.
  std::vector<PairingFeedback> feedback = {{.white = 0, .black = 3, .white_points = 0.5}};
  auto tb = next_games(state, feedback);
  ASSERT_TRUE(tb && tb->has_value());
  EXPECT_EQ(pairings(**tb), "r1:0-3");
  EXPECT_EQ(kinds(**tb), "0");
  EXPECT_EQ(state.alive, (std::vector<std::uint64_t>{2}));
}

TEST(Knockout, AnUnterminatedGameCountsForNeitherSide) {
  SchedulerState state = state_for(knockout(2), 2);
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  EXPECT_EQ(pairings(**r1), "r1:0-1 r1:1-0");
  // 0 won the first game; the second, with 0 as Black, has no result. 1 − 0
  // would hand 0 a second point; it stays 1-0 in points, level at the threshold.
  std::vector<PairingFeedback> feedback = {{.white = 0, .black = 1, .white_points = 1.0},
                                           {.white = 1, .black = 0, .white_points = 0.0, .unterminated = true}};
  auto tb = next_games(state, feedback);
  ASSERT_TRUE(tb && tb->has_value());
  EXPECT_EQ(kinds(**tb), "00");
}

TEST(Knockout, TwoParticipantsPlayOneRound) {
  SchedulerState state = state_for(knockout(1), 2);
  auto r1 = next_games(state, {});
  ASSERT_TRUE(r1 && r1->has_value());
  auto end = next_games(state, book(**r1, [](const ScheduledGame&) { return std::optional<std::uint64_t>(0); }));
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(state.alive, (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace thandrosil
