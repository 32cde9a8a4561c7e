/*
 * Checks how the scheduler turns one encounter between two participants into games with colours,
 * pair numbers and openings. The tests build a four-participant state, have schedule_pair_games or
 * schedule_encounter_part append games to a batch, and mostly compare the batch as short strings.
 * The state carries the game and pair numbering, the colour balance and the suite cursor from one
 * call to the next, so the order of calls within a test decides what later games receive.
 */
#include "core/pairing/encounters.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pairing/schedule_support.h"

namespace thandrosil {
namespace {

using namespace schedule_testing;

// A sequential suite of entries named o0, o1, ...
OpeningSuite suite_of(std::size_t n, ExhaustionPolicy exhaustion = ExhaustionPolicy::Wrap) {
  std::vector<OpeningEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].info.index = i;
    // The name gives the position in the suite, so an expected string such as "o0 o0 o1 o1" shows
    // which entry each game drew.
    entries[i].info.source = fmt::format("o{}", i);
  }
  return order_opening_suite(std::move(entries), false, 1, exhaustion, 1);
}

SchedulerState state_with(std::uint32_t games, bool repeat, bool noswap, bool reverse, AdvancePolicy policy) {
  SchedulerState state = new_scheduler_state(TournamentConfig{}, {"A", "B", "C", "D"});
  state.games = games;
  state.repeat = repeat;
  state.noswap = noswap;
  state.reverse = reverse;
  state.advance_policy = policy;
  // Ten entries outlast the longest encounter that uses this suite: nine games without repeat draw
  // o0 to o8, so wrapping never affects an expected opening.
  state.openings = suite_of(10);
  return state;
}

// One row of settings with the expected results, one token per game. "r1:0-1" is round 1 with
// participant 0 as White, and "3/2" is game 3 in pair 2.
struct EncounterCase {
  std::string name;
  std::uint32_t games;
  bool repeat, noswap, reverse;
  AdvancePolicy policy;
  std::string colours;   // pairings()
  std::string numbers;   // game/pair
  std::string openings;  // sources
};

// With repeat, two successive games form a pair on one opening and swap colours unless noswap is
// set; without it each game is a pair of its own. Reverse flips the starting colour, and the
// encounter policy keeps the first opening throughout.
TEST(Encounters, ColoursPairsAndOpeningsOfOneEncounter) {
  using P = AdvancePolicy;
  const std::vector<EncounterCase> cases = {
      {"repeat", 4, true, false, false, P::Default, "r1:0-1 r1:1-0 r1:0-1 r1:1-0", "1/1 2/1 3/2 4/2", "o0 o0 o1 o1"},
      {"repeat noswap", 4, true, true, false, P::Default, "r1:0-1 r1:0-1 r1:0-1 r1:0-1", "1/1 2/1 3/2 4/2",
       "o0 o0 o1 o1"},
      {"repeat reverse", 4, true, false, true, P::Default, "r1:1-0 r1:0-1 r1:1-0 r1:0-1", "1/1 2/1 3/2 4/2",
       "o0 o0 o1 o1"},
      {"noswap reverse", 2, true, true, true, P::Default, "r1:1-0 r1:1-0", "1/1 2/1", "o0 o0"},
      {"no repeat", 3, false, false, false, P::Default, "r1:0-1 r1:0-1 r1:0-1", "1/1 2/2 3/3", "o0 o1 o2"},
      {"no repeat, encounter policy", 3, false, false, false, P::Encounter, "r1:0-1 r1:0-1 r1:0-1", "1/1 2/2 3/3",
       "o0 o0 o0"},
      {"repeat, encounter policy", 4, true, false, false, P::Encounter, "r1:0-1 r1:1-0 r1:0-1 r1:1-0",
       "1/1 2/1 3/2 4/2", "o0 o0 o0 o0"},
      {"one game", 1, true, false, false, P::Default, "r1:0-1", "1/1", "o0"},
  };
  for (const EncounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case restarts the numbering at 1/1 and the suite at o0.
    SchedulerState state = state_with(c.games, c.repeat, c.noswap, c.reverse, c.policy);
    std::vector<ScheduledGame> batch;
    ASSERT_TRUE(schedule_pair_games(state, 1, 0, 1, batch));
    EXPECT_EQ(pairings(batch), c.colours);
    EXPECT_EQ(numbers(batch), c.numbers);
    EXPECT_EQ(openings(batch), c.openings);
    // The balance is games as White less games as Black. Three games of 0-1 without repeat give 3
    // and -3, while a swapped pair cancels to 0.
    std::int64_t white_games = 0;
    for (const ScheduledGame& g : batch) white_games += g.white == 0 ? 1 : -1;
    EXPECT_EQ(state.colour_balance[0], white_games);
    EXPECT_EQ(state.colour_balance[1], -white_games);
  }
}

TEST(Encounters, AnEncounterHandedOutInPartsIsTheWholeEncounter) {
  // Parts of odd and even lengths, starting on either colour of a pair.
  using P = AdvancePolicy;
  struct Settings {
    bool repeat, noswap, reverse;
    AdvancePolicy policy;
  };
  const Settings settings[] = {{true, false, false, P::Default},   {true, true, false, P::Default},
                               {true, false, true, P::Default},    {false, false, false, P::Default},
                               {true, false, false, P::Encounter}, {false, false, true, P::Encounter},
                               {true, false, false, P::Round}};
  for (const Settings& c : settings) {
    SCOPED_TRACE(fmt::format("repeat {} noswap {} reverse {} policy {}", c.repeat, c.noswap, c.reverse,
                             static_cast<int>(c.policy)));
    SchedulerState whole = state_with(9, c.repeat, c.noswap, c.reverse, c.policy);
    std::vector<ScheduledGame> expected;
    ASSERT_TRUE(schedule_pair_games(whole, 1, 0, 1, expected));
    // The encounter length is 0 here although nine games are expected, so the parts must take
    // their length from the count argument.
    SchedulerState parted = state_with(0, c.repeat, c.noswap, c.reverse, c.policy);
    std::vector<ScheduledGame> batch;
    // Each range is a zero-based first game and a count, and together they cover games 0 to 8 in
    // order. Under repeat, the first part stops inside the second pair, so {3, 1} must finish it
    // with the other colour and the same opening. {4, 0} must change nothing, and {4, 5} ends on
    // half a pair.
    for (auto [first, count] : {std::pair<std::uint64_t, std::uint64_t>{0, 3}, {3, 1}, {4, 0}, {4, 5}}) {
      ASSERT_TRUE(schedule_encounter_part(parted, 1, 0, 1, first, count, batch));
    }
    EXPECT_EQ(pairings(batch), pairings(expected));
    EXPECT_EQ(numbers(batch), numbers(expected));
    EXPECT_EQ(openings(batch), openings(expected));
    EXPECT_EQ(parted.colour_balance, whole.colour_balance);
    // The cursor would reveal an extra draw at a part boundary that no game in the batch shows.
    EXPECT_EQ(parted.openings->cursor, whole.openings->cursor);
  }
}

// Both encounters of round 1 play o0 although the pair number moves on from 1 to 2. The first call
// for round 2 draws o1.
TEST(Encounters, RoundPolicySharesOneOpeningAcrossTheRound) {
  SchedulerState state = state_with(2, true, false, false, AdvancePolicy::Round);
  std::vector<ScheduledGame> batch;
  ASSERT_TRUE(schedule_pair_games(state, 1, 0, 1, batch));
  ASSERT_TRUE(schedule_pair_games(state, 1, 2, 3, batch));
  ASSERT_TRUE(schedule_pair_games(state, 2, 0, 2, batch));
  EXPECT_EQ(openings(batch), "o0 o0 o0 o0 o1 o1");
  EXPECT_EQ(numbers(batch), "1/1 2/1 3/2 4/2 5/3 6/3");
}

TEST(Encounters, GamesOfOnePairShareOneImmutableOpening) {
  SchedulerState state = state_with(2, true, false, false, AdvancePolicy::Default);
  std::vector<ScheduledGame> batch;
  ASSERT_TRUE(schedule_pair_games(state, 1, 0, 1, batch));
  // This compares addresses, so two equal copies of the opening would fail.
  EXPECT_EQ(batch[0].opening.get(), batch[1].opening.get());
  // The suite's own entry is a different object: no job reaches into the suite.
  EXPECT_NE(static_cast<const void*>(batch[0].opening.get()), static_cast<const void*>(&state.openings->entries[0]));
}

TEST(Encounters, WithoutASuiteEveryGameGetsTheEmptyEntry) {
  SchedulerState state = state_with(2, true, false, false, AdvancePolicy::Default);
  state.openings.reset();
  std::vector<ScheduledGame> batch;
  ASSERT_TRUE(schedule_pair_games(state, 1, 0, 1, batch));
  for (const ScheduledGame& g : batch) {
    // The pointer is dereferenced, so a game without a suite must still carry a default entry, not
    // null.
    EXPECT_EQ(*g.opening, OpeningEntry{});
    EXPECT_EQ(g.kind, GameKind::Regular);
  }
}

TEST(Encounters, AnExhaustedSuiteUnderStopFails) {
  SchedulerState state = state_with(4, true, false, false, AdvancePolicy::Default);
  // The only entry serves games 1 and 2. Game 3 starts a new pair and needs a second draw, which
  // Stop refuses.
  state.openings = suite_of(1, ExhaustionPolicy::Stop);
  std::vector<ScheduledGame> batch;
  auto result = schedule_pair_games(state, 1, 0, 1, batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "opening error: opening suite exhausted (policy: stop)");
  // What was changed before the failure stays: the first pair was scheduled.
  EXPECT_EQ(state.game_counter, 3u);
  EXPECT_EQ(batch.size(), 2u);
}

TEST(Encounters, NoGamesDrawNothing) {
  SchedulerState state = state_with(0, true, false, false, AdvancePolicy::Default);
  std::vector<ScheduledGame> batch;
  ASSERT_TRUE(schedule_pair_games(state, 1, 0, 1, batch));
  EXPECT_TRUE(batch.empty());
  // A draw made for an encounter of no games would cost the next encounter its opening.
  EXPECT_FALSE(state.opening_drawn);
  EXPECT_EQ(state.openings->cursor, 0u);
}

}  // namespace
}  // namespace thandrosil
