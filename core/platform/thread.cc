#include "core/platform/thread.h"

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
  if (refusal->allowed_ == 0) return fail(refused_thread_start(what, refusal->os_code_));
  --refusal->allowed_;
  return {};
}

Error refused_thread_start(std::string_view what, int os_code) {
  return Error(IoError::from_errno(os_code)).with_context(std::string("cannot start thread ").append(what));
}

}  // namespace detail

RefuseThreadStarts::RefuseThreadStarts(int os_code, std::size_t allowed)
    : outer_(innermost_refusal), os_code_(os_code), allowed_(allowed) {
  innermost_refusal = this;
}

RefuseThreadStarts::~RefuseThreadStarts() { innermost_refusal = outer_; }

}  // namespace thandrosil::platform
