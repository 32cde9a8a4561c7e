// A real run seen through the session: pellmora engines played by the core
// run loop on a real bus, the bridge applying every event, snapshots taken
// while the games go on.
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/session/intake.h"
#include "gui/session/recording_emitter.h"
#include "gui/session/snapshot.h"
#include "support/wait.h"
#include "tournament/run_support.h"

namespace thandrosil {
namespace {

using testing::kPatience;
using testing::LiveRun;
using testing::pellmora_engine;
using testing::RecordingEmitter;
using testing::TempFolder;
using testing::wait_until;

TEST(LiveRun, SnapshotsFollowARealRunFromWarmingUpToFinished) {
  TempFolder folder;
  // Moves take 10 ms, so that a game is in play long enough to be watched.
  const std::string slow = "\"--delay-ms\", \"10\"";
  TournamentConfig config = testing::parse_config("maxmoves = 40\nformat = \"match\"\ngames = 8\nconcurrency = 1\n" +
                                                  pellmora_engine("alpha", 1, slow) + pellmora_engine("beta", 2, slow) +
                                                  testing::quick_games(folder.path().string()));
  Result<Tournament> tournament = new_tournament(config);
  ASSERT_TRUE(tournament.has_value()) << tournament.error().to_string();

  Session session = new_session();
  {
    auto state = lock_slot(session.state);
    state->running = true;
    state->run_health.active_since = platform::MonotonicClock::now();
    state->run_health.configured_workers = 1;
    state->run_health.stall_threshold = 600'000;
  }
  *lock_slot(session.control) = tournament->control;
  auto app = std::make_shared<RecordingEmitter>();
  std::thread bridge(forward_bus_events, app, subscribe_events(*tournament->bus), session.state);
  LiveRun run(std::move(*tournament), folder.path());
  run.start();

  // The first game in play: its position moves on while the run warms up.
  std::string first_fen;
  ASSERT_TRUE(wait_until([&] {
    StatusSnapshot s = take_snapshot(session, std::nullopt);
    if (s.live.empty() || s.live[0].finished || s.live[0].ply < 2 || s.completed >= 4) return false;
    EXPECT_EQ(s.throughput_state, "warming-up");
    first_fen = s.live[0].fen;
    return true;
  }));
  ASSERT_TRUE(wait_until([&] {
    StatusSnapshot s = take_snapshot(session, std::nullopt);
    return !s.live.empty() && s.live[0].fen != first_fen;
  })) << "the position advances";

  // With four games done and one in play the run is healthy.
  ASSERT_TRUE(wait_until([&] {
    StatusSnapshot s = take_snapshot(session, std::nullopt);
    return s.throughput_state == "healthy";
  }));
  {
    StatusSnapshot s = take_snapshot(session, std::nullopt);
    EXPECT_GE(s.completed, 4u);
    EXPECT_EQ(s.planned_games, 8u);
    EXPECT_EQ(s.participants, (std::vector<std::string>{"alpha", "beta"}));
  }

  Result<TournamentOutcome> outcome = run.finish();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  bridge.join();  // the bus closed its subscribers

  StatusSnapshot end = take_shared_snapshot(session);
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(end.stop_cause, "completed");
  EXPECT_EQ(end.throughput_state, "finished");
  EXPECT_EQ(end.completed, 8u);
  EXPECT_EQ(end.wins + end.losses + end.draws, 8u);
  EXPECT_EQ(end.pentanomial[0] + end.pentanomial[1] + end.pentanomial[2] + end.pentanomial[3] + end.pentanomial[4], 4u);
  ASSERT_TRUE(end.stats.has_value());
  EXPECT_TRUE(end.stats->paired);
  EXPECT_EQ(end.recent.size(), 8u);
  EXPECT_EQ(end.standings.size(), 2u);
  ASSERT_EQ(end.live.size(), 1u) << "the last game stays shown";
  EXPECT_TRUE(end.live[0].finished);
  EXPECT_EQ(end.live[0].game, end.recent.back().game);
  EXPECT_FALSE(end.live[0].sans.empty());
  EXPECT_EQ(end.live[0].sans.size(), end.live[0].series.size());
  EXPECT_EQ(app->count(kRunEventName), run.seen().size()) << "every record was forwarded";
  auto state = lock_slot(session.state);
  EXPECT_EQ(state->ended_games.size(), 8u);
  EXPECT_EQ(state->review_history.size(), 8u);
  EXPECT_EQ(state->review_history.rbegin()->second.plies.size(), end.recent.back().plies);
}

}  // namespace
}  // namespace thandrosil
