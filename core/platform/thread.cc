/*
 * Starts threads under a per-thread chain of refusals, linked through `outer_`, with its head in a
 * thread-local pointer. Both start_thread and run_on_own_stack ask admit_thread_start before they
 * touch the system. Simulated and real refusals build their error in one function, so callers see
 * the same form for either.
 */
#include "core/platform/thread.h"

#include <pthread.h>

#include <string>

namespace thandrosil::platform {
namespace {

// The innermost refusal made on this thread, if any.
thread_local RefuseThreadStarts* innermost_refusal = nullptr;

}  // namespace

namespace detail {

Result<void> admit_thread_start(std::string_view what) {
  RefuseThreadStarts* refusal = innermost_refusal;
  if (refusal == nullptr) return {};
  // With `allowed_` at 2, two starts pass and count it down to 0; later ones fail and leave it
  // there. Outer refusals are not consulted or counted.
  if (refusal->allowed_ == 0) return fail(refused_thread_start(what, refusal->os_code_));
  --refusal->allowed_;
  return {};
}

Error refused_thread_start(std::string_view what, int os_code) {
  return Error(IoError::from_errno(os_code)).with_context(std::string("cannot start thread ").append(what));
}

}  // namespace detail

Result<> run_on_own_stack(std::string_view what, std::size_t stack_bytes, std::function<void()> body) {
  if (Result<void> admitted = detail::admit_thread_start(what); !admitted) return fail(std::move(admitted.error()));
  // std::thread cannot choose its stack, so this one thread is a POSIX one.
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return fail(detail::refused_thread_start(what, code));
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (code == 0) {
    code = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
          (*static_cast<std::function<void()>*>(argument))();
          return nullptr;
        },
        &body);
  }
  // Runs before the code is checked, so the attributes are released on failure too.
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail(detail::refused_thread_start(what, code));
  // The new thread uses `body` through its address, so this frame must outlive it.
  pthread_join(thread, nullptr);
  return {};
}

RefuseThreadStarts::RefuseThreadStarts(int os_code, std::size_t allowed)
    : outer_(innermost_refusal), os_code_(os_code), allowed_(allowed) {
  innermost_refusal = this;
}

// Nested refusals must end in reverse order, on the thread that made them.
RefuseThreadStarts::~RefuseThreadStarts() { innermost_refusal = outer_; }

}  // namespace thandrosil::platform
