// A mutex that owns the value it guards and remembers a holder that failed.
//
// When a holder leaves its critical section by an exception, the lock is
// poisoned: every later `lock()` reports "<name> poisoned" instead of handing
// out a value that may be half changed. The system treats that as fatal.
//
// The lock is a `FiberMutex`: a fiber that waits for it, or that waits for
// something else while it holds it (an emit waiting for room in a full
// queue), suspends only itself, so the other fibers of its thread go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "core/base/fiber_wait.h"

namespace thandrosil {

// The failure of `PoisonMutex::lock`: the text ends in "poisoned".
struct Poisoned {
  std::string text;
};

// Raised by `PoisonMutex::lock_or_throw`: a poisoned lock is fatal to the work
// of the thread that meets it, as a failure of our own code is.
struct PoisonedLock : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // How many guards the mutex handed out, this one included: a value that
    // only changes under the lock is unchanged while this count only grew
    // by one's own guards.
    std::uint64_t handed_out() const { return owner_->handed_out_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<FiberMutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<FiberMutex> lock_;
    int exceptions_;
  };

  // `name` is the concern the mutex guards ("session state"); it starts the poisoned text.
  explicit PoisonMutex(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}

  // Waits for the lock; fails with "<name> poisoned" once a holder has failed.
  tl::expected<Guard, Poisoned> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return tl::unexpected(Poisoned{name_ + " poisoned"});
    ++handed_out_;
    return Guard(this, std::move(lock));
  }

  // For locks whose poisoning is fatal: the guard, or `PoisonedLock` with the text.
  Guard lock_or_throw() {
    auto guard = lock();
    if (!guard) throw PoisonedLock(guard.error().text);
    return std::move(*guard);
  }

  // Marks the lock poisoned without an exception (a holder that detected its own failure).
  // Safe to call while holding the guard.
  void poison() { poisoned_ = true; }

  const std::string& name() const { return name_; }

 private:
  const std::string name_;
  FiberMutex mutex_;
  std::atomic<bool> poisoned_ = false;
  T value_;                       // guarded by mutex_
  std::uint64_t handed_out_ = 0;  // guarded by mutex_
};

}  // namespace thandrosil
