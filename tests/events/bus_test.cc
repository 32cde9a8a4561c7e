#include "core/events/bus.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/replay.h"
#include "tests/events/test_support.h"

namespace thandrosil {
namespace {

using testing_support::durable_event;
using testing_support::plain_event;

std::vector<std::uint64_t> drain(Receiver<SharedEvent>& subscription) {
  std::vector<std::uint64_t> seqs;
  while (true) {
    auto r = subscription.try_recv();
    if (r.status != RecvStatus::Value) break;
    seqs.push_back((*r.value)->seq);
  }
  return seqs;
}

TEST(EventBus, NumbersFromItsStartingSequenceWithNoOneListening) {
  auto bus = make_event_bus(0);
  for (std::uint64_t i = 0; i < 3; ++i) {
    Emitted e = emit_event(*bus, i == 1 ? durable_event() : plain_event());
    EXPECT_EQ(e.record->seq, i);
    EXPECT_FALSE(e.persisted);
  }
  auto resumed = make_event_bus(57);
  EXPECT_EQ(emit_event(*resumed, durable_event()).record->seq, 57u);
  EXPECT_EQ(emit_event(*resumed, durable_event()).record->seq, 58u);
}

TEST(EventBus, SubscribersReceiveOnlyLaterRecordsInOrder) {
  auto bus = make_event_bus(0);
  auto early = subscribe_events(*bus);
  emit_event(*bus, plain_event());
  auto late = subscribe_events(*bus);
  auto gone = subscribe_events(*bus);
  gone.reset();
  emit_event(*bus, durable_event());
  emit_event(*bus, plain_event());
  EXPECT_EQ(drain(early), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(drain(late), (std::vector<std::uint64_t>{1, 2}));
}

TEST(EventBus, CloseLetsSubscribersTakeWhatWasQueuedThenEnds) {
  auto bus = make_event_bus(0);
  auto subscription = subscribe_events(*bus);
  emit_event(*bus, plain_event());
  emit_event(*bus, plain_event());
  close_event_bus(*bus);
  EXPECT_EQ(drain(subscription), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(subscription.recv().has_value());
  // Still usable: numbered and returned, delivered to no one.
  EXPECT_EQ(emit_event(*bus, plain_event()).record->seq, 2u);
}

TEST(EventBus, ConcurrentEmittersGiveAContiguousLogAndNoEarlyDurableRecord) {
  testing::TempFolder folder;
  auto bus = make_event_bus(0);
  auto synced = std::make_shared<testing_support::ProbeSink::Shared>();
  auto store = attach_event_store(*bus, folder.path(), ControlHandle(), testing_support::probe_hooks({}, synced));
  ASSERT_TRUE(store) << store.error().to_string();

  constexpr int kThreads = 8;
  constexpr int kPerThread = 150;
  std::vector<Receiver<SharedEvent>> subscriptions;
  for (int i = 0; i < 3; ++i) subscriptions.push_back(subscribe_events(*bus));
  std::atomic<int> early_durable{0};
  std::vector<std::thread> readers;
  std::vector<std::vector<std::uint64_t>> seen(subscriptions.size());
  for (std::size_t s = 0; s < subscriptions.size(); ++s) {
    readers.emplace_back([&, s] {
      while (auto record = subscriptions[s].recv()) {
        // The subscriber must never see a durable record before its sync returned.
        if (is_durable((*record)->event) && synced->synced_through.load() < static_cast<std::int64_t>((*record)->seq)) {
          ++early_durable;
        }
        seen[s].push_back((*record)->seq);
      }
    });
  }
  std::vector<std::thread> emitters;
  std::atomic<int> not_persisted{0};
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Emitted e = emit_event(*bus, (i % 5 == 0) ? durable_event(std::to_string(t)) : plain_event(t));
        if (!e.persisted) ++not_persisted;
      }
    });
  }
  for (auto& t : emitters) t.join();
  close_event_bus(*bus);
  EXPECT_TRUE(store->wait());
  for (auto& t : readers) t.join();

  const std::size_t total = kThreads * kPerThread;
  EXPECT_EQ(not_persisted.load(), 0);
  EXPECT_EQ(early_durable.load(), 0);
  for (const auto& seqs : seen) {
    ASSERT_EQ(seqs.size(), total);
    for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
  }
  auto replayed = replay_event_log(folder.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  EXPECT_EQ(replayed->size(), total);
  EXPECT_TRUE(read_last_durable(store->health()).has_value());
}

}  // namespace
}  // namespace thandrosil
