#include "core/base/channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/poison_mutex.h"
#include "core/platform/fibers.h"
#include "tests/support/wait.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, ReceiverDrainsQueuedValuesAfterLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
  tx.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(ChannelTest, SendFailsAndGivesValueBackWhenReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  rx.reset();
  auto back = tx.send("lost?");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "lost?");
  EXPECT_TRUE(tx.is_closed());
}

TEST(ChannelTest, DeadlineReceiveTimesOutThenSeesValue) {
  auto [tx, rx] = make_channel<int>();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).status, RecvStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  std::thread producer([tx = tx] {
    std::this_thread::sleep_for(10ms);
    tx.send(7);
  });
  auto got = rx.recv_for(testing::kPatience);
  producer.join();
  EXPECT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(got.value, 7);
}

// A timeout beyond what the clock can add to now waits for the value (or the
// close) rather than overflowing into a deadline already past.
TEST(ChannelTest, HugeTimeoutsWaitForTheValue) {
  auto wait_with = [](auto timeout) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = tx] {
      std::this_thread::sleep_for(20ms);
      tx.send(7);
    });
    auto got = rx.recv_for(timeout);
    producer.join();
    EXPECT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(got.value, 7);
    tx.reset();
    EXPECT_EQ(rx.recv_for(timeout).status, RecvStatus::Closed);
  };
  wait_with(std::chrono::nanoseconds::max());
  wait_with(std::chrono::milliseconds::max());
  wait_with(std::chrono::hours::max());
  wait_with(std::chrono::duration<double>(1e300));
  wait_with(std::chrono::duration<std::uint64_t, std::milli>(~std::uint64_t{0}));

  // Far in the past: only what is queued, at once.
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::hours::min()).status, RecvStatus::Timeout);
  EXPECT_EQ(rx.recv_for(std::chrono::nanoseconds::min()).status, RecvStatus::Timeout);
  tx.send(8);
  EXPECT_EQ(rx.recv_for(std::chrono::hours::min()).value, 8);
}

TEST(ChannelTest, BoundedChannelBlocksSenderUntilRoom) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  EXPECT_TRUE(tx.try_send(3));  // full: value given back
  std::atomic<bool> sending = false;
  std::atomic<bool> sent = false;
  std::thread producer([&, tx = tx]() mutable {
    sending = true;
    tx.send(3);
    sent = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return sending.load(); }));
  std::this_thread::sleep_for(testing::kQuietPeriod);
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.recv(), 1);
  producer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
}

TEST(ChannelTest, WeighedChannelBoundsTheSumOfWeights) {
  auto [tx, rx] = make_weighed_channel<std::string>(10, [](const std::string& s) { return s.size(); });
  EXPECT_FALSE(tx.try_send("abcd"));
  EXPECT_FALSE(tx.try_send("efghij"));  // 4 + 6 = 10: exactly full
  EXPECT_EQ(tx.try_send("k"), "k");     // no room for one more
  EXPECT_EQ(rx.load(), 10u);
  EXPECT_EQ(rx.recv(), "abcd");
  EXPECT_EQ(tx.try_send("lmnop"), "lmnop");  // 6 + 5 > 10
  EXPECT_FALSE(tx.try_send("lmno"));
  EXPECT_EQ(rx.recv(), "efghij");
  EXPECT_EQ(rx.recv(), "lmno");
  EXPECT_EQ(rx.load(), 0u);
  // A value heavier than the whole capacity passes alone into an empty queue.
  EXPECT_FALSE(tx.try_send(std::string(25, 'x')));
  EXPECT_EQ(tx.try_send(""), "");
  EXPECT_EQ(rx.load(), 25u);
  EXPECT_EQ(rx.recv()->size(), 25u);
  EXPECT_FALSE(tx.try_send(""));
}

TEST(ChannelTest, CloseWakesBlockedSenderAndEndsReceiverAfterDrain) {
  auto [tx, rx] = make_channel<int>(1);
  tx.send(1);
  std::optional<int> back;
  std::thread producer([&, tx = tx]() mutable { back = tx.send(2); });
  std::this_thread::sleep_for(10ms);
  tx.close();
  producer.join();
  EXPECT_EQ(back, 2);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, ManyProducersDeliverEverything) {
  auto [tx, rx] = make_channel<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  tx.reset();
  long sum = 0;
  int count = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

// A gathering receiver takes quiet values with the next value that asks to
// be seen, or once a full batch is queued, all in one batch; an idle one
// (a gathering time passed with nothing queued) is woken by a quiet value.
TEST(ChannelTest, AGatheringReceiverTakesQuietValuesInBatches) {
  auto [tx, rx] = make_channel<int>();
  std::deque<int> batch;
  tx.send(0);
  ASSERT_TRUE(rx.recv_batch(batch, 1h));
  EXPECT_EQ(batch, (std::deque<int>{0}));

  std::thread loud([tx = tx] {
    tx.send_quietly(1);
    tx.send_quietly(2);
    tx.send(3);
  });
  ASSERT_TRUE(rx.recv_batch(batch, 1h));
  loud.join();
  EXPECT_EQ(batch, (std::deque<int>{1, 2, 3}));

  std::thread full([tx = tx] {
    for (int i = 4; i < 7; ++i) tx.send_quietly(i, 3);
  });
  ASSERT_TRUE(rx.recv_batch(batch, 1h));
  full.join();
  EXPECT_EQ(batch, (std::deque<int>{4, 5, 6}));

  // A gathering time of a millisecond passes with nothing queued: the
  // receiver then waits idle, and the quiet value wakes it.
  std::thread idle([tx = tx] { tx.send_quietly(7); });
  ASSERT_TRUE(rx.recv_batch(batch, 1ms));
  idle.join();
  EXPECT_EQ(batch, (std::deque<int>{7}));

  tx.send_quietly(8);
  tx.reset();
  ASSERT_TRUE(rx.recv_batch(batch, 1h)) << "the close wakes a gathering receiver";
  EXPECT_EQ(batch, (std::deque<int>{8}));
  EXPECT_FALSE(rx.recv_batch(batch, 1h));
  EXPECT_TRUE(batch.empty());
}

// A quiet value wakes a receiver that does not gather as `send` would.
TEST(ChannelTest, AQuietValueWakesAReceiverThatDoesNotGather) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = tx] { tx.send_quietly(5); });
  EXPECT_EQ(rx.recv(), 5);
  producer.join();
}

// Fiber A holds a lock while its send waits for room in a full channel;
// fiber B of the same thread then waits for the lock, and fiber C of that
// thread must still answer a ping: neither wait may stop the thread (with a
// plain mutex or condition variable, B's or A's wait would stop it, and A
// would never be resumed). A plain thread contends the lock as well; once
// the test makes room, A lets go and B and the thread each get the lock.
TEST(ChannelTest, FibersOfOneThreadAndAPlainThreadShareALockWhileASendWaitsForRoom) {
  auto [full_tx, full_rx] = make_channel<int>(1);
  ASSERT_FALSE(full_tx.try_send(0));
  auto [note_tx, note_rx] = make_channel<std::string>();  // the fibers' notes to the test
  auto [held_tx, held_rx] = make_channel<int>();          // A to B: the lock is held
  auto [ping_tx, ping_rx] = make_channel<int>();          // the test to C
  PoisonMutex<std::vector<std::string>> shared("shared list");
  Result<std::unique_ptr<platform::FiberThreads>> started = platform::FiberThreads::start(1, "fibers");
  ASSERT_TRUE(started) << started.error().to_string();
  std::unique_ptr<platform::FiberThreads> group = std::move(*started);
  Receiver<int>* held = &held_rx;
  Receiver<int>* ping = &ping_rx;
  ASSERT_TRUE(group->spawn([&shared, full = full_tx, held = held_tx, note = note_tx] {
    auto guard = shared.lock_or_throw();
    (void)held.send(1);
    (void)full.send(1);  // waits for room, the lock held
    guard->push_back("a");
    (void)note.send("a done");
  }));
  ASSERT_TRUE(group->spawn([&shared, held, note = note_tx] {
    (void)held->recv();
    (void)note.send("b waits");  // no wait between this note and the lock's
    shared.lock_or_throw()->push_back("b");
    (void)note.send("b done");
  }));
  ASSERT_TRUE(group->spawn([ping, note = note_tx] {
    if (ping->recv()) (void)note.send("pong");
  }));
  EXPECT_EQ(note_rx.recv_for(testing::kPatience).value, "b waits");
  (void)ping_tx.send(1);
  const Received<std::string> pong = note_rx.recv_for(testing::kPatience);
  if (pong.value != "pong") {
    // The thread is stopped for good: nothing more of this test can end.
    ADD_FAILURE() << "a wait of one fiber stopped the others of its thread";
    static_cast<void>(group.release());
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::thread plain([&shared] { shared.lock_or_throw()->push_back("t"); });
  EXPECT_EQ(full_rx.recv(), 0);
  EXPECT_EQ(full_rx.recv(), 1);
  plain.join();
  std::vector<std::string> done;
  for (int i = 0; i < 2; ++i) done.push_back(note_rx.recv_for(testing::kPatience).value.value_or("none"));
  group->join();
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"a done", "b done"}));
  std::vector<std::string> order = *shared.lock_or_throw();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "a");
  std::sort(order.begin() + 1, order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "t"}));
}

}  // namespace
}  // namespace thandrosil
