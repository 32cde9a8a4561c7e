#include "core/events/bus.h"

#include <chrono>

#include "core/base/text.h"

namespace thandrosil {

EventBus::EventBus(std::uint64_t starting_sequence)
    : start_(platform::MonotonicClock::now()), next_sequence_(starting_sequence) {}

std::shared_ptr<EventBus> make_event_bus(std::uint64_t starting_sequence) {
  return std::make_shared<EventBus>(starting_sequence);
}

bool EventStoreSlot::install(EventBus& bus, Sender<StoreEntry> sender) {
  auto slot = bus.store_.lock_or_throw();
  if (*slot) return false;
  *slot = std::make_shared<const Sender<StoreEntry>>(std::move(sender));
  return true;
}

void EventStoreSlot::clear(EventBus& bus) {
  std::shared_ptr<const Sender<StoreEntry>> dropped;
  auto slot = bus.store_.lock_or_throw();
  dropped.swap(*slot);
}

void EventBus::deliver_ready(std::deque<Delivery>& queue) {
  while (!queue.empty() && queue.front().state != Delivery::State::AwaitingSync) {
    Delivery front = std::move(queue.front());
    queue.pop_front();
    if (front.state == Delivery::State::Dropped) continue;
    // A move is the one record of every ply: it wakes no subscriber that
    // gathers, which takes it with the next other record.
    const bool quiet = std::holds_alternative<MovePlayed>(front.record->event);
    auto subscribers = subscribers_.lock_or_throw();
    std::erase_if(*subscribers, [&](const Sender<SharedEvent>& s) {
      return (quiet ? s.send_quietly(front.record) : s.send(front.record)).has_value();
    });
  }
}

Emitted emit_event(EventBus& bus, Event event) {
  using State = EventBus::Delivery::State;
  make_event_texts_valid(event);
  std::optional<Receiver<std::monostate>> ack;
  SharedEvent shared;
  bool persisted = false;
  {
    // 1. Emits are serialised up to the hand-over, so records enter the
    // store queue and the delivery queue in seq order.
    auto emitting = bus.emit_lock_.lock_or_throw();
    const bool durable = is_durable(event);

    // 2-6. Number and stamp the record.
    auto record = std::make_shared<LoggedEvent>();
    record->seq = bus.next_sequence_.fetch_add(1);
    record->t_ms = whole_ms(platform::MonotonicClock::now() - bus.start_);
    record->wall_ms = platform::wall_clock_ms();
    record->event = std::move(event);
    shared = std::move(record);

    // 7-10. Hand it to the store: a durable entry wakes the writer, any other
    // is queued quietly and written with the next batch.
    std::shared_ptr<const Sender<StoreEntry>> store;
    {
      auto slot = bus.store_.lock_or_throw();
      store = *slot;
    }
    State state = State::Ready;
    if (store) {
      StoreEntry entry{shared, std::nullopt};
      if (durable) {
        auto [ack_sender, ack_receiver] = make_channel<std::monostate>(1);
        entry.ack = std::move(ack_sender);
        ack = std::move(ack_receiver);
      }
      auto returned = durable ? store->send(std::move(entry)) : store->send_quietly(std::move(entry), kStoreBatch);
      if (returned) {
        // The writer is gone: detach the store. Every later event goes
        // straight to the subscribers.
        returned.reset();
        ack.reset();
        {
          auto slot = bus.store_.lock_or_throw();
          // Only the dead queue goes; a store attached meanwhile stays.
          if (*slot == store) slot->reset();
        }
        if (durable) state = State::Dropped;
      } else if (durable) {
        state = State::AwaitingSync;
      } else {
        persisted = true;
      }
    }

    // 11. Join the delivery queue; a record nothing holds back goes out now.
    auto deliveries = bus.deliveries_.lock_or_throw();
    deliveries->push_back({shared, state});
    bus.deliver_ready(*deliveries);
  }
  if (!ack) return {shared, persisted};

  // 12. Wait for the sync without the emit lock. A closed reply channel means
  // the writer failed on this record or ended with it still queued: it is not
  // on disk, so nobody sees it.
  const bool synced = ack->recv().has_value();
  // 13. Deliver it, and what waited behind it up to the next unsynced record.
  auto deliveries = bus.deliveries_.lock_or_throw();
  const std::uint64_t front_seq = deliveries->front().record->seq;
  (*deliveries)[shared->seq - front_seq].state = synced ? State::Ready : State::Dropped;
  bus.deliver_ready(*deliveries);
  return {shared, synced};
}

Receiver<SharedEvent> subscribe_events(EventBus& bus) {
  auto [sender, receiver] = make_channel<SharedEvent>(0);
  bus.subscribers_.lock_or_throw()->push_back(std::move(sender));
  return std::move(receiver);
}

void close_event_bus(EventBus& bus) {
  std::shared_ptr<const Sender<StoreEntry>> store;
  {
    auto slot = bus.store_.lock_or_throw();
    store.swap(*slot);
  }
  store.reset();
  std::vector<Sender<SharedEvent>> subscribers;
  {
    auto list = bus.subscribers_.lock_or_throw();
    subscribers.swap(*list);
  }
  subscribers.clear();
}

}  // namespace thandrosil
