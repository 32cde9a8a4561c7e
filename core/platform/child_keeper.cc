#include "core/platform/child_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

namespace thandrosil::platform {

namespace {

// Linux never gives out a pid at or above this (PID_MAX_LIMIT on 64 bits), so
// the keeper's table is one bit per possible group: half a MiB of address
// space, of which it touches the pages of the pids it is told about.
constexpr std::uint32_t kPidLimit = std::uint32_t{1} << 22;
constexpr std::size_t kTableWords = kPidLimit / 64;
constexpr std::size_t kTableBytes = kTableWords * sizeof(std::uint64_t);

// The keeper's messages: a group to hold is its leader's pid, a release is the
// pid negated, each one 32-bit word in the byte order of this machine, written
// whole (a pipe write of at most PIPE_BUF bytes is never split).
using Message = std::int32_t;

// The keeper's read end sits at this descriptor in the keeper.
constexpr int kKeeperInput = 3;

// Ours, never destroyed: threads may start and reap children while the
// program is already running its exit handlers.
struct KeeperState {
  std::mutex mutex;
  // Under `mutex`:
  int owner = 0;      // the process these fields describe; a forked copy of it starts afresh
  int write_fd = -1;  // our end of the keeper's pipe, -1 before the first start
  std::set<int> held; // the groups announced and not released yet
};

KeeperState& keeper_state() {
  static KeeperState* const state = new KeeperState;
  return *state;
}

void write_message(int fd, Message message) {
  ssize_t n;
  do {
    n = ::write(fd, &message, sizeof message);
  } while (n < 0 && errno == EINTR);
  // A failure means the keeper has gone; its successor takes over `held`.
}

// True while the keeper's read end is open: a pipe whose readers have all gone
// reports an error condition on its write end.
bool keeper_alive(int write_fd) {
  pollfd probe{write_fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&probe, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r >= 0 && (probe.revents & (POLLERR | POLLNVAL)) == 0;
}

void close_descriptors_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) limit.rlim_cur = 1 << 20;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
}

// The keeper's whole life, in the forked copy of the program: only system
// calls from here on, since the other threads of the program did not come
// along and may have held any lock. Every signal stays blocked, as the fork
// left it.
[[noreturn]] void run_keeper(int input, std::uint64_t* table) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "child-keeper", 0, 0, 0);
  // Keep nothing of the program's open: not its pipes (a peer waiting for
  // their end would wait for us), not its locks, not our own write end.
  if (input != kKeeperInput && ::dup2(input, kKeeperInput) < 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  }
  close_descriptors_from(kKeeperInput + 1);

  alignas(Message) unsigned char buffer[4096];
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(kKeeperInput, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end: the program has gone
    have += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; have - used >= sizeof(Message); used += sizeof(Message)) {
      Message message;
      std::memcpy(&message, buffer + used, sizeof message);
      const std::int64_t group = message < 0 ? -static_cast<std::int64_t>(message) : message;
      if (group <= 0 || group >= kPidLimit) continue;
      const std::uint64_t bit = std::uint64_t{1} << (group % 64);
      if (message > 0) {
        table[group / 64] |= bit;
      } else {
        table[group / 64] &= ~bit;
      }
    }
    std::memmove(buffer, buffer + used, have - used);
    have -= used;
  }
  for (std::size_t word = 0; word < kTableWords; ++word) {
    for (std::uint64_t bits = table[word]; bits != 0; bits &= bits - 1) {
      const int group = static_cast<int>(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      ::kill(-group, SIGKILL);
    }
  }
  ::_exit(0);
}

// Starts a keeper holding every group in `state.held`. Requires: the state's
// mutex is held and no keeper of ours runs.
Result<> start_keeper(KeeperState& state) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error(IoError::from_errno(errno)));
  void* mapped = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    const int code = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(Error(IoError::from_errno(code)));
  }
  auto* table = static_cast<std::uint64_t*>(mapped);
  // A successor starts with what its predecessor held.
  for (int group : state.held) {
    if (group > 0 && static_cast<std::uint32_t>(group) < kPidLimit) table[group / 64] |= std::uint64_t{1} << (group % 64);
  }

  // Forked through a go-between that leaves at once, so the keeper is no
  // child of ours: nothing that waits for or counts our children meets it.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t keeper = ::fork();
    if (keeper == 0) run_keeper(fds[0], table);
    ::_exit(keeper < 0 ? errno : 0);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(mapped, kTableBytes);
  ::close(fds[0]);
  int status = 0;
  if (middle > 0) {
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Once the go-between has gone, the keeper alone holds the read end.
  if (middle < 0 || !keeper_alive(fds[1])) {
    ::close(fds[1]);
    const int code = middle < 0 ? fork_error : WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : EAGAIN;
    return fail(Error(IoError::from_errno(code)));
  }
  state.write_fd = fds[1];
  return {};
}

}  // namespace

Result<KeeperLease> KeeperLease::take() {
  KeeperState& state = keeper_state();
  std::unique_lock lock(state.mutex);
  const int self = static_cast<int>(::getpid());
  if (state.owner != self) {
    // A forked copy of the program: the keeper and the groups belong to the
    // original, and our copy of its pipe would only keep its keeper waiting.
    if (state.write_fd >= 0) ::close(state.write_fd);
    state.write_fd = -1;
    state.held.clear();
    state.owner = self;
  }
  if (state.write_fd >= 0 && !keeper_alive(state.write_fd)) {
    // Killed from outside: a successor takes over.
    ::close(state.write_fd);
    state.write_fd = -1;
  }
  if (state.write_fd < 0) {
    if (Result<> started = start_keeper(state); !started) return fail(std::move(started.error()));
  }
  return KeeperLease(std::move(lock), state.write_fd);
}

void KeeperLease::record(int pid) {
  if (pid > 0) keeper_state().held.insert(pid);
}

void announce_own_group(int fd) {
  if (fd >= 0) write_message(fd, static_cast<Message>(::getpid()));
}

void release_group(int pid) {
  if (pid <= 0) return;
  KeeperState& state = keeper_state();
  std::lock_guard lock(state.mutex);
  if (state.owner != static_cast<int>(::getpid())) return;
  if (state.held.erase(pid) == 0) return;
  if (state.write_fd >= 0) write_message(state.write_fd, static_cast<Message>(-pid));
}

}  // namespace thandrosil::platform
