// The live snapshot: the one record through which the interface, the close
// guard and the spectator server see the open run. Built from the session
// state under its lock, so that all of its values describe one instant; the
// `snapshot` command keeps its last record's JSON only to answer polls of a
// session that has not changed since (`take_snapshot_unless_unchanged`).
//
// Most of it is a copy of the state's snapshot-shaped base record; this unit
// computes the rest: elapsed active and paused time, active and queued games,
// games per hour (the overall rate blended with the rate of the last 15
// minutes of active time), the estimated time to completion, stall detection,
// the one-word throughput state, the incidents in listing order with their
// counts, and the statistics of a two-engine run.
//
// Threads: any. The entry points hold the state lock for the whole copy and
// computation and take the control slot inside it, and the run's pause lock
// inside that (state, control, pause lock: the only order of the three).
// Poisoned locks are fatal ("session state poisoned", "control poisoned",
// "pause lock poisoned").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/session/records.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Throughput states

inline constexpr std::string_view kIdle = "idle";
inline constexpr std::string_view kFinished = "finished";
inline constexpr std::string_view kPausing = "pausing";
inline constexpr std::string_view kPaused = "paused";
inline constexpr std::string_view kBetweenBatches = "between-batches";
inline constexpr std::string_view kPossibleStall = "possible-stall";
inline constexpr std::string_view kWarmingUp = "warming-up";
inline constexpr std::string_view kSlow = "slow";
inline constexpr std::string_view kHealthy = "healthy";

// ---------------------------------------------------------------------------
// Reuse

// The longest a record is answered again while the state stands still: its
// clocks, rate and stall flag move with time alone, so they are at most this
// stale: a fraction of the interface's poll pace during a run (400 ms).
inline constexpr std::chrono::milliseconds kSnapshotReuse{100};

// What a `snapshot` command's record was taken from.
struct SnapshotStamp {
  std::uint64_t state_guards = 0;         // the state lock's count of guards handed out, at the last call
  std::optional<std::uint64_t> detailed;  // the game that carries its moves
  bool paused = false;
  bool stopping = false;
  MonotonicInstant at{};  // when the record was built
};

// ---------------------------------------------------------------------------
// Entry points

// The `snapshot` command's record: every live game, of which only the
// selected one (else the lowest game number) carries its moves and series.
StatusSnapshot take_snapshot(const Session& session, std::optional<std::uint64_t> selected_game);

// `take_snapshot`, or nothing when the record of `last` still holds: no one
// took the state lock since that call, the detailed game and the pause and
// stop flags are the same, and the record is younger than `kSnapshotReuse`.
// `last` is updated either way (empty: a record is built).
std::optional<StatusSnapshot> take_snapshot_unless_unchanged(const Session& session,
                                                             std::optional<std::uint64_t> selected_game,
                                                             std::optional<SnapshotStamp>& last);

// The close guard's and the spectator server's record: every live game whole.
StatusSnapshot take_shared_snapshot(const Session& session);

// ---------------------------------------------------------------------------
// The computation

// The common computation, for a caller holding the state lock: the base
// record with `live` as its live games, the computed values at `now`, and the
// pause and stop flags of the control slot's handle when it holds one.
StatusSnapshot build_snapshot(const SessionSlot<std::optional<ControlHandle>>& control, const SessionState& state,
                              std::vector<LiveGame> live, MonotonicInstant now);

// A deep copy of the state's base record.
StatusSnapshot copy_state_for_snapshot(const SessionState& state);

// The computed part alone, on a snapshot whose base fields, `live`, `paused`,
// `stopping` and elapsed times are already set: active and queued games, rate,
// ETA, throughput state, incidents and statistics. For `build_snapshot` and
// for tests of the arithmetic.
void compute_snapshot_values(StatusSnapshot& snapshot, const SessionState& state);

// The statistics of a two-engine run (absent otherwise, or before any game
// counted): paired over the pentanomial when a pair is complete, else
// trinomial over wins, losses and draws.
std::optional<RunStats> compute_run_stats(const StatusSnapshot& snapshot);

}  // namespace thandrosil
