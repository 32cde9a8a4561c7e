// The operator's stop signals (SIGINT from Ctrl-C, SIGTERM) turned into a
// call on a thread of ours, so a program can end its run in order instead of
// dying where it stands.
//
// A signal handler may do almost nothing safely; ours writes the signal's
// number into a close-on-exec pipe, and the watch's own thread reads it and
// makes the call. Engines started later are unaffected: an exec resets the
// handlers and closes the pipe. The handlers are installed with
// SA_RESETHAND, so a second Ctrl-C ends the program at once, the operator's
// way out of a stop that takes too long.
//
// One watch at a time in a process; it belongs to the thread that started it.
#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "core/base/result.h"

namespace thandrosil::platform {

// ---------------------------------------------------------------------------
// Types

// Move-only. Dropping it puts back the signals' earlier handling and joins
// its thread; a callback under way is finished first.
class StopSignalWatch {
 public:
  // Installs the handlers of SIGINT and SIGTERM and starts the thread that
  // calls `on_signal` with the name of each signal caught ("SIGINT",
  // "SIGTERM"), one call at a time. Errors: the Io error of the pipe, the
  // handler or the thread, with the context "cannot watch stop signals".
  // Requires: no other watch lives.
  static Result<StopSignalWatch> start(std::function<void(std::string_view signal)> on_signal);

  StopSignalWatch(StopSignalWatch&& other) noexcept;
  StopSignalWatch& operator=(StopSignalWatch&&) = delete;
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;
  ~StopSignalWatch();

 private:
  StopSignalWatch(int write_fd, std::thread thread) : write_fd_(write_fd), thread_(std::move(thread)) {}

  int write_fd_ = -1;  // the signal pipe's writing end, for ending the thread; -1 once moved from
  std::thread thread_;
};

}  // namespace thandrosil::platform
