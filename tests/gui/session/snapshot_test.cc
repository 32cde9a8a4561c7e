/*
 * Checks how a session state becomes the status record that the interface polls. States are built
 * by feeding events through FedState or by setting fields directly, then turned into a snapshot by
 * build_snapshot at a given instant, or by the take_ functions on a whole session. The rate,
 * throughput and stall tests share run_with and snapshot_of, which fix the active time so that
 * results do not depend on the real clock. The statistics tests skip the session and give
 * hand-made snapshots to compute_run_stats. The remaining tests cover live games, reuse of an
 * unchanged record, and incidents.
 */
#include "gui/session/snapshot.h"

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pairing/ratings.h"
#include "gui/session/event_fixtures.h"

namespace thandrosil {
namespace {

using testing::FedState;
using testing::game_ended;
using testing::game_started;
using testing::started;

// The snapshot of a state at its own clock (its closed active time), with an
// optional control handle in the control slot.
StatusSnapshot snapshot_of(const SessionState& state, std::optional<ControlHandle> control = std::nullopt) {
  // This session lends its control slot alone; the state comes from the argument, so the caller's
  // state is not touched.
  Session session = new_session();
  *lock_slot(session.control) = std::move(control);
  std::vector<LiveGame> live;
  for (const auto& [number, game] : state.live_games) live.push_back(game);
  return build_snapshot(session.control, state, std::move(live), MonotonicInstant{});
}

// A running two-engine run with `completed` games ended at the given active
// times and one game in play whose last progress is now.
SessionState run_with(std::uint64_t active_ms, std::uint64_t completed, std::vector<std::uint64_t> times,
                      std::optional<std::uint64_t> planned) {
  FedState fed;
  fed.state.running = true;
  fed.feed(started({"alpha", "beta"}, "match", planned));
  // The count and the completion times are set directly, so they need not agree with each other: a
  // test can claim 40 completed games and list two times.
  fed.state.completed = completed;
  fed.state.run_health.completion_times.assign(times.begin(), times.end());
  fed.state.run_health.stall_threshold = 300'000;
  // Moving the fed clock first stamps the new game's progress with active_ms. The game's number is
  // completed + 1, so a base of 20 completed games has game 21 in play, the key that the stall
  // rows below change.
  fed.at(active_ms).feed(game_started(completed + 1));
  return fed.state;
}

TEST(Snapshot, OnlyTheDetailedGameCarriesItsMovesAndSeries) {
  Session session = new_session();
  {
    auto state = lock_slot(session.state);
    // The games go in as 9 and then 7, but every expected list has 7 first: the order is by game
    // number, not by insertion.
    for (std::uint64_t g : {9, 7}) {
      LiveGame game;
      game.game = g;
      game.sans = {"e4", "e5"};
      game.series = {EvalPoint{}, EvalPoint{}};
      game.white_pv = PvLine{{"1. e4"}, {"f"}, {"e2e4"}};
      state->live_games[g] = game;
    }
  }
  auto moves_of = [](const StatusSnapshot& s) {
    std::vector<std::pair<std::uint64_t, std::size_t>> out;
    for (const LiveGame& g : s.live) {
      EXPECT_TRUE(g.white_pv.has_value()) << "variations are copied whole";
      // Moves and evaluation series are dropped together; a reader may pair them by index.
      EXPECT_EQ(g.sans.size(), g.series.size());
      out.emplace_back(g.game, g.sans.size());
    }
    return out;
  };
  using Moves = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // With no game selected, the first live game gets the detail. A selected number that is not
  // live, such as 12, gives detail to none and does not fall back to the first. The shared
  // snapshot keeps the moves of every game, as it serves no single selection.
  EXPECT_EQ(moves_of(take_snapshot(session, std::nullopt)), (Moves{{7, 2}, {9, 0}}));
  EXPECT_EQ(moves_of(take_snapshot(session, 9)), (Moves{{7, 0}, {9, 2}}));
  EXPECT_EQ(moves_of(take_snapshot(session, 12)), (Moves{{7, 0}, {9, 0}}));
  EXPECT_EQ(moves_of(take_shared_snapshot(session)), (Moves{{7, 2}, {9, 2}}));
}

TEST(Snapshot, AGameThatEndsWhileOthersPlayShowsItsLastMoveAndResultOnce) {
  // Black mates with its move; the end and the move come between two polls.
  const std::string mated = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
  FedState fed;
  fed.feed(started({"alpha", "beta"}));
  fed.feed(game_started(5));
  fed.feed(game_started(6));
  fed.feed(testing::move_played(5, 1, Side::White, "f2f3", "f3", "after f3"));
  Session session = new_session();
  *lock_slot(session.state) = std::move(fed.state);
  ASSERT_EQ(take_snapshot(session, 5).live.size(), 2u);
  {
    auto state = lock_slot(session.state);
    // Both events land between two polls, so without the extra showing of the ended game the
    // interface would never see the mating move. Plies 2 and 3 are not fed, which is why the move
    // list below has two entries.
    apply_event(*state, LoggedEvent{10, 0, 0, testing::move_played(5, 4, Side::Black, "d8h4", "Qh4#", mated)},
                MonotonicInstant{});
    apply_event(*state, LoggedEvent{11, 0, 0, game_ended(5, GameOutcome::BlackWins)}, MonotonicInstant{});
  }
  // Taking this snapshot has an effect: it delivers the ended game and so uses up its one extra
  // showing.
  const StatusSnapshot ended = take_snapshot(session, 5);
  ASSERT_EQ(ended.live.size(), 2u) << "the ended game is carried once more";
  const LiveGame& game = ended.live.front();
  EXPECT_EQ(game.game, 5u);
  EXPECT_TRUE(game.finished);
  EXPECT_EQ(game.result, "0-1");
  EXPECT_EQ(game.fen, mated);
  EXPECT_EQ(game.last_move, "d8h4");
  EXPECT_EQ(game.sans, (std::vector<std::string>{"f3", "Qh4#"}));
  // The ended game is listed but no longer counted, so the list's length and active_games may
  // differ.
  EXPECT_EQ(ended.active_games, 1u);
  // Nothing changed in the state between the two calls; the earlier poll alone makes game 5
  // disappear.
  const StatusSnapshot next = take_snapshot(session, 5);
  ASSERT_EQ(next.live.size(), 1u) << "then only the games in play";
  EXPECT_EQ(next.live.front().game, 6u);
}

TEST(Snapshot, ElapsedTimeCountsTheOpenStretches) {
  SessionState state;
  const MonotonicInstant start{};
  state.run_health.active_time = 1000;
  state.run_health.paused_time = 500;
  state.run_health.active_since = start;
  state.run_health.paused_since = start + std::chrono::milliseconds(2500);
  Session session = new_session();
  // Now is 2000.999 ms after the start. The active stretch adds 2000 to 1000, giving 3000. The
  // pause opens at 2500 ms, after now, and must count as zero instead of a negative span that
  // would wrap in an unsigned number.
  StatusSnapshot s = build_snapshot(session.control, state, {}, start + std::chrono::microseconds(2'000'999));
  EXPECT_EQ(s.active_elapsed_ms, 3000u) << "whole milliseconds, truncated";
  EXPECT_EQ(s.paused_elapsed_ms, 500u) << "an instant later than now adds nothing";
}

// ---------------------------------------------------------------------------
// Games per hour, ETA and the throughput state

TEST(SnapshotRate, BlendsTheOverallAndTheRecentRate) {
  // 8 games in 2 hours of active time (4 per hour); in the last 15 minutes
  // two completions 540,000 ms apart (6.666… per hour).
  SessionState state = run_with(7'200'000, 8, {1'000'000, 6'600'000, 7'140'000}, 8 + 1 + 12);
  // The recent window reaches back to 6,300,000 ms, so the completion at 1,000,000 is left out.
  // Two completions bound one interval, hence 3,600,000 / 540,000 and not twice that.
  StatusSnapshot s = snapshot_of(state);
  ASSERT_TRUE(s.games_per_hour.has_value());
  EXPECT_DOUBLE_EQ(*s.games_per_hour, 0.35 * 4 + 0.65 * (3'600'000.0 / 540'000));
  EXPECT_EQ(s.queued_games, 12u);
  // The 12 queued games at 5.7333 per hour take 7,534,883.7 ms, given here as 7,534,884. The game
  // in play is not part of the estimate.
  EXPECT_EQ(s.eta_ms, 7'534'884u);
  EXPECT_EQ(s.throughput_state, "healthy");
  EXPECT_EQ(s.active_games, 1u);
}

TEST(SnapshotRate, ARecentRateWellBelowTheOverallOneIsSlow) {
  SessionState state = run_with(7'200'000, 40, {6'350'000, 7'150'000}, std::nullopt);
  StatusSnapshot s = snapshot_of(state);
  ASSERT_TRUE(s.games_per_hour.has_value());
  // Overall 40 games in 2 hours is 20 per hour; recently, one interval of 800,000 ms is 4.5 per
  // hour. The blend is 0.35 × 20 + 0.65 × 4.5 = 9.925.
  EXPECT_DOUBLE_EQ(*s.games_per_hour, 9.925);
  EXPECT_EQ(s.throughput_state, "slow");
  EXPECT_EQ(s.eta_ms, std::nullopt) << "no planned count, no queue";
}

TEST(SnapshotRate, CompletionsAtOneInstantLeaveTheOverallRate) {
  SessionState state = run_with(3'600'000, 10, {3'500'000, 3'500'000, 3'500'000}, std::nullopt);
  StatusSnapshot s = snapshot_of(state);
  // The three completions span 0 ms, which would be a division by zero for the recent rate, so 10
  // games in one hour stands alone, unblended.
  EXPECT_DOUBLE_EQ(*s.games_per_hour, 10.0);
  EXPECT_EQ(s.throughput_state, "healthy");
}

TEST(SnapshotRate, WithoutActiveTimeOnlyTheRecentRateCounts) {
  // Zero active time rules out an overall rate, and two completions at 0 have no span for a recent
  // one, so there is no rate at all, rather than zero or infinity.
  SessionState state = run_with(0, 3, {0, 0}, std::nullopt);
  EXPECT_EQ(snapshot_of(state).games_per_hour, std::nullopt);
  state = run_with(0, 0, {}, std::nullopt);
  EXPECT_EQ(snapshot_of(state).games_per_hour, std::nullopt);
}

TEST(SnapshotRate, TheEstimateWaitsForTheFourthCompletion) {
  SessionState three = run_with(3'600'000, 3, {3'000'000, 3'300'000, 3'500'000}, 20);
  StatusSnapshot s = snapshot_of(three);
  // The rate is already shown with three completions; just the estimate and the throughput state
  // hold back.
  EXPECT_TRUE(s.games_per_hour.has_value());
  EXPECT_EQ(s.eta_ms, std::nullopt);
  EXPECT_EQ(s.throughput_state, "warming-up");
  SessionState four = run_with(3'600'000, 4, {3'000'000, 3'300'000, 3'500'000, 3'550'000}, 20);
  s = snapshot_of(four);
  EXPECT_TRUE(s.eta_ms.has_value());
  // Of 20 planned games, 4 are complete and 1 is in play, which leaves 15.
  EXPECT_EQ(s.queued_games, 15u);
  EXPECT_EQ(s.throughput_state, "healthy");
}

TEST(SnapshotRate, QueuedGamesNeverGoBelowZero) {
  SessionState state = run_with(3'600'000, 10, {}, 5);
  // Here 5 − 10 − 1 is negative and would wrap to a huge unsigned count without the clamp.
  EXPECT_EQ(snapshot_of(state).queued_games, 0u);
}

// One row of the throughput table: `arrange` changes the healthy base state, and `control` is a
// function so that each row gets a handle of its own.
struct StateCase {
  std::string name;
  std::function<void(SessionState&)> arrange;
  std::function<std::optional<ControlHandle>()> control;
  std::string expected;
};

TEST(SnapshotThroughput, TheFirstRowThatAppliesDecides) {
  const auto none = [] { return std::optional<ControlHandle>(); };
  const auto paused = [] {
    ControlHandle h;
    h.pause_dispatch();
    return std::optional<ControlHandle>(h);
  };
  const auto stopping_while_paused = [] {
    ControlHandle h;
    h.pause_dispatch();
    h.request_stop(StopCause::Operator);
    return std::optional<ControlHandle>(h);
  };
  const auto no_game_in_play = [](SessionState& s) { s.live_games.clear(); };
  // Several rows meet more than one condition and so fix the order of the checks. The finished row
  // is also stopping and paused, yet reads finished; a stop during a pause reads pausing, not
  // paused; a stalled run that is paused reads paused.
  const std::vector<StateCase> cases = {
      {"not started", [](SessionState& s) { s.started = false; }, none, "idle"},
      {"finished", [](SessionState& s) { s.finished = true; }, stopping_while_paused, "finished"},
      {"stop during a pause", [](SessionState&) {}, stopping_while_paused, "pausing"},
      {"stop flag of the base, no handle", [](SessionState& s) { s.stopping = true; }, none, "pausing"},
      {"paused", [](SessionState&) {}, paused, "paused"},
      {"between batches with games queued",
       [](SessionState& s) {
         s.live_games.clear();
         // With 30 planned, 20 complete and none in play, 10 games are still queued, so an empty
         // board means a gap between batches.
         s.planned_games = 30;
       },
       none, "between-batches"},
      {"between batches without a planned count", no_game_in_play, none, "between-batches"},
      {"nothing left to play",
       [](SessionState& s) {
         s.live_games.clear();
         // All 20 planned games are complete, so no batch is awaited and an empty board is no gap.
         s.planned_games = 20;
       },
       none, "healthy"},
      {"stalled", [](SessionState& s) { s.run_health.last_progress[21] = 0; }, none, "possible-stall"},
      {"stalled but not running",
       [](SessionState& s) {
         // The same old progress as in the row above, but a run that is not running cannot stall.
         s.running = false;
         s.run_health.last_progress[21] = 0;
       },
       none, "healthy"},
      {"stalled but paused", [](SessionState& s) { s.run_health.last_progress[21] = 0; }, paused, "paused"},
      {"few games", [](SessionState& s) { s.completed = 3; }, none, "warming-up"},
      {"healthy", [](SessionState&) {}, none, "healthy"},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 20 games in an hour, the last two 180,000 ms apart: recent 20 per hour.
    SessionState state = run_with(3'600'000, 20, {3'400'000, 3'580'000}, std::nullopt);
    // The change comes after the base is built, so it overrides what run_with set. Overall and
    // recent rate are both 20 per hour, so the base itself is not slow.
    c.arrange(state);
    EXPECT_EQ(snapshot_of(state, c.control()).throughput_state, c.expected);
  }
}

TEST(SnapshotThroughput, PausedAndStoppingComeFromTheHandleWhenThereIsOne) {
  SessionState state = run_with(1000, 0, {}, std::nullopt);
  state.paused = true;
  state.stopping = true;
  // A new handle is neither paused nor stopping, and it wins over both flags in the state. The
  // flags count when the control slot is empty, as the second snapshot shows.
  StatusSnapshot s = snapshot_of(state, ControlHandle());
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.stopping);
  s = snapshot_of(state);
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.stopping);
}

// A poll is answered again only while nothing it shows changed: every use of
// the state lock, another detailed game, or a flag of the control handle
// makes a new record.
TEST(SnapshotReuse, EveryChangeOfWhatItShowsMakesANewRecord) {
  Session session = new_session();
  *lock_slot(session.control) = ControlHandle();
  // The stamp is passed by reference and carried from call to call. It starts empty, so there is
  // nothing to compare with and the first call must give a record.
  std::optional<SnapshotStamp> last;
  ASSERT_TRUE(take_snapshot_unless_unchanged(session, std::nullopt, last));
  // The state stood still: the clock may not move far enough between two
  // calls on a very loaded machine, so the record either comes again
  // unchanged or is nothing.
  const auto again = [&](std::optional<std::uint64_t> selected = std::nullopt) {
    return take_snapshot_unless_unchanged(session, selected, last);
  };
  // Both answers are accepted here, but a record that does come must show the unchanged state.
  if (auto second = again(); second) {
    EXPECT_EQ(second->completed, 0u);
  }

  // The guard is a temporary that ends with the statement, so the lock is free when again() needs
  // it.
  lock_slot(session.state)->completed = 3;
  auto changed = again();
  ASSERT_TRUE(changed) << "a change of the state was not seen";
  EXPECT_EQ(changed->completed, 3u);

  {
    // Takes and releases the lock without writing anything; the use of the lock counts, not a
    // comparison of contents.
    auto look = lock_slot(session.state);
  }
  EXPECT_TRUE(again()) << "any holder of the state lock may have changed it";

  lock_slot(session.state)->live_games[4].game = 4;
  ASSERT_TRUE(again());
  // The state is left alone after the previous call, so the selection is what differs. Game 7 is
  // not even live; asking for another number is enough.
  auto other_game = again(7);
  ASSERT_TRUE(other_game) << "another detailed game";

  (*lock_slot(session.control))->pause_dispatch();
  // The pause goes through the control slot and never takes the state lock, so the stamp has to
  // cover the handle's flags as well. The selection stays at 7 to keep it from being the cause.
  auto paused = again(7);
  ASSERT_TRUE(paused) << "a pause was not seen";
  EXPECT_TRUE(paused->paused);
  (*lock_slot(session.control))->request_stop(StopCause::Operator);
  // The pause is still on, so the stop flag is the new difference.
  auto stopping = again(7);
  ASSERT_TRUE(stopping) << "a stop was not seen";
  EXPECT_TRUE(stopping->stopping);
}

// A game counts as stalled when its idle time is above the larger of the configured 300,000 ms and
// three times the median game duration.
TEST(SnapshotStall, TheThresholdIsStrictAndGrowsWithTheMedianGame) {
  struct Case {
    std::vector<std::uint64_t> durations;
    std::uint64_t idle_ms;
    bool stall;
  };
  const std::vector<Case> cases = {
      {{}, 300'000, false},
      {{}, 300'001, true},
      {{100'000, 200'000, 50'000}, 300'000, false},           // median 100,000: 3 × = 300,000, the threshold itself
      {{100'000, 200'000, 400'000, 10'000}, 600'000, false},  // even count: the upper middle, 200,000
      {{100'000, 200'000, 400'000, 10'000}, 600'001, true},
      {{~std::uint64_t{0}}, 10'000'000'000, false},  // 3 × the median saturates
  };
  for (const Case& c : cases) {
    SessionState state = run_with(20'000'000'000, 0, {}, std::nullopt);
    state.run_health.game_durations.assign(c.durations.begin(), c.durations.end());
    // Overwrites the progress of game 1, the one game run_with put in play. The huge active time
    // leaves room to subtract an idle time of 10,000,000,000 ms without wrapping.
    state.run_health.last_progress[1] = 20'000'000'000 - c.idle_ms;
    EXPECT_EQ(snapshot_of(state).throughput_state == "possible-stall", c.stall)
        << c.idle_ms << " idle over " << c.durations.size() << " durations";
  }
}

// ---------------------------------------------------------------------------
// Statistics

StatusSnapshot match(std::uint64_t wins, std::uint64_t losses, std::uint64_t draws,
                     std::array<std::uint64_t, 5> pentanomial = {}) {
  // The game counts and the pentanomial are taken as given and not checked against each other,
  // which lets a test show which of the two a figure is read from.
  StatusSnapshot s;
  s.participants = {"alpha", "beta"};
  s.wins = wins;
  s.losses = losses;
  s.draws = draws;
  s.pentanomial = pentanomial;
  return s;
}

TEST(SnapshotStats, PairedFormOverThePentanomial) {
  std::optional<RunStats> stats = compute_run_stats(match(3, 0, 1, {0, 0, 1, 0, 1}));
  ASSERT_TRUE(stats.has_value());
  EXPECT_TRUE(stats->paired);
  EXPECT_EQ(stats->pairs, 2u);
  // Read from the pairs: 1 and 2 points out of 4 make 0.75. The game counts would give 3.5 / 4 =
  // 0.875, so this also proves the source. The draw ratio below does use the game counts, 1 draw
  // in 4.
  EXPECT_DOUBLE_EQ(stats->score, 0.75);
  EXPECT_DOUBLE_EQ(stats->elo, 190.848501887865);
  // The pair scores 0.5 and 1 have variance 0.0625, so the score's margin is 1.96 × √(0.0625 / 2)
  // ≈ 0.3465. Multiplied by the slope of the Elo curve at 0.75, 400 / (ln 10 × 0.75 × 0.25) ≈
  // 926.5, that is about 321.
  EXPECT_DOUBLE_EQ(*stats->elo_error, 321.01410317010556);
  // Per game: pair points 1 and 2, v = 0.25, (0.75 − ½) / √(v/2) · 800/ln 10,
  // and the interval 1.96 · (800/ln 10) / √(2 · 2 pairs).
  const double scale = 800.0 / std::log(10.0);
  EXPECT_NEAR(*stats->nelo, 0.25 / std::sqrt(0.125) * scale, 1e-9);
  EXPECT_NEAR(*stats->nelo_error, 1.96 * scale / 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(*stats->los, pentanomial_los(PentanomialCounts{{0, 0, 1, 0, 1}}));
  EXPECT_DOUBLE_EQ(stats->draw_ratio, 0.25);
}

// Every completed pair (or, without pairs, every game) scored the same: the
// figures of spread are not available, never an absurd certainty.
TEST(SnapshotStats, NoSpreadFiguresWhileTheResultsDoNotVary) {
  struct Case {
    const char* name;
    StatusSnapshot run;
    double elo;
  };
  // The scores are 1, 0.25, 0.5, 0.5 and 1. Elo needs the mean alone and is still given; the other
  // figures would divide by a spread of zero.
  const Case cases[] = {
      {"one 2-0 pair", match(2, 0, 0, {0, 0, 0, 0, 1}), 3599.9999856265263},
      {"one ½-1½ pair", match(0, 1, 1, {0, 1, 0, 0, 0}), -190.848501887865},
      {"three drawn pairs", match(0, 0, 6, {0, 0, 3, 0, 0}), 0.0},
      {"three draws, no pair", match(0, 0, 3), 0.0},
      {"four wins, no pair", match(4, 0, 0), 3599.9999856265263},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RunStats> stats = compute_run_stats(c.run);
    ASSERT_TRUE(stats.has_value());
    EXPECT_DOUBLE_EQ(stats->elo, c.elo);
    if (c.elo == 0.0) {
      // EXPECT_DOUBLE_EQ takes 0 and -0 as equal, so the sign needs its own check; a negative zero
      // could be displayed as "-0".
      EXPECT_FALSE(std::signbit(stats->elo)) << "an even score is 0, not -0";
    }
    EXPECT_EQ(stats->los, std::nullopt);
    EXPECT_EQ(stats->elo_error, std::nullopt);
    EXPECT_EQ(stats->nelo, std::nullopt);
    EXPECT_EQ(stats->nelo_error, std::nullopt);
  }
}

TEST(SnapshotStats, TrinomialFormWhileNoPairIsComplete) {
  std::optional<RunStats> stats = compute_run_stats(match(3, 1, 0));
  ASSERT_TRUE(stats.has_value());
  EXPECT_FALSE(stats->paired);
  EXPECT_EQ(stats->pairs, 0u);
  EXPECT_DOUBLE_EQ(stats->score, 0.75);
  EXPECT_DOUBLE_EQ(stats->elo, 190.848501887865);
  // Without pairs each game is a sample: variance 0.1875 over 4 games gives a margin of 1.96 ×
  // 0.2165 ≈ 0.4244, and the same slope of 926.5 makes that about 393.
  EXPECT_DOUBLE_EQ(*stats->elo_error, 393.16037650195716);
  // The normal distribution at 0.25 / 0.2165 ≈ 1.155, the distance from an even score in standard
  // errors.
  EXPECT_NEAR(*stats->los, 0.8758934029248014, 1e-12);
  EXPECT_EQ(stats->nelo, std::nullopt);  // no pair record to normalize by
  EXPECT_EQ(stats->draw_ratio, 0.0);
}

TEST(SnapshotStats, APerfectScoreMeetsTheTwoClamps) {
  std::optional<RunStats> stats = compute_run_stats(match(4, 0, 0));
  ASSERT_TRUE(stats.has_value());
  // The score is held at 1 − 1e-9, as a full 1 would make Elo infinite. That value is not exact in
  // a double, so the loss share comes out slightly above 1e-9 and Elo slightly below 3600.
  EXPECT_DOUBLE_EQ(stats->elo, 3599.9999856265263);
  EXPECT_EQ(stats->elo_error, std::nullopt);  // four wins alone have no spread
  EXPECT_TRUE(std::isfinite(compute_run_stats(match(0, 4, 0))->elo));
  // The lower clamp is 1e-9 itself, so the zero score reads a little further out.
  EXPECT_DOUBLE_EQ(compute_run_stats(match(0, 4, 0))->elo, -3599.9999998262824);
}

TEST(SnapshotStats, OnlyTwoEngineRunsWithCountedGamesHaveThem) {
  // One pair is on record but no game is counted, and the game count decides: no statistics
  // instead of a division by zero.
  EXPECT_EQ(compute_run_stats(match(0, 0, 0, {1, 0, 0, 0, 0})), std::nullopt);
  StatusSnapshot three = match(2, 1, 1, {0, 1, 0, 1, 0});
  // The counts alone would do for statistics; the third participant is what rules them out.
  three.participants.push_back("gamma");
  EXPECT_EQ(compute_run_stats(three), std::nullopt);
}

// ---------------------------------------------------------------------------
// Incidents

TEST(SnapshotIncidents, ListedCriticalFirstThenLatestWithCounts) {
  FedState fed;
  fed.state.running = true;
  // The second argument sets the event's time. The start failure is the oldest of the three but
  // critical, so it leads; the two warnings follow with the later one first, 6,000,000 before
  // 5,000,000.
  fed.feed(EngineError{1, "alpha", "crash", "exit 3"}, 5'000'000);
  fed.feed(EngineError{2, "beta", "start", "spawn failed"}, 1'000'000);
  fed.feed(EngineError{3, "gamma", "stall", "no reply"}, 6'000'000);
  StatusSnapshot s = snapshot_of(fed.state);
  ASSERT_EQ(s.incidents.size(), 3u);
  EXPECT_EQ(s.incidents[0].code, "startup-failure");
  EXPECT_EQ(s.incidents[1].code, "stall");
  EXPECT_EQ(s.incidents[2].code, "process-crash");
  EXPECT_EQ(s.warning_count, 2u);
  EXPECT_EQ(s.critical_count, 1u);
}

TEST(SnapshotIncidents, TheSnapshotIsACopy) {
  FedState fed;
  fed.feed(EngineError{1, "alpha", "crash", "exit 3"});
  StatusSnapshot s = snapshot_of(fed.state);
  // This crash differs from the first in its number alone, so it raises the count of the same
  // incident in the state. The snapshot taken before must keep its count of 1.
  fed.feed(EngineError{1, "alpha", "crash", "exit 4"});
  EXPECT_EQ(s.incidents[0].occurrence_count, 1u);
  EXPECT_TRUE(fed.state.incidents.empty()) << "the state's own list stays empty";
}

}  // namespace
}  // namespace thandrosil
