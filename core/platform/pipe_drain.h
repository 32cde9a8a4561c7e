// Reading a child's output pipe to its end, keeping what the caller needs of
// it: the whole stream or a bounded tail of its last bytes. The threaded
// drain lets a parent wait for its child while both of the child's output
// pipes are emptied, so a child that fills one pipe never blocks on it.
//
// A PipeDrain belongs to the thread that started it; the reader thread it
// runs shares nothing else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.h"
#include "core/platform/clock.h"
#include "core/platform/process.h"

namespace thandrosil::platform {

// ---------------------------------------------------------------------------
// Types

// A bound on the bytes kept that keeps them all.
inline constexpr std::size_t kWholeStream = std::numeric_limits<std::size_t>::max();

// One pipe read to its end on a thread of its own. The bytes live in shared
// state, so a thread that is let go (its pipe held open by something the
// child started) can finish alone. Move-only; dropping it lets the thread go.
class PipeDrain {
 public:
  // Starts reading `pipe` on a thread named by `what` in its failure,
  // keeping the last `keep_bytes` bytes read. Errors: start_thread's.
  static Result<PipeDrain> start(Fd pipe, std::string_view what, std::size_t keep_bytes = kWholeStream);

  PipeDrain(PipeDrain&&) = default;
  PipeDrain& operator=(PipeDrain&&) = delete;
  ~PipeDrain();

  // Waits until the stream ended or `by` passed; joins a finished thread and
  // lets an unfinished one go. The bytes kept by then, as read (not repaired
  // to UTF-8). Requires: called once.
  std::string finish(MonotonicClock::time_point by);

 private:
  struct Shared {
    explicit Shared(std::size_t keep) : keep_bytes(keep) {}
    const std::size_t keep_bytes;
    std::mutex mutex;
    std::condition_variable finished;  // signalled once `done` is set
    std::string bytes;                 // guarded by mutex
    bool done = false;                 // guarded by mutex
  };
  PipeDrain(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Operations

// Reads the pipe on the calling thread to its end (or a read error) in pieces
// of 4096 bytes; the last `keep_bytes` bytes read, as read.
std::string read_pipe_to_end(const Fd& pipe, std::size_t keep_bytes = kWholeStream);

}  // namespace thandrosil::platform
