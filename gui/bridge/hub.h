// The bridge's pages: every open WebSocket, the events they are sent, and the
// answers the file-dialog double gives them.
//
// Events are held back until a page says it is ready (it has attached its
// listeners): while no ready page is connected they wait in a queue, which
// the next page to say ready receives first, in order (the newest of them,
// within kHeldEventLimit and kHeldEventBytes). A ready page gets
// every later event, in the order the program emitted them.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/net/http.h"

namespace thandrosil::bridge {

// The most events, and the most bytes of their frames, held for a page that
// is not there yet; beyond either the oldest go (the page's snapshot polls
// catch up with the run). The bytes bound the bridge's memory however long a
// run plays without a page: 65536 frames of a run's moves are tens of MiB.
inline constexpr std::size_t kHeldEventLimit = 65536;
inline constexpr std::size_t kHeldEventBytes = std::size_t{1} << 20;

class EventHub {
 public:
  using PageId = std::uint64_t;

  // A page connected: it gets no event until it is ready.
  PageId join(std::shared_ptr<net::Outbox> outbox);
  // The page listens: the queued events first, then every new one.
  void ready(PageId page);
  // The page's connection ended.
  void leave(PageId page);
  // One event frame to every ready page, or to the queue while there is none.
  void publish(std::string frame);

 private:
  struct Page {
    PageId id;
    std::shared_ptr<net::Outbox> outbox;
    bool ready = false;
  };
  std::mutex mutex_;
  std::vector<Page> pages_;       // guarded by mutex_
  std::deque<std::string> held_;  // guarded by mutex_
  std::size_t held_bytes_ = 0;    // guarded by mutex_; the frames' bytes in `held_`
  PageId next_id_ = 1;            // guarded by mutex_
};

// The test double of the file dialogs: answers queued in advance, each the
// JSON text of the chosen path or null, taken one per dialog in order. A
// dialog with nothing queued is cancelled (null).
class DialogAnswers {
 public:
  void queue(std::string json_answer);
  std::string take();

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;  // guarded by mutex_
};

}  // namespace thandrosil::bridge
