// What the scripted engines share: switches, writing lines, the clock, and
// reading their input line by line into the --log file. Test-only.
//
// They are small native programs rather than scripts because an interpreter
// can take seconds to start on a loaded machine, and the CECP handshake gives
// an engine only 2 s to speak first.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// Milliseconds on the monotonic clock.
inline double now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes one line to standard output at once; a failed write ends the program.
inline void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) std::exit(1);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The command line: "--name value" switches and bare flags.
class Switches {
 public:
  Switches(int argc, char** argv) : args_(argv + 1, argv + argc) { ::signal(SIGPIPE, SIG_IGN); }

  bool flag(std::string_view name) const {
    for (const auto& a : args_) {
      if (a == name) return true;
    }
    return false;
  }
  // The value after the last `name`, if any.
  std::optional<std::string> text(std::string_view name) const {
    std::optional<std::string> found;
    for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == name) found = args_[i + 1];
    }
    return found;
  }
  std::string text(std::string_view name, std::string fallback) const { return text(name).value_or(fallback); }
  // Every value given after `name`, in order.
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == name) found.push_back(args_[++i]);
    }
    return found;
  }
  int number(std::string_view name, int fallback) const {
    auto value = text(name);
    return value ? std::atoi(value->c_str()) : fallback;
  }

 private:
  std::vector<std::string> args_;
};

// Standard input, each line appended to the log (when given) as it is taken.
class Input {
 public:
  explicit Input(const std::optional<std::string>& log_path) {
    if (log_path) log_ = std::fopen(log_path->c_str(), "a");
  }

  // Waits up to `timeout_ms` (absent: no limit) for input and reads what came;
  // sets `ended` at the end of input.
  void wait(std::optional<double> timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ms = timeout_ms ? static_cast<int>(std::ceil(std::max(0.0, *timeout_ms))) : -1;
    if (::poll(&p, 1, ms) <= 0) return;
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      ended = true;
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  // The next whole line read so far (without its ending), logged as it is taken.
  std::optional<std::string> take() {
    const auto lf = buffer_.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (log_) {
      std::fprintf(log_, "%s\n", line.c_str());
      std::fflush(log_);
    }
    return line;
  }

  bool ended = false;

 private:
  std::FILE* log_ = nullptr;
  std::string buffer_;
};

}  // namespace fake
