// The chat of one broadcast server: the newest 200 messages in memory,
// numbered from 1, stamped in whole Unix seconds, names and texts cleaned,
// and one accepted post per client address every 2 seconds (the operator's
// posts have no address and no limit).
//
// The rate-limit memory is bounded: beyond 2048 addresses the ones older
// than 600 s are forgotten, and if that is not enough the oldest go until
// 2048 remain, so a flood of distinct addresses cannot grow it without end.
//
// Threads: any. The store takes its rate-limit lock and its message lock one
// after the other, never both. Poisoned locks throw `PoisonedLock`
// ("broadcast rate limiter poisoned", "broadcast chat poisoned").
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/json_keys.h"
#include "core/base/json_text.h"
#include "core/base/poison_mutex.h"
#include "core/base/result.h"

namespace thandrosil::broadcast {

// ---------------------------------------------------------------------------
// Types

inline constexpr std::size_t kNameLimit = 32;   // code points
inline constexpr std::size_t kTextLimit = 500;  // code points
inline constexpr std::size_t kMessagesKept = 200;
inline constexpr std::size_t kAddressesKept = 2048;
inline constexpr std::chrono::seconds kPostInterval{2};
inline constexpr std::chrono::seconds kAddressMemory{600};

// One accepted message. Its keys reach spectators and the interface (the
// key table below): never change them.
struct ChatMessage {
  std::uint64_t id = 0;
  std::string author;           // cleaned: valid UTF-8, at most 32 code points
  std::string text;             // cleaned: valid UTF-8, at most 500 code points
  std::uint64_t timestamp = 0;  // whole Unix seconds
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The key table: record order, as `write_json` writes it; a tree of it
// (`chat_message_to_value`) prints the same keys in byte order.
template <json::RecordOf<ChatMessage> R, typename V>
void visit_fields(R& m, V&& v) {
  v("id", m.id);
  v("author", m.author);
  v("text", m.text);
  v("timestamp", m.timestamp);
}

struct ChatInput {
  std::string author;
  std::string text;
};

// A refused post: the HTTP status a spectator gets and the text.
struct ChatRefusal {
  unsigned status = 400;
  std::string text;
};

using PostOutcome = std::variant<ChatMessage, ChatRefusal>;

// The clocks a store reads; tests put in their own.
struct ChatClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  // Whole seconds since 1970 (0 before it).
  std::function<std::uint64_t()> unix_seconds;
};
ChatClocks system_chat_clocks();

class ChatStore {
 public:
  explicit ChatStore(bool enabled, ChatClocks clocks = system_chat_clocks());

  bool enabled() const { return enabled_; }
  // The number of client addresses remembered by the rate limit.
  std::size_t remembered_addresses();

  // See `post_chat_message`.
  PostOutcome post(const ChatInput& input, const std::optional<std::string>& client);
  std::vector<ChatMessage> messages();
  void clear();

 private:
  const bool enabled_;
  const ChatClocks clocks_;
  std::atomic<std::uint64_t> next_id_{1};
  PoisonMutex<std::deque<ChatMessage>> messages_{"broadcast chat"};
  PoisonMutex<std::unordered_map<std::string, std::chrono::steady_clock::time_point>> last_post_{
      "broadcast rate limiter"};
};

// ---------------------------------------------------------------------------
// Operations

// An empty store with the counter at 1.
std::shared_ptr<ChatStore> new_chat_store(bool enabled);

// White space (Unicode White_Space) off both ends, then every control
// character (U+0000..U+001F, U+007F..U+009F) removed, then cut to `limit`
// code points. Invalid UTF-8 is shown as U+FFFD first.
std::string clean_chat_text(std::string_view text, std::size_t limit);

// In order: 403 "chat is disabled"; 400 "name and message are required" when
// either is empty after cleaning; with a client address, 429 "please wait
// before posting again" within 2 whole seconds of its last accepted post (a
// refusal keeps the old time). A refusal changes nothing.
PostOutcome post_chat_message(ChatStore& store, const ChatInput& input, const std::optional<std::string>& client);

// The retained messages, oldest first.
std::vector<ChatMessage> read_chat_state(ChatStore& store);

// The message in record order, {"id":…,"author":…,"text":…,"timestamp":…}
// (gui/records/conventions.h); it cannot fail.
TextResult<> write_json(std::string& out, const ChatMessage& message);
// The same as one text: the answer to a spectator's post and the operator's.
std::string write_chat_message(const ChatMessage& message);
// The message as a JSON tree (keys in byte order when printed).
json::Value chat_message_to_value(const ChatMessage& message);

}  // namespace thandrosil::broadcast

namespace thandrosil {
template <>
struct json::RecordName<broadcast::ChatMessage> {
  static constexpr std::string_view value = "ChatMessage";
};
}  // namespace thandrosil
