/*
 * Exercises the event bus from emit to subscriber to log: numbering, delivery, closing, and the
 * rule that a durable record is delivered only after its sync. The first tests run the bus alone
 * and read the queues with drain(), which does not block. The later ones attach an event store,
 * emit from several threads, and compare what subscribers saw with what replay reads back from the
 * folder. There the order of the ending matters: join the emitters, close the bus, wait for the
 * store, then look at the results.
 */
#include "core/events/bus.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/replay.h"
#include "tests/events/test_support.h"
#include "tests/support/wait.h"

namespace thandrosil {
namespace {

using testing_support::durable_event;
using testing_support::plain_event;

// Takes records until try_recv() gives no value, so an empty queue and a closed one both end it.
// It does not wait for records still on their way; call it once the expected ones have been
// delivered.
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
    // The middle event is durable, yet with no store attached nothing is written, so persisted
    // stays false for it too.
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
  // Dropping a receiver must not disturb delivery to the two that remain.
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
  // Once the queue is empty, a closed bus makes recv() return nothing instead of blocking.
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
  // Sized before the readers start and not resized afterwards, so each thread appends to its own
  // inner vector without a lock.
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
        // Each thread makes 30 of its 150 events durable (i = 0, 5, ... 145), so durable and plain
        // records from eight threads interleave.
        Emitted e = emit_event(*bus, (i % 5 == 0) ? durable_event(std::to_string(t)) : plain_event(t));
        if (!e.persisted) ++not_persisted;
      }
    });
  }
  for (auto& t : emitters) t.join();
  // Closing after the emitters have finished ends the readers' recv() loops, but only once their
  // queues are empty; joining the readers first would hang.
  close_event_bus(*bus);
  EXPECT_TRUE(store->wait());
  for (auto& t : readers) t.join();

  const std::size_t total = kThreads * kPerThread;
  EXPECT_EQ(not_persisted.load(), 0);
  EXPECT_EQ(early_durable.load(), 0);
  for (const auto& seqs : seen) {
    ASSERT_EQ(seqs.size(), total);
    // Position equal to sequence number, over 1200 records, rules out a gap, a repeat and a swap
    // at once.
    for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
  }
  auto replayed = replay_event_log(folder.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  EXPECT_EQ(replayed->size(), total);
  EXPECT_TRUE(read_last_durable(store->health()).has_value());
}

// A file sink whose syncs wait until the test opens the gate.
class GatedSink final : public EventSink {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool syncing = false;  // guarded by mutex: a sync waits at the gate
    bool open = false;     // guarded by mutex
  };
  GatedSink(platform::File file, std::shared_ptr<Gate> gate) : inner_(std::move(file)), gate_(std::move(gate)) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    return inner_.write_event_line(seq, line);
  }
  Result<> flush_event_sink() override { return inner_.flush_event_sink(); }
  // Announces that a sync has begun, then waits for the gate. The wait releases the mutex, so the
  // test can see syncing and set open. Nothing sets open back, so later syncs pass straight
  // through.
  Result<> sync_event_sink() override {
    std::unique_lock lock(gate_->mutex);
    gate_->syncing = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    return inner_.sync_event_sink();
  }

 private:
  FileSink inner_;
  std::shared_ptr<Gate> gate_;
};

// While one game's result waits for its sync, another game's emits go on;
// their records still reach the subscribers after the durable one, and the
// log holds them in sequence order.
TEST(EventBus, AnEmitGoesOnWhileAnotherWaitsForItsSync) {
  testing::TempFolder folder;
  auto bus = make_event_bus(0);
  auto gate = std::make_shared<GatedSink::Gate>();
  StoreHooks hooks;
  hooks.make_sink = [gate](platform::File file) -> std::unique_ptr<EventSink> {
    return std::make_unique<GatedSink>(std::move(file), gate);
  };
  auto store = attach_event_store(*bus, folder.path(), ControlHandle(), hooks);
  ASSERT_TRUE(store) << store.error().to_string();
  auto subscription = subscribe_events(*bus);

  std::thread result([&] { EXPECT_TRUE(emit_event(*bus, durable_event()).persisted); });  // seq 0
  {
    std::unique_lock lock(gate->mutex);
    // Waiting until the sync is under way ensures the durable event already holds sequence 0, so
    // the plain one below gets 1.
    ASSERT_TRUE(gate->changed.wait_for(lock, testing::kPatience, [&] { return gate->syncing; }));
  }
  std::atomic<bool> emitted{false};
  std::thread move([&] {
    emit_event(*bus, plain_event(2));  // seq 1
    emitted = true;
  });
  const bool went_on = testing::wait_until([&] { return emitted.load(); });
  // Expectations, not assertions: after a failure here the gate must still be opened and both
  // threads joined.
  EXPECT_TRUE(went_on) << "the other emit waited for the sync";
  EXPECT_EQ(subscription.try_recv().status, RecvStatus::Timeout) << "a record overtook the unsynced one";
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  result.join();
  move.join();
  close_event_bus(*bus);
  EXPECT_TRUE(store->wait());
  EXPECT_EQ(drain(subscription), (std::vector<std::uint64_t>{0, 1}));
  auto replayed = replay_event_log(folder.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  ASSERT_EQ(replayed->size(), 2u);
  EXPECT_TRUE(is_durable((*replayed)[0].event));
}

}  // namespace
}  // namespace thandrosil
