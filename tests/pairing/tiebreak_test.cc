#include "core/pairing/tiebreak.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

using C = TieBreakCriterion;

StandingRow row(std::string name, double points, std::uint64_t games) {
  StandingRow r;
  r.name = std::move(name);
  r.points = points;
  r.games = games;
  r.rank = 99;  // set anew by the computation
  r.tie_breaks = {TieBreakValue{C::Wins, 42}};
  return r;
}

TieBreakGame game(std::uint64_t white, std::uint64_t black, double white_points, std::uint32_t round,
                  bool forfeit = false) {
  return TieBreakGame{white, black, white_points, 1.0 - white_points, round, forfeit};
}

TieBreakPolicy ordered(std::vector<C> criteria) { return TieBreakPolicy{TieBreakMode::Ordered, std::move(criteria)}; }

// What one output row must show: its name, rank, shared flag and the values in policy order.
struct Expected {
  std::string name;
  std::uint32_t rank;
  bool shared;
  std::vector<double> values;
};

void expect_rows(const std::vector<StandingRow>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].rank, want[i].rank);
    EXPECT_EQ(got[i].shared_rank, want[i].shared);
    ASSERT_EQ(got[i].tie_breaks.size(), want[i].values.size());
    for (std::size_t k = 0; k < want[i].values.size(); ++k) {
      EXPECT_DOUBLE_EQ(got[i].tie_breaks[k].value, want[i].values[k]) << "criterion " << k;
    }
  }
}

TEST(TieBreaks, EmptyTableGivesNoRows) {
  EXPECT_TRUE(compute_tie_breaks({}, {}, {}, default_tie_breaks(FormatKind::Swiss), 5, FormatKind::Swiss).empty());
}

TEST(TieBreaks, SharedModeSharesEqualScoresAndSkipsRanks) {
  const std::vector<StandingRow> rows = {row("A", 1, 2), row("B", 2, 2), row("C", 2, 2), row("D", 0.5, 2)};
  auto out = compute_tie_breaks(rows, {}, {}, default_tie_breaks(FormatKind::Match), 1, FormatKind::Match);
  expect_rows(out, {{"B", 1, true, {}}, {"C", 1, true, {}}, {"A", 3, false, {}}, {"D", 4, false, {}}});
}

TEST(TieBreaks, ScoreGroupsAreMeasuredFromTheirFirstMember) {
  // Each neighbour pair is within 1e-9, but the lowest is not within 1e-9 of the highest.
  const std::vector<StandingRow> rows = {row("low", 2.0, 1), row("mid", 2.0 + 0.6e-9, 1), row("high", 2.0 + 1.2e-9, 1)};
  auto out = compute_tie_breaks(rows, {}, {}, TieBreakPolicy{TieBreakMode::Shared, {}}, 1, FormatKind::Match);
  expect_rows(out, {{"high", 1, true, {}}, {"mid", 1, true, {}}, {"low", 3, false, {}}});
}

// A four-player single round robin, worked by hand:
//   round 1: A-B 1-0, C-D ½-½;  round 2: C-A 1-0, B-D ½-½;  round 3: A-D 1-0, B-C ½-½.
//   Points A 2, B 1, C 2, D 1.
//   A and C: C beat A, so direct encounter C 1, A 0, and C goes first.
//   B and D drew each other (½ each) and are level on everything up to the pairing number:
//   Sonneborn-Berger B = D(1)·½ + C(2)·½ = 1.5, D = C(2)·½ + B(1)·½ = 1.5; A = B·1 + D·1 = 2,
//   C = D·½ + A·1 + B·½ = 3. Koya (threshold 0.5 × 3 games = 1.5 points): only points from A
//   and C count: A 0 (lost to C), C 1, B ½, D ½. Wins A 2, C 1, B 0, D 0; no black wins.
TEST(TieBreaks, RoundRobinWorkedTable) {
  const std::vector<StandingRow> rows = {row("A", 2, 3), row("B", 1, 3), row("C", 2, 3), row("D", 1, 3)};
  const std::vector<TieBreakGame> games = {game(0, 1, 1, 1),   game(2, 3, 0.5, 1), game(2, 0, 1, 2),
                                           game(1, 3, 0.5, 2), game(0, 3, 1, 3),   game(1, 2, 0.5, 3)};
  auto out = compute_tie_breaks(rows, games, {}, default_tie_breaks(FormatKind::RoundRobin), 3, FormatKind::RoundRobin);
  // direct-encounter, sonneborn-berger, koya, wins, black-wins, tournament-pairing-number
  expect_rows(out, {{"C", 1, false, {1, 3, 1, 1, 0, 3}},
                    {"A", 2, false, {0, 2, 0, 2, 0, 1}},
                    {"B", 3, false, {0.5, 1.5, 0.5, 0, 0, 2}},
                    {"D", 4, false, {0.5, 1.5, 0.5, 0, 0, 4}}});
  // Without the pairing number B and D stay tied and share third place.
  auto shared = compute_tie_breaks(rows, games, {}, ordered({C::DirectEncounter, C::SonnebornBerger, C::Koya}), 3,
                                   FormatKind::RoundRobin);
  EXPECT_EQ(shared[2].rank, 3u);
  EXPECT_EQ(shared[3].rank, 3u);
  EXPECT_TRUE(shared[2].shared_rank && shared[3].shared_rank);
}

// A five-player Swiss over two rounds, worked by hand:
//   round 1: P0-P1 1-0; P2-P3 1-0 by forfeit; P4 a requested half-point bye.
//   round 2: P4-P0 0-1; P1-P2 ½-½; P3 the pairing-allocated bye, one point.
//   Points P0 2, P1 ½, P2 1½, P3 1, P4 ½.
//   Adjusted scores (games not played count as draws): P0 2, P1 ½, P2 1½ + (½ − 1) = 1,
//   P3 1 + (½ − 0) + (½ − 1) = 1, P4 ½ + (½ − ½) = ½.
//   Buchholz entries: P0 {P1 ½, P4 ½}; P1 {P0 2, P2 1}; P2 {P3 by forfeit: min(1½, 1) = 1, P1 ½};
//   P3 {P2 by forfeit, lost: min(1, 1) = 1, cut first; bye: min(1, 2 rounds × ½) = 1};
//   P4 {P0 2; requested bye 0, cut first}.
//   Cut 1: P0 ½, P1 2, P2 1, P3 1 (the forfeit loss), P4 2 (the requested bye).
//   Sonneborn-Berger: P0 ½ + ½ = 1, P1 1 × ½ = ½, P2 1 × 1 + ½ × ½ = 1¼, P3 bye 1 × 1 = 1, P4 0.
//   Wins: P0 2, P2 1 (forfeit), P3 1 (full-point bye), others 0; black wins: P0 only.
//   P1 and P4 tie on points, never met, and tie on cut 1; Buchholz 3 against 2 separates them.
TEST(TieBreaks, SwissWorkedTableWithForfeitAndByes) {
  const std::vector<StandingRow> rows = {row("P0", 2, 2), row("P1", 0.5, 2), row("P2", 1.5, 2), row("P3", 1, 1),
                                         row("P4", 0.5, 1)};
  const std::vector<TieBreakGame> games = {game(0, 1, 1, 1), game(2, 3, 1, 1, true), game(4, 0, 0, 2),
                                           game(1, 2, 0.5, 2)};
  const std::vector<TieBreakBye> byes = {{4, 0.5, 1, true}, {3, 1.0, 2, false}};
  auto out = compute_tie_breaks(rows, games, byes, default_tie_breaks(FormatKind::Swiss), 2, FormatKind::Swiss);
  // direct-encounter, buchholz-cut1, buchholz, sonneborn-berger, wins, black-wins, tournament-pairing-number
  expect_rows(out, {{"P0", 1, false, {0, 0.5, 1, 1, 2, 1, 1}},
                    {"P2", 2, false, {0, 1, 1.5, 1.25, 1, 0, 3}},
                    {"P3", 3, false, {0, 1, 2, 1, 1, 0, 4}},
                    {"P1", 4, false, {0, 2, 3, 0.5, 0, 0, 2}},
                    {"P4", 5, false, {0, 2, 2, 0, 0, 0, 5}}});
}

TEST(TieBreaks, ForfeitLossIsCutFirstOnlyInSwiss) {
  // P0 lost to P1 by forfeit and beat P2. Adjusted P1 = 3 + (½ − 1) = 2½, P2 = 0.
  // Swiss: the forfeit entry is min(P0's 1, 2½) = 1 and is cut although 0 is smaller: 0.
  // Round robin: entries 2½ and 0, the smallest is cut: 2½.
  const std::vector<StandingRow> rows = {row("P0", 1, 2), row("P1", 3, 3), row("P2", 0, 1)};
  const std::vector<TieBreakGame> games = {game(1, 0, 1, 1, true), game(0, 2, 1, 2)};
  for (auto [format, cut] : {std::pair{FormatKind::Swiss, 0.0}, std::pair{FormatKind::RoundRobin, 2.5}}) {
    auto out = compute_tie_breaks(rows, games, {}, ordered({C::BuchholzCut1}), 3, format);
    ASSERT_EQ(out[1].name, "P0");
    EXPECT_DOUBLE_EQ(out[1].tie_breaks[0].value, cut);
  }
}

TEST(TieBreaks, DirectEncounterSeparatesALeaderOfAnIncompleteGroup) {
  // Three tied: A beat B and C; B and C never met. A is separated (value 2, key 3);
  // B and C keep 0 and stay tied until the pairing number decides.
  const std::vector<StandingRow> rows = {row("A", 2, 2), row("B", 2, 2), row("C", 2, 2)};
  const std::vector<TieBreakGame> games = {game(0, 1, 1, 1), game(2, 0, 0, 2)};
  auto out = compute_tie_breaks(rows, games, {}, ordered({C::DirectEncounter}), 2, FormatKind::Gauntlet);
  expect_rows(out, {{"A", 1, false, {2}}, {"B", 2, true, {0}}, {"C", 2, true, {0}}});
  auto decided = compute_tie_breaks(rows, games, {}, ordered({C::DirectEncounter, C::TournamentPairingNumber}), 2,
                                    FormatKind::Gauntlet);
  expect_rows(decided, {{"A", 1, false, {2, 1}}, {"B", 2, false, {0, 2}}, {"C", 3, false, {0, 3}}});
}

TEST(TieBreaks, DirectEncounterAveragesRepeatedGamesAndSwissLeavesForfeitsOut) {
  // B beat A twice and lost once: 2/3 against 1/3. In a Swiss the forfeit win of A
  // does not count, so B took everything over the board there.
  const std::vector<StandingRow> rows = {row("A", 1, 3), row("B", 1, 3)};
  const std::vector<TieBreakGame> games = {game(0, 1, 0, 1), game(1, 0, 1, 2), game(0, 1, 1, 3, true)};
  auto gauntlet = compute_tie_breaks(rows, games, {}, ordered({C::DirectEncounter}), 3, FormatKind::Gauntlet);
  expect_rows(gauntlet, {{"B", 1, false, {2.0 / 3.0}}, {"A", 2, false, {1.0 / 3.0}}});
  auto swiss = compute_tie_breaks(rows, games, {}, ordered({C::DirectEncounter}), 3, FormatKind::Swiss);
  expect_rows(swiss, {{"B", 1, false, {1}}, {"A", 2, false, {0}}});
}

TEST(TieBreaks, ProgressiveCountsRoundsAfterTheLastPlayed) {
  // Five rounds configured; A scores 1, 0, 1 in rounds 1 to 3 and nothing after:
  // 1 + 1 + 2 + 2 + 2 = 8. B scores 0, 1½ (a win and a bye of ½), 0, 0, 1:
  // 0 + 1½ + 1½ + 1½ + 2½ = 7.
  const std::vector<StandingRow> rows = {row("A", 2, 3), row("B", 2, 3)};
  const std::vector<TieBreakGame> games = {game(0, 1, 1, 1), game(1, 0, 1, 2), game(0, 1, 1, 3), game(1, 0, 1, 5)};
  auto out = compute_tie_breaks(rows, games, {{1, 0.5, 2, true}}, ordered({C::Progressive}), 5, FormatKind::Swiss);
  expect_rows(out, {{"A", 1, false, {8}}, {"B", 2, false, {7}}});
}

// A knockout ranks by the stage reached: the champion first even when the
// finalist's long tie-break in round 1 gave it more points, then those out in
// the same round by points.
TEST(TieBreaks, KnockoutRanksTheChampionFirstThenByTheStageReached) {
  std::vector<TieBreakGame> games = {game(0, 3, 1, 1), game(3, 0, 0, 1)};  // A beats D 2-0
  for (int i = 0; i < 6; ++i) games.push_back(game(1, 2, 0.5, 1));         // B and C level over three stages
  games.push_back(game(1, 2, 0, 1));                                       // C wins the armageddon
  games.push_back(game(0, 2, 1, 2));                                       // the final: A beats C 1½-½
  games.push_back(game(2, 0, 0.5, 2));
  const std::vector<StandingRow> rows = {row("A", 3.5, 4), row("B", 3, 7), row("C", 4.5, 9), row("D", 0, 2)};
  const TieBreakPolicy shared{TieBreakMode::Shared, {}};
  expect_rows(compute_tie_breaks(rows, games, {}, shared, 2, FormatKind::Knockout),
              {{"A", 1, false, {}}, {"C", 2, false, {}}, {"B", 3, false, {}}, {"D", 4, false, {}}});
  // Any other format keeps the points first.
  expect_rows(compute_tie_breaks(rows, games, {}, shared, 2, FormatKind::RoundRobin),
              {{"C", 1, false, {}}, {"A", 2, false, {}}, {"B", 3, false, {}}, {"D", 4, false, {}}});
}

}  // namespace
}  // namespace thandrosil
