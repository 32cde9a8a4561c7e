// The event bus: the single path by which a run's events leave their emitter.
//
// For every emitted event the bus assigns the next sequence number, stamps
// the two times, hands the record to the attached event store and passes it
// to every subscriber. A durable event (see `is_durable`) is first written,
// flushed and synced by the store: no subscriber ever sees a durable record
// that is not on disk. Subscribers receive the records in sequence order, so
// a record emitted while an earlier durable one waits for its sync is
// delivered after it, by whichever emit resolves the wait.
//
// The store's writer is woken for a durable record, for a full batch of
// others, or by its own short timer: other records are queued quietly. A
// subscriber that gathers (`Receiver::recv_batch`, `gather_quiet_values`)
// is not woken for a move either: it takes the moves with the next other
// record, or within its gathering time.
//
// One bus per run, shared by reference counting. Every operation is safe from
// any thread or fiber; its locks are `PoisonMutex`es, so an emit that waits
// (for the emit lock, for room in the store queue with the emit lock held,
// for its sync) suspends only the fiber that emits. Lock order: the emit lock, then the store slot alone, or the
// delivery queue and then the subscriber list. The emit lock is held while a
// record is numbered and queued (also while a send waits for room in a full
// store queue), not while a durable event waits for its sync: other emits
// go on meanwhile. `subscribe_events`, `close_event_bus` and
// `attach_event_store` never take it. A poisoned lock is fatal ("event bus
// poisoned", thrown as `PoisonedLock`).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/poison_mutex.h"
#include "core/events/event.h"
#include "core/platform/clock.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

using SharedEvent = std::shared_ptr<const LoggedEvent>;

// One entry of the store queue: the record and, for a durable event only, the
// sender on which the writer acknowledges the synced line.
struct StoreEntry {
  SharedEvent record;
  std::optional<Sender<std::monostate>> ack;
};

// The event store queue holds at most this many entries; emitters wait beyond it.
inline constexpr std::size_t kStoreQueueCapacity = 4096;
// So many queued entries wake the writer without waiting for a durable one or its timer.
inline constexpr std::size_t kStoreBatch = 256;

// What `emit_event` gives back.
struct Emitted {
  SharedEvent record;
  // True when the record reached the store: for a durable event its line was
  // synced, for another one it was queued for writing. False with no store
  // attached, and for a durable event whose hand-over failed or whose line was
  // not acknowledged — such a record was not delivered to subscribers either.
  bool persisted = false;
};

class EventBus {
 public:
  // Use `make_event_bus`.
  explicit EventBus(std::uint64_t starting_sequence);
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  platform::MonotonicClock::time_point start() const { return start_; }

 private:
  friend Emitted emit_event(EventBus& bus, Event event);
  friend Receiver<SharedEvent> subscribe_events(EventBus& bus);
  friend void close_event_bus(EventBus& bus);
  friend class EventStoreSlot;

  // A numbered record on its way to the subscribers.
  struct Delivery {
    SharedEvent record;
    enum class State { AwaitingSync, Ready, Dropped } state;
  };
  // Delivers and drops the front records while none of them awaits its
  // sync. Requires: `queue` is `deliveries_`, held by the caller.
  void deliver_ready(std::deque<Delivery>& queue);

  const platform::MonotonicClock::time_point start_;
  PoisonMutex<std::vector<Sender<SharedEvent>>> subscribers_{"event bus"};
  // The records not yet delivered, in sequence order: the front one awaits
  // its sync; every record behind it waits with it.
  PoisonMutex<std::deque<Delivery>> deliveries_{"event bus"};
  // Shared so that an emit's copy costs no lock of the queue; the queue closes
  // for the writer once the slot and every emit have let go of it.
  PoisonMutex<std::shared_ptr<const Sender<StoreEntry>>> store_{"event bus"};
  std::atomic<std::uint64_t> next_sequence_;
  PoisonMutex<std::monostate> emit_lock_{"event bus"};
};

// The store's access to the bus's store slot (core/events/store.h).
class EventStoreSlot {
 public:
  // Installs the sender unless one is there; false when the slot was taken.
  static bool install(EventBus& bus, Sender<StoreEntry> sender);
  // Empties the slot (a store whose writer never started).
  static void clear(EventBus& bus);
};

// ---------------------------------------------------------------------------
// Operations

// A new bus whose first record gets `starting_sequence`: 0 for a new run, the
// number of records replayed for a resumed one. Its times start now.
std::shared_ptr<EventBus> make_event_bus(std::uint64_t starting_sequence);

// Numbers, stamps, stores and delivers one event (texts made valid UTF-8
// first). Never fails; see `Emitted` for what `persisted` tells.
Emitted emit_event(EventBus& bus, Event event);

// A new subscription: it receives the records whose delivery starts after it
// joined, in sequence order. Unbounded: a slow subscriber never holds up an emit.
Receiver<SharedEvent> subscribe_events(EventBus& bus);

// Drops the store's queue (the writer drains it and ends) and every
// subscription (each sees its channel closed after the queued records). The
// bus stays usable: later emits are numbered and returned but reach no one.
void close_event_bus(EventBus& bus);

}  // namespace thandrosil
