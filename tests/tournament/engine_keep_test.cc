#include "core/tournament/engine_keep.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_support.h"
#include "tournament/run_support.h"

namespace thandrosil {
namespace {

// Plays the games in order against a keep of the given bound, quitting what
// it says and starting both sides of each game; the engines quit before each
// game and the most that ran at once.
struct Played {
  std::vector<std::vector<std::uint64_t>> quit;
  std::size_t most_running = 0;
};

Played play(std::size_t bound, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& games,
            const std::set<std::uint64_t>& crash_after_first = {}) {
  EngineKeep keep(bound);
  std::set<std::uint64_t> running;
  Played played;
  bool first = true;
  for (auto [white, black] : games) {
    std::vector<std::uint64_t> quit =
        keep.before_game(white, black, [&](std::uint64_t p) { return running.contains(p); });
    for (std::uint64_t p : quit) running.erase(p);
    running.insert(white);
    running.insert(black);
    played.most_running = std::max(played.most_running, running.size());
    played.quit.push_back(std::move(quit));
    if (first) {
      for (std::uint64_t p : crash_after_first) running.erase(p);
      first = false;
    }
  }
  return played;
}

TEST(EngineKeep, QuitsTheEnginesUsedLongestAgoBeyondItsBound) {
  struct Case {
    std::string name;
    std::size_t bound;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> games;
    std::vector<std::vector<std::uint64_t>> quit;
    std::size_t most_running;
  };
  const std::vector<Case> cases = {
      {"a match keeps its two engines", 4, {{0, 1}, {1, 0}, {0, 1}}, {{}, {}, {}}, 2},
      {"a gauntlet keeps its seed", 2, {{0, 1}, {0, 2}, {3, 0}}, {{}, {1}, {2}}, 2},
      {"a round robin of six keeps four", 4, {{0, 5}, {1, 4}, {2, 3}, {0, 4}, {5, 3}}, {{}, {}, {5, 0}, {1}, {2}}, 4},
      {"a bound below a game's two is two", 1, {{0, 1}, {2, 3}}, {{}, {1, 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Played played = play(c.bound, c.games);
    EXPECT_EQ(played.quit, c.quit);
    EXPECT_EQ(played.most_running, c.most_running);
  }
}

TEST(EngineKeep, AnEngineThatLeftItsSlotIsNeitherQuitNorCounted) {
  // Engine 1 ended after the first game (a crash or `restart = "on"`): the
  // next game starts 2 and 3 beside 0 without quitting anything, and the
  // one after quits 3, the oldest still running.
  Played played = play(3, {{0, 1}, {2, 3}, {4, 0}}, {1});
  EXPECT_EQ(played.quit, (std::vector<std::vector<std::uint64_t>>{{}, {}, {3}}));
  EXPECT_EQ(played.most_running, 3u);
}

// The engine processes of this program now (zombies left out).
std::size_t live_children() {
  const std::string self = std::filesystem::read_symlink("/proc/self").string();
  std::size_t count = 0;
  for (const testing::ProcessStat& p : testing::every_process()) count += p.ppid == self && p.state != "Z";
  return count;
}

TEST(EngineKeep, ARoundRobinOfSixtyFourOnSixWorkersRunsNoMoreEnginesThanTheBound) {
  // Every game starts a move before the seventy-five-move rule: one ply each.
  testing::TempFolder folder;
  const std::filesystem::path openings = folder.path() / "one_ply.epd";
  std::ofstream(openings) << "4k3/8/8/8/8/8/8/R3K3 w - - hmvc 149; fmvn 100;\n";
  constexpr std::size_t kWorkers = 6;
  std::string text = fmt::format("format = \"round-robin\"\nconcurrency = {}\nseed = 1\n", kWorkers);
  for (int e = 0; e < 64; ++e) text += testing::pellmora_engine(fmt::format("E{}", e), static_cast<std::uint64_t>(e));
  text += fmt::format("[openings]\nfile = \"{}\"\nformat = \"epd\"\n", openings.string());
  text += testing::quick_games(folder.path().string());
  Result<Tournament> tournament = new_tournament(testing::parse_config(text));
  ASSERT_TRUE(tournament) << tournament.error().to_string();
  testing::LiveRun run(std::move(*tournament), folder.path() / "run");
  std::atomic<bool> watching = true;
  std::atomic<std::size_t> most = 0;
  std::thread watcher([&] {
    while (watching) {
      most = std::max(most.load(), live_children());
      std::this_thread::yield();
    }
  });
  run.start();
  // Enough games for every worker to have met many more engines than it may keep.
  std::size_t ended = 0;
  EXPECT_TRUE(run.wait_for([&](const Event& e) { return testing::is<GameEnded>(e) && ++ended == 120; }));
  run.control.request_stop(StopCause::Operator);
  EXPECT_TRUE(run.finish());
  watching = false;
  watcher.join();
  EXPECT_LE(most.load(), kWorkers * kEnginesKeptPerWorker);
  EXPECT_GE(most.load(), 2u) << "the watch saw the engines";
  EXPECT_EQ(live_children(), 0u);
}

}  // namespace
}  // namespace thandrosil
