// What every request, viewer connection and the snapshot ticker of a running
// broadcast server hold: the session it shows, the chat, the fan-out channel,
// the viewer count and the running flag, each shared by counted reference
// with the server's record (server.h).
//
// Threads: any; the counters and flags are atomics read without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "gui/broadcast/chat.h"
#include "gui/broadcast/fanout.h"
#include "gui/session/state.h"

namespace thandrosil::broadcast {

// The spectator page, made at build time from gui/ui/broadcast.html and its
// script (gui/ui/src/spectator/) inlined, and compiled in.
extern const std::string_view kSpectatorPage;

inline constexpr std::uint64_t kViewerLimit = 200;

struct BroadcastShared {
  Session session;
  std::shared_ptr<ChatStore> chat;
  std::shared_ptr<FanOutChannel> fanout;
  std::shared_ptr<std::atomic<std::uint64_t>> viewers = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  // True only while the Internet share's connector runs: only then does a
  // loopback peer speak for a client named in "cf-connecting-ip". Without
  // it, any local program could post under as many addresses as it likes.
  std::shared_ptr<std::atomic<bool>> trust_forwarded_address = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace thandrosil::broadcast
