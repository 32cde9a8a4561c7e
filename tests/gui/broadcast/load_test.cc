// The broadcast under the load and abuse a public page gets, on loopback
// only: a full house of viewers, a rush at the door, a stop in front of 200
// viewers, a viewer that lags, trickling clients, floods of requests and of
// client addresses. Every loop is bounded in count; every wait is for a
// state, under a deadline only a hang reaches.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broadcast_support.h"
#include "gui/broadcast/routes.h"
#include "gui/broadcast/viewer.h"
#include "support/wait.h"

namespace thandrosil::broadcast {
namespace {

using testing::frame_type;
using testing::HttpAnswer;
using testing::read_frame_of_type;
using testing::TestSocket;
using testing::wait_until;

// Raises this process's descriptor limit to `wanted` where the hard limit
// allows; false when it does not.
bool descriptors_for(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

#define THANDROSIL_NEED_DESCRIPTORS(n) \
  if (!descriptors_for(n)) GTEST_SKIP() << "needs " << (n) << " open files (ulimit -n)"

// The resident memory of this process, in KiB.
std::size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// The sanitizers keep freed memory aside on purpose; memory is judged
// without them (their own leak check runs at exit).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// Opens a viewer connection; its first frame's type ("hello" or "full"), or "".
std::string open_viewer(TestSocket& socket) {
  if (socket.open_websocket().status != 101) return "";
  return frame_type(socket.read_frame().value_or(""));
}

TEST(ViewerLoad, AFullHouseAtTheCadenceARushAtTheDoorAndAStopInFrontOfThemAll) {
  THANDROSIL_NEED_DESCRIPTORS(1024);
  RunningBroadcast served;

  // 190 viewers, one after the other.
  std::vector<std::unique_ptr<TestSocket>> admitted;
  for (int i = 0; i < 190; ++i) {
    admitted.push_back(std::make_unique<TestSocket>(served.port));
    ASSERT_EQ(open_viewer(*admitted.back()), "hello") << i;
  }
  ASSERT_TRUE(wait_until([&] { return served.viewers() == 190; }));

  // 50 at once: every handshake is sent before any answer is read, so they
  // meet the limit together. Exactly 10 places are left.
  std::vector<std::unique_ptr<TestSocket>> rush;
  const std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    rush.push_back(std::make_unique<TestSocket>(served.port));
    ASSERT_TRUE(rush.back()->send(handshake));
  }
  int hellos = 0, fulls = 0;
  for (auto& socket : rush) {
    ASSERT_EQ(socket->read_answer().status, 101);
    std::optional<std::string> first = socket->read_frame();
    ASSERT_TRUE(first.has_value());
    if (frame_type(*first) == "hello") {
      ++hellos;
      admitted.push_back(std::move(socket));
    } else {
      EXPECT_EQ(*first, R"({"message":"this broadcast has reached its viewer limit","type":"full"})");
      EXPECT_TRUE(socket->reads_eof());
      ++fulls;
    }
  }
  EXPECT_EQ(hellos, 10);
  EXPECT_EQ(fulls, 40);
  EXPECT_EQ(served.viewers(), 200u);
  ASSERT_EQ(admitted.size(), 200u);

  // Every one of the 200 is fed: two snapshot frames each from the ticker.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < admitted.size(); ++i) {
      ASSERT_EQ(frame_type(read_frame_of_type(*admitted[i], "snapshot")), "snapshot") << i;
    }
  }

  // The stop ends all 200 connections (within the bounded shutdown), and the
  // same port serves again at once.
  ASSERT_TRUE(stop_broadcast_server(served.state).has_value());
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    int frames = 0;
    while (admitted[i]->read_frame() && frames < 1000) ++frames;
    EXPECT_FALSE(admitted[i]->timed_out()) << i;
  }
  auto again = start_broadcast_server(served.state, served.session, served.port, true);
  ASSERT_TRUE(again.has_value()) << again.error();
  TestSocket viewer(served.port);
  EXPECT_EQ(open_viewer(viewer), "hello");
}

TEST(ViewerLoad, ALaggingViewerGetsAFreshHelloAndOnlyWhatTheChannelHolds) {
  // Long enough that the writes held up meanwhile never time out.
  BroadcastOptions options;
  options.limits.write_timeout = std::chrono::minutes(5);
  RunningBroadcast served(true, options);
  TestSocket lagging(served.port, testing::kReadPatience, 4096);
  ASSERT_EQ(open_viewer(lagging), "hello");
  // Subscribed to the channel (only after its hello), so every frame from now on is its.
  std::shared_ptr<FanOutChannel> channel = (**served.state.slot.lock())->fanout;
  ASSERT_TRUE(wait_until([&] { return channel->receiver_count() == 1; }));

  // It reads nothing while far more frames are sent than the socket buffers
  // of both sides (a few MB on loopback) and the channel's 256 hold.
  constexpr int kPosts = 30000;
  const std::string text(500, 'w');
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(post_operator_message(served.state, "Op", text).has_value());
  ASSERT_TRUE(post_operator_message(served.state, "Op", "last word").has_value());

  // Then it reads: fresh hellos stand amid the chat frames (one each time it
  // fell behind while the posts went on), chat frames the channel still held
  // follow them, and what it missed was dropped, not kept for it.
  int hellos = 0, chats = 0, chats_after_hello = 0;
  bool last = false;
  for (int i = 0; i < 2 * kPosts && !last; ++i) {
    std::optional<std::string> frame = lagging.read_frame();
    ASSERT_TRUE(frame.has_value()) << i;
    const std::string type = frame_type(*frame);
    hellos += type == "hello";
    if (type == "chat") {
      ++chats;
      chats_after_hello += hellos > 0;
      last = frame->find("last word") != std::string::npos;
    }
  }
  EXPECT_TRUE(last);
  EXPECT_GE(hellos, 1);
  EXPECT_GT(chats_after_hello, 0);
  EXPECT_LT(chats, kPosts);
  EXPECT_EQ(served.viewers(), 1u);
}

// The broadcast's routes and ticker on a server of their own, as the
// broadcast's worker serves them, so the tests can count its open connections.
struct ServedRoutes {
  std::shared_ptr<BroadcastShared> shared = std::make_shared<BroadcastShared>();
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;

  explicit ServedRoutes(net::ServerLimits limits = {}) {
    shared->session = new_session();
    shared->chat = new_chat_store(true);
    shared->fanout = std::make_shared<FanOutChannel>();
    auto listener = net::Listener::open_any_ipv4(0);
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    port = listener->port();
    auto started = net::HttpServer::start(std::move(*listener), build_broadcast_router(shared), limits, "bcast-load");
    EXPECT_TRUE(started.has_value());
    if (!started) return;
    server = std::move(*started);
    server->every(std::chrono::milliseconds(750), [shared = shared] { return run_snapshot_tick(*shared); });
  }
};

// Sends one GET of `path` on each of `count` fresh connections before any
// answer is read; the statuses, in order.
std::vector<int> parallel_gets(std::uint16_t port, std::string_view path, int count) {
  std::vector<std::unique_ptr<TestSocket>> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(std::make_unique<TestSocket>(port));
    sockets.back()->send(testing::simple_get("GET", path));
  }
  std::vector<int> statuses;
  for (auto& socket : sockets) statuses.push_back(socket->read_answer().status);
  return statuses;
}

TEST(RequestLoad, TricklingClientsDoNotLockOthersOut) {
  THANDROSIL_NEED_DESCRIPTORS(2048);
  // Far from the deadline that cuts them off (the net tests show that cut):
  // here they stay for the whole test.
  net::ServerLimits limits;
  limits.header_timeout = std::chrono::minutes(5);
  ServedRoutes served(limits);
  std::vector<std::unique_ptr<TestSocket>> tricklers;
  for (int i = 0; i < 500; ++i) {
    tricklers.push_back(std::make_unique<TestSocket>(served.port));
    ASSERT_TRUE(tricklers.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  ASSERT_TRUE(wait_until([&] { return served.server->open_connections() == 500; }));
  // A new visitor is served meanwhile, and a viewer too.
  HttpAnswer page = testing::http_exchange(served.port, testing::simple_get("GET", "/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, std::string(kSpectatorPage));
  TestSocket viewer(served.port);
  EXPECT_EQ(open_viewer(viewer), "hello");
  EXPECT_GE(served.server->open_connections(), 500u);
  // The server lets go of every one of them once they leave.
  tricklers.clear();
  viewer.shut_down();
  EXPECT_TRUE(wait_until([&] { return served.server->open_connections() == 0; }));
}

TEST(RequestLoad, ParallelGetsAreAllAnsweredAndLeaveMemoryFlat) {
  THANDROSIL_NEED_DESCRIPTORS(2048);
  ServedRoutes served;
  ASSERT_TRUE(std::holds_alternative<ChatMessage>(
      post_chat_message(*served.shared->chat, ChatInput{"Op", "hello"}, std::nullopt)));
  // A first round settles the allocator; later rounds must not grow it.
  std::size_t settled = 0;
  for (int round = 0; round < 4; ++round) {
    for (std::string_view path : {"/", "/api/snapshot", "/api/chat"}) {
      std::vector<int> statuses = parallel_gets(served.port, path, 500);
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 500) << path << " round " << round;
    }
    ASSERT_TRUE(wait_until([&] { return served.server->open_connections() == 0; }));
    if (round == 0) settled = resident_kib();
  }
  if (kMemoryIsMeasurable) {
    // 4500 more requests; a leak of even a few hundred bytes each would show.
    EXPECT_LT(resident_kib(), settled + 1024) << "settled at " << settled << " KiB";
  }
}

TEST(RequestLoad, ThousandsOfAddressesBehindTheShareLeaveTheRateMemoryBounded) {
  RunningBroadcast served;
  ASSERT_TRUE(set_forwarded_address_trust(served.state, true).has_value());
  const std::string body = R"({"author":"A","text":"t"})";
  for (int i = 0; i < 3000; ++i) {
    const std::string forwarded = fmt::format("cf-connecting-ip: 198.51.{}.{}\r\n", i / 250, i % 250);
    ASSERT_EQ(served.post_chat(body, "application/json", forwarded).status, 200) << i;
  }
  std::shared_ptr<ChatStore> chat = (**served.state.slot.lock())->chat;
  EXPECT_EQ(chat->remembered_addresses(), kAddressesKept);
  EXPECT_EQ(chat->messages().size(), kMessagesKept);
  // The newest addresses are the ones remembered: the last one is still limited.
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 198.51.11.249\r\n").status, 429);
}

}  // namespace
}  // namespace thandrosil::broadcast
