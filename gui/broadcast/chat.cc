/*
 * Cleans, limits, numbers and keeps the chat messages of one server. A post passes the enabled
 * flag, the cleaning and the wait of its address in that order, and takes a number only after all
 * of them. The rate-limit map and the message queue have a lock each, and a post lets go of the
 * first before it takes the second. The remaining functions create the store, pass calls to it or
 * turn a message into JSON.
 */
#include "gui/broadcast/chat.h"

#include <algorithm>
#include <utility>

#include "core/base/json_fields.h"
#include "core/base/utf8.h"
#include "core/platform/clock.h"
#include "gui/records/conventions.h"

namespace thandrosil::broadcast {

namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

ChatClocks system_chat_clocks() {
  ChatClocks clocks;
  // Only the wall clock is filled in; `monotonic` keeps the steady clock from its member
  // initializer.
  clocks.unix_seconds = [] {
    std::int64_t ms = platform::wall_clock_ms();
    // A negative time would wrap to a huge unsigned number, hence the zero; 1999 ms gives 1.
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms / 1000);
  };
  return clocks;
}

std::string clean_chat_text(std::string_view text, std::size_t limit) {
  std::string valid = repair_utf8(text);
  const std::vector<char32_t> points = utf8_code_points(valid);
  auto first = std::find_if_not(points.begin(), points.end(), is_unicode_whitespace);
  // The backward search stops at `first`, so text of white space alone gives an empty range
  // instead of running past it.
  auto last = std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), is_unicode_whitespace).base();
  std::string out;
  std::size_t kept = 0;
  for (auto it = first; it != last && kept < limit; ++it) {
    // Control characters do not count towards the limit, and inner line breaks vanish too:
    // "a\nbcd" with a limit of 3 gives "abc".
    if (is_control(*it)) continue;
    append_utf8(out, *it);
    ++kept;
  }
  return out;
}

ChatStore::ChatStore(bool enabled, ChatClocks clocks) : enabled_(enabled), clocks_(std::move(clocks)) {}

std::size_t ChatStore::remembered_addresses() { return last_post_.lock_or_throw()->size(); }

PostOutcome ChatStore::post(const ChatInput& input, const std::optional<std::string>& client) {
  // 1-3: the flag, then the cleaned texts.
  if (!enabled_) return ChatRefusal{403, "chat is disabled"};
  ChatMessage message;
  message.author = clean_chat_text(input.author, kNameLimit);
  message.text = clean_chat_text(input.text, kTextLimit);
  if (message.author.empty() || message.text.empty()) return ChatRefusal{400, "name and message are required"};

  // 4: the rate limit of the client address.
  if (client) {
    const auto now = clocks_.monotonic();
    auto memory = last_post_.lock_or_throw();
    auto found = memory->find(*client);
    // The cast drops the fraction: 1.9 s counts as 1 and is refused, 2.0 s is accepted.
    if (found != memory->end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - found->second) < kPostInterval) {
      return ChatRefusal{429, "please wait before posting again"};
    }
    (*memory)[*client] = now;
    if (memory->size() > kAddressesKept) {
      // The entry just stored has age 0, so this pass cannot remove it.
      std::erase_if(*memory, [&](const auto& entry) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kAddressMemory;
      });
    }
    if (memory->size() > kAddressesKept) {
      // Still over: forget the oldest until the bound holds. They are the
      // addresses furthest from their next wait, so the limit loses least.
      std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> by_age;
      by_age.reserve(memory->size());
      for (const auto& [address, when] : *memory) by_age.emplace_back(when, address);
      std::size_t excess = memory->size() - kAddressesKept;
      // Only the split matters, not a full order: the first `excess` entries are the oldest. With
      // 2049 addresses `excess` is 1 and by_age[0] goes.
      std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(excess), by_age.end());
      for (std::size_t i = 0; i < excess; ++i) memory->erase(by_age[i].second);
    }
  }

  // 5-7: number, stamp, keep.
  message.id = next_id_.fetch_add(1);
  message.timestamp = clocks_.unix_seconds();
  {
    auto messages = messages_.lock_or_throw();
    messages->push_back(message);
    while (messages->size() > kMessagesKept) messages->pop_front();
  }
  return message;
}

std::vector<ChatMessage> ChatStore::messages() {
  // The copy is made under the lock, so the caller can walk the list without holding it.
  auto messages = messages_.lock_or_throw();
  return std::vector<ChatMessage>(messages->begin(), messages->end());
}

// The counter and the rate-limit times stay, so numbering goes on after a clear and a waiting
// address still waits.
void ChatStore::clear() { messages_.lock_or_throw()->clear(); }

std::shared_ptr<ChatStore> new_chat_store(bool enabled) { return std::make_shared<ChatStore>(enabled); }

PostOutcome post_chat_message(ChatStore& store, const ChatInput& input, const std::optional<std::string>& client) {
  return store.post(input, client);
}

std::vector<ChatMessage> read_chat_state(ChatStore& store) { return store.messages(); }

TextResult<> write_json(std::string& out, const ChatMessage& message) { return json::write_record(out, message); }

std::string write_chat_message(const ChatMessage& message) {
  std::string out;
  keep_interface_text(write_json(out, message));
  return out;
}

json::Value chat_message_to_value(const ChatMessage& message) { return to_tree(message); }

}  // namespace thandrosil::broadcast
