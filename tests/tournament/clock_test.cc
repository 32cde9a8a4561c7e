/*
 * Checks the chess clock arithmetic by charging thinking time to a SideClock and comparing what is
 * left. A clock is made from a TimeControl, and clock_consume then changes it in place, so the
 * order of charges matters: each starts from the balance, session and move count that the previous
 * one left. The reading functions and the hourglass credit are tested on the same clocks.
 */
#include "core/tournament/clock.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// The defaults give a plain session clock, so a test names a delay or the hourglass only when it
// is about them.
TimeControl session_control(std::vector<TimeControlSession> list, DelayKind delay = DelayKind::None,
                            std::uint64_t delay_ms = 0, bool hourglass = false) {
  return TimeControl{TimeControl::Sessions{std::move(list), delay, delay_ms, hourglass}};
}
TimeControl per_move_control(std::uint64_t ms) { return TimeControl{TimeControl::PerMove{ms}}; }
TimeControl infinite() { return TimeControl{TimeControl::Infinite{}}; }

// One charge and the clock it leaves.
struct Step {
  // Time used for the move, before any delay is taken off; the amount really deducted is in
  // charged.
  std::uint64_t elapsed;
  bool flag;
  std::uint64_t charged;
  // Signed, because a move inside the margin may leave the clock below zero. It includes any
  // increment or new session time the move earned.
  std::int64_t remaining;
  std::size_t session;
  std::uint32_t moves;
};

struct ChargeCase {
  std::string name;
  TimeControl control;
  std::uint64_t margin;
  std::vector<Step> steps;
};

// Charges the steps one after another on a fresh clock, each on the clock the
// previous one left (also after a flag fall, to show what a later charge would do).
void play(const ChargeCase& c) {
  SideClock clock = side_clock_new(c.control);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(c.name + ", charge " + std::to_string(i + 1));
    // The charge reports the fallen flag and the deducted time, while the new balance is left in
    // the clock itself, so both have to be checked.
    EXPECT_EQ(clock_consume(clock, s.elapsed, c.margin), (ClockCharge{s.flag, s.charged}));
    EXPECT_EQ(clock.remaining_ms, s.remaining);
    EXPECT_EQ(clock.session_index, s.session);
    EXPECT_EQ(clock.moves_in_session, s.moves);
  }
}

// Time is deducted first and credited afterwards, and a fallen flag earns no credit. With
// Bronstein 2 s and a 1 s increment, a move of 4500 ms is charged 2500, so 11000 becomes 8500 and
// then 9500. The margin is measured from zero even if the clock is already negative: at -150
// another 200 ms passes under a margin of 200, but 201 ms flags.
TEST(ClockTest, ChargesByKindOfControl) {
  // The balance of a clock without a limit, and the ceiling for huge times: a larger base time is
  // cut to it, and an increment on top must not overflow.
  const std::int64_t kFull = std::numeric_limits<std::int64_t>::max();
  const std::vector<ChargeCase> cases = {
      {"2 moves in 10 s, repeating",
       session_control({{2, 10000, 0}}),
       0,
       {{3000, false, 3000, 7000, 0, 1},
        {3000, false, 3000, 14000, 0, 0},
        {1000, false, 1000, 13000, 0, 1},
        {5000, false, 5000, 18000, 0, 0}}},
      {"40 in 7200 s, then the rest in 3600 s + 30 s",
       session_control({{40, 7200000, 0}, {std::nullopt, 3600000, 30000}}),
       0,
       {{100000, false, 100000, 7100000, 0, 1}}},
      {"plain increment 60 s + 1 s",
       session_control({{std::nullopt, 60000, 1000}}),
       0,
       {{2500, false, 2500, 58500, 0, 1}, {0, false, 0, 59500, 0, 2}, {59000, false, 59000, 1500, 0, 3}}},
      {"delay 5 s",
       session_control({{std::nullopt, 60000, 0}}, DelayKind::Delay, 5000),
       0,
       {{3000, false, 0, 60000, 0, 1}, {8000, false, 3000, 57000, 0, 2}, {5000, false, 0, 57000, 0, 3}}},
      {"Bronstein 2 s with 1 s increment",
       session_control({{std::nullopt, 10000, 1000}}, DelayKind::Bronstein, 2000),
       0,
       {{1500, false, 0, 11000, 0, 1}, {4500, false, 2500, 9500, 0, 2}}},
      {"margin: 1200 ms of 1000 passes, the next overrun flags",
       session_control({{std::nullopt, 1000, 100}}),
       200,
       {{1200, false, 1200, -100, 0, 1}, {201, true, 201, -301, 0, 1}}},
      {"margin: 1201 ms of 1000 flags",
       session_control({{std::nullopt, 1000, 100}}),
       200,
       {{1201, true, 1201, -201, 0, 0}}},
      {"a negative leftover counts as none",
       session_control({{std::nullopt, 1000, 0}}),
       200,
       {{1150, false, 1150, -150, 0, 1}, {200, false, 200, -350, 0, 2}, {201, true, 201, -551, 0, 2}}},
      {"fixed 1000 ms per move, margin 50",
       per_move_control(1000),
       50,
       {{1050, false, 1050, 1000, 0, 0}, {3, false, 3, 1000, 0, 0}, {1051, true, 1051, -51, 0, 0}}},
      {"no clock",
       infinite(),
       0,
       {{0, false, 0, kFull, 0, 0},
        {std::numeric_limits<std::uint64_t>::max(), false, std::numeric_limits<std::uint64_t>::max(), kFull, 0, 0}}},
      {"huge times saturate",
       session_control({{std::nullopt, std::numeric_limits<std::uint64_t>::max(), 1}}),
       0,
       {{0, false, 0, kFull, 0, 1}}},
      {"a huge overrun saturates",
       session_control({{std::nullopt, 1000, 0}}),
       0,
       {{std::numeric_limits<std::uint64_t>::max(), true, std::numeric_limits<std::uint64_t>::max(), 1000 - kFull, 0,
         0}}},
  };
  for (const ChargeCase& c : cases) play(c);
}

TEST(ClockTest, SessionsAddTheirBaseTimeWhenTheirMovesArePlayed) {
  // 40 moves in 60 s, repeating: the 40th and the 80th move bring 60 s each.
  SideClock repeating = side_clock_new(session_control({{40, 60000, 0}}));
  for (int move = 1; move <= 80; ++move) {
    // An ASSERT, since a fallen flag would make every later balance in the loop meaningless.
    ASSERT_FALSE(clock_consume(repeating, 1000, 0).flag_fell);
    if (move == 39) {
      EXPECT_EQ(clock_moves_to_go(repeating), 1u);
    }
    if (move == 40) {
      // 60000 less 40 moves of 1000 leaves 20000, and the session's 60000 comes on top. Unused
      // time is kept.
      EXPECT_EQ(repeating.remaining_ms, 80000);
      EXPECT_EQ(repeating.moves_in_session, 0u);
    }
  }
  EXPECT_EQ(repeating.remaining_ms, 100000);
  // The last session repeats in place, so the index does not move on.
  EXPECT_EQ(repeating.session_index, 0u);

  // 40 in 7200 s, then the rest in 3600 s with 30 s per move: no increment in
  // the first session, 3600 s at the 40th move, 30 s for each later one.
  SideClock two = side_clock_new(session_control({{40, 7200000, 0}, {std::nullopt, 3600000, 30000}}));
  for (int move = 1; move <= 40; ++move) ASSERT_FALSE(clock_consume(two, 10000, 0).flag_fell);
  // The move that completes the first session brings the next one's base time but not its 30 s
  // increment, although the clock already stands in that session.
  EXPECT_EQ(two.remaining_ms, 7200000 - 400000 + 3600000);
  EXPECT_EQ(two.session_index, 1u);
  EXPECT_EQ(clock_increment_ms(two), 30000u);
  // A session without a move count lasts for the rest of the game, so there is no number of moves
  // to go.
  EXPECT_EQ(clock_moves_to_go(two), std::nullopt);
  for (int move = 41; move <= 140; ++move) ASSERT_FALSE(clock_consume(two, 10000, 0).flag_fell);
  // Each of the 100 later moves costs 10000 and earns 30000, a gain of 20000.
  EXPECT_EQ(two.remaining_ms, 7200000 - 400000 + 3600000 + 100 * 20000);
  EXPECT_EQ(two.session_index, 1u);
  EXPECT_EQ(two.moves_in_session, 100u);
}

TEST(ClockTest, ReadingsAndHourglass) {
  // The two sides get different controls on purpose: White has an hourglass session clock and
  // Black has no limit, so the readings and the credit can be compared within one pair.
  ClockPair pair = clock_pair_new(session_control({{40, 60000, 500}}, DelayKind::None, 0, true), infinite());
  EXPECT_EQ(clock_shown_ms(pair.white), 60000);
  EXPECT_EQ(clock_increment_ms(pair.white), 500u);
  EXPECT_EQ(clock_moves_to_go(pair.white), 40u);
  // A side without a limit shows -1, not the huge balance it holds internally.
  EXPECT_EQ(clock_shown_ms(pair.black), -1);
  EXPECT_EQ(clock_increment_ms(pair.black), 0u);
  EXPECT_EQ(clock_moves_to_go(pair.black), std::nullopt);

  // Only the receiving side's own hourglass flag counts.
  clock_credit_hourglass(pair.white, 700);
  EXPECT_EQ(pair.white.remaining_ms, 60700);
  // A full copy, so the comparison catches a change to any field and not just to the remaining
  // time.
  const SideClock before = pair.black;
  clock_credit_hourglass(pair.black, 700);
  EXPECT_EQ(pair.black, before);

  SideClock fixed = side_clock_new(per_move_control(1000));
  EXPECT_EQ(clock_shown_ms(fixed), 1000);
  // Leaves the balance at -4000, which gives the next reading something to hide.
  clock_consume(fixed, 5000, 0);
  EXPECT_EQ(clock_shown_ms(fixed), 0);  // a fallen flag shows no time, never a negative one
  EXPECT_EQ(clock_delay_ms(side_clock_new(session_control({{std::nullopt, 1000, 0}}, DelayKind::Delay, 300))), 300u);
  EXPECT_EQ(clock_delay_ms(fixed), 0u);
}

}  // namespace
}  // namespace thandrosil
