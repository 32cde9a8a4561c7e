#include "core/tournament/game_workers.h"

#include <limits>

namespace thandrosil {

namespace {

// The table is as long as the highest game number; beyond this one (a run
// of a quarter billion games, 1 GiB of table) games are no longer noted.
constexpr std::uint64_t kMaxGame = std::uint64_t{1} << 28;

}  // namespace

void GameWorkers::record(std::uint64_t game, std::uint64_t worker) {
  if (game >= kMaxGame || worker >= std::numeric_limits<std::uint32_t>::max()) return;
  std::lock_guard lock(mutex_);
  if (game >= workers_.size()) workers_.resize(game + 1, 0);
  workers_[game] = static_cast<std::uint32_t>(worker + 1);
}

std::optional<std::uint64_t> GameWorkers::worker_of(std::uint64_t game) const {
  std::lock_guard lock(mutex_);
  if (game >= workers_.size() || workers_[game] == 0) return std::nullopt;
  return workers_[game] - 1;
}

}  // namespace thandrosil
