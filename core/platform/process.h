// Child processes, pipes and thread settings on Linux.
//
// The one place where the tournament library starts and stops programs. A child
// runs with its three standard streams on close-on-exec pipes (only the child's
// own ends survive its exec) and in its own process group, so stopping it ends
// every process it started: the group gets SIGKILL and the child is reaped. A
// reaped pid is never signalled again, because the number may already belong to
// somebody else. A child that ends by itself is noticed without being reaped,
// so its group still gets the SIGKILL before the reap: helpers it started never
// outlive it, however it ended. Nor do they outlive this program: the child
// keeper (child_keeper.h) kills the group of every child still running when
// the program ends, by any path (`_exit`, a crash and SIGKILL included),
// whichever thread started the child. Priority and CPU affinity apply to
// every thread of the child.
//
// Thread safety: a `ChildProcess` and an `Fd` belong to one thread at a time;
// the free functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace thandrosil::platform {

// ---------------------------------------------------------------------------
// Types

// An owned file descriptor, closed silently when dropped. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Closes the descriptor now (errors ignored); the handle is empty afterwards.
  void reset();

 private:
  int fd_ = -1;
};

// What to start: the program (a name without '/' is looked up in PATH; a
// relative path with a '/' is taken from the caller's current folder, also when
// `dir` gives the child another), its arguments (without the program itself),
// variables added to the inherited environment in this order (a later one
// replaces an earlier one of the same name), and the working folder (absent:
// the caller's; a relative one is taken from the caller's current folder).
struct SpawnRequest {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> dir;
  // Standard input from the null device instead of a pipe of ours (the
  // spawned child's `stdin_pipe` then stays closed).
  bool null_input = false;
};

// A started child process, leader of its own process group. Move-only; dropping
// the handle does nothing to the child (stop it first where that matters).
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(int pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        exit_status_(std::exchange(other.exit_status_, std::nullopt)),
        peak_rss_kib_(std::exchange(other.peak_rss_kib_, std::nullopt)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The process id; also the id of its process group. -1 for an empty handle.
  int pid() const { return pid_; }

  // True while the child runs. Never blocks: once the child has ended, what is
  // left of its process group is killed and the child reaped here. A failed
  // test counts as not running (and the pid is never used again).
  bool is_running();

  // Waits until the child has ended (its group is then killed and it is
  // reaped) or the duration has passed: on the child's process descriptor,
  // else looking every 10 ms where the kernel has none. A zero duration returns false at
  // once without testing.
  bool wait_for(std::chrono::milliseconds duration);

  // Unless the child has been reaped already: SIGINT (Ctrl-C's signal), or
  // SIGTERM with `terminate`, to the child alone, which may stop in order.
  // False when it was reaped or the signal could not be sent.
  bool send_stop_signal(bool terminate = false);

  // Unless the child has been reaped already: SIGKILL to its whole process
  // group (also when the child itself has ended), then a blocking reap. Never fails.
  void kill_group_and_reap();

  // True once the child has been reaped (or can no longer be waited for).
  bool reaped() const { return pid_ < 0 || exit_status_.has_value(); }

  // The exit code once the child has been reaped after exiting by itself;
  // nothing while it runs, after a signal ended it, or when the wait failed.
  std::optional<int> exit_code() const;

  // The signal that ended the child once it has been reaped after a signal
  // killed it; nothing while it runs, after it exited, or when the wait failed.
  std::optional<int> exit_signal() const;

  // The most memory the child ever held resident, in KiB, once it has been
  // reaped (whether it exited or was killed); nothing before, or when the wait
  // failed. Its own children are not counted; Linux does count the copy of
  // this program the child was before its exec, so the figure is never below
  // what this program held resident when it started the child.
  std::optional<std::uint64_t> peak_rss_kib() const { return peak_rss_kib_; }

 private:
  void mark_reaped(int status) { exit_status_ = status; }

  int pid_ = -1;
  std::optional<int> exit_status_;  // the wait status once reaped; -1 when the wait failed
  std::optional<std::uint64_t> peak_rss_kib_;
};

// A started child with our ends of its three pipes.
struct SpawnedChild {
  ChildProcess process;
  Fd stdin_pipe;   // we write
  Fd stdout_pipe;  // we read
  Fd stderr_pipe;  // we read
};

// A file opened for appending (created when missing, close-on-exec). Move-only.
class AppendFile {
 public:
  // Creates missing parent folders, then opens the file for appending.
  static Result<AppendFile> open(const std::filesystem::path& path);

  // Writes all bytes in one append; retries short writes and interruptions.
  Result<> write_all(std::string_view bytes);

 private:
  explicit AppendFile(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// ---------------------------------------------------------------------------
// Operations

// Starts the child in its own process group with piped standard streams; the
// group is killed when this program ends. The child gets the default SIGPIPE
// disposition and an empty signal mask whatever ours are, and none of our
// signal handlers. Also makes sure SIGPIPE is ignored in this process, so a
// write to a dead child fails as an error. Fails with the OS error of the
// start (for a program that cannot be executed: that of the exec; for a
// keeper that cannot be started: that of its start).
Result<SpawnedChild> spawn_child(const SpawnRequest& request);

// Starts a program the caller does not wait for (a desktop helper such as
// xdg-open): standard streams on the null device, its own process group, the
// request's arguments handed over as they are (no shell). A thread of ours
// reaps it when it ends, so it never lingers as a zombie. It is not killed
// when this program ends: the file manager it may leave running in its group
// is the user's. Fails with the OS error of the start (for a program that
// cannot be executed: that of the exec).
Result<> launch_detached(const SpawnRequest& request);

// Ignores SIGPIPE for the whole program (idempotent).
void ignore_broken_pipe_signal();

// Writes all bytes to the descriptor, retrying short writes and interruptions.
Result<> write_all(const Fd& fd, std::string_view bytes);

// Reads what is available, at most `capacity` bytes, waiting for at least one;
// 0 means end of stream. Interruptions are retried.
Result<std::size_t> read_some(const Fd& fd, char* buffer, std::size_t capacity);

// Makes reads of the descriptor return at once when nothing is there.
Result<> set_nonblocking(const Fd& fd);

// Of a non-blocking descriptor: what is there now, at most `capacity` bytes;
// nothing when no byte is waiting, 0 at end of stream. Interruptions are retried.
Result<std::optional<std::size_t>> read_available(const Fd& fd, char* buffer, std::size_t capacity);

// Waits until the descriptor has bytes to read, has reached its end or failed
// (true), or until the timeout has passed (false). A timeout of zero or less
// only looks. Interruptions wait on for what is left.
Result<bool> wait_readable(const Fd& fd, std::chrono::nanoseconds timeout);

// The bytes written into a pipe and not read yet (0 when that cannot be told).
std::size_t bytes_in_pipe(const Fd& fd);

// The same for several descriptors at once: `ready[i]` tells whether `fds[i]`
// is readable (all false after a timeout). Requires: both spans of one size.
Result<> wait_any_readable(std::span<const Fd* const> fds, std::span<bool> ready, std::chrono::nanoseconds timeout);

// Sets the nice value of every thread of the process (Linux keeps one per thread).
Result<> set_process_nice(int pid, int nice);

// Pins every thread of the process to the CPUs whose bits are set in the mask.
Result<> set_process_affinity(int pid, std::uint64_t cpu_mask);

// Names the calling thread; names longer than Linux's 15 bytes are cut at a
// character boundary. Failures are ignored (names are for debuggers only).
void set_current_thread_name(std::string_view name);

}  // namespace thandrosil::platform
