// Starting a thread of our own: a system out of threads or memory is a
// failure value naming the thread, never an exception thrown through code
// that returns results.
//
// Safe from any thread. The refusal seam below is per calling thread, so a
// test that uses it never touches the starts of other threads.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/result.h"

namespace thandrosil::platform {

namespace detail {
// Takes one start from the calling thread's innermost refusal, if any: the
// error of a refused start, else nothing.
Result<void> admit_thread_start(std::string_view what);
Error refused_thread_start(std::string_view what, int os_code);
}  // namespace detail

// ---------------------------------------------------------------------------
// Operations

// Runs `body` (any callable, move-only ones included) on a new thread; the
// caller owns the handle (join or detach). Errors: the Io error of the
// refused start with the context "cannot start thread <what>", e.g. "cannot
// start thread event-log: Resource temporarily unavailable (os error 11)".
template <typename Body>
Result<std::thread> start_thread(std::string_view what, Body body) {
  if (Result<void> admitted = detail::admit_thread_start(what); !admitted) return fail(std::move(admitted.error()));
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return fail(detail::refused_thread_start(what, error.code().value()));
  }
}

// Runs `body` on a new thread whose stack holds at least `stack_bytes` and
// waits for it to end: for work that needs a larger stack than the calling
// thread may have. Errors: start_thread's, also when the system refuses the
// stack size.
Result<> run_on_own_stack(std::string_view what, std::size_t stack_bytes, std::function<void()> body);

// ---------------------------------------------------------------------------
// Test seam

// While one lives, start_thread calls made by the thread that made it let
// `allowed` starts through and refuse every later one with `os_code`, as a
// system out of threads would. For tests: a real system does not refuse on
// demand. Instances nest; the innermost holds.
class RefuseThreadStarts {
 public:
  explicit RefuseThreadStarts(int os_code = EAGAIN, std::size_t allowed = 0);
  RefuseThreadStarts(const RefuseThreadStarts&) = delete;
  RefuseThreadStarts& operator=(const RefuseThreadStarts&) = delete;
  ~RefuseThreadStarts();

 private:
  RefuseThreadStarts* const outer_;
  const int os_code_;
  std::size_t allowed_;

  friend Result<void> detail::admit_thread_start(std::string_view what);
};

}  // namespace thandrosil::platform
