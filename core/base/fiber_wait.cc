#include "core/base/fiber_wait.h"

#include <algorithm>

namespace thandrosil {

namespace {

thread_local FiberParker* running_parker = nullptr;

// Takes the parker off the list; false when it was not on it.
bool erase_one(std::vector<FiberParker*>& parkers, FiberParker* parker) {
  const auto found = std::find(parkers.begin(), parkers.end(), parker);
  if (found == parkers.end()) return false;
  parkers.erase(found);
  return true;
}

}  // namespace

FiberParker* current_fiber_parker() { return running_parker; }

void set_current_fiber_parker(FiberParker* parker) { running_parker = parker; }

void WaitCondition::enlist(FiberParker* parker) {
  std::lock_guard lock(fibers_mutex_);
  fibers_.push_back(parker);
  fibers_waiting_.fetch_add(1);
}

void WaitCondition::delist(FiberParker* parker) {
  std::lock_guard lock(fibers_mutex_);
  if (erase_one(fibers_, parker)) fibers_waiting_.fetch_sub(1);
}

void WaitCondition::notify_one() {
  if (threads_waiting_.load() > 0) {
    plain_.notify_one();
    any_.notify_one();
  }
  if (fibers_waiting_.load() > 0) {
    std::lock_guard lock(fibers_mutex_);
    // The fiber that has waited longest leaves the list as it is woken, so
    // the next notification wakes another.
    if (!fibers_.empty()) {
      FiberParker* parker = fibers_.front();
      fibers_.erase(fibers_.begin());
      fibers_waiting_.fetch_sub(1);
      parker->unpark();
    }
  }
}

void WaitCondition::notify_all() {
  if (threads_waiting_.load() > 0) {
    plain_.notify_all();
    any_.notify_all();
  }
  if (fibers_waiting_.load() > 0) {
    std::lock_guard lock(fibers_mutex_);
    for (FiberParker* parker : fibers_) parker->unpark();
    fibers_.clear();
    fibers_waiting_.store(0);
  }
}

void FiberMutex::lock() {
  if (mutex_.try_lock()) return;
  FiberParker* parker = current_fiber_parker();
  if (!parker) {
    mutex_.lock();
    return;
  }
  for (;;) {
    {
      std::lock_guard lock(fibers_mutex_);
      fibers_.push_back(parker);
      fibers_waiting_.fetch_add(1);
    }
    // Listed before this second try: an unlock after it sees the fiber
    // (see `unlock`).
    const bool taken = mutex_.try_lock();
    if (!taken) parker->park_until(WaitClock::time_point::max());
    {
      std::lock_guard lock(fibers_mutex_);
      if (erase_one(fibers_, parker)) fibers_waiting_.fetch_sub(1);
    }
    if (taken || mutex_.try_lock()) return;
  }
}

void FiberMutex::unlock() {
  mutex_.unlock();
  // A read-modify-write, not a load: it reads the latest count, so either it
  // sees a fiber that listed itself, or that fiber's own count change read
  // this one and its try of the lock comes after the unlock above.
  if (fibers_waiting_.fetch_add(0) == 0) return;
  // Every parked fiber tries again: one of them takes the lock, the others
  // park once more. Contention between fibers is rare; a lost wake-up would
  // stop a fiber for good.
  std::lock_guard lock(fibers_mutex_);
  for (FiberParker* parker : fibers_) parker->unpark();
  fibers_.clear();
  fibers_waiting_.store(0);
}

}  // namespace thandrosil
