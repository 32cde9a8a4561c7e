/*
 * Keeps at most one broadcast server in a locked slot and runs the operator's commands against it.
 * A start opens the listener, builds the shared state and hands both to a worker thread, which
 * sleeps on a stop signal while its HTTP server works. The slot's record and the worker hold the
 * same counted flags, chat and fan-out channel, so status reads and chat commands need no call
 * into the worker. Shutting down clears the running flag, sends the signal, then joins.
 */
#include "gui/broadcast/server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "core/base/json_fields.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "gui/broadcast/routes.h"
#include "gui/broadcast/viewer.h"
#include "gui/records/conventions.h"

namespace thandrosil::broadcast {

// ---------------------------------------------------------------------------
// The stop signal

struct StopSignal {
  std::mutex mutex;
  std::condition_variable arrived;
  bool sent = false;  // guarded by mutex

  void wait() {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first sleep, so a stop sent before the worker gets here
    // is not lost, and a spurious wake-up goes back to sleep.
    arrived.wait(lock, [this] { return sent; });
  }
};

// Sends at most once: dropping the signal at the end turns a second call, or the destructor after
// an explicit send, into a no-op. A moved-from sender holds no signal either.
void StopSender::send() {
  if (!signal_) return;
  {
    std::lock_guard lock(signal_->mutex);
    signal_->sent = true;
  }
  signal_->arrived.notify_all();
  signal_.reset();
}

StopSender::~StopSender() { send(); }

// Also runs for moved-from records, whose shared pointers are null and whose thread is not
// joinable, hence the tests. Destroying a joinable std::thread would terminate the program, so the
// worker is detached.
BroadcastServer::~BroadcastServer() {
  if (running) *running = false;
  stop.reset();
  if (worker && worker->joinable()) worker->detach();
}

BroadcastState::~BroadcastState() {
  // The guard is released before the slot member is destroyed. Joining while holding it cannot
  // deadlock, as the worker does not take this lock.
  auto guard = slot.lock();
  if (!guard) return;  // poisoned: the record is discarded with the mutex, which also stops it
  if (std::optional<BroadcastServer>& held = **guard; held) shut_down_broadcast_server(*held);
}

// ---------------------------------------------------------------------------
// The worker thread

namespace {

// Thread names fit Linux's 15 bytes.
constexpr const char* kBroadcastThread = "thandrosil-bcst";  // thandrosil-broadcast
constexpr const char* kWorkerThread = "thandrosil-bcwk";     // thandrosil-broadcast-worker
constexpr std::chrono::milliseconds kTickPeriod{750};

void run_broadcast_worker(net::Listener listener, std::shared_ptr<const BroadcastShared> shared,
                          std::shared_ptr<StopSignal> stop, net::ServerLimits limits) {
  platform::set_current_thread_name(kBroadcastThread);
  auto server = net::HttpServer::start(std::move(listener), build_broadcast_router(shared), limits, kWorkerThread, 2);
  // The start does not wait for this outcome, so a failure shows only on stderr and in the cleared
  // flag, which lets the next start replace the record.
  if (!server) {
    std::fprintf(stderr, "broadcast server stopped: %s\n", server.error().c_str());
    *shared->running = false;
    return;
  }
  (*server)->every(kTickPeriod, [shared] { return run_snapshot_tick(*shared); });
  stop->wait();
  *shared->running = false;
  (*server)->shut_down();
  *shared->running = false;
}

std::string system_text(const Error& error) {
  IoError io = error.io_error();
  io.message.reset();
  return io.text();
}

}  // namespace

// ---------------------------------------------------------------------------
// The server's life

BroadcastStatus idle_broadcast_status() { return BroadcastStatus{}; }

// The flag is read once, so the addresses agree with the reported state. A held server that has
// ended still reports its port, chat setting and viewer count, but no addresses.
BroadcastStatus describe_broadcast_server(const BroadcastServer& server) {
  BroadcastStatus status;
  status.running = server.running && server.running->load();
  status.port = server.port;
  if (status.running) {
    status.local_url = server.local_url;
    status.network_url = server.network_url;
  }
  status.chat_enabled = server.chat ? server.chat->enabled() : true;
  status.viewers = server.viewers ? server.viewers->load() : 0;
  return status;
}

// Clearing the flag first lets the feeds and the ticker end by themselves. The join must follow
// the send, since the worker sleeps until signalled. The sender and the thread are reset once
// used, so a second call finds nothing left to do.
void shut_down_broadcast_server(BroadcastServer& server) {
  if (server.running) *server.running = false;
  if (server.stop) {
    server.stop->send();
    server.stop.reset();
  }
  if (server.worker) {
    if (server.worker->joinable()) server.worker->join();
    server.worker.reset();
  }
  if (server.running) *server.running = false;
}

TextResult<BroadcastStatus> start_broadcast_server(BroadcastState& state, const Session& session, std::uint16_t port,
                                                   bool chat_enabled, const BroadcastOptions& options) {
  // 1. The port rule, before anything is locked.
  if (port >= 1 && port <= 1023) return fail_text("choose a port from 1024 to 65535");
  // 2-3. The slot: refuse a serving server, replace an ended one.
  auto guard = state.slot.lock();
  if (!guard) return fail_text(guard.error().text);
  std::optional<BroadcastServer>& held = **guard;
  if (held && held->running && held->running->load()) return fail_text("broadcast is already running");
  if (held) {
    shut_down_broadcast_server(*held);
    held.reset();
  }
  // 4-6. The listener on every IPv4 interface.
  auto listener = net::Listener::open_any_ipv4(port);
  if (!listener) {
    switch (listener.error().stage) {
      case net::Listener::Stage::Open:
        return fail_text(fmt::format("cannot open broadcast port {}: {}", port, listener.error().text));
      case net::Listener::Stage::Configure:
        return fail_text(fmt::format("cannot configure broadcast listener: {}", listener.error().text));
      case net::Listener::Stage::Address:
        return fail_text(listener.error().text);
    }
  }
  // Read before the listener is moved into the thread. With port 0 this is the port the system
  // chose, for example 49152, and both addresses carry it.
  const std::uint16_t bound = listener->port();
  // 7-8. The two addresses.
  BroadcastServer server;
  server.port = bound;
  server.local_url = fmt::format("http://127.0.0.1:{}", bound);
  if (std::optional<std::string> lan = net::detect_default_route_ipv4()) {
    server.network_url = fmt::format("http://{}:{}", *lan, bound);
  }
  // 9. The shared pieces and the stop signal.
  auto shared = std::make_shared<BroadcastShared>();
  shared->session = session;
  shared->chat = new_chat_store(chat_enabled);
  shared->fanout = std::make_shared<FanOutChannel>(kFanOutCapacity);
  // The record copies pointers, not values: clearing server.running is what the worker, the ticker
  // and the feeds see as shared->running.
  server.running = shared->running;
  server.viewers = shared->viewers;
  server.chat = shared->chat;
  server.fanout = shared->fanout;
  server.trust_forwarded_address = shared->trust_forwarded_address;
  auto signal = std::make_shared<StopSignal>();
  // 10. The worker thread.
  Result<std::thread> worker = platform::start_thread(
      "thandrosil-broadcast", [listener = std::move(*listener), shared, signal, limits = options.limits]() mutable {
        run_broadcast_worker(std::move(listener), std::move(shared), std::move(signal), limits);
      });
  if (!worker) return fail_text("cannot start broadcast thread: " + system_text(worker.error()));
  server.stop.emplace(signal);
  server.worker = std::move(*worker);
  // 11. Into the slot.
  held = std::move(server);
  return describe_broadcast_server(*held);
}

TextResult<> stop_broadcast_server(BroadcastState& state) {
  std::optional<BroadcastServer> taken;
  {
    auto guard = state.slot.lock();
    if (!guard) return fail_text(guard.error().text);
    // Moving out of an optional leaves it engaged with an emptied record, so the slot is reset as
    // well. With the join outside the lock, a status read does not wait for the worker to end.
    taken = std::move(**guard);
    (*guard)->reset();
  }
  if (taken) shut_down_broadcast_server(*taken);
  return {};
}

BroadcastStatus read_broadcast_status(BroadcastState& state) {
  auto guard = state.slot.lock();
  if (!guard || !**guard) return idle_broadcast_status();
  return describe_broadcast_server(***guard);
}

TextResult<> write_json(std::string& out, const BroadcastStatus& status) { return json::write_record(out, status); }

std::string write_broadcast_status(const BroadcastStatus& status) {
  std::string out;
  keep_interface_text(write_json(out, status));
  return out;
}

TextResult<> set_forwarded_address_trust(BroadcastState& state, bool connector_running) {
  auto guard = state.slot.lock();
  if (!guard) return fail_text(guard.error().text);
  // The flag lives with the held server: one started later begins with false, so this has to be
  // called again for it.
  if (**guard && (**guard)->trust_forwarded_address) *(**guard)->trust_forwarded_address = connector_running;
  return {};
}

// ---------------------------------------------------------------------------
// The operator's chat

std::vector<ChatMessage> list_chat_messages(BroadcastState& state) {
  auto guard = state.slot.lock();
  if (!guard || !**guard) return {};
  try {
    return read_chat_state(*(**guard)->chat);
  } catch (const PoisonedLock&) {
    return {};
  }
}

TextResult<ChatMessage> post_operator_message(BroadcastState& state, const std::string& author,
                                              const std::string& text) {
  auto guard = state.slot.lock();
  if (!guard) return fail_text(guard.error().text);
  if (!**guard) return fail_text("broadcast is not running");
  BroadcastServer& server = ***guard;
  PostOutcome outcome;
  try {
    outcome = post_chat_message(*server.chat, ChatInput{author, text}, std::nullopt);
  } catch (const PoisonedLock& poisoned) {
    return fail_text(poisoned.what());
  }
  // A refusal returns before any frame is sent. The slot stays locked through the send, so two
  // operator posts reach the channel in the order they were stored.
  if (const ChatRefusal* refusal = std::get_if<ChatRefusal>(&outcome)) return fail_text(refusal->text);
  const ChatMessage& message = std::get<ChatMessage>(outcome);
  (void)server.fanout->send(chat_frame(message));
  return message;
}

TextResult<> clear_chat_messages(BroadcastState& state) {
  auto guard = state.slot.lock();
  if (!guard) return fail_text(guard.error().text);
  if (!**guard) return fail_text("broadcast is not running");
  BroadcastServer& server = ***guard;
  try {
    // The list is emptied before the frame goes out, so a poisoned chat lock reports an error
    // without telling viewers to clear.
    server.chat->clear();
  } catch (const PoisonedLock& poisoned) {
    return fail_text(poisoned.what());
  }
  (void)server.fanout->send(chat_clear_frame());
  return {};
}

}  // namespace thandrosil::broadcast
