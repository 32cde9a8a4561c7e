/*
 * Passes frames to all receivers through one bounded queue, addressed by sequence number. A
 * receiver holds a number rather than a place in the queue, so old frames can be dropped without
 * visiting the receivers.
 */
#include "gui/broadcast/fanout.h"

#include <utility>
#include <vector>

namespace thandrosil::broadcast {

bool FanOutChannel::send(json::Value frame) {
  std::string text;
  json::write_value(text, frame);
  auto sent = std::make_shared<const SentFrame>(SentFrame{std::move(frame), std::move(text)});
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    if (receivers_.empty()) return false;
    frames_.push_back(std::move(sent));
    while (frames_.size() > capacity_) {
      frames_.pop_front();
      ++first_seq_;
    }
    // The calls are copied to run after unlocking, since one that used the channel would lock the
    // mutex twice. A copy may thus still run just after its receiver is gone.
    for (const auto& entry : receivers_) wakes.push_back(entry.wake);
  }
  for (const auto& wake : wakes) {
    if (wake) wake();
  }
  return true;
}

std::size_t FanOutChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

std::unique_ptr<FanOutReceiver> FanOutChannel::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // With `first_seq_` 10 and 3 frames held, the new receiver starts at 13.
  auto entry = receivers_.insert(receivers_.end(), FanOutReceiver::Entry{first_seq_ + frames_.size(), std::move(wake)});
  return std::unique_ptr<FanOutReceiver>(new FanOutReceiver(shared_from_this(), entry));
}

FanOutReceiver::~FanOutReceiver() {
  std::lock_guard lock(channel_->mutex_);
  channel_->receivers_.erase(entry_);
}

FanOutReceiver::Received FanOutReceiver::try_receive() {
  std::lock_guard lock(channel_->mutex_);
  FanOutChannel& c = *channel_;
  // With `next` 5 and `first_seq_` 9, this call skips to 9 and reports the loss; the following one
  // can return frame 9.
  if (entry_->next < c.first_seq_) {
    entry_->next = c.first_seq_;
    return Lagged{};
  }
  std::uint64_t end = c.first_seq_ + c.frames_.size();
  if (entry_->next >= end) return Empty{};
  Frame frame = c.frames_[static_cast<std::size_t>(entry_->next - c.first_seq_)];
  ++entry_->next;
  return frame;
}

}  // namespace thandrosil::broadcast
