#include "core/events/store.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/events/reader.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// File sink

Result<> FileSink::write_event_line(std::uint64_t, std::string_view line) {
  buffer_.append(line);
  buffer_ += '\n';
  if (buffer_.size() >= kBufferSize) return flush_event_sink();
  return {};
}

Result<> FileSink::flush_event_sink() {
  if (buffer_.empty()) return {};
  auto r = file_.write_all(buffer_);
  buffer_.clear();
  return r;
}

Result<> FileSink::sync_event_sink() { return file_.sync_data(); }

// ---------------------------------------------------------------------------
// Health

std::optional<StoreFailure> read_store_failure(const SharedHealth& health) { return health->lock_or_throw()->failure; }

std::optional<std::uint64_t> read_last_durable(const SharedHealth& health) {
  return health->lock_or_throw()->last_durable;
}

std::string describe_store_failure(const StoreFailure& failure) {
  return fmt::format(
      "event-store failure at {} (sequence {}; last durable sequence {}): {}. The run stopped and must be resumed "
      "from the durable event log.",
      failure.path.string(), failure.failed_seq,
      failure.last_durable_seq ? std::to_string(*failure.last_durable_seq) : std::string("none"), failure.error);
}

EventStore& EventStore::operator=(EventStore&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    panicked_ = std::move(other.panicked_);
    health_ = std::move(other.health_);
  }
  return *this;
}

EventStore::~EventStore() {
  if (thread_.joinable()) thread_.detach();
}

bool EventStore::wait() {
  if (thread_.joinable()) thread_.join();
  return !panicked_->load();
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// The longest a quietly queued line waits for the writer to wake.
constexpr std::chrono::milliseconds kWriterGather{20};

// One batch through the sink, steps 1-7: serialise and write each line,
// flushing before and after each durable one; the lines up to the batch's
// last durable event share one sync (a durable line is acknowledged only
// once the sync that covers it returned), the rest is flushed at the batch's
// end. The first failure ends the batch, as "{step} event {seq}: {cause}",
// with `seq` the event whose handling failed; what came before it stays
// written and acknowledged. An exception inside a step (memory running out
// while a huge record is serialised or buffered) is that step's failure: the
// run must stop and stay resumable, not go on with nothing written.
Result<> write_event_batch(std::deque<StoreEntry>& batch, EventSink& sink, const SharedHealth& health,
                           std::string& line, std::uint64_t& seq) {
  std::size_t synced_end = 0;  // one past the batch's last durable entry
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].ack) synced_end = i + 1;
  }
  seq = 0;
  const char* step = "serializing";
  const auto failed = [&](const Error& e) { return fail(e.with_context(fmt::format("{} event {}", step, seq))); };
  try {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].ack && i > 0) {
        // The lines before a durable one reach the file first (a failure
        // here is the last of them), so a failure of its own write, flush
        // or sync costs none of them.
        step = "flushing";
        if (auto f = sink.flush_event_sink(); !f) return failed(f.error());
      }
      seq = batch[i].record->seq;
      line.clear();
      step = "serializing";
      if (auto r = serialize_logged_event(*batch[i].record, line); !r) return failed(r.error());
      step = "writing";
      if (auto w = sink.write_event_line(seq, line); !w) return failed(w.error());
      if (i + 1 != synced_end) continue;
      step = "flushing";
      if (auto f = sink.flush_event_sink(); !f) return failed(f.error());
      step = "syncing";
      if (auto y = sink.sync_event_sink(); !y) return failed(y.error());
      // Steps 6-7: every durable line up to here is on the device.
      health->lock_or_throw()->last_durable = seq;
      for (std::size_t d = 0; d < synced_end; ++d) {
        if (!batch[d].ack) continue;
        (void)batch[d].ack->send(std::monostate{});
        batch[d].ack.reset();
      }
    }
    step = "flushing";
    if (auto f = sink.flush_event_sink(); !f) return failed(f.error());
  } catch (const std::exception& e) {
    return failed(Error::log(e.what()));
  }
  return {};
}

void persistence_writer_loop(Receiver<StoreEntry> queue, const std::filesystem::path& log_path,
                             std::unique_ptr<EventSink> sink, const SharedHealth& health,
                             const ControlHandle& control) {
  std::string line;
  line.reserve(128);
  std::deque<StoreEntry> batch;
  while (queue.recv_batch(batch, kWriterGather)) {
    std::uint64_t seq = 0;
    const Result<> written = write_event_batch(batch, *sink, health, line, seq);
    if (written) continue;
    const std::string failure = written.error().payload_text();
    {
      auto h = health->lock_or_throw();
      if (!h->failure) h->failure = StoreFailure{log_path, seq, h->last_durable, failure};
    }
    // Told before the stop is asked for, so this must not fail.
    platform::write_standard_error(fmt::format("error: event-store failure at {} sequence {}: {}; stopping safely\n",
                                               log_path.string(), seq, failure));
    control.request_stop(StopCause::PersistenceFailure);
    // Unanswered: the emitters see their reply channels closed. Returning
    // drops the batch and the queue, which discards every entry still in
    // them the same way and makes every later send fail, so the bus
    // detaches the store.
    batch.clear();
    return;
  }
}

// A crash can leave a torn last line. Replay tolerates it as the last line,
// but a record appended behind it would join it and make the log
// unreplayable: cut such a line off (or end a complete last record that lacks
// its line feed), then sync, before anything is appended.
Result<> repair_log_tail(platform::File& append, const std::filesystem::path& log_path) {
  auto size = append.size();
  if (!size) return fail(size.error());
  if (*size == 0) return {};
  auto reader = platform::open_read(log_path);
  if (!reader) return fail(reader.error());
  auto last_byte = reader->read_range(*size - 1, *size);
  if (!last_byte) return fail(last_byte.error());
  const bool terminated = *last_byte == "\n";
  const std::uint64_t end = terminated ? *size - 1 : *size;
  auto start = reader->line_start_before(end);
  if (!start) return fail(start.error());
  auto last_line = reader->read_range(*start, end);
  if (!last_line) return fail(last_line.error());
  std::string_view text = *last_line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string_view trimmed = is_valid_utf8(text) ? trim_unicode_whitespace(text) : text;
  if (trimmed.empty()) return {};  // blank: nothing to join
  const bool readable = is_valid_utf8(text) && read_logged_event(trimmed).has_value();
  if (readable && terminated) return {};
  if (readable) {
    if (auto r = append.write_all("\n"); !r) return r;
  } else {
    platform::write_standard_error(fmt::format("warning: cutting a torn last line of {} ({} bytes) before appending\n",
                                               log_path.string(), *size - *start));
    if (auto r = append.truncate(*start); !r) return r;
  }
  return append.sync_data();
}

}  // namespace

Result<EventStore> attach_event_store(EventBus& bus, const std::filesystem::path& run_folder, ControlHandle control,
                                      StoreHooks hooks) {
  // 1-2. The folder and the log (a new log's folder entry is made durable).
  // Each failure names the step and the file, as the writer's do.
  const auto at = [](const Error& e, std::string_view step, const std::filesystem::path& path) {
    return e.with_context(fmt::format("{} {}", step, path_text(path)));
  };
  if (auto r = platform::create_folders(run_folder); !r) return fail(at(r.error(), "creating", run_folder));
  const std::filesystem::path log_path = run_folder / "events.jsonl";
  bool created = false;
  auto file = platform::open_append(log_path, &created);
  if (!file) return fail(at(file.error(), "opening", log_path));
  if (created) {
    if (auto r = platform::sync_folder(run_folder); !r) return fail(at(r.error(), "syncing", run_folder));
  }

  // 3. One store per bus.
  auto [sender, receiver] = make_channel<StoreEntry>(kStoreQueueCapacity);
  if (!EventStoreSlot::install(bus, std::move(sender)))
    return fail(Error::config("an event store is already attached"));

  // Entries may queue from here on; nothing is appended before the repair.
  if (auto r = repair_log_tail(*file, log_path); !r) {
    EventStoreSlot::clear(bus);
    return fail(at(r.error(), "mending the last line of", log_path));
  }

  // 4-5. The sink, the health and the writer thread.
  std::unique_ptr<EventSink> sink =
      hooks.make_sink ? hooks.make_sink(std::move(*file)) : std::make_unique<FileSink>(std::move(*file));
  auto health = std::make_shared<PoisonMutex<PersistenceHealth>>("persistence health");
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_shared<Receiver<StoreEntry>>(std::move(receiver));
  auto shared_sink = std::make_shared<std::unique_ptr<EventSink>>(std::move(sink));
  std::function<void()> body = [queue, log_path, shared_sink, health, control, panicked]() {
    platform::set_current_thread_name("event-log");
    try {
      persistence_writer_loop(std::move(*queue), log_path, std::move(*shared_sink), health, control);
    } catch (...) {
      panicked->store(true);
    }
  };
  Result<std::thread> thread;
  if (hooks.start_thread) {
    thread = hooks.start_thread(std::move(body));
  } else {
    thread = platform::start_thread("event-log", std::move(body));
  }
  if (!thread) {
    // The queue would have no reader: take its sender out of the bus again.
    EventStoreSlot::clear(bus);
    return fail(thread.error());
  }
  return EventStore(std::move(*thread), std::move(panicked), std::move(health));
}

}  // namespace thandrosil
