#include "core/platform/child_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace thandrosil::platform {

namespace {

// The keeper itself. Its messages are lines, "+PID" for a group to hold (the
// leader's pid) and "-PID" for one released, each written whole (a pipe write
// of at most PIPE_BUF bytes is never split). It begins with the groups given
// as its arguments. Every signal is blocked when it starts and every one that
// could reach it by accident is ignored, so only SIGKILL ends it before the
// end of its input.
constexpr const char* kKeeperScript =
    "trap '' HUP INT QUIT TERM TSTP TTIN TTOU USR1 USR2 ALRM PIPE\n"
    "held=\" $* \"\n"
    "while read -r line; do\n"
    "  p=${line#?}\n"
    "  case $p in ''|*[!0-9]*) continue ;; esac\n"
    "  case $line in\n"
    "    +*) held=\"$held$p \" ;;\n"
    "    -*) case $held in *\" $p \"*) held=\"${held%% $p *} ${held#* $p }\" ;; esac ;;\n"
    "  esac\n"
    "done\n"
    "for p in $held; do kill -9 -$p; done 2>/dev/null\n";

// Its name in the process list, as its $0.
constexpr const char* kKeeperName = "child-keeper";

// Ours, never destroyed: threads may start and reap children while the
// program is already running its exit handlers.
struct KeeperState {
  std::mutex mutex;
  // Under `mutex`:
  int owner = 0;       // the process these fields describe; a forked copy of it starts afresh
  int write_fd = -1;   // our end of the keeper's pipe, -1 before the first start
  std::set<int> held;  // the groups announced and not released yet
};

KeeperState& keeper_state() {
  static KeeperState* const state = new KeeperState;
  return *state;
}

// "+PID\n" or "-PID\n" in `out` (room for 16 bytes); returns the length.
// Async-signal-safe.
std::size_t format_message(char sign, int pid, char* out) {
  char digits[12];
  std::size_t count = 0;
  unsigned value = static_cast<unsigned>(pid);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < sizeof digits);
  std::size_t length = 0;
  out[length++] = sign;
  while (count > 0) out[length++] = digits[--count];
  out[length++] = '\n';
  return length;
}

// Async-signal-safe. A failure means the keeper has gone; its successor
// takes over `held`.
void write_message(int fd, char sign, int pid) {
  char line[16];
  const std::size_t length = format_message(sign, pid, line);
  while (::write(fd, line, length) < 0 && errno == EINTR) {
  }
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

[[noreturn]] void report_and_exit(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts a keeper holding every group in `state.held`. Requires: the state's
// mutex is held and no keeper of ours runs.
Result<> start_keeper(KeeperState& state) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error(IoError::from_errno(errno)));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(Error(IoError::from_errno(code)));
  }

  // Made before the fork: after it, in a program with other threads, the
  // child may only make system calls. No environment: nothing from outside
  // can change what the shell does.
  std::vector<std::string> texts = {"/bin/sh", "-c", kKeeperScript, kKeeperName};
  for (int group : state.held) texts.push_back(std::to_string(group));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};

  // Forked through a go-between that leaves at once, so the keeper is no
  // child of ours: nothing that waits for or counts our children meets it.
  // Every signal stays blocked in both; the keeper keeps that mask through
  // its exec, so none of our handlers runs there and no signal ends it early.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      ::setpgid(0, 0);
      if (::dup2(fds[0], STDIN_FILENO) < 0) report_and_exit(report[1], errno);
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        report_and_exit(report[1], errno);
      }
      ::execve(argv[0], argv.data(), no_environment);
      report_and_exit(report[1], errno);
    }
    if (keeper < 0) report_and_exit(report[1], errno);
    ::_exit(0);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(fds[0]);
  ::close(report[1]);
  if (middle > 0) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The report closes once the keeper has started its program (or failed to).
  int code = middle < 0 ? fork_error : 0;
  if (middle > 0) {
    ssize_t n;
    do {
      n = ::read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n != 0 && n != static_cast<ssize_t>(sizeof code)) code = EIO;
  }
  ::close(report[0]);
  if (code != 0) {
    ::close(fds[1]);
    return fail(Error(IoError::from_errno(code)).with_context("cannot start the child keeper"));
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
  if (fd >= 0) write_message(fd, '+', static_cast<int>(::getpid()));
}

void release_group(int pid) {
  if (pid <= 0) return;
  KeeperState& state = keeper_state();
  std::lock_guard lock(state.mutex);
  if (state.owner != static_cast<int>(::getpid())) return;
  if (state.held.erase(pid) == 0) return;
  if (state.write_fd >= 0) write_message(state.write_fd, '-', pid);
}

}  // namespace thandrosil::platform
