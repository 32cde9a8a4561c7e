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

Emitted emit_event(EventBus& bus, Event event) {
  make_event_texts_valid(event);
  // 1. Every emit is serialised, so records enter every queue in seq order.
  auto emitting = bus.emit_lock_.lock_or_throw();
  const bool durable = is_durable(event);

  // 2-6. Number and stamp the record.
  auto record = std::make_shared<LoggedEvent>();
  record->seq = bus.next_sequence_.fetch_add(1);
  record->t_ms = whole_ms(platform::MonotonicClock::now() - bus.start_);
  record->wall_ms = platform::wall_clock_ms();
  record->event = std::move(event);
  SharedEvent shared = std::move(record);

  // 7-12. Hand it to the store, waiting for the sync of a durable line.
  std::shared_ptr<const Sender<StoreEntry>> store;
  {
    auto slot = bus.store_.lock_or_throw();
    store = *slot;
  }
  bool persisted = false;
  if (store) {
    std::optional<Receiver<std::monostate>> ack;
    StoreEntry entry{shared, std::nullopt};
    if (durable) {
      auto [ack_sender, ack_receiver] = make_channel<std::monostate>(1);
      entry.ack = std::move(ack_sender);
      ack = std::move(ack_receiver);
    }
    if (auto returned = store->send(std::move(entry)); returned) {
      // The writer is gone: detach the store. Every later event goes straight
      // to the subscribers.
      returned.reset();
      {
        auto slot = bus.store_.lock_or_throw();
        // Only the dead queue goes; a store attached meanwhile stays.
        if (*slot == store) slot->reset();
      }
      store.reset();
      if (durable) return {shared, false};
    } else if (durable) {
      // A closed reply channel means the writer failed on this record or
      // ended with it still queued: it is not on disk, so nobody sees it.
      bool synced = ack->recv().has_value();
      store.reset();
      if (!synced) return {shared, false};
      persisted = true;
    } else {
      persisted = true;
    }
  }

  // 13. Deliver; a subscriber that went away is dropped.
  {
    auto subscribers = bus.subscribers_.lock_or_throw();
    std::erase_if(*subscribers, [&](const Sender<SharedEvent>& s) { return s.send(shared).has_value(); });
  }
  return {shared, persisted};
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
