/*
 * Fixes how an opening suite is ordered and drawn from. order_opening_suite builds the order and
 * places the cursor from a start that counts from 1, next_opening walks along it and applies the
 * exhaustion policy, and pick_opening_by_index looks up an entry by number without moving the
 * cursor. Test entries carry their source position as index, so a list of drawn indices shows the
 * order directly. Warnings go to stderr, which is captured around the draws.
 */
#include "core/openings/openings.h"

#include <algorithm>
#include <numeric>
#include <span>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Entry i has index i, which is what draw() reports, and a line text of its own.
std::vector<OpeningEntry> entries(std::size_t n) {
  std::vector<OpeningEntry> list;
  for (std::size_t i = 0; i < n; ++i) {
    OpeningEntry e;
    e.info.index = i;
    e.info.source = "lines.pgn";
    e.info.san_line = "e4 " + std::to_string(i);
    e.moves = {"e2e4"};
    list.push_back(std::move(e));
  }
  return list;
}

// Hands out `count` entries and gives their indices (-1 for none).
std::vector<int> draw(OpeningSuite& suite, int count) {
  std::vector<int> got;
  for (int i = 0; i < count; ++i) {
    // Drawing goes on after an empty result, so a test can see that a stopped suite stays stopped.
    auto e = next_opening(suite);
    got.push_back(e ? static_cast<int>(e->info.index) : -1);
  }
  return got;
}

const char* const kWrapWarning = "warning: opening suite exhausted after 3 entries; wrapping\n";

TEST(OpeningSuiteTest, SequentialWrapWarnsOnce) {
  OpeningSuite suite = order_opening_suite(entries(3), false, 1, ExhaustionPolicy::Wrap, 7);
  ::testing::internal::CaptureStderr();
  // Handing out the last entry is not yet a wrap; the warning belongs to the fourth draw.
  EXPECT_EQ(draw(suite, 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // These seven draws wrap three times, at the first, fourth and seventh, yet print one line.
  EXPECT_EQ(draw(suite, 7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWrapWarning);
  EXPECT_TRUE(suite.warned);
}

TEST(OpeningSuiteTest, StartPosition) {
  struct Case {
    std::uint64_t start;
    ExhaustionPolicy policy;
    std::vector<int> drawn;
  };
  // A start of 0 counts as 1, and a start past the end is held at the last entry: 7 of 5 gives
  // index 4. The pass after a reshuffle begins at index 0 again, not at the start position.
  const Case cases[] = {
      {0, ExhaustionPolicy::Stop, {0, 1, 2, 3, 4, -1}}, {1, ExhaustionPolicy::Stop, {0, 1, 2, 3, 4, -1}},
      {3, ExhaustionPolicy::Stop, {2, 3, 4, -1, -1}},   {5, ExhaustionPolicy::Stop, {4, -1}},
      {7, ExhaustionPolicy::Stop, {4, -1, -1}},         {7, ExhaustionPolicy::Reshuffle, {4, 0, 1}},
  };
  for (const Case& c : cases) {
    OpeningSuite suite = order_opening_suite(entries(5), false, c.start, c.policy, 1);
    EXPECT_EQ(draw(suite, static_cast<int>(c.drawn.size())), c.drawn) << "start " << c.start;
  }
  // With random order `start` counts positions of the shuffled order.
  OpeningSuite shuffled = order_opening_suite(entries(5), true, 3, ExhaustionPolicy::Stop, 99);
  std::vector<int> rest = draw(shuffled, 4);
  std::vector<int> expected;
  // Start 3 puts the cursor at 2, which leaves order[2], order[3] and order[4]; the fourth draw
  // finds nothing.
  for (std::size_t i = 2; i < 5; ++i) expected.push_back(static_cast<int>(shuffled.order[i]));
  expected.push_back(-1);
  EXPECT_EQ(rest, expected);
}

TEST(OpeningSuiteTest, SingleEntryWrapsWithOneWarning) {
  OpeningSuite suite = order_opening_suite(entries(1), true, 1, ExhaustionPolicy::Wrap, 3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(draw(suite, 1), (std::vector<int>{0}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // With one entry each of these draws wraps, four in all, and still a single warning appears.
  EXPECT_EQ(draw(suite, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: opening suite exhausted after 1 entries; wrapping\n");
}

TEST(OpeningSuiteTest, ReshuffleDrawsFreshPermutations) {
  // Sequential order simply starts over, silently.
  OpeningSuite sequential = order_opening_suite(entries(3), false, 1, ExhaustionPolicy::Reshuffle, 5);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(draw(sequential, 9), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Random order: every pass is a permutation; passes differ; the generator
  // stream continues instead of being seeded again.
  const std::size_t n = 10;
  OpeningSuite random = order_opening_suite(entries(n), true, 1, ExhaustionPolicy::Reshuffle, 5);
  // Rebuilds the suite's random stream with the same generator, constant and seed. A change to the
  // generator, the constant or the shuffle would give existing seeds another order, and shows
  // here.
  ChaCha12 rng(5 ^ 0x4F50454E494E4753ULL);
  std::vector<std::uint64_t> expected(n);
  std::iota(expected.begin(), expected.end(), 0);
  std::vector<std::vector<int>> passes;
  for (int pass = 0; pass < 4; ++pass) {
    // Shuffled in place, so each pass permutes the order of the pass before it, not the source
    // order.
    rng.shuffle(std::span<std::uint64_t>(expected));
    std::vector<int> got = draw(random, static_cast<int>(n));
    EXPECT_EQ(got, std::vector<int>(expected.begin(), expected.end())) << "pass " << pass;
    std::vector<int> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 0);
    // Sorted indices equal 0 to 9 only if each entry was drawn exactly once in the pass.
    EXPECT_EQ(sorted, all);
    passes.push_back(got);
  }
  // The seed is fixed, so these two comparisons give the same answer on each run and cannot fail
  // by chance.
  EXPECT_NE(passes[0], passes[1]);
  EXPECT_NE(passes[1], passes[2]);
}

TEST(OpeningSuiteTest, OrderIsFixedBySeed) {
  auto order_for = [](std::uint64_t seed) {
    return order_opening_suite(entries(20), true, 1, ExhaustionPolicy::Wrap, seed).order;
  };
  EXPECT_EQ(order_for(1234), order_for(1234));
  EXPECT_NE(order_for(1234), order_for(1235));
  EXPECT_NE(order_for(0), order_for(1));
  std::vector<std::uint64_t> identity(20);
  std::iota(identity.begin(), identity.end(), 0);
  // Differing orders for two seeds do not show that a single one was shuffled away from source
  // order; this does for 1234.
  EXPECT_NE(order_for(1234), identity);
  // Without random order the seed has no effect.
  EXPECT_EQ(order_opening_suite(entries(20), false, 1, ExhaustionPolicy::Wrap, 1234).order, identity);
}

TEST(OpeningSuiteTest, PickByNumberUsesSourceOrder) {
  // Random order and a late start are both set to show that neither changes what a number refers
  // to.
  OpeningSuite suite = order_opening_suite(entries(4), true, 3, ExhaustionPolicy::Stop, 77);
  EXPECT_FALSE(pick_opening_by_index(suite, 0));
  EXPECT_EQ(pick_opening_by_index(suite, 1)->info.index, 0u);
  EXPECT_EQ(pick_opening_by_index(suite, 4)->info.index, 3u);
  // Numbers past the end go round: 5 of 4 gives (5 - 1) mod 4 = 0, the first entry. Number 0 is no
  // entry at all.
  EXPECT_EQ(pick_opening_by_index(suite, 5), pick_opening_by_index(suite, 1));
  // Start 3 placed the cursor at 2.
  EXPECT_EQ(suite.cursor, 2u);  // untouched

  // With no entries both calls give nothing, even under Wrap; a remainder by the list's size would
  // divide by zero here.
  OpeningSuite empty = order_opening_suite({}, false, 1, ExhaustionPolicy::Wrap, 0);
  EXPECT_FALSE(pick_opening_by_index(empty, 1));
  EXPECT_FALSE(next_opening(empty));
}

TEST(OpeningSuiteTest, Chess960Entries) {
  // The first number arranges White, the second Black. 518 is the standard array, and its castling
  // rights are still written as rook files, AHah, not KQkq.
  OpeningEntry standard = build_chess960_opening(518, 518, 3, "chess960");
  EXPECT_EQ(standard.info.index, 3u);
  EXPECT_EQ(standard.info.source, "chess960:518/518");
  EXPECT_EQ(standard.info.fen, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 1");
  EXPECT_EQ(standard.start_fen, standard.info.fen);
  EXPECT_FALSE(standard.info.san_line);
  EXPECT_TRUE(standard.moves.empty());
  EXPECT_TRUE(standard.chess960);

  OpeningEntry mixed = build_chess960_opening(0, 959, 11, "dfrc");
  EXPECT_EQ(mixed.info.source, "dfrc:0/959");
  // White's rooks stand on f and h, Black's on a and c, so the rights differ by side: FHac.
  EXPECT_EQ(mixed.info.fen, "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w FHac - 0 1");
}

}  // namespace
}  // namespace thandrosil
