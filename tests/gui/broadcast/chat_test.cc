/*
 * Checks chat text cleaning, the posting rules of the chat store and the JSON of a message. The
 * posting tests drive a store through a fixture that supplies its clocks, so waits of seconds or
 * minutes pass without sleeping. Time stands still until a test advances it, which means
 * consecutive posts happen at the same instant. A post yields either a message or a refusal, and
 * the tests read ids, status codes and the count of remembered addresses from there.
 */
#include "gui/broadcast/chat.h"

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "gui/records/conventions.h"

namespace thandrosil::broadcast {
namespace {

using namespace std::chrono_literals;

// A store whose clocks the test moves.
struct ChatFixture {
  // Starting 1000 hours after the epoch keeps times such as "600 s ago" well above zero.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + 1000h);
  std::shared_ptr<std::uint64_t> unix_now = std::make_shared<std::uint64_t>(1700000000);
  // Must stay below both clock values: members are initialized in declaration order, and the
  // store's initializer calls clocks(), which copies those pointers.
  ChatStore store;

  explicit ChatFixture(bool enabled = true) : store(enabled, clocks()) {}
  ChatClocks clocks() {
    ChatClocks c;
    // The lambda holds its own copy of the shared pointer, so a later advance() is seen by the
    // store.
    c.monotonic = [n = now] { return *n; };
    c.unix_seconds = [u = unix_now] { return *u; };
    return c;
  }
  // Moves only the monotonic clock; message timestamps keep their starting value.
  void advance(std::chrono::milliseconds by) { *now += by; }
  PostOutcome post_from(const std::string& address, std::string text = "hi") {
    return store.post(ChatInput{"Alice", std::move(text)}, address);
  }
  // The 200 is supplied here for an outcome that holds no refusal.
  static unsigned status_of(const PostOutcome& outcome) {
    if (const ChatRefusal* refusal = std::get_if<ChatRefusal>(&outcome)) return refusal->status;
    return 200;
  }
};

TEST(ChatCleaning, TrimsRemovesControlsAndCutsByCodePoints) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // 32 code points in 64 bytes: a limit counted in bytes would keep only 16 of them.
  std::string accented;
  for (int i = 0; i < 32; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // Trimming comes before the removal of controls, and the cut comes last. The U+0085 literal is
  // split because a hex escape would otherwise take the following "b" as another digit.
  const Case cases[] = {
      {"  Alice  ", 32, "Alice"},
      {"   ", 32, ""},
      {"a\nb", 500, "ab"},
      {"\x07 hi", 500, " hi"},             // white space behind a control stays
      {"\xC2\xA0x\xE3\x80\x80", 32, "x"},  // U+00A0 and U+3000 trimmed
      {"a\xC2\x85"
       "b",
       32, "ab"},  // U+0085 inside: a control, removed
      {std::string(40, 'n'), 32, std::string(32, 'n')},
      {std::string(600, 't'), 500, std::string(500, 't')},
      {accented, 32, accented},
      {accented + "x", 32, accented},
      {"ab  cd", 4, "ab  "},  // the cut may end in white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_chat_text(c.in, c.limit), c.out);
  }
}

TEST(ChatPosting, RefusalsComeInTheirOrder) {
  ChatFixture disabled(false);
  // Name and text are empty too, so the 403 shows that the disabled check comes first.
  auto refused = disabled.store.post(ChatInput{"", ""}, "10.0.0.1");
  ASSERT_TRUE(std::holds_alternative<ChatRefusal>(refused));
  EXPECT_EQ(std::get<ChatRefusal>(refused).status, 403u);
  EXPECT_EQ(std::get<ChatRefusal>(refused).text, "chat is disabled");
  EXPECT_EQ(ChatFixture::status_of(disabled.store.post(ChatInput{"Op", "x"}, std::nullopt)), 403u);

  ChatFixture chat;
  // A name of two spaces is trimmed to nothing and counts as missing.
  auto empty = chat.store.post(ChatInput{"  ", "x"}, "10.0.0.1");
  EXPECT_EQ(std::get<ChatRefusal>(empty).text, "name and message are required");
  // The empty post left no mark on the rate limit.
  EXPECT_EQ(chat.store.remembered_addresses(), 0u);
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.1")), 200u);
  auto soon = chat.post_from("10.0.0.1");
  EXPECT_EQ(std::get<ChatRefusal>(soon).status, 429u);
  EXPECT_EQ(std::get<ChatRefusal>(soon).text, "please wait before posting again");
}

TEST(ChatPosting, OnePostPerTwoWholeSecondsAndARefusalDoesNotExtendTheWait) {
  ChatFixture chat;
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.1")), 200u);
  chat.advance(1900ms);
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.1")), 429u);
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.2")), 200u);  // another address, same instant
  chat.advance(100ms);  // 2.0 s after the accepted post, 0.1 s after the refused one
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.1")), 200u);
  // The post accepted at 2.0 s starts a new wait of its own.
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("10.0.0.1")), 429u);
}

TEST(ChatPosting, TheOperatorHasNoRateLimit) {
  ChatFixture chat;
  // Without an address there is nothing to limit by; five posts at one instant all pass.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ChatFixture::status_of(chat.store.post(ChatInput{"Op", "x"}, std::nullopt)), 200u);
  EXPECT_EQ(chat.store.remembered_addresses(), 0u);
}

TEST(ChatPosting, KeepsTheNewest200AndNumbersOnAcrossAClear) {
  ChatFixture chat;
  // Ids run from 1 to 201, so keeping 200 drops just id 1.
  for (int i = 0; i < 201; ++i) (void)chat.store.post(ChatInput{"Op", std::to_string(i + 1)}, std::nullopt);
  auto kept = chat.store.messages();
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front().id, 2u);
  EXPECT_EQ(kept.back().id, 201u);
  EXPECT_EQ(kept.back().timestamp, 1700000000u);  // whole seconds
  chat.store.clear();
  EXPECT_TRUE(chat.store.messages().empty());
  auto next = chat.store.post(ChatInput{"Op", "again"}, std::nullopt);
  // 202 rather than 1: clearing empties the list but leaves the numbering alone.
  EXPECT_EQ(std::get<ChatMessage>(next).id, 202u);
}

TEST(ChatPosting, TheRateMemoryStaysBounded) {
  ChatFixture chat;
  for (int i = 0; i < 2047; ++i)
    (void)chat.post_from("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  EXPECT_EQ(chat.store.remembered_addresses(), 2047u);
  (void)chat.post_from("10.9.0.1");
  EXPECT_EQ(chat.store.remembered_addresses(), 2048u);
  // Past 2048 with everyone younger than 600 s: the oldest go, the bound holds.
  for (int i = 0; i < 3000; ++i) {
    chat.advance(1ms);
    (void)chat.post_from("172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_EQ(chat.store.remembered_addresses(), 2048u);
  // The newest are still limited.
  EXPECT_EQ(ChatFixture::status_of(chat.post_from("172.16.11.183")), 429u);
  // Old enough addresses are forgotten first.
  chat.advance(600s);
  (void)chat.post_from("192.168.0.1");
  // Even the newest earlier entry is now exactly 600 s old, so that age already counts as expired
  // and only the new address remains.
  EXPECT_EQ(chat.store.remembered_addresses(), 1u);
}

TEST(ChatRecords, RecordOrderAndTreeOrder) {
  // The quotes in the author show that both writers escape strings.
  ChatMessage message{7, "Al \"x\"", "hi", 1700000000};
  EXPECT_EQ(write_chat_message(message), R"({"id":7,"author":"Al \"x\"","text":"hi","timestamp":1700000000})");
  EXPECT_EQ(to_json(message), write_chat_message(message));  // the generic answer of the commands
  std::string tree;
  // The tree form puts the keys in alphabetical order, so "author" precedes "id".
  json::write_value(tree, chat_message_to_value(message));
  EXPECT_EQ(tree, R"({"author":"Al \"x\"","id":7,"text":"hi","timestamp":1700000000})");
}

}  // namespace
}  // namespace thandrosil::broadcast
