// The broadcast server's life: the one slot that holds at most one server
// (`BroadcastState`), the start with its port rules and two addresses, the
// status, the stop, the worker thread, and the operator's chat commands.
//
// A started server listens on every IPv4 interface; its thread
// "thandrosil-broadcast" runs the HTTP server on two worker threads
// "thandrosil-broadcast-worker" (requests, viewer feeds and the 750 ms
// snapshot ticker) until the stop, which is bounded (net::ServerLimits).
//
// Threads: the operations run on the command thread; the slot's lock
// ("broadcast state poisoned") is held through a whole start and through
// each chat command, and only briefly by a stop or a status read. No task of
// the server takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_keys.h"
#include "core/base/poison_mutex.h"
#include "core/base/result.h"
#include "gui/broadcast/chat.h"
#include "gui/broadcast/fanout.h"
#include "gui/broadcast/shared.h"
#include "gui/net/http.h"
#include "gui/session/state.h"

namespace thandrosil::broadcast {

// ---------------------------------------------------------------------------
// Types

// The answer of "start_broadcast" and "broadcast_status". Its keys reach the
// interface (the key table below): never change them.
struct BroadcastStatus {
  bool running = false;
  std::uint32_t port = 8787;               // the bound port, 0 to 65535
  std::optional<std::string> local_url;    // null while not running
  std::optional<std::string> network_url;  // null while not running or when none was found
  bool chat_enabled = true;
  std::uint64_t viewers = 0;
  friend bool operator==(const BroadcastStatus&, const BroadcastStatus&) = default;
};

// The key table, in written order; an absent address is null.
template <json::RecordOf<BroadcastStatus> R, typename V>
void visit_fields(R& s, V&& v) {
  v("running", s.running);
  v("port", s.port);
  v("local_url", s.local_url);
  v("network_url", s.network_url);
  v("chat_enabled", s.chat_enabled);
  v("viewers", s.viewers);
}

// The one-shot stop of a server's worker thread; a discarded sender counts
// as a stop.
struct StopSignal;
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopSignal> signal) : signal_(std::move(signal)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;
  ~StopSender();
  void send();

 private:
  std::shared_ptr<StopSignal> signal_;
};

// One started server.
struct BroadcastServer {
  std::optional<StopSender> stop;
  std::string local_url;
  std::optional<std::string> network_url;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint64_t>> viewers;
  std::shared_ptr<ChatStore> chat;
  std::shared_ptr<FanOutChannel> fanout;
  std::shared_ptr<std::atomic<bool>> trust_forwarded_address;
  std::optional<std::thread> worker;
  std::uint16_t port = 0;

  BroadcastServer() = default;
  BroadcastServer(BroadcastServer&&) noexcept = default;
  BroadcastServer& operator=(BroadcastServer&&) noexcept = default;
  // A server discarded without `shut_down_broadcast_server`: the stop is sent
  // (through the discarded sender) and the worker left to end by itself.
  ~BroadcastServer();
};

// The shell's slot, empty at start-up. Destroying a slot that holds a server
// shuts it down (waiting for it) unless the lock is poisoned.
class BroadcastState {
 public:
  BroadcastState() = default;
  ~BroadcastState();
  BroadcastState(const BroadcastState&) = delete;
  BroadcastState& operator=(const BroadcastState&) = delete;

  PoisonMutex<std::optional<BroadcastServer>> slot{"broadcast state"};
};

// Settings for the tests; the program uses the defaults.
struct BroadcastOptions {
  net::ServerLimits limits;
};

// ---------------------------------------------------------------------------
// The server's life

// Refuses ports 1..1023 ("choose a port from 1024 to 65535"); port 0 lets the
// system choose. Errors: "broadcast state poisoned", "broadcast is already
// running", "cannot open broadcast port {port}: {system text}", "cannot
// configure broadcast listener: {system text}", the system text of a local
// address that cannot be read, "cannot start broadcast thread: {system text}".
// A server found ended is replaced.
TextResult<BroadcastStatus> start_broadcast_server(BroadcastState& state, const Session& session, std::uint16_t port,
                                                   bool chat_enabled, const BroadcastOptions& options = {});
// Empties the slot and shuts the server down outside the lock; success also
// with nothing held. Error: "broadcast state poisoned".
TextResult<> stop_broadcast_server(BroadcastState& state);
// The held server's status, else (also with a poisoned lock) the idle status.
BroadcastStatus read_broadcast_status(BroadcastState& state);
BroadcastStatus describe_broadcast_server(const BroadcastServer& server);
BroadcastStatus idle_broadcast_status();
// Clears the running flag, sends the stop and waits for the worker thread.
void shut_down_broadcast_server(BroadcastServer& server);
// {"running":…,"port":…,"local_url":…,"network_url":…,"chat_enabled":…,"viewers":…}
// (gui/records/conventions.h); it cannot fail.
TextResult<> write_json(std::string& out, const BroadcastStatus& status);
// The same as one text.
std::string write_broadcast_status(const BroadcastStatus& status);

// For the Internet share: whether its connector runs, which decides whether a
// loopback peer's "cf-connecting-ip" is believed. False until set; no server
// held is no error.
TextResult<> set_forwarded_address_trust(BroadcastState& state, bool connector_running);

// ---------------------------------------------------------------------------
// The operator's chat

// The held server's messages, oldest first; empty with no server or a poisoned lock.
std::vector<ChatMessage> list_chat_messages(BroadcastState& state);
// Posts without a client address (no rate limit) and sends the chat frame.
// Errors: "broadcast state poisoned", "broadcast is not running", "chat is
// disabled", "name and message are required", "broadcast chat poisoned".
TextResult<ChatMessage> post_operator_message(BroadcastState& state, const std::string& author,
                                              const std::string& text);
// Empties the list (the numbering goes on) and sends the chat-clear frame.
TextResult<> clear_chat_messages(BroadcastState& state);

}  // namespace thandrosil::broadcast

namespace thandrosil {
template <>
struct json::RecordName<broadcast::BroadcastStatus> {
  static constexpr std::string_view value = "BroadcastStatus";
};
}  // namespace thandrosil
