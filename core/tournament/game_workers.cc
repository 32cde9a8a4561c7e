#include "core/tournament/game_workers.h"

#include <limits>

namespace thandrosil {

namespace {

// Beyond this game number (a run of a quarter billion games) games are no
// longer noted, which bounds the index of blocks to 512 KiB.
constexpr std::uint64_t kMaxGame = std::uint64_t{1} << 28;

}  // namespace

void GameWorkers::record(std::uint64_t game, std::uint64_t worker) {
  if (game >= kMaxGame || worker >= std::numeric_limits<std::uint32_t>::max()) return;
  const std::size_t block = static_cast<std::size_t>(game / kGamesPerBlock);
  std::lock_guard lock(mutex_);
  if (block >= blocks_.size()) blocks_.resize(block + 1);
  if (!blocks_[block]) blocks_[block] = std::make_unique<Block>(Block{});
  (*blocks_[block])[game % kGamesPerBlock] = static_cast<std::uint32_t>(worker + 1);
}

std::optional<std::uint64_t> GameWorkers::worker_of(std::uint64_t game) const {
  const std::uint64_t block = game / kGamesPerBlock;
  std::lock_guard lock(mutex_);
  if (block >= blocks_.size() || !blocks_[block]) return std::nullopt;
  const std::uint32_t noted = (*blocks_[block])[game % kGamesPerBlock];
  if (noted == 0) return std::nullopt;
  return noted - 1;
}

std::size_t GameWorkers::memory_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = blocks_.capacity() * sizeof(std::unique_ptr<Block>);
  for (const std::unique_ptr<Block>& block : blocks_) {
    if (block) bytes += sizeof(Block);
  }
  return bytes;
}

}  // namespace thandrosil
