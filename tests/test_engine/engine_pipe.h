// A small child-process harness for the engine tests and benchmarks: start a
// program with its three standard streams on pipes, feed it lines, read its
// answer lines with a deadline, and collect its exit code.
//
// Test-only and header-only (the benchmark shares it). The child runs in its
// own process group and is killed and reaped when the handle goes away. One
// thread per handle.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PipedProgram {
 public:
  // Starts `path` with `args` (argv[0] is the path). With `output_closed` the
  // child's standard output is a pipe nobody reads, closed before the child
  // starts, so its every write fails. Returns absent when the pipes cannot be
  // made or fork fails; an exec failure shows as exit code 127.
  static std::optional<PipedProgram> start(const std::string& path, const std::vector<std::string>& args,
                                           bool output_closed = false) {
    // Writing to a child that has gone must fail, not kill the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) return close_all({in[0], in[1]});
    if (::pipe2(err, O_CLOEXEC) != 0) return close_all({in[0], in[1], out[0], out[1]});
    if (output_closed) {
      ::close(out[0]);
      out[0] = -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return close_all({in[0], in[1], out[0], out[1], err[0], err[1]});  // -1 is skipped
    if (pid == 0) {
      // Only async-signal-safe calls until exec. The child starts with the
      // default SIGPIPE action, so a program that does not ignore it dies of it.
      ::setpgid(0, 0);
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so kill(-pid) works at once
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    PipedProgram p;
    p.pid_ = pid;
    p.in_ = in[1];
    p.out_ = out[0];
    p.err_ = err[0];
    ::fcntl(p.in_, F_SETFL, O_NONBLOCK);
    return p;
  }

  PipedProgram(PipedProgram&& o) noexcept { *this = std::move(o); }
  PipedProgram& operator=(PipedProgram&& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(in_, o.in_);
    std::swap(out_, o.out_);
    std::swap(err_, o.err_);
    std::swap(out_buf_, o.out_buf_);
    std::swap(err_text_, o.err_text_);
    std::swap(exit_code_, o.exit_code_);
    std::swap(out_eof_, o.out_eof_);
    return *this;
  }
  ~PipedProgram() {
    kill();
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  // Sends one line (a line feed is added). False when the child's input is closed or gone.
  bool send(std::string_view line, const Clock::time_point deadline = Clock::now() + kPatience) {
    std::string bytes(line);
    bytes.push_back('\n');
    return send_raw(bytes, deadline);
  }

  // Sends bytes as they are, reading the child's output meanwhile so neither side blocks.
  bool send_raw(std::string_view bytes, const Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (in_ < 0) return false;
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() >= deadline) return false;
      pump(milliseconds(1), /*want_write=*/true);
    }
    return true;
  }

  // Closes the child's standard input: it sees the end of input.
  void close_input() { close_fd(in_); }

  // The next output line (without its line feed), or absent when the deadline
  // passes or the output ends first.
  std::optional<std::string> read_line(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    bool polled_past_deadline = false;
    for (;;) {
      const std::size_t end = out_buf_.find('\n');
      if (end != std::string::npos) {
        std::string line = out_buf_.substr(0, end);
        out_buf_.erase(0, end + 1);
        return line;
      }
      if (out_eof_ || out_ < 0 || polled_past_deadline) return std::nullopt;
      // Always look once more, so a zero timeout still collects what is there.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      polled_past_deadline = left <= milliseconds(0);
      pump(polled_past_deadline ? milliseconds(0) : left + milliseconds(1), false);
    }
  }

  // Reads lines until one starts with `prefix`; returns every line read, the
  // matching one last. Absent on timeout or end of output.
  std::optional<std::vector<std::string>> read_until(std::string_view prefix, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::vector<std::string> lines;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      std::optional<std::string> line = read_line(left < milliseconds(0) ? milliseconds(0) : left);
      if (!line) return std::nullopt;
      const bool done = line->rfind(prefix, 0) == 0;
      lines.push_back(std::move(*line));
      if (done) return lines;
    }
  }

  // Every output line until the output ends or the deadline passes; a last
  // piece without a line feed counts as a line.
  std::vector<std::string> read_remaining_lines(milliseconds timeout) {
    std::vector<std::string> lines;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      std::optional<std::string> line = read_line(left < milliseconds(0) ? milliseconds(0) : left);
      if (!line) break;
      lines.push_back(std::move(*line));
    }
    if (out_eof_ && !out_buf_.empty()) lines.push_back(std::exchange(out_buf_, {}));
    return lines;
  }

  // True once the child's standard output has ended.
  bool output_ended() const { return out_eof_; }

  // The exit code once the child has ended (128 + signal number when a signal
  // ended it), or absent when it still runs at the deadline.
  std::optional<int> wait_exit(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      if (exit_code_) return exit_code_;
      reap(WNOHANG);
      if (exit_code_ || Clock::now() >= deadline) return exit_code_;
      pump(milliseconds(2), false);
    }
  }

  // What the child wrote to standard error so far.
  const std::string& error_text() {
    drain(err_, err_text_, nullptr);
    return err_text_;
  }

  // Kills the child's process group and reaps it; a reaped child is never signalled.
  void kill() {
    if (pid_ <= 0 || exit_code_) return;
    ::kill(-pid_, SIGKILL);
    reap(0);
  }

 private:
  PipedProgram() = default;

  static std::optional<PipedProgram> close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void reap(int flags) {
    if (pid_ <= 0 || exit_code_) return;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, flags);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Reads whatever is available on a descriptor into `text`; sets *eof at its end.
  static void drain(int fd, std::string& text, bool* eof) {
    if (fd < 0) return;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (eof) *eof = true;
        return;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits up to `timeout` for output (or for room to write), then drains both output pipes.
  void pump(milliseconds timeout, bool want_write) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_ >= 0 && !out_eof_) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (want_write && in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (n > 0)
      ::poll(fds, n, static_cast<int>(timeout.count()));
    else
      std::this_thread::sleep_for(timeout);
    if (!out_eof_) drain(out_, out_buf_, &out_eof_);
    bool err_eof = false;
    drain(err_, err_text_, &err_eof);
    if (err_eof) close_fd(err_);
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_;   // output read but not yet handed out as lines
  std::string err_text_;  // everything read from standard error
  std::optional<int> exit_code_;
  bool out_eof_ = false;
};

// The outcome of feeding a whole script to a fresh process.
struct ScriptRun {
  std::vector<std::string> lines;  // every output line
  std::optional<int> exit_code;    // absent: still running at the deadline (then killed)
  std::string error_text;          // standard error
};

// Starts the program, writes the input bytes, closes its input unless
// `keep_input_open`, and collects output until it ends or `timeout` passes.
inline ScriptRun run_script(const std::string& path, const std::vector<std::string>& args, std::string_view input,
                            milliseconds timeout = kPatience, bool keep_input_open = false) {
  ScriptRun run;
  std::optional<PipedProgram> p = PipedProgram::start(path, args);
  if (!p) return run;
  const Clock::time_point deadline = Clock::now() + timeout;
  p->send_raw(input, deadline);
  if (!keep_input_open) p->close_input();
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  run.lines = p->read_remaining_lines(left < milliseconds(0) ? milliseconds(0) : left);
  run.exit_code = p->wait_exit(p->output_ended() ? kPatience : milliseconds(0));
  run.error_text = p->error_text();
  return run;
}

// Joins lines into one input text, each ended by a line feed.
inline std::string script(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    text.append(l);
    text.push_back('\n');
  }
  return text;
}

}  // namespace thandrosil::testing
