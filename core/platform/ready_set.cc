/*
 * Keeps no table of its own: the kernel stores each key with its descriptor and hands it back when
 * that descriptor is ready. Waiting has two paths. A plain thread blocks in the kernel for the
 * time left, while a fiber with a positive timeout polls without blocking and parks between polls.
 * Both measure against one fixed end time, so interruptions do not lengthen the wait.
 */
#include "core/platform/ready_set.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "core/platform/fibers.h"

namespace thandrosil::platform {

namespace {

tl::unexpected<IoError> ready_set_failure(int code) { return tl::unexpected(IoError::from_errno(code)); }

// The most keys one wait takes.
constexpr std::size_t kReadyBatch = 64;

}  // namespace

Result<ReadySet> ReadySet::create() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return ready_set_failure(errno);
  ReadySet set;
  set.epoll_ = Fd(fd);
  return set;
}

Result<> ReadySet::add(const Fd& fd, std::uint64_t key) {
  epoll_event event{};
  // Without EPOLLET the watch is level-triggered: input left unread is reported again by the next
  // wait, so keys beyond one batch are not lost.
  event.events = EPOLLIN;
  event.data.u64 = key;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) return ready_set_failure(errno);
  return {};
}

void ReadySet::remove(const Fd& fd) {
  if (fd.is_open()) (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd.get(), nullptr);
}

Result<std::size_t> ReadySet::wait(std::span<std::uint64_t> ready, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::array<epoll_event, kReadyBatch> events;
  // Room for 100 keys still gives 64. `ready` must not be empty, because epoll rejects a maximum
  // of zero.
  const int most = static_cast<int>(std::min(ready.size(), events.size()));
  const Clock::time_point end = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
  // A fiber looks first; while nothing is ready, it waits for the set's own
  // descriptor (readable while a watched one is) in its thread's epoll set,
  // then looks again.
  const bool suspend = on_fiber() && timeout > std::chrono::nanoseconds(0);
  bool looked = false;
  for (;;) {
    if (suspend && looked) {
      const int watched = epoll_.get();
      // Whether this woke by readiness or by time is not looked at; the poll below decides, so a
      // last look follows even at the end time.
      Result<bool> woken = detail::fiber_wait_readable(&watched, 1, end);
      if (!woken) return fail(std::move(woken.error()));
    }
    const auto left = suspend ? std::chrono::nanoseconds(0)
                              : std::max(std::chrono::nanoseconds(end - Clock::now()), std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // A timespec's nanoseconds must stay below one second: 1.5 s becomes 1 s and 500,000,000 ns.
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    const int n = ::epoll_pwait2(epoll_.get(), events.data(), most, &wait, nullptr);
    if (suspend && n == 0) {
      looked = true;
      if (Clock::now() < end) continue;
    }
    if (n >= 0) {
      for (int i = 0; i < n; ++i) ready[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i)].data.u64;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return ready_set_failure(errno);
  }
}

}  // namespace thandrosil::platform
