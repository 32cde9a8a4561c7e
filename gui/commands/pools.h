// The two thread pools the commands run on: the task pool, where the
// asynchronous commands run as tasks, and the blocking pool, which takes the
// long jobs (engine probes, compliance tests, run comparisons, the Internet
// share's connector) so that no task thread waits on an engine or a disk scan.
//
// Boost.Asio's thread pools, kept inside pools.cc so its headers reach no
// other unit.
//
// Threads: `post_task` and `post_blocking` may be called from any thread.
// Destroying the pools waits for every job already posted to end.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace thandrosil::commands {

class CommandPools {
 public:
  // Requires: both counts at least 1.
  CommandPools(std::size_t task_threads, std::size_t blocking_threads);
  ~CommandPools();
  CommandPools(const CommandPools&) = delete;
  CommandPools& operator=(const CommandPools&) = delete;

  // Runs `work` on a task thread, soon, in no fixed order with other tasks.
  void post_task(std::function<void()> work);
  // Runs `work` on a thread of the blocking pool.
  void post_blocking(std::function<void()> work);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace thandrosil::commands
