#include "core/desk/human_standings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "tests/desk/human_support.h"

namespace thandrosil {
namespace {

using human_testing::drain;
using human_testing::human_config;
using human_testing::scripted_pairer;
using human_testing::ScriptedRound;
using human_testing::tags;
using K = HumanResultKind;
using C = TieBreakCriterion;

// Five players, five rounds (p1..p5 are pairing numbers 1..5):
//   round 1: p1-p2 1-0, p3-p4 draw, p5 pairing-allocated bye
//   round 2: p5-p1 0-1, p2-p3 draw, p4 pairing-allocated bye
//   round 3: p1-p3 draw, p2-p5 forfeit win of p2, p4 half-point bye
//   round 4: p2-p4 0-1, p3-p5 draw, p1 pairing-allocated bye
//   round 5: p4-p1 entered 1-0 with reversed colours (p1 won with White), p5-p2 draw, p3 pairing-allocated bye
class HumanStandingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TournamentConfig config = human_config(5, 5);
    config.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered,
                                       {C::DirectEncounter, C::BuchholzCut1, C::Buchholz, C::SonnebornBerger, C::Wins,
                                        C::BlackWins, C::Progressive, C::TournamentPairingNumber}};
    auto made = human_register_players(config);
    ASSERT_TRUE(made) << made.error().to_string();
    t_ = std::move(*made);
    t_.pairer = scripted_pairer({{{{"p1", "p2"}, {"p3", "p4"}}, "p5"},
                                 {{{"p5", "p1"}, {"p2", "p3"}}, "p4"},
                                 {{{"p1", "p3"}, {"p2", "p5"}}, ""},
                                 {{{"p2", "p4"}, {"p3", "p5"}}, "p1"},
                                 {{{"p4", "p1"}, {"p5", "p2"}}, "p3"}});
    ASSERT_TRUE(human_start(t_));
    events_ = subscribe_events(*t_.bus);
  }
  void round(std::vector<std::pair<K, bool>> results) {
    ASSERT_TRUE(human_generate_round(t_));
    ASSERT_TRUE(human_publish_round(t_));
    std::uint32_t board = 0;
    for (const auto& [kind, reversed] : results) ASSERT_TRUE(human_record_result(t_, ++board, kind, reversed, ""));
  }
  void play_all_but_the_last_board() {
    round({{K::WhiteWin, false}, {K::Draw, false}});
    round({{K::BlackWin, false}, {K::Draw, false}});
    ASSERT_TRUE(human_set_availability(t_, "p4", Availability::HalfPointBye));
    round({{K::Draw, false}, {K::WhiteForfeitWin, false}});
    round({{K::BlackWin, false}, {K::Draw, false}});
    round({{K::WhiteWin, true}});
  }

  HumanTournament t_;
  Receiver<SharedEvent> events_;
};

std::vector<TieBreakValue> values(double de, double cut1, double buchholz, double sb, double wins, double black_wins,
                                  double progressive, double tpn) {
  return {{C::DirectEncounter, de},
          {C::BuchholzCut1, cut1},
          {C::Buchholz, buchholz},
          {C::SonnebornBerger, sb},
          {C::Wins, wins},
          {C::BlackWins, black_wins},
          {C::Progressive, progressive},
          {C::TournamentPairingNumber, tpn}};
}

TEST_F(HumanStandingsTest, BeforeAnyRoundThePairingNumberDecides) {
  const auto standings = human_standings(t_);
  ASSERT_EQ(standings.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(standings[i].rank, i + 1);
    EXPECT_FALSE(standings[i].shared_rank);
    EXPECT_EQ(standings[i].tpn, i + 1);
    EXPECT_EQ(standings[i].points_half, 0);
    EXPECT_EQ(standings[i].tie_breaks, values(0, 0, 0, 0, 0, 0, 0, i + 1));
  }
}

// The values, worked out by hand (rounds = 5, so a pairing-allocated bye is
// worth at most 2.5 to Buchholz):
//   points: p1 4.5, p2 2.0, p3 3.0, p4 3.0, p5 2.0
//   adjusted (every unplayed game and bye counted as a draw):
//     p1 4.5 - 0.5 (bye) = 4.0; p2 2.0 - 0.5 (forfeit won) = 1.5;
//     p3 3.0 - 0.5 (bye) = 2.5; p4 3.0 - 0.5 (bye) + 0 (half-point bye) = 2.5;
//     p5 2.0 + 0.5 (forfeit lost) - 0.5 (bye) = 2.0
//   Buchholz entries (games, then byes; * marks the entry cut first):
//     p1: p2 1.5*, p5 2.0, p3 2.5, p4 2.5, bye min(4.5, 2.5) = 2.5  -> 11.0, cut 9.5
//     p2: p1 4.0, p3 2.5, p5 forfeit won min(2.0, 2.0) = 2.0*, p4 2.5, p5 2.0  -> 13.0, cut 11.0
//     p3: p4 2.5, p2 1.5*, p1 4.0, p5 2.0, bye 2.5  -> 12.5, cut 11.0
//     p4: p3 2.5, p2 1.5, p1 4.0, bye 2.5, half-point bye 0*  -> 10.5, cut 10.5
//     p5: p1 4.0, p2 forfeit lost min(2.0, 1.5) = 1.5*, p3 2.5, p2 1.5, bye 2.0  -> 11.5, cut 10.0
//   Sonneborn-Berger (entry value x points taken, plus bye value x 1 for the pairing-allocated byes):
//     p1: 1.5 + 2.0 + 1.25 + 2.5 + 2.5 = 9.75;  p2: 0 + 1.25 + 2.0 + 0 + 1.0 = 4.25
//     p3: 1.25 + 0.75 + 2.0 + 1.0 + 2.5 = 7.5;  p4: 1.25 + 1.5 + 0 + 2.5 = 5.25
//     p5: 0 + 0 + 1.25 + 0.75 + 2.0 = 4.0
//   wins (forfeits and full-point byes included): p1 3 + 1, p2 1 (forfeit), p3 1 (bye), p4 1 + 1, p5 1 (bye)
//   black wins (over the board): p1 (round 2), p4 (round 4)
//   progressive (running score after each round):
//     p1 1 + 2 + 2.5 + 3.5 + 4.5 = 13.5;  p2 0 + 0.5 + 1.5 + 1.5 + 2 = 5.5;  p3 0.5 + 1 + 1.5 + 2 + 3 = 8
//     p4 0.5 + 1.5 + 2 + 3 + 3 = 10;  p5 1 + 1 + 1 + 1.5 + 2 = 6.5
//   direct encounter within the ties: p3-p4 drew (0.5 each); p2-p5 drew in round 5, the forfeit does not count (0.5
//   each) order: p1; p3 before p4 and p2 before p5 on Buchholz cut 1.
TEST_F(HumanStandingsTest, EveryTieBreakOfAFiveRoundTournament) {
  play_all_but_the_last_board();
  ASSERT_TRUE(human_record_result(t_, 2, K::Draw, false, ""));

  const std::vector<HumanStandingView> expected = {
      {1, false, "p1", "Player 1", 1, 9, Availability::Active, values(0, 9.5, 11.0, 9.75, 4, 1, 13.5, 1)},
      {2, false, "p3", "Player 3", 3, 6, Availability::Active, values(0.5, 11.0, 12.5, 7.5, 1, 0, 8, 3)},
      {3, false, "p4", "Player 4", 4, 6, Availability::Active, values(0.5, 10.5, 10.5, 5.25, 2, 1, 10, 4)},
      {4, false, "p2", "Player 2", 2, 4, Availability::Active, values(0.5, 11.0, 13.0, 4.25, 1, 0, 5.5, 2)},
      {5, false, "p5", "Player 5", 5, 4, Availability::Active, values(0.5, 10.0, 11.5, 4.0, 1, 0, 6.5, 5)},
  };
  const auto standings = human_standings(t_);
  ASSERT_EQ(standings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(standings[i].rank, expected[i].rank);
    EXPECT_EQ(standings[i].shared_rank, expected[i].shared_rank);
    EXPECT_EQ(standings[i].id, expected[i].id);
    EXPECT_EQ(standings[i].name, expected[i].name);
    EXPECT_EQ(standings[i].tpn, expected[i].tpn);
    EXPECT_EQ(standings[i].points_half, expected[i].points_half);
    ASSERT_EQ(standings[i].tie_breaks.size(), expected[i].tie_breaks.size());
    for (std::size_t j = 0; j < expected[i].tie_breaks.size(); ++j) {
      EXPECT_EQ(standings[i].tie_breaks[j].criterion, expected[i].tie_breaks[j].criterion);
      EXPECT_NEAR(standings[i].tie_breaks[j].value, expected[i].tie_breaks[j].value, 1e-9)
          << to_text(expected[i].tie_breaks[j].criterion);
    }
  }
}

TEST_F(HumanStandingsTest, TheFinishAnnouncesTheStandingsWithTheirGameCounts) {
  play_all_but_the_last_board();
  drain(events_);
  const auto early = human_finish(t_);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().payload_text(), "finish only after every declared round is complete");
  EXPECT_FALSE(t_.finished);
  EXPECT_TRUE(drain(events_).empty());

  ASSERT_TRUE(human_record_result(t_, 2, K::Draw, false, ""));
  drain(events_);
  ASSERT_TRUE(human_finish(t_));
  EXPECT_TRUE(t_.finished);
  const auto logged = drain(events_);
  ASSERT_EQ(tags(logged), "tournament_finished");
  const auto& finished = std::get<TournamentFinished>(logged[0].event);
  EXPECT_EQ(finished.stop_cause, "completed");
  EXPECT_EQ(finished.crosstable, Crosstable{});

  struct Row {
    const char* name;
    std::uint32_t rank;
    double points;
    std::uint64_t games, wins, losses, draws;
  };
  const std::vector<Row> expected = {
      {"Player 1", 1, 4.5, 4, 3, 0, 1}, {"Player 3", 2, 3.0, 4, 0, 0, 4}, {"Player 4", 3, 3.0, 3, 1, 1, 1},
      {"Player 2", 4, 2.0, 5, 1, 2, 2}, {"Player 5", 5, 2.0, 4, 0, 2, 2},
  };
  const auto views = human_standings(t_);
  ASSERT_EQ(finished.standings.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const StandingRow& row = finished.standings[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(row.name, expected[i].name);
    EXPECT_EQ(row.rank, expected[i].rank);
    EXPECT_FALSE(row.shared_rank);
    EXPECT_DOUBLE_EQ(row.points, expected[i].points);
    EXPECT_EQ(row.games, expected[i].games);
    EXPECT_EQ(row.wins, expected[i].wins);
    EXPECT_EQ(row.losses, expected[i].losses);
    EXPECT_EQ(row.draws, expected[i].draws);
    EXPECT_EQ(row.time_losses + row.crashes + row.illegal, 0u);
    EXPECT_EQ(row.elo, std::nullopt);
    EXPECT_EQ(row.tie_breaks, views[i].tie_breaks);
  }

  // Finished: a second finish is refused and the log gains nothing; the
  // standings and the round stay readable.
  const auto again = human_finish(t_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().payload_text(), "this tournament is finished; reopen it before recording anything further");
  EXPECT_TRUE(drain(events_).empty());
  EXPECT_EQ(human_standings(t_), views);
  EXPECT_TRUE(human_view(t_));
}

TEST_F(HumanStandingsTest, AWithdrawnPlayerShowsItsAvailability) {
  round({{K::WhiteWin, false}, {K::Draw, false}});
  ASSERT_TRUE(human_set_availability(t_, "p2", Availability::Withdrawn));
  const auto standings = human_standings(t_);
  const auto p2 = std::find_if(standings.begin(), standings.end(), [](const auto& v) { return v.id == "p2"; });
  ASSERT_NE(p2, standings.end());
  EXPECT_EQ(p2->availability, Availability::Withdrawn);
}

}  // namespace
}  // namespace thandrosil
