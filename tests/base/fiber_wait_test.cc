// The fiber side of the waits, on threads that act as fibers: each such
// thread sets a parker of its own (a permit and a condition variable), as
// the fiber runtime does at every switch, so the waits take their fiber
// path (list, unlock, park, lock again) with real concurrency around them.
#include "core/base/fiber_wait.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

using namespace std::chrono_literals;

class ThreadParker final : public FiberParker {
 public:
  bool park_until(WaitClock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    ++parks_;
    changed_.notify_all();
    const bool woken = changed_.wait_until(lock, deadline, [&] { return permit_; });
    permit_ = false;
    return woken;
  }
  void unpark() override {
    {
      std::lock_guard lock(mutex_);
      permit_ = true;
    }
    changed_.notify_all();
  }
  // Waits until the fiber has begun to park once.
  void wait_parked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return parks_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool permit_ = false;
  std::size_t parks_ = 0;
};

// A thread that runs `body` as a fiber would: with a parker of its own.
std::thread fiber_like(ThreadParker& parker, std::function<void()> body) {
  return std::thread([&parker, body = std::move(body)] {
    set_current_fiber_parker(&parker);
    body();
    set_current_fiber_parker(nullptr);
  });
}

TEST(WaitConditionTest, EachNotificationWakesAWaiterThatHasNotBeenWokenYet) {
  // Two fibers wait for a value each; two values come one notification each.
  // A second notification that went to the fiber woken first would leave the
  // other one waiting with a value queued.
  std::mutex mutex;
  WaitCondition condition;
  int values = 0;
  int taken = 0;
  ThreadParker parkers[2];
  std::vector<std::thread> fibers;
  for (ThreadParker& parker : parkers) {
    fibers.push_back(fiber_like(parker, [&] {
      std::unique_lock lock(mutex);
      condition.wait(lock, [&] { return values > 0; });
      --values;
      ++taken;
    }));
  }
  // Both are listed once both have begun to park.
  for (ThreadParker& parker : parkers) parker.wait_parked();
  for (int i = 0; i < 2; ++i) {
    {
      std::lock_guard lock(mutex);
      ++values;
    }
    condition.notify_one();
  }
  for (std::thread& fiber : fibers) fiber.join();
  EXPECT_EQ(taken, 2);
}

TEST(WaitConditionTest, AFiberAndAThreadWaitingTogetherAreBothWokenByNotifyAll) {
  std::mutex mutex;
  WaitCondition condition;
  bool open = false;
  ThreadParker parker;
  std::thread fiber = fiber_like(parker, [&] {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return open; });
  });
  std::thread plain([&] {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return open; });
  });
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  condition.notify_all();
  fiber.join();
  plain.join();
  SUCCEED();
}

TEST(WaitConditionTest, AFibersTimedWaitEndsAtItsDeadlineWithTheLockHeld) {
  std::mutex mutex;
  WaitCondition condition;
  ThreadParker parker;
  bool result = true;
  bool held = false;
  WaitClock::time_point ended;
  const WaitClock::time_point deadline = WaitClock::now() + 30ms;
  std::thread fiber = fiber_like(parker, [&] {
    std::unique_lock lock(mutex);
    result = condition.wait_until(lock, deadline, [] { return false; });
    ended = WaitClock::now();
    held = lock.owns_lock();
  });
  fiber.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(held);
  EXPECT_GE(ended, deadline);
}

TEST(FiberMutexTest, FibersAndThreadsTakeItInTurnWithoutLosingAnIncrementOrAWakeUp) {
  FiberMutex mutex;
  std::size_t count = 0;
  constexpr std::size_t kRounds = 20000;
  const auto add = [&] {
    for (std::size_t i = 0; i < kRounds; ++i) {
      std::lock_guard lock(mutex);
      ++count;
    }
  };
  ThreadParker parkers[3];
  std::vector<std::thread> all;
  for (ThreadParker& parker : parkers) all.push_back(fiber_like(parker, add));
  all.emplace_back(add);
  all.emplace_back(add);
  for (std::thread& thread : all) thread.join();
  EXPECT_EQ(count, 5 * kRounds);
}

TEST(FiberMutexTest, AWaitOnAConditionWithAFiberMutexGivesTheLockUpMeanwhile) {
  FiberMutex mutex;
  WaitCondition condition;
  bool ready = false;
  ThreadParker parker;
  std::thread fiber = fiber_like(parker, [&] {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return ready; });
  });
  std::thread plain([&] {
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return ready; });
  });
  {
    std::lock_guard lock(mutex);  // taken while both wait: neither holds it
    ready = true;
  }
  condition.notify_all();
  fiber.join();
  plain.join();
  SUCCEED();
}

}  // namespace
}  // namespace thandrosil
