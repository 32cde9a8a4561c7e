/*
 * Drains a pipe to its end while keeping only the last keep_bytes bytes, either on a background
 * thread (PipeDrain) or in the calling thread (read_pipe_to_end). The background thread and the
 * PipeDrain share one mutex-guarded state, and finish waits on it up to a deadline.
 */
#include "core/platform/pipe_drain.h"

#include <utility>

#include "core/platform/thread.h"

namespace thandrosil::platform {
namespace {

constexpr std::size_t kPipePiece = 4096;

// Appends the piece and drops the oldest bytes past the bound.
void keep_tail(std::string& bytes, std::string_view piece, std::size_t keep_bytes) {
  bytes.append(piece);
  // With a bound of 10, 8 bytes held and 5 arriving, the oldest 3 go.
  if (bytes.size() > keep_bytes) bytes.erase(0, bytes.size() - keep_bytes);
}

// Reads the pipe in pieces until end of stream or a read error.
template <typename OnPiece>
void read_pipe_pieces(const Fd& pipe, OnPiece on_piece) {
  char piece[kPipePiece];
  for (;;) {
    auto got = read_some(pipe, piece, sizeof piece);
    if (!got || *got == 0) return;
    on_piece(std::string_view(piece, *got));
  }
}

}  // namespace

Result<PipeDrain> PipeDrain::start(Fd pipe, std::string_view what, std::size_t keep_bytes) {
  auto shared = std::make_shared<Shared>(keep_bytes);
  // The thread holds its own reference to the shared state, so it can go on after being detached,
  // when the PipeDrain is gone.
  Result<std::thread> thread = start_thread(what, [shared, pipe = std::move(pipe)]() {
    read_pipe_pieces(pipe, [&](std::string_view piece) {
      std::lock_guard lock(shared->mutex);
      keep_tail(shared->bytes, piece, shared->keep_bytes);
    });
    {
      std::lock_guard lock(shared->mutex);
      // Set under the mutex so that finish cannot miss it between testing the flag and going to
      // sleep.
      shared->done = true;
    }
    shared->finished.notify_all();
  });
  if (!thread) return fail(thread.error());
  return PipeDrain(std::move(shared), std::move(*thread));
}

PipeDrain::~PipeDrain() {
  // Destroying a joinable std::thread would terminate the program.
  if (thread_.joinable()) thread_.detach();
}

// Call at most once: the thread is joined or detached here, and doing either again throws.
std::string PipeDrain::finish(MonotonicClock::time_point by) {
  std::unique_lock lock(shared_->mutex);
  const bool done = shared_->finished.wait_until(lock, by, [&] { return shared_->done; });
  // Copied, not moved, because after a timeout the thread may still be appending.
  std::string bytes = shared_->bytes;
  lock.unlock();
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return bytes;
}

std::string read_pipe_to_end(const Fd& pipe, std::size_t keep_bytes) {
  std::string bytes;
  read_pipe_pieces(pipe, [&](std::string_view piece) { keep_tail(bytes, piece, keep_bytes); });
  return bytes;
}

}  // namespace thandrosil::platform
