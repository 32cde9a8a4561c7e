// A set of descriptors watched for input at once (Linux epoll).
//
// One waiter takes, in one call, the keys of every watched descriptor that
// has bytes to read, has reached its end or failed, instead of one wait per
// descriptor. Each descriptor carries a key of the caller's choosing. A
// descriptor the caller does not want to read for a while is taken out and
// added again later: a descriptor whose other end closed would wake every
// wait while it stays in.
//
// Thread safety: `add` and `remove` may be called from any thread,
// also while another waits; one thread waits at a time. Move-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/platform/process.h"

namespace thandrosil::platform {

class ReadySet {
 public:
  // An empty set; an `Io` error when the system gives none.
  static Result<ReadySet> create();

  ReadySet(ReadySet&&) noexcept = default;
  ReadySet& operator=(ReadySet&&) noexcept = default;

  // Watches the descriptor for input under `key`. Requires: not in the set yet.
  Result<> add(const Fd& fd, std::uint64_t key);
  // Takes the descriptor out of the set (before it is closed). Never fails.
  void remove(const Fd& fd);

  // Waits up to the timeout (zero or less: only looks) until watched
  // descriptors are ready, and writes their keys to `ready`, at most its
  // size; their number, 0 after the timeout. Interruptions wait on for what
  // is left.
  Result<std::size_t> wait(std::span<std::uint64_t> ready, std::chrono::nanoseconds timeout);

 private:
  ReadySet() = default;
  Fd epoll_;
};

}  // namespace thandrosil::platform
