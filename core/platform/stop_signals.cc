#include "core/platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "core/platform/thread.h"

namespace thandrosil::platform {

namespace {

// The process's one signal pipe, made by the first watch and never closed: a
// handler that loaded its descriptor can never write into a reused one.
int g_signal_pipe[2] = {-1, -1};
std::atomic<int> g_signal_write_fd{-1};  // what the handler sees; -1 while no watch lives

// The byte that tells the thread to end; signal numbers are never 0.
constexpr unsigned char kEndWatch = 0;

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  const int fd = g_signal_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

Error watch_failure(int code) { return Error::io(IoError::from_errno(code)).with_context("cannot watch stop signals"); }

std::string_view signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// The dispositions the watch replaced, put back when it ends.
struct sigaction g_saved_int;
struct sigaction g_saved_term;

void restore_dispositions() {
  ::sigaction(SIGINT, &g_saved_int, nullptr);
  ::sigaction(SIGTERM, &g_saved_term, nullptr);
  g_signal_write_fd.store(-1);
}

}  // namespace

Result<StopSignalWatch> StopSignalWatch::start(std::function<void(std::string_view signal)> on_signal) {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
    return fail(watch_failure(errno));
  }
  const int read_fd = g_signal_pipe[0];
  const int write_fd = g_signal_pipe[1];
  g_signal_write_fd.store(write_fd);

  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  if (::sigaction(SIGINT, &action, &g_saved_int) != 0) {
    const int code = errno;
    g_signal_write_fd.store(-1);
    return fail(watch_failure(code));
  }
  if (::sigaction(SIGTERM, &action, &g_saved_term) != 0) {
    const int code = errno;
    ::sigaction(SIGINT, &g_saved_int, nullptr);
    g_signal_write_fd.store(-1);
    return fail(watch_failure(code));
  }

  Result<std::thread> thread = start_thread("stop-signals", [read_fd, on_signal = std::move(on_signal)] {
    for (;;) {
      unsigned char byte = kEndWatch;
      const ssize_t got = ::read(read_fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == kEndWatch) break;
      on_signal(signal_name(byte));
    }
  });
  if (!thread) {
    restore_dispositions();
    return fail(std::move(thread.error()).with_context("cannot watch stop signals"));
  }
  return StopSignalWatch(write_fd, std::move(*thread));
}

StopSignalWatch::StopSignalWatch(StopSignalWatch&& other) noexcept
    : write_fd_(std::exchange(other.write_fd_, -1)), thread_(std::move(other.thread_)) {}

StopSignalWatch::~StopSignalWatch() {
  if (write_fd_ < 0) return;
  restore_dispositions();
  const unsigned char end = kEndWatch;
  while (::write(write_fd_, &end, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace thandrosil::platform
