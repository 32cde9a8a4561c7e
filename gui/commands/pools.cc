#include "gui/commands/pools.h"

// A handler reaches its pool thread through the scheduler's mutex, which
// already orders everything the handler sees; Asio's extra fences around the
// call add nothing here, and the thread sanitizer cannot model them
// (g++ refuses atomic_thread_fence under -fsanitize=thread).
#define BOOST_ASIO_DISABLE_FENCED_BLOCK 1

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace thandrosil::commands {

struct CommandPools::Pools {
  Pools(std::size_t task_threads, std::size_t blocking_threads) : tasks(task_threads), blocking(blocking_threads) {}
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
};

CommandPools::CommandPools(std::size_t task_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

CommandPools::~CommandPools() {
  // A task may still hand a job to the blocking pool, so the tasks end first.
  pools_->tasks.join();
  pools_->blocking.join();
}

void CommandPools::post_task(std::function<void()> work) { boost::asio::post(pools_->tasks, std::move(work)); }

void CommandPools::post_blocking(std::function<void()> work) { boost::asio::post(pools_->blocking, std::move(work)); }

}  // namespace thandrosil::commands
