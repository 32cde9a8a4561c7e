#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/child_keeper.h"
#include "core/platform/fibers.h"
#include "core/platform/thread.h"

extern char** environ;

namespace thandrosil::platform {

namespace {

tl::unexpected<IoError> os_failure(int code) { return tl::unexpected(IoError::from_errno(code)); }

struct PipePair {
  Fd read_end;
  Fd write_end;
};

tl::expected<PipePair, IoError> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

// The inherited environment with the request's variables put in; later ones win.
std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> added;
  for (const auto& [key, value] : extra) added[key] = value;
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string key(text.substr(0, eq));
    if (added.count(key)) continue;
    out.emplace_back(text);
  }
  for (const auto& [key, value] : extra) {
    auto it = added.find(key);
    if (it == added.end()) continue;  // already put in (a repeated name)
    out.push_back(key + "=" + it->second);
    added.erase(it);
  }
  return out;
}

// The program to execute. The child changes to `dir` before its exec, which
// would make a relative path with a folder part mean a file under `dir`; such a
// path is made absolute from our current folder first, so it names the same
// file with and without `dir`. A bare name stays for the PATH search.
std::string program_path(const SpawnRequest& request) {
  const std::string& program = request.program;
  if (!request.dir || program.empty() || program.front() == '/' || program.find('/') == std::string::npos) {
    return program;
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return program;
  return (here / program).string();
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Every thread id of a process; just the pid when the list cannot be read.
std::vector<int> threads_of(int pid) {
  std::vector<int> tids;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec);
  if (!ec) {
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      try {
        tids.push_back(std::stoi(name));
      } catch (...) {
        // not a thread entry
      }
    }
  }
  if (tids.empty()) tids.push_back(pid);
  return tids;
}

// Applies `apply` to every thread; a thread that ended meanwhile is skipped.
// Fails with the first other error, or ESRCH when no thread was reached.
template <typename Apply>
Result<> for_each_thread(int pid, Apply apply) {
  bool reached = false;
  for (int tid : threads_of(pid)) {
    if (apply(tid) == 0) {
      reached = true;
      continue;
    }
    if (errno == ESRCH) continue;
    return os_failure(errno);
  }
  if (!reached) return os_failure(ESRCH);
  return {};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports EINTR; never retry.
    ::close(fd_);
    fd_ = -1;
  }
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    peak_rss_kib_ = std::exchange(other.peak_rss_kib_, std::nullopt);
  }
  return *this;
}

bool ChildProcess::send_stop_signal(bool terminate) {
  if (reaped()) return false;
  return ::kill(pid_, terminate ? SIGTERM : SIGINT) == 0;
}

bool ChildProcess::is_running() {
  if (reaped()) return false;
  // Look without reaping: while the ended leader is not reaped, its pid still
  // names its process group, so the helpers it leaves behind can be killed.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && info.si_pid == 0) return true;
  if (r != 0) {
    // Not ours to wait for any more: the pid must not be used again, not by
    // the keeper either.
    release_group(pid_);
    mark_reaped(-1);
    return false;
  }
  kill_group_and_reap();
  return false;
}

bool ChildProcess::wait_for(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A duration too long for the clock waits without limit instead of overflowing.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline = duration >= room ? Clock::time_point::max() : now + duration;
  // Wait on the process itself where the kernel offers a descriptor for it
  // (it becomes readable when the child ends), so a quick exit is seen at
  // once; else look every 10 ms.
  Fd pidfd;
  if (!reaped()) pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  while (std::chrono::steady_clock::now() < deadline) {
    if (!is_running()) return true;
    if (!pidfd.is_open()) {
      platform::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (on_fiber()) {
      // The fiber waits for the descriptor in its thread's epoll set.
      const int watched = pidfd.get();
      const Result<bool> ended = detail::fiber_wait_readable(
          &watched, 1, Clock::now() + std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, 1000)));
      if (!ended) pidfd.reset();
      continue;
    }
    pollfd watch{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000)));
    if (ready < 0 && errno != EINTR) pidfd.reset();
  }
  return false;
}

std::optional<int> ChildProcess::exit_code() const {
  if (!exit_status_ || *exit_status_ < 0 || !WIFEXITED(*exit_status_)) return std::nullopt;
  return WEXITSTATUS(*exit_status_);
}

std::optional<int> ChildProcess::exit_signal() const {
  if (!exit_status_ || *exit_status_ < 0 || !WIFSIGNALED(*exit_status_)) return std::nullopt;
  return WTERMSIG(*exit_status_);
}

void ChildProcess::kill_group_and_reap() {
  if (reaped()) return;
  // The leader is not reaped yet, running or ended, so its pid still names this
  // group (Linux reuses neither while it stays unreaped).
  ::kill(-pid_, SIGKILL);
  // Before the reap, after which the number may name somebody else's group.
  release_group(pid_);
  int status = 0;
  struct rusage usage{};
  pid_t r;
  do {
    r = ::wait4(pid_, &status, 0, &usage);
  } while (r < 0 && errno == EINTR);
  mark_reaped(r == pid_ ? status : -1);
  // Linux gives ru_maxrss in KiB.
  if (r == pid_ && usage.ru_maxrss >= 0) peak_rss_kib_ = static_cast<std::uint64_t>(usage.ru_maxrss);
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  if (path.has_parent_path() && !path.parent_path().empty()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return os_failure(ec.value());
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  return AppendFile(Fd(fd));
}

Result<> AppendFile::write_all(std::string_view bytes) { return platform::write_all(fd_, bytes); }

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// The standard streams a child gets: descriptors of ours to put on 0, 1 and
// 2, or -1 for the null device.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Everything the child needs, made before the fork: after it, in a program
// with other threads, the child may only make system calls.
struct ExecPlan {
  std::vector<std::string> candidates;  // the paths to try, in order
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::optional<std::string> dir;
};

// The paths a program name stands for. A name with a '/' is one path; a bare
// name is looked up in our PATH (not the child's), each entry in turn, an
// empty entry meaning the folder the child runs in, as the shell does.
std::vector<std::string> exec_candidates(const SpawnRequest& request) {
  const std::string program = program_path(request);
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    out.push_back(entry.empty() ? program : std::string(entry) + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

ExecPlan plan_exec(const SpawnRequest& request) {
  ExecPlan plan;
  plan.candidates = exec_candidates(request);
  plan.argv_texts.push_back(request.program);
  for (const auto& a : request.args) plan.argv_texts.push_back(a);
  plan.env_texts = build_environment(request.env);
  plan.argv = pointers_of(plan.argv_texts);
  plan.envp = pointers_of(plan.env_texts);
  if (request.dir) plan.dir = request.dir->string();
  return plan;
}

[[noreturn]] void report_and_exit(int report, int code) {
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child between fork and exec: only async-signal-safe calls, since the
// other threads of ours did not come along and may have held any lock. It
// starts with every signal blocked (the parent blocked them for the fork), so
// none of our handlers can run in it; handled signals go back to their
// default, and SIGPIPE too, before the mask is emptied for the program. A
// failure is reported as its errno through `report` (close-on-exec, so an
// exec that works closes it), then the child exits.
[[noreturn]] void run_child(const ExecPlan& plan, ChildStreams streams, int keeper_fd, int report) {
  auto fail_with = [report](int code) { report_and_exit(report, code); };
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
    const bool handled =
        (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || sig == SIGPIPE) {
      struct sigaction fresh{};
      fresh.sa_handler = SIG_DFL;
      sigemptyset(&fresh.sa_mask);
      ::sigaction(sig, &fresh, nullptr);
    }
  }
  if (::setpgid(0, 0) != 0) fail_with(errno);
  announce_own_group(keeper_fd);

  // Our descriptors are moved above the three standard ones first, so that
  // putting one in place never overwrites another still to be placed.
  int sources[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0) sources[target] = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (sources[target] < 0) fail_with(errno);
    if (sources[target] < 3) sources[target] = ::fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
    if (sources[target] < 0) fail_with(errno);
  }
  for (int target = 0; target < 3; ++target) {
    // dup2 clears close-on-exec on the copy; every other descriptor of ours closes at the exec.
    if (::dup2(sources[target], target) < 0) fail_with(errno);
  }
  if (plan.dir && ::chdir(plan.dir->c_str()) != 0) fail_with(errno);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Past a missing or forbidden candidate the search goes on; another error
  // ends it. Any forbidden one is what is told when none could be run.
  int error = ENOENT;
  bool forbidden = false;
  for (const std::string& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
    error = errno;
    if (error == EACCES) {
      forbidden = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      fail_with(error);
    }
  }
  report_and_exit(report, forbidden ? EACCES : error);
}

// Starts the request's program on the given streams, in the folder it names,
// in a process group of its own, with no signal blocked and SIGPIPE at its
// default, so the child does not inherit our handling. A `tied` child's group
// is held by the child keeper and dies with this program. Fails with the OS
// error of the start (for a program that cannot be executed: that of the
// exec; a folder that cannot be entered: that of the change).
Result<pid_t> spawn_in_own_group(const SpawnRequest& request, ChildStreams streams, bool tied) {
  ExecPlan plan = plan_exec(request);
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());

  std::optional<KeeperLease> lease;
  if (tied) {
    Result<KeeperLease> taken = KeeperLease::take();
    if (!taken) return fail(std::move(taken.error()));
    lease.emplace(std::move(*taken));
  }
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan, streams, lease ? lease->announce_fd() : -1, report->write_end.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return os_failure(fork_error);
  if (lease) lease->record(pid);
  lease.reset();  // other starts need not wait for this one's exec
  report->write_end.reset();

  int exec_error = 0;
  std::size_t got = 0;
  // A fiber lets the other fibers of its thread run until the child's exec
  // or its report (the read below then takes what is there).
  if (on_fiber()) (void)wait_readable(report->read_end, std::chrono::hours(24));
  while (got < sizeof exec_error) {
    const ssize_t n =
        ::read(report->read_end.get(), reinterpret_cast<char*>(&exec_error) + got, sizeof exec_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return pid;  // the exec closed the report: the program runs
  release_group(pid);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return os_failure(got == sizeof exec_error && exec_error != 0 ? exec_error : EIO);
}

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  ignore_broken_pipe_signal();

  auto in = make_pipe();
  if (!in) return tl::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return tl::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return tl::unexpected(err.error());

  ChildStreams streams;
  if (!request.null_input) streams.in = in->read_end.get();
  streams.out = out->write_end.get();
  streams.err = err->write_end.get();
  Result<pid_t> pid = spawn_in_own_group(request, streams, /*tied=*/true);
  if (!pid) return fail(pid.error());

  SpawnedChild child;
  child.process = ChildProcess(*pid);
  if (!request.null_input) child.stdin_pipe = std::move(in->write_end);
  child.stdout_pipe = std::move(out->read_end);
  child.stderr_pipe = std::move(err->read_end);
  return child;
}

Result<> launch_detached(const SpawnRequest& request) {
  ignore_broken_pipe_signal();
  // Not tied to our life: what it opens (a file manager it may start in its
  // group) belongs to the user and stays when the program ends.
  Result<pid_t> spawned = spawn_in_own_group(request, ChildStreams{}, /*tied=*/false);
  if (!spawned) return fail(spawned.error());
  const pid_t pid = *spawned;
  // The reaper owns the pid from here; a reaper that cannot start leaves a
  // zombie until the program ends, which is harmless next to a failed reveal.
  Result<std::thread> reaper = start_thread("reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (reaper) reaper->detach();
  return {};
}

Result<> write_all(const Fd& fd, std::string_view bytes) {
  if (!fd.is_open()) return os_failure(EBADF);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> read_some(const Fd& fd, char* buffer, std::size_t capacity) {
  if (!fd.is_open()) return os_failure(EBADF);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_failure(errno);
  }
}

Result<> set_nonblocking(const Fd& fd) {
  if (!fd.is_open()) return os_failure(EBADF);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return os_failure(errno);
  return {};
}

Result<std::optional<std::size_t>> read_available(const Fd& fd, char* buffer, std::size_t capacity) {
  if (!fd.is_open()) return os_failure(EBADF);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, capacity);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return os_failure(errno);
  }
}

Result<bool> wait_readable(const Fd& fd, std::chrono::nanoseconds timeout) {
  if (!fd.is_open()) return os_failure(EBADF);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
  // A fiber suspends in its thread's epoll set instead; a zero timeout only looks.
  if (on_fiber() && timeout > std::chrono::nanoseconds(0)) {
    const int watched = fd.get();
    return detail::fiber_wait_readable(&watched, 1, end);
  }
  for (;;) {
    const auto left = std::max(std::chrono::nanoseconds(end - Clock::now()), std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    pollfd entry{fd.get(), POLLIN, 0};
    const int n = ::ppoll(&entry, 1, &wait, nullptr);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return os_failure(errno);
  }
}

std::size_t bytes_in_pipe(const Fd& fd) {
  int bytes = 0;
  if (!fd.is_open() || ::ioctl(fd.get(), FIONREAD, &bytes) != 0 || bytes < 0) return 0;
  return static_cast<std::size_t>(bytes);
}

Result<> wait_any_readable(std::span<const Fd* const> fds, std::span<bool> ready, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::max(timeout, std::chrono::nanoseconds(0));
  // A thread keeps its list; on a fiber each call has its own, since two
  // fibers of one thread may wait at once.
  thread_local std::vector<pollfd> thread_entries;
  std::vector<pollfd> fiber_entries;
  const bool suspend = on_fiber() && timeout > std::chrono::nanoseconds(0);
  std::vector<pollfd>& entries = suspend ? fiber_entries : thread_entries;
  entries.clear();
  for (const Fd* fd : fds) entries.push_back(pollfd{fd->get(), POLLIN, 0});
  std::vector<int> watched;
  if (suspend) {
    watched.reserve(entries.size());
    for (const pollfd& entry : entries) watched.push_back(entry.fd);
  }
  for (;;) {
    bool look_only = false;
    if (suspend) {
      // The fiber waits in its thread's epoll set until one has input or the
      // deadline, then looks at them all.
      Result<bool> woken = detail::fiber_wait_readable(watched.data(), watched.size(), end);
      if (!woken) return fail(std::move(woken.error()));
      look_only = true;
    }
    const auto left = look_only ? std::chrono::nanoseconds(0)
                                : std::max(std::chrono::nanoseconds(end - Clock::now()), std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    const int n = ::ppoll(entries.data(), entries.size(), &wait, nullptr);
    if (n >= 0) {
      // On a fiber, input someone else took before the look waits on.
      if (suspend && n == 0 && Clock::now() < end) continue;
      for (std::size_t i = 0; i < entries.size(); ++i) ready[i] = entries[i].revents != 0;
      return {};
    }
    if (errno != EINTR) return os_failure(errno);
  }
}

Result<> set_process_nice(int pid, int nice) {
  return for_each_thread(pid, [nice](int tid) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); });
}

Result<> set_process_affinity(int pid, std::uint64_t cpu_mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (cpu_mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  return for_each_thread(pid, [&set](int tid) { return ::sched_setaffinity(tid, sizeof set, &set); });
}

void set_current_thread_name(std::string_view name) {
  std::size_t cut = name.size() < 15 ? name.size() : 15;
  // Do not split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string short_name(name.substr(0, cut));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace thandrosil::platform
