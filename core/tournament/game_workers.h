// Which worker played each game of a run in this process, so that an
// incident of a game can show the transcript of the engines that played it
// (a transcript file is per engine and worker). The event log does not record
// it: a resumed run knows only the games it plays itself.
//
// Kept compact, one small number per game number, since a long run plays
// millions of games: in blocks of `kGamesPerBlock` consecutive game numbers,
// each made when its first game is noted, so the table grows by one block at
// a time (never by doubling) and a resumed run holds none for the games
// before it.
//
// Threads: the workers call `record`, the session `worker_of`; one lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace thandrosil {

class GameWorkers {
 public:
  static constexpr std::size_t kGamesPerBlock = 4096;

  // Notes that `worker` begins `game`; a game played again (a voided one) is
  // noted again, the last worker kept.
  void record(std::uint64_t game, std::uint64_t worker);
  // The worker that began `game` last; nothing for a game not begun in this process.
  std::optional<std::uint64_t> worker_of(std::uint64_t game) const;
  // The bytes the table holds: its blocks and their index.
  std::size_t memory_bytes() const;

 private:
  using Block = std::array<std::uint32_t, kGamesPerBlock>;  // by game number within; 0: none, else worker + 1

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;  // guarded by mutex_; by game number / kGamesPerBlock, null: none noted
};

}  // namespace thandrosil
