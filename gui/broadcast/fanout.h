// The viewer fan-out channel: a bounded broadcast of frames (JSON trees) to
// every subscribed viewer. Each frame's compact text is written once, when it
// is sent, and shared by every viewer that writes it: a 100 KB snapshot is
// not printed again for each of 200 viewers. The channel keeps the last 256 frames; each
// receiver reads them in sending order from its own position, and one that
// falls more than 256 behind is told once that it lagged and goes on with
// the oldest frame still held. Memory is bounded by the 256 frames whatever
// the viewers do.
//
// A subscription carries a wake-up call that every send makes, so a viewer
// waiting for its next frame can be woken at once.
//
// Threads: any; one internal lock, never held while a wake-up runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/base/json_text.h"

namespace thandrosil::broadcast {

inline constexpr std::size_t kFanOutCapacity = 256;

// One sent frame: its tree and its compact text (keys in byte order).
struct SentFrame {
  json::Value value;
  std::string text;
};
using Frame = std::shared_ptr<const SentFrame>;

class FanOutChannel;

// One viewer's subscription; unsubscribes when destroyed.
class FanOutReceiver {
 public:
  struct Lagged {};
  struct Empty {};
  using Received = std::variant<Frame, Lagged, Empty>;

  ~FanOutReceiver();
  FanOutReceiver(const FanOutReceiver&) = delete;
  FanOutReceiver& operator=(const FanOutReceiver&) = delete;

  // The next frame, Lagged once after frames were lost, or Empty.
  Received try_receive();

 private:
  friend class FanOutChannel;
  struct Entry {
    std::uint64_t next = 0;  // sequence number of the next frame to read
    std::function<void()> wake;
  };
  FanOutReceiver(std::shared_ptr<FanOutChannel> channel, std::list<Entry>::iterator entry)
      : channel_(std::move(channel)), entry_(entry) {}
  std::shared_ptr<FanOutChannel> channel_;
  std::list<Entry>::iterator entry_;
};

class FanOutChannel : public std::enable_shared_from_this<FanOutChannel> {
 public:
  explicit FanOutChannel(std::size_t capacity = kFanOutCapacity) : capacity_(capacity) {}

  // Delivers `frame` to every current receiver; false when there is none
  // (every sender ignores that).
  bool send(json::Value frame);
  std::size_t receiver_count() const;
  // Frames sent from now on reach the new receiver; `wake` runs after each send.
  std::unique_ptr<FanOutReceiver> subscribe(std::function<void()> wake);

 private:
  friend class FanOutReceiver;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // guarded by mutex_
  std::deque<Frame> frames_;     // the last `capacity_` frames
  std::uint64_t first_seq_ = 0;  // sequence number of frames_.front()
  std::list<FanOutReceiver::Entry> receivers_;
};

}  // namespace thandrosil::broadcast
