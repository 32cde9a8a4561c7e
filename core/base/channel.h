// Channels between threads and fibers, bounded and unbounded.
//
// `make_channel<T>(capacity)` gives a sender and a receiver sharing one queue;
// `make_weighed_channel<T>(capacity, weigh)` bounds the sum of the queued
// values' weights instead of their number (a value heavier than the whole
// capacity still goes through alone, into an empty queue).
// Senders may be copied and used from any thread or fiber; the receiver is
// move-only and belongs to one thread or fiber at a time (a shared one is
// safe to receive from anywhere). A wait (a send for room, a receive) blocks a
// thread and suspends only the fiber on a fiber (core/base/fiber_wait.h): the
// lock of the queue is never held across it. The channel closes for the receiver when every sender
// is gone (it still drains what was queued), and for the senders when the
// receiver is gone or `close()` was called (sends then fail and give the value back).
//
// A value may be sent quietly (`send_quietly`): it wakes a receiver that
// gathers (`recv_batch`, `gather_quiet_values`) only when that receiver waits
// with nothing queued or a batch is full, so a stream of small values costs
// the receiver one wake-up per batch instead of one per value. Any other
// receiver is woken by it as by `send`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/fiber_wait.h"

namespace thandrosil {

enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status is Value
};

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  WaitCondition readable;                    // signalled on push and on close
  WaitCondition writable;                    // signalled on pop and on close
  std::deque<T> queue;                       // guarded by mutex
  std::size_t capacity = 0;                  // 0: unbounded; else the most weight queued at once
  std::size_t (*weigh)(const T&) = nullptr;  // nullptr: every value weighs 1
  std::size_t load = 0;                      // guarded by mutex: the weight of the queued values
  std::size_t senders = 0;                   // guarded by mutex
  bool receiver_alive = true;                // guarded by mutex
  bool closed = false;                       // guarded by mutex: set by close()
  bool gathers = false;                      // guarded by mutex: quiet values need not wake the receiver
  bool receiver_idle = false;                // guarded by mutex: it waits in recv_batch with nothing queued
  bool signalled = false;                    // guarded by mutex: a value since the last batch asked to wake it

  bool send_closed() const { return !receiver_alive || closed; }
  bool recv_closed() const { return senders == 0 || closed; }

  std::size_t weight_of(const T& value) const { return weigh ? weigh(value) : 1; }
  // Whether a value of this weight may be queued now.
  bool has_room(std::size_t weight) const {
    return capacity == 0 || queue.empty() || (load <= capacity && weight <= capacity - load);
  }
  void push(T value, std::size_t weight) {
    queue.push_back(std::move(value));
    load += weight;
  }
  // Whether a quiet value just queued must wake the receiver.
  bool quiet_wakes(std::size_t wake_at) const { return !gathers || receiver_idle || queue.size() >= wake_at; }
};

// The deadline on the waits' clock: the same instant, or no limit where it
// lies beyond what that clock holds.
template <typename Clock, typename Duration>
WaitClock::time_point wait_deadline(std::chrono::time_point<Clock, Duration> deadline) {
  if constexpr (std::is_same_v<std::chrono::time_point<Clock, Duration>, WaitClock::time_point>) {
    return deadline;
  } else {
    // Another clock or unit: the same distance from now, in seconds as
    // floating point so that neither side overflows.
    using Seconds = std::chrono::duration<double>;
    const Seconds left = Seconds(deadline.time_since_epoch()) - Seconds(Clock::now().time_since_epoch());
    const WaitClock::time_point now = WaitClock::now();
    if (left <= Seconds::zero()) return now;
    const Seconds room = WaitClock::time_point::max() - now;
    if (left >= room - std::chrono::seconds(1)) return WaitClock::time_point::max();
    return now + std::chrono::duration_cast<WaitClock::duration>(left);
  }
}

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value, waiting while a bounded channel has no room for it. Gives
  // the value back when the channel is closed for sending.
  std::optional<T> send(T value) const {
    if (!state_) return value;
    std::unique_lock lock(state_->mutex);
    const std::size_t weight = state_->weight_of(value);
    state_->writable.wait(lock, [&] { return state_->send_closed() || state_->has_room(weight); });
    if (state_->send_closed()) return value;
    state_->push(std::move(value), weight);
    state_->signalled = true;
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  // As `send`, but a receiver that gathers is woken only when it waits with
  // nothing queued or once `wake_at` values are queued; else it takes the
  // value with the next batch.
  std::optional<T> send_quietly(T value, std::size_t wake_at = static_cast<std::size_t>(-1)) const {
    if (!state_) return value;
    std::unique_lock lock(state_->mutex);
    const std::size_t weight = state_->weight_of(value);
    state_->writable.wait(lock, [&] { return state_->send_closed() || state_->has_room(weight); });
    if (state_->send_closed()) return value;
    state_->push(std::move(value), weight);
    if (!state_->quiet_wakes(wake_at)) return std::nullopt;
    state_->signalled = true;
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  // Queues the value only if there is room now; gives it back otherwise.
  std::optional<T> try_send(T value) const {
    if (!state_) return value;
    std::unique_lock lock(state_->mutex);
    const std::size_t weight = state_->weight_of(value);
    if (state_->send_closed() || !state_->has_room(weight)) return value;
    state_->push(std::move(value), weight);
    state_->signalled = true;
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  // True once the receiver is gone or the channel was closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->send_closed();
  }

  // Closes the channel for everyone: the receiver drains what is queued, then sees Closed.
  void close() const {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->readable.notify_all();
    state_->writable.notify_all();
  }

  // Drops this sender; the last one dropped closes the channel for the receiver.
  void reset() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
      batch_taken_ = other.batch_taken_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Waits for the next value; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->recv_closed(); });
    return pop(lock);
  }

  // Waits until the deadline at the latest.
  template <typename Clock, typename Duration>
  Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    bool ready = state_->readable.wait_until(lock, channel_detail::wait_deadline(deadline),
                                             [&] { return !state_->queue.empty() || state_->recv_closed(); });
    if (!ready) return {RecvStatus::Timeout, std::nullopt};
    auto value = pop(lock);
    if (!value) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Value, std::move(value)};
  }

  // Waits at most `timeout`; a timeout too long for the clock waits without limit
  // instead of overflowing into a deadline in the past, and one of zero or less
  // only takes what is queued.
  template <typename Rep, typename Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // Compared in seconds as floating point, so neither side is converted into a
    // unit it cannot hold; a second of slack keeps the sum below the maximum.
    const std::chrono::duration<double> seconds = timeout;
    const std::chrono::duration<double> room = Clock::time_point::max() - now;
    if (seconds <= std::chrono::duration<double>::zero()) return recv_until(now);
    if (seconds >= room - std::chrono::seconds(1)) return recv_until(Clock::time_point::max());
    return recv_until(now + std::chrono::duration_cast<Clock::duration>(timeout));
  }

  // Takes a queued value without waiting.
  Received<T> try_recv() {
    if (!state_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return {state_->recv_closed() ? RecvStatus::Closed : RecvStatus::Timeout, std::nullopt};
    }
    return {RecvStatus::Value, pop(lock)};
  }

  // From now on quiet values do not wake this receiver: `recv` and the timed
  // receives see them with the next value sent by `send`, or at the close.
  void gather_quiet_values() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->gathers = true;
  }

  // Replaces `out` with every queued value, waiting for them the gathering
  // way (the receiver gathers from its first call on): after a batch it
  // waits up to `gather` for more, woken early only by a value that asks to
  // be seen at once (`send`, a full quiet batch, the close); when that time
  // passes with nothing queued it waits for the next value of any kind.
  // False once the channel is closed and drained (`out` then empty).
  template <typename Rep, typename Period>
  bool recv_batch(std::deque<T>& out, std::chrono::duration<Rep, Period> gather) {
    out.clear();
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->gathers = true;
    if (batch_taken_) {
      state_->readable.wait_for(lock, gather, [&] { return state_->signalled || state_->recv_closed(); });
    }
    if (state_->queue.empty()) {
      state_->receiver_idle = true;
      state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->recv_closed(); });
      state_->receiver_idle = false;
    }
    batch_taken_ = !state_->queue.empty();
    if (!batch_taken_) return false;
    out.swap(state_->queue);
    state_->load = 0;
    state_->signalled = false;
    lock.unlock();
    state_->writable.notify_all();
    return true;
  }

  // Values queued now.
  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // The weight of the values queued now (their number for an unweighed channel).
  std::size_t load() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->load;
  }

  // Drops the receiver: further sends fail.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
      state_->load = 0;
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->load -= state_->weight_of(value);
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
  bool batch_taken_ = false;  // the last recv_batch took values: the next one gathers first
};

// A channel holding at most `capacity` queued values; 0 means unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel whose queued values weigh at most `capacity` together, each as
// `weigh` says (it must give the same weight for a value every time).
// Requires: capacity > 0.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_weighed_channel(std::size_t capacity, std::size_t (*weigh)(const T&)) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  state->weigh = weigh;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace thandrosil
