#include "core/tournament/game_workers.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Every game keeps its last worker, across the edges of the blocks, and a
// game never noted (or beyond the last one noted) has none.
TEST(GameWorkers, EachGameKeepsItsLastWorker) {
  GameWorkers workers;
  const std::uint64_t edge = GameWorkers::kGamesPerBlock;
  for (std::uint64_t game = 1; game <= 3 * edge; ++game) workers.record(game, game % 7);
  workers.record(edge, 40);  // played again
  EXPECT_EQ(workers.worker_of(0), std::nullopt);
  EXPECT_EQ(workers.worker_of(1), 1u);
  EXPECT_EQ(workers.worker_of(edge - 1), (edge - 1) % 7);
  EXPECT_EQ(workers.worker_of(edge), 40u);
  EXPECT_EQ(workers.worker_of(edge + 1), (edge + 1) % 7);
  EXPECT_EQ(workers.worker_of(3 * edge), (3 * edge) % 7);
  EXPECT_EQ(workers.worker_of(3 * edge + 1), std::nullopt);
  EXPECT_EQ(workers.worker_of(std::uint64_t{1} << 40), std::nullopt);
}

// What the table holds grows with the games noted by one block at a time,
// never by doubling, and a run resumed far into its games holds nothing for
// the games before it.
TEST(GameWorkers, TheTableGrowsByBlocksOfTheGamesNoted) {
  constexpr std::size_t kBlockBytes = GameWorkers::kGamesPerBlock * sizeof(std::uint32_t);
  struct Case {
    const char* name;
    std::uint64_t first;
    std::uint64_t games;
  };
  const Case cases[] = {
      {"a long run", 1, 100'000},
      {"a run resumed at game 10,000,000", 10'000'000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameWorkers workers;
    for (std::uint64_t game = c.first; game < c.first + c.games; ++game) workers.record(game, 5);
    const std::size_t blocks = (c.games + GameWorkers::kGamesPerBlock - 1) / GameWorkers::kGamesPerBlock + 1;
    const std::size_t index = (c.first + c.games) / GameWorkers::kGamesPerBlock * 2 * sizeof(void*) + 64;
    EXPECT_LE(workers.memory_bytes(), blocks * kBlockBytes + index);
    EXPECT_EQ(workers.worker_of(c.first + c.games - 1), 5u);
  }
}

}  // namespace
}  // namespace thandrosil
