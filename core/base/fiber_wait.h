// Waiting that lets other fibers run.
//
// Code of the shared tools (channels, locks, run controls) may run on a plain
// thread or on a fiber: one of many lightweight flows of control that a few
// threads take turns running (core/platform/fibers.h). On a thread, a wait
// blocks the thread, as a standard condition variable does. On a fiber, the
// same wait suspends only that fiber, so the thread goes on with its other
// fibers meanwhile, and resumes it once woken or at its deadline.
//
// The fiber runtime makes itself known through `FiberParker`: while a fiber
// runs, `current_fiber_parker()` on its thread is that fiber's parker; on a
// plain thread it is null. Nothing in this layer starts fibers.
//
// The rule that keeps fibers from stopping each other: a fiber never
// suspends while it holds a plain `std::mutex` that another fiber may want.
// A lock that can be held across a wait, or that may be contended for long,
// is a `FiberMutex`: contended on a fiber, it suspends the fiber instead of
// blocking its thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace thandrosil {

using WaitClock = std::chrono::steady_clock;

// One fiber's means of suspending itself and of being woken. A permit, as in
// a binary semaphore: `unpark` from any thread, also before the fiber parks,
// makes its next `park_until` return at once (true); several unparks before
// a park count once. `park_until` may also return true without an unpark
// (callers wait in a loop on their condition) and returns false at the deadline.
class FiberParker {
 public:
  virtual ~FiberParker() = default;
  // Only on the parker's own fiber.
  virtual bool park_until(WaitClock::time_point deadline) = 0;
  // From any thread or fiber.
  virtual void unpark() = 0;
};

// The parker of the fiber running on this thread; null on a plain thread.
FiberParker* current_fiber_parker();

// For the fiber runtime only: sets what `current_fiber_parker` gives on
// this thread (at every switch of fibers; null when the thread runs none).
void set_current_fiber_parker(FiberParker* parker);

// A condition variable for threads and fibers alike, used with
// `std::unique_lock<std::mutex>` or `std::unique_lock<FiberMutex>`, always
// with a predicate. A thread waits on a standard condition variable; a fiber
// unlocks, parks and locks again. `notify_one` wakes at least one waiter
// (possibly more); waiters recheck their predicate.
class WaitCondition {
 public:
  template <typename Lock, typename Predicate>
  void wait(Lock& lock, Predicate predicate) {
    while (!predicate()) wait_once(lock, WaitClock::time_point::max());
  }
  // False when the deadline passed with the predicate still false.
  template <typename Lock, typename Predicate>
  bool wait_until(Lock& lock, WaitClock::time_point deadline, Predicate predicate) {
    while (!predicate()) {
      if (WaitClock::now() >= deadline) return predicate();
      wait_once(lock, deadline);
    }
    return true;
  }
  template <typename Lock, typename Rep, typename Period, typename Predicate>
  bool wait_for(Lock& lock, std::chrono::duration<Rep, Period> timeout, Predicate predicate);

  void notify_one();
  void notify_all();

 private:
  // One wait (may return early); the lock is held again on return.
  template <typename Lock>
  void wait_once(Lock& lock, WaitClock::time_point deadline);
};

// A mutex for threads and fibers alike (BasicLockable and Lockable). On a
// thread, a contended lock blocks the thread; on a fiber it parks the fiber
// until an unlock wakes it. Not recursive.
class FiberMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
};

}  // namespace thandrosil
