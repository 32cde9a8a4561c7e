// Which engines a worker keeps running between its games.
//
// A worker starts the engines of each game it takes and may keep them for a
// later game, which saves their start and handshake. Kept without a bound, a
// worker of a round robin of n entries ends up with all n running (a run of
// 64 entries on six workers held 384 processes, each with its own hash), so
// it keeps the engines of its most recent games only: at most
// `kEnginesKeptPerWorker`, the two of the game about to be played among
// them, and quits the engine it used longest ago beyond that. A match keeps
// its two engines for the whole run, a gauntlet its seed. Under a memory
// budget (`max-memory-mb`) the worker quits every engine after each game, so
// no engine holds memory outside a lease; restarts after a crash, a fault or
// `restart = "on"` are the worker's own and unchanged.
//
// Threads: one per worker, owned by it; nothing shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace thandrosil {

// At most this many engines run for one worker between its games: with
// `concurrency` workers, at most `concurrency` × this many in all.
inline constexpr std::size_t kEnginesKeptPerWorker = 4;

class EngineKeep {
 public:
  // Requires: `bound` ≥ 2 (the two engines of a game).
  explicit EngineKeep(std::size_t bound = kEnginesKeptPerWorker) : bound_(bound < 2 ? 2 : bound) {}

  // Before a game of participants `white` and `black`: marks both as used
  // last and gives the participants whose running engines to quit (`running`
  // tells which run now), those used longest ago first, so that after both
  // sides have started no more than the bound run. Participants no longer
  // running are forgotten.
  std::vector<std::uint64_t> before_game(std::uint64_t white, std::uint64_t black,
                                         const std::function<bool(std::uint64_t)>& running);

 private:
  const std::size_t bound_;
  std::vector<std::uint64_t> recent_;  // participants by last use, most recent first
};

}  // namespace thandrosil
