/*
 * Delivers event frames to the ready pages and holds them while nobody takes them. A page joins,
 * says ready, which hands it the held frames, and finally leaves. One mutex covers the page list
 * and the queue. `DialogAnswers` is a separate first-in, first-out queue with its own lock.
 */
#include "gui/bridge/hub.h"

#include <algorithm>
#include <utility>

namespace thandrosil::bridge {

EventHub::PageId EventHub::join(std::shared_ptr<net::Outbox> outbox) {
  std::lock_guard lock(mutex_);
  const PageId id = next_id_++;
  pages_.push_back(Page{id, std::move(outbox), false});
  return id;
}

void EventHub::ready(PageId page) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(pages_.begin(), pages_.end(), [page](const Page& p) { return p.id == page; });
  // A repeated ready, or one for a page that has left, changes nothing.
  if (found == pages_.end() || found->ready) return;
  found->ready = true;
  // Draining under the same lock as `publish` keeps a new event from slipping in ahead of the
  // older held ones.
  while (!held_.empty()) {
    found->outbox->send(std::move(held_.front()));
    held_.pop_front();
  }
  held_bytes_ = 0;
}

void EventHub::leave(PageId page) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_, [page](const Page& p) { return p.id == page; });
}

void EventHub::publish(std::string frame) {
  std::lock_guard lock(mutex_);
  bool delivered = false;
  for (const Page& page : pages_) {
    // A page whose connection has just ended refuses; it leaves soon.
    if (page.ready && page.outbox->send(frame)) delivered = true;
  }
  if (delivered) return;
  held_bytes_ += frame.size();
  held_.push_back(std::move(frame));
  // The newest frame stays even if it alone exceeds the byte limit. With three frames of 400 KiB,
  // 1200 KiB exceeds 1024 KiB, so the oldest goes and 800 KiB remain.
  while (held_.size() > 1 && (held_.size() > kHeldEventLimit || held_bytes_ > kHeldEventBytes)) {
    held_bytes_ -= held_.front().size();
    held_.pop_front();
  }
}

void DialogAnswers::queue(std::string json_answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(json_answer));
}

std::string DialogAnswers::take() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return "null";
  std::string answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace thandrosil::bridge
