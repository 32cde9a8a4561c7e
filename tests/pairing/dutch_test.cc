#include "core/pairing/dutch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pairing/schedule_support.h"

#include "core/pairing/scheduler.h"

namespace thandrosil {
namespace {

DutchPlayer dutch_player(std::uint32_t tpn, std::int32_t score = 0) {
  DutchPlayer p;
  p.id = fmt::format("p{}", tpn);
  p.name = p.id;
  p.tpn = tpn;
  p.score = score;
  return p;
}

std::vector<DutchPlayer> dutch_field(std::uint32_t n) {
  std::vector<DutchPlayer> players;
  for (std::uint32_t tpn = 1; tpn <= n; ++tpn) players.push_back(dutch_player(tpn));
  return players;
}

// A game played over the board: both histories.
void scored_game(std::vector<DutchPlayer>& players, std::uint32_t round, std::size_t white, std::size_t black) {
  players[white].history.push_back({players[black].id, round, 1, true, Side::White, std::nullopt, 4});
  players[black].history.push_back({players[white].id, round, 1, true, Side::Black, std::nullopt, 4});
  ++players[white].score;
  ++players[black].score;
}

DutchRoundInput round_input(std::vector<DutchPlayer> players, std::uint32_t round = 1, std::uint32_t rounds = 9) {
  return DutchRoundInput{std::move(players), round, rounds, InitialColor::White};
}

// "board:white-black" per board, then "bye:id" when there is one.
std::string boards(const DutchPairing& pairing) {
  std::string out;
  for (const DutchPair& p : pairing.pairs) {
    out += fmt::format("{}{}:{}-{}", out.empty() ? "" : " ", p.board, p.white, p.black);
  }
  if (pairing.bye) out += fmt::format("{}bye:{}", out.empty() ? "" : " ", *pairing.bye);
  return out;
}

// The boards, or the error's text.
std::string outcome(const Result<DutchPairing>& got) { return got ? boards(*got) : got.error().payload_text(); }

TEST(DutchTest, FourEqualPlayersPairTheHalves) {
  const auto got = dutch_pair_round(round_input(dutch_field(4)));
  ASSERT_TRUE(got) << got.error().payload_text();
  EXPECT_EQ(boards(*got), "1:p1-p3 2:p4-p2");
  EXPECT_EQ(got->system, "FIDE Dutch 2026-02");
  EXPECT_TRUE(got->warnings.empty());
}

TEST(DutchTest, RoundsPairedOnTheirOwn) {
  struct Case {
    std::string name;
    DutchRoundInput input;
    std::string expected;  // boards, or the error text
  };
  std::vector<Case> cases;
  cases.push_back(
      {"an odd field: the bye to the lowest-ranked", round_input(dutch_field(5)), "1:p1-p3 2:p4-p2 bye:p5"});
  {
    auto players = dutch_field(3);
    players[0].status = Availability::Withdrawn;
    players[1].status = Availability::HalfPointBye;
    cases.push_back({"a single active player gets the bye", round_input(players), "bye:p3"});
    players[2].bye_ineligible = true;
    cases.push_back(
        {"unless it had one", round_input(players), "FIDE Dutch round 1 has no legal pairing-allocated bye"});
  }
  {
    auto players = dutch_field(2);
    for (auto& p : players) p.status = Availability::ZeroPointBye;
    cases.push_back({"nobody active", round_input(players, 2), "FIDE Dutch round 2 has no available players"});
  }
  {
    // Three players: p3, on the lowest score, would be first for the bye,
    // but p1 and p2 have met; of those two the higher number goes first.
    auto players = dutch_field(3);
    scored_game(players, 1, 0, 1);
    players[2].history.push_back({std::nullopt, 1, 0, false, std::nullopt, std::nullopt, 3});
    cases.push_back(
        {"a candidate that leaves an unpairable field is passed over", round_input(players, 2), "1:p3-p1 bye:p2"});
  }
  {
    auto players = dutch_field(2);
    scored_game(players, 1, 0, 1);
    cases.push_back({"only a rematch is left", round_input(players, 2),
                     "FIDE Dutch round 2 has no legal complete pairing; the Chief Arbiter must decide how to proceed"});
  }
  {
    // p6 has met everybody else: no pairing exists, and the search proves it.
    auto players = dutch_field(6);
    for (std::size_t i = 0; i < 5; ++i) scored_game(players, static_cast<std::uint32_t>(i + 1), i, 5);
    cases.push_back({"a player who has met everybody", round_input(players, 6),
                     "FIDE Dutch round 6 has no legal complete pairing; the Chief Arbiter must decide how to proceed"});
  }
  {
    auto players = dutch_field(4);
    players[1].id = "p1";
    cases.push_back(
        {"the input checks first", round_input(players), "FIDE Dutch input needs unique non-empty ids and TPNs"});
  }
  {
    auto players = dutch_field(4);
    players[0].history.push_back({"p7", 1, 2, true, Side::White, std::nullopt, 4});
    cases.push_back({"an unknown opponent", round_input(players, 2),
                     "FIDE Dutch input has inconsistent histories: 'p1' met unknown opponent 'p7' in round 1"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(dutch_pair_round(c.input)), c.expected) << c.name;
  }
}

// Twenty players of whom p20, last in rank, has met all others: no pairing
// exists. A depth-first search cannot show that within any practical budget;
// the exact search proves it, for the round and for each bye candidate.
std::vector<DutchPlayer> last_player_met_everybody() {
  auto players = dutch_field(20);
  for (std::size_t i = 0; i < 19; ++i) scored_game(players, static_cast<std::uint32_t>(i + 1), i, 19);
  for (auto& p : players) p.score = 2;  // the solver reads the scores as given
  players[19].score = 0;
  return players;
}

TEST(DutchTest, ImpossibilityIsProvenOnLargeFields) {
  const std::string no_pairing =
      "FIDE Dutch round 20 has no legal complete pairing; the Chief Arbiter must decide how to proceed";
  auto players = last_player_met_everybody();
  EXPECT_EQ(outcome(dutch_pair_round(round_input(players, 20, 25))), no_pairing);

  // A twenty-first player, first in line for the bye: without it p20 is
  // still stuck, so p20, next in line, takes the bye and the rest pair up.
  players.push_back(dutch_player(21, 0));
  const auto passed = dutch_pair_round(round_input(players, 20, 25));
  ASSERT_TRUE(passed) << passed.error().payload_text();
  EXPECT_EQ(passed->bye, "p20");
  EXPECT_TRUE(passed->warnings.empty());

  // With p20 and the players above barred from the bye, p21 is the one
  // candidate left, and its absence leaves p20 stuck.
  for (std::size_t i = 0; i < 20; ++i) players[i].bye_ineligible = true;
  EXPECT_EQ(outcome(dutch_pair_round(round_input(players, 20, 25))),
            "FIDE Dutch round 20 has no legal pairing-allocated bye");
}

// Sixty players on sixty scores far apart: the pairs a best pairing may use
// differ by hundreds of distinct amounts, more digit fields than the widest
// weight holds, so the round falls back to the bounded depth-first search.
std::vector<DutchPlayer> scattered_scores() {
  auto players = dutch_field(60);
  std::mt19937 rng(5);
  std::vector<std::int32_t> scores(60);
  for (auto& s : scores) s = std::uniform_int_distribution<std::int32_t>(0, 1'000'000)(rng);
  std::sort(scores.begin(), scores.end(), std::greater<>());
  for (std::size_t i = 0; i < 60; ++i) players[i].score = scores[i];
  return players;
}

TEST(DutchTest, TheBoundedFallbackSaysWhenItsBudgetRanOut) {
  auto players = scattered_scores();
  {
    const DutchRoundInput input = round_input(players);
    const DutchField f(input);
    std::vector<std::size_t> all(60);
    for (std::size_t i = 0; i < 60; ++i) all[i] = i;
    EXPECT_FALSE(exact_dutch_search(f, all).weights_fit);
  }
  const auto got = dutch_pair_round(round_input(players));
  ASSERT_TRUE(got) << got.error().payload_text();
  EXPECT_EQ(got->pairs.size(), 30u);
  EXPECT_EQ(got->warnings,
            std::vector<std::string>{"the search ran out of its search budget of 50000 steps before it had compared "
                                     "every pairing; this is the best pairing it found"});

  // p60, last in rank, has played everybody but p1: a pairing exists (the
  // exact check knows), but the depth-first search pairs p1 first with its
  // nearest scores and never gets back to it.
  for (std::size_t i = 1; i < 59; ++i) {
    const auto round = static_cast<std::uint32_t>(i);
    i % 2 == 0 ? scored_game(players, round, i, 59) : scored_game(players, round, 59, i);  // colours alternate
  }
  const auto stuck = dutch_pair_round(round_input(players, 59, 60));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().payload_text(),
            "FIDE Dutch round 59 could not be paired within its search budget of 50000 steps: no complete pairing "
            "was found before it ran out, but one may exist; the Chief Arbiter must decide how to proceed");
}

// A round of twenty, which the depth-first search could not exhaust, comes
// back exact and without a warning.
TEST(DutchTest, LargeRoundsNeedNoBudget) {
  const auto got = dutch_pair_round(round_input(dutch_field(20)));
  ASSERT_TRUE(got) << got.error().payload_text();
  ASSERT_EQ(got->pairs.size(), 10u);
  EXPECT_EQ(got->pairs[0].white, "p1");
  EXPECT_EQ(got->pairs[0].black, "p11");
  EXPECT_TRUE(got->warnings.empty());
}

// Small random tournaments, every round paired both ways: the exact search
// returns the very pairing (and quality) a depth-first walk over every
// pairing keeps. Results are random, some players sit a round out, and the
// last round is the final one, so topscorer pairs, colour rules, float
// repeats and odd fields all occur.
TEST(DutchTest, TheExactSearchKeepsWhatACompleteWalkKeeps) {
  std::mt19937 rng(11);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  std::size_t rounds_compared = 0;
  for (int tournament = 0; tournament < 40; ++tournament) {
    const auto n = static_cast<std::uint32_t>(pick(5, 12));
    const auto rounds = static_cast<std::uint32_t>(pick(3, 6));
    auto players = dutch_field(n);
    for (std::uint32_t round = 1; round <= rounds; ++round) {
      SCOPED_TRACE(fmt::format("tournament {}: {} players, round {} of {}", tournament, n, round, rounds));
      for (auto& p : players) p.status = pick(0, 9) == 0 ? Availability::ZeroPointBye : Availability::Active;
      const DutchRoundInput input = round_input(players, round, rounds);
      const DutchField f(input);
      std::vector<std::size_t> available;
      for (std::size_t i = 0; i < n; ++i) {
        if (players[i].status == Availability::Active) available.push_back(i);
      }
      std::sort(available.begin(), available.end(), [&](auto a, auto b) { return ranks_before(f, a, b); });
      if (available.size() % 2 == 1) available.pop_back();  // the bye is not what is compared here
      SearchBudget unbounded{std::numeric_limits<std::uint32_t>::max(), false};
      const auto walk = dutch_search(f, available, unbounded);
      ASSERT_FALSE(unbounded.ran_out);
      const auto exact = exact_dutch_search(f, available);
      ASSERT_TRUE(exact.weights_fit);
      ASSERT_EQ(exact.best.has_value(), walk.has_value());
      if (!walk) break;
      EXPECT_EQ(exact.best->pairs, walk->pairs);
      EXPECT_EQ(exact.best->quality, walk->quality);
      ++rounds_compared;
      // Play the round: random results, floats as the producers record them.
      std::vector<DutchPlayer> before = players;
      for (const FormedPair& pair : walk->pairs) {
        const std::size_t w = pair.first_black ? pair.second : pair.first;
        const std::size_t b = pair.first_black ? pair.first : pair.second;
        const auto white_half = static_cast<std::uint32_t>(pick(0, 2));
        const auto float_of = [&](std::size_t own, std::size_t other) -> std::optional<FloatDirection> {
          if (before[own].score == before[other].score) return std::nullopt;
          return before[own].score > before[other].score ? FloatDirection::Down : FloatDirection::Up;
        };
        players[w].history.push_back({players[b].id, round, white_half, true, Side::White, float_of(w, b), 4});
        players[b].history.push_back({players[w].id, round, 2 - white_half, true, Side::Black, float_of(b, w), 4});
        players[w].score += static_cast<std::int32_t>(white_half);
        players[b].score += static_cast<std::int32_t>(2 - white_half);
      }
    }
  }
  EXPECT_GT(rounds_compared, 100u);
}

// The boards, whatever order the search formed the pairs in: the higher
// score first, then the sum, then the smaller pairing number; numbered 1..k.
TEST(DutchTest, BoardsInBoardOrder) {
  auto players = dutch_field(6);
  scored_game(players, 1, 0, 3);  // p1-p4, p2-p5, p3-p6: every game drawn
  scored_game(players, 1, 4, 1);
  scored_game(players, 1, 2, 5);
  players[5].score = 3;  // make the scores distinct: p6 3, p3 2, ...
  players[2].score = 2;
  players[0].score = 0;
  players[3].score = 2;
  // Keep the histories' points irrelevant: the solver reads scores only.
  const auto got = dutch_pair_round(round_input(players, 2));
  ASSERT_TRUE(got) << got.error().payload_text();
  for (std::size_t k = 0; k < got->pairs.size(); ++k) EXPECT_EQ(got->pairs[k].board, k + 1);
  const DutchRoundInput input = round_input(players, 2);
  const DutchField f(input);
  const auto index = [&](const std::string& id) { return static_cast<std::size_t>(std::stoul(id.substr(1)) - 1); };
  for (std::size_t k = 1; k < got->pairs.size(); ++k) {
    const auto& a = got->pairs[k - 1];
    const auto& b = got->pairs[k];
    EXPECT_FALSE(board_before(f, index(b.white), index(b.black), index(a.white), index(a.black)));
  }
}

// The same input in any order, and again, gives the same pairing.
TEST(DutchTest, DeterministicWhateverTheInputOrder) {
  auto players = dutch_field(11);
  std::mt19937 rng(3);
  for (std::uint32_t round = 1; round <= 2; ++round) {
    auto got = dutch_pair_round(round_input(players, round));
    ASSERT_TRUE(got) << got.error().payload_text();
    for (const DutchPair& pair : got->pairs) {
      const auto w = std::stoul(pair.white.substr(1)) - 1, b = std::stoul(pair.black.substr(1)) - 1;
      scored_game(players, round, w, b);
    }
    players[std::stoul(got->bye->substr(1)) - 1].history.push_back(
        {std::nullopt, round, 2, false, std::nullopt, FloatDirection::Down, 0});
    players[std::stoul(got->bye->substr(1)) - 1].bye_ineligible = true;
    players[std::stoul(got->bye->substr(1)) - 1].score += 2;
  }
  const auto first = dutch_pair_round(round_input(players, 3));
  ASSERT_TRUE(first) << first.error().payload_text();
  for (int shuffle = 0; shuffle < 5; ++shuffle) {
    std::shuffle(players.begin(), players.end(), rng);
    const auto again = dutch_pair_round(round_input(players, 3));
    ASSERT_TRUE(again) << again.error().payload_text();
    EXPECT_EQ(boards(*again), boards(*first));
  }
}

// Among pairings of equal quality the one reached first stands: the natural
// halves of a group before any exchange.
TEST(DutchTest, SearchHelpers) {
  const DutchRoundInput input = round_input(dutch_field(4));
  const DutchField f(input);
  const std::vector<std::size_t> all = {0, 1, 2, 3};
  SearchBudget budget;
  const auto best = dutch_search(f, all, budget);
  ASSERT_TRUE(best);
  EXPECT_FALSE(budget.ran_out);
  EXPECT_EQ(best->pairs, (std::vector<FormedPair>{{0, 2, false}, {1, 3, true}}));
  EXPECT_EQ(best->quality.transpositions, (std::vector<std::uint32_t>{0, 0, 3, 0, 0, 4}));
  // Three candidates for p1, then one for the player left first in each
  // branch: a step each, and the search sees them all.
  EXPECT_EQ(budget.steps, kDutchSearchBudget - 6);

  const auto exact = exact_dutch_search(f, all);
  ASSERT_TRUE(exact.weights_fit);
  ASSERT_TRUE(exact.best);
  EXPECT_EQ(exact.best->pairs, best->pairs);
  EXPECT_EQ(exact.best->quality, best->quality);

  PairQuality q;
  q.score_differences = {0, 2, 1};
  q.upfloat_two_back_differences = {1, 3};
  q.transpositions = {0, 5, 2, 1};
  normalise_quality(q);
  EXPECT_EQ(q.score_differences, (std::vector<std::int32_t>{2, 1, 0}));
  EXPECT_EQ(q.upfloat_two_back_differences, (std::vector<std::int32_t>{3, 1}));
  EXPECT_EQ(q.transpositions, (std::vector<std::uint32_t>{0, 5, 2, 1}));
}

// The configuration's backend choice fills the scheduler's seam: a Swiss of
// seven engines paired by the built-in solver seats every engine once per
// round, never twice against the same opponent, never the bye twice.
TEST(DutchTest, AnEngineSwissPairedByTheBuiltInSolver) {
  const TournamentConfig config =
      schedule_testing::dutch_swiss_config(5, DutchPairingBackend::BuiltinPreview, "/nonexistent/bbpPairings");
  SchedulerState state = schedule_testing::state_for(config, 7);
  std::string first_round;
  ASSERT_NO_FATAL_FAILURE(first_round = schedule_testing::play_engine_swiss(state, 7, 5));
  EXPECT_EQ(first_round, "r1:0-3 r1:4-1 r1:2-5");
}

}  // namespace
}  // namespace thandrosil
