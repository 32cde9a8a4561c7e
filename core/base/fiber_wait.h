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
#include <type_traits>
#include <utility>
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
  // A timeout too long for the clock waits without limit.
  template <typename Lock, typename Rep, typename Period, typename Predicate>
  bool wait_for(Lock& lock, std::chrono::duration<Rep, Period> timeout, Predicate predicate) {
    return wait_until(lock, deadline_after(timeout), std::move(predicate));
  }

  void notify_one();
  void notify_all();

 private:
  template <typename Rep, typename Period>
  static WaitClock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
    const WaitClock::time_point now = WaitClock::now();
    if (timeout <= timeout.zero()) return now;
    if (timeout >= WaitClock::time_point::max() - now) return WaitClock::time_point::max();
    return now + std::chrono::ceil<WaitClock::duration>(timeout);
  }

  // One wait (it may end early); the lock is held again when it returns.
  template <typename Lock>
  void wait_once(Lock& lock, WaitClock::time_point deadline) {
    if (FiberParker* parker = current_fiber_parker()) {
      enlist(parker);
      lock.unlock();
      parker->park_until(deadline);
      delist(parker);
      lock.lock();
      return;
    }
    threads_waiting_.fetch_add(1);
    if constexpr (std::is_same_v<Lock, std::unique_lock<std::mutex>>) {
      if (deadline == WaitClock::time_point::max()) {
        plain_.wait(lock);
      } else {
        plain_.wait_until(lock, deadline);
      }
    } else {
      if (deadline == WaitClock::time_point::max()) {
        any_.wait(lock);
      } else {
        any_.wait_until(lock, deadline);
      }
    }
    threads_waiting_.fetch_sub(1);
  }

  void enlist(FiberParker* parker);
  void delist(FiberParker* parker);

  // Both counts change under the waiter's own lock, before it waits, so a
  // notifier that changed the state under that lock sees them.
  std::atomic<std::size_t> threads_waiting_{0};
  std::atomic<std::size_t> fibers_waiting_{0};
  std::condition_variable plain_;     // threads with a std::mutex
  std::condition_variable_any any_;   // threads with any other lock
  std::mutex fibers_mutex_;           // guards fibers_
  std::vector<FiberParker*> fibers_;  // the fibers waiting now
};

// A mutex for threads and fibers alike (BasicLockable and Lockable). On a
// thread, a contended lock blocks the thread; on a fiber it parks the fiber
// until an unlock wakes it. Not recursive.
class FiberMutex {
 public:
  void lock();
  bool try_lock() { return mutex_.try_lock(); }
  void unlock();

 private:
  std::mutex mutex_;  // the lock itself
  std::atomic<std::size_t> fibers_waiting_{0};
  std::mutex fibers_mutex_;           // guards fibers_
  std::vector<FiberParker*> fibers_;  // the fibers parked for the lock
};

}  // namespace thandrosil
