// The event store: makes a run's events durable.
//
// `attach_event_store` opens the run folder's `events.jsonl` for appending,
// installs a bounded queue in the bus and starts the writer thread
// "event-log", which appends each queued record as one line (format:
// doc/event-log.md). It takes the queue in batches: it wakes for a durable
// event, for `kStoreBatch` entries or after 20 ms, and writes the batch's
// lines, passing them to the operating system before and after each durable
// one and at the batch's end. The lines up to the batch's last durable event
// are synced to the device together, and only then is each durable one
// acknowledged to its emitter (which waits holding no bus lock). The first failure is recorded in the store's health,
// told on standard error, turned into the run's stop cause "persistence-failure", and ends the writer; the run stays
// resumable from what reached the disk.
//
// Threads: attach and `read_store_failure` from any thread; the writer is the
// queue's only consumer and takes none of the bus's locks. The health record
// has its own mutex ("persistence health poisoned" is fatal).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/poison_mutex.h"
#include "core/base/result.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/platform/files.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Where the writer puts lines. The one real implementation is the file sink;
// tests put failing devices in its place.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues the line and one "\n" (the sequence number is for sinks that want it).
  virtual Result<> write_event_line(std::uint64_t seq, std::string_view line) = 0;
  // Passes everything queued to the operating system.
  virtual Result<> flush_event_sink() = 0;
  // Forces what the operating system holds to the device (it does not flush first).
  virtual Result<> sync_event_sink() = 0;
};

// The open log behind a write buffer of 8192 bytes; syncs with fdatasync.
class FileSink final : public EventSink {
 public:
  explicit FileSink(platform::File file) : file_(std::move(file)) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override;
  Result<> flush_event_sink() override;
  Result<> sync_event_sink() override;

 private:
  static constexpr std::size_t kBufferSize = 8192;
  platform::File file_;
  std::string buffer_;
};

// The first failure of a store.
struct StoreFailure {
  std::filesystem::path path;                     // the events.jsonl being written
  std::uint64_t failed_seq = 0;                   // the event whose handling failed
  std::optional<std::uint64_t> last_durable_seq;  // `last_durable` at that moment
  std::string error;                              // "writing event 7: …" and the like
  friend bool operator==(const StoreFailure&, const StoreFailure&) = default;
};

struct PersistenceHealth {
  std::optional<std::uint64_t> last_durable;  // the last durable event whose line was synced
  std::optional<StoreFailure> failure;        // set once, at the first failure
};
using SharedHealth = std::shared_ptr<PoisonMutex<PersistenceHealth>>;

// The attached store as its owner (the desktop session) holds it: the writer
// thread and the shared health. Dropping it without waiting leaves the writer
// running until the queue closes. Move-only.
class EventStore {
 public:
  EventStore(std::thread thread, std::shared_ptr<std::atomic<bool>> panicked, SharedHealth health)
      : thread_(std::move(thread)), panicked_(std::move(panicked)), health_(std::move(health)) {}
  EventStore(EventStore&&) = default;
  EventStore& operator=(EventStore&& other) noexcept;
  ~EventStore();

  // Waits for the writer to end: true when it ended normally (drained or after
  // a recorded failure), false when a failure of our own code ended it.
  bool wait();
  const SharedHealth& health() const { return health_; }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
  SharedHealth health_;
};

// The seam for failures a real system will not show on demand.
struct StoreHooks {
  // Wraps the opened log into the writer's sink; the file sink when empty.
  std::function<std::unique_ptr<EventSink>(platform::File)> make_sink;
  // Starts the writer's thread; a plain thread when empty.
  std::function<Result<std::thread>(std::function<void()>)> start_thread;
};

// ---------------------------------------------------------------------------
// Operations

// Creates the run folder, opens (creating if needed) its events.jsonl for
// appending, installs the store queue in the bus and starts "event-log".
// Before the first append a torn last line left by a crash is cut off (or a
// complete last record missing its line feed is given one) and synced, so a
// resumed log stays replayable. Errors: the platform's I/O errors; the
// configuration error "an event store is already attached" (the first store
// is untouched). A failed start leaves the bus's slot empty.
Result<EventStore> attach_event_store(EventBus& bus, const std::filesystem::path& run_folder, ControlHandle control,
                                      StoreHooks hooks = {});

// A copy of the recorded failure.
std::optional<StoreFailure> read_store_failure(const SharedHealth& health);
std::optional<std::uint64_t> read_last_durable(const SharedHealth& health);

// "event-store failure at {path} (sequence {failed}; last durable sequence
// {last|none}): {error}. The run stopped and must be resumed from the durable event log."
std::string describe_store_failure(const StoreFailure& failure);

}  // namespace thandrosil
