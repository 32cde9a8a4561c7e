// A few threads that run many fibers.
//
// A fiber is a flow of control with a stack of its own that runs on one
// thread of a `FiberThreads` for its whole life and gives the thread up only
// where it waits: for input on a descriptor, for a deadline, for a wake-up
// (core/base/fiber_wait.h). Each thread waits for all its fibers at once,
// with one epoll set and one timer list, and resumes a fiber when what it
// waits for is due, so a thread that drives many games sleeps only when none
// of them has anything to do.
//
// The waits of this layer are fiber-aware: `wait_readable`,
// `wait_any_readable`, `ReadySet::wait`, a child's start (until its exec)
// and its exit, and `sleep_until` and `sleep_for` below suspend the calling
// fiber on a fiber and block the thread on a plain thread, with the same
// results and deadlines.
//
// What a thread-local value would hold for the code running now is a
// `FiberLocal` instead: each fiber has its own, and a plain thread its own.
//
// Thread safety: `FiberThreads` is made, fed (`spawn`) and joined from plain
// threads. A fiber's body must not block its thread for long outside these
// waits: every other fiber of its thread waits meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil::platform {

// A fiber's stack, as large as a thread's by default: the memory is taken as
// it is used, below a guard page that stops an overflow.
inline constexpr std::size_t kFiberStackBytes = std::size_t{8} << 20;

class FiberThreads {
 public:
  // `threads` (at least 1) threads named "{name}-{k}" from 0. Errors: a thread,
  // an epoll set or an event descriptor the system refuses.
  static Result<std::unique_ptr<FiberThreads>> start(std::size_t threads, std::string_view name,
                                                     std::size_t stack_bytes = kFiberStackBytes);
  // Joins first (every fiber runs to its end).
  ~FiberThreads();
  FiberThreads(const FiberThreads&) = delete;
  FiberThreads& operator=(const FiberThreads&) = delete;

  // Starts `body` as a fiber on the thread with the fewest fibers. An
  // exception that leaves `body` ends the program, as on a thread.
  // Errors: the stack the system refuses.
  Result<void> spawn(std::function<void()> body);

  // Waits until every fiber spawned has ended, then ends the threads. Only
  // from a plain thread; `spawn` fails afterwards.
  void join();

  std::size_t threads() const;

 private:
  FiberThreads();
  struct State;
  std::unique_ptr<State> state_;
};

// True on a fiber, false on a plain thread.
bool on_fiber();

// Waits until the instant (a fiber suspends, a thread sleeps).
void sleep_until(std::chrono::steady_clock::time_point deadline);
void sleep_for(std::chrono::nanoseconds duration);

namespace detail {

// The most `FiberLocal`s a program makes; one more ends the program.
inline constexpr std::size_t kFiberLocalSlots = 8;

// A slot of its own for a new `FiberLocal`.
std::size_t take_fiber_local_key();
// The value in the slot of the code running now.
void* fiber_local_get(std::size_t key);
void fiber_local_set(std::size_t key, void* value);

// For the waits of this layer, on a fiber only: suspends the fiber until the
// descriptor has input, has reached its end or failed (true), or until the
// deadline (false). `fds` are all watched at once; `fd_count` of them.
// Errors: the system refuses to watch one.
Result<bool> fiber_wait_readable(const int* fds, std::size_t fd_count, std::chrono::steady_clock::time_point deadline);

}  // namespace detail

// A value of type `T*` of the code running now: each fiber and each plain
// thread has its own, null at first. Make one per use, at namespace scope.
template <typename T>
class FiberLocal {
 public:
  FiberLocal() : key_(detail::take_fiber_local_key()) {}
  FiberLocal(const FiberLocal&) = delete;
  FiberLocal& operator=(const FiberLocal&) = delete;

  T* get() const { return static_cast<T*>(detail::fiber_local_get(key_)); }
  void set(T* value) { detail::fiber_local_set(key_, const_cast<void*>(static_cast<const void*>(value))); }

 private:
  std::size_t key_;
};

}  // namespace thandrosil::platform
