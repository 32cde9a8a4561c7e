// Which worker played each game of a run in this process, so that an
// incident of a game can show the transcript of the engines that played it
// (a transcript file is per engine and worker). The event log does not record
// it: a resumed run knows only the games it plays itself.
//
// Kept compact, one small number per game number, since a long run plays
// millions of games; game numbers count up from 1, so the table stays dense.
//
// Threads: the workers call `record`, the session `worker_of`; one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace thandrosil {

class GameWorkers {
 public:
  // Notes that `worker` begins `game`; a game played again (a voided one) is
  // noted again, the last worker kept.
  void record(std::uint64_t game, std::uint64_t worker);
  // The worker that began `game` last; nothing for a game not begun in this process.
  std::optional<std::uint64_t> worker_of(std::uint64_t game) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> workers_;  // guarded by mutex_; by game number, 0: none, else worker + 1
};

}  // namespace thandrosil
