#include "gui/net/http.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "support/http_client.h"
#include "support/wait.h"

namespace thandrosil::net {
namespace {

using testing::HttpAnswer;
using testing::TestSocket;
using testing::wait_until;

Response text_response(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.headers.push_back(Header{"content-type", "text/plain"});
  response.body = std::move(body);
  return response;
}

// A server on a port of the system's choice with the given router.
struct Served {
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

Served serve(Handler handler, ServerLimits limits = {}) {
  auto listener = Listener::open_any_ipv4(0);
  EXPECT_TRUE(listener.has_value());
  Served served;
  served.port = listener->port();
  auto server = HttpServer::start(std::move(*listener), std::move(handler), limits, "net-test");
  EXPECT_TRUE(server.has_value());
  served.server = std::move(*server);
  return served;
}

// Echoes what the server made of the request: "<method> <path> <body bytes>", or 413.
Router echo_router() {
  Router router;
  auto echo = [](const Request& request) -> Outcome {
    if (request.body_too_large) return text_response(413, "too large");
    return text_response(200, request.method + " " + request.path + " " + std::to_string(request.body.size()));
  };
  router.get("/page", echo);
  router.post("/post", echo);
  return router;
}

TEST(Listener, PortZeroPicksAPortAndABusyPortIsRefused) {
  auto first = Listener::open_any_ipv4(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->port(), 0);
  auto second = Listener::open_any_ipv4(first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().stage, Listener::Stage::Open);
  EXPECT_EQ(second.error().text, "Address already in use");
}

TEST(Routing, AnswersOfTheRouter) {
  Served s = serve(echo_router());
  struct Case {
    std::string request;
    bool head;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {testing::simple_get("GET", "/page?x=1"), false, 200, "GET /page 0"},
      {testing::simple_get("GET", "/missing"), false, 404, ""},
      {testing::simple_get("DELETE", "/page"), false, 405, ""},
      {testing::simple_get("GET", "/post"), false, 405, ""},
      {"POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", false, 200,
       "POST /post 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpAnswer answer = testing::http_exchange(s.port, c.request, c.head);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  HttpAnswer not_allowed = testing::http_exchange(s.port, testing::simple_get("PUT", "/page"));
  EXPECT_EQ(not_allowed.header("allow"), "HEAD, GET");
}

TEST(Routing, HeadAnswersTheGetHeadersWithoutABody) {
  Served s = serve(echo_router());
  TestSocket socket(s.port);
  socket.send("HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpAnswer head = socket.read_answer(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/plain");
  EXPECT_EQ(head.header("content-length"), std::to_string(std::string("HEAD /page 0").size()));
  // The same connection goes on: nothing of a body stood in between.
  socket.send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpAnswer get = socket.read_answer();
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "GET /page 0");
}

TEST(BodyLimits, TheLimitIsInclusiveAndOversizedBodiesAreRefusedAtOnce) {
  Served s = serve(echo_router());
  auto post = [](std::size_t n) {
    return "POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n" +
           std::string(n, 'a');
  };
  EXPECT_EQ(testing::http_exchange(s.port, post(4096)).body, "POST /post 4096");
  EXPECT_EQ(testing::http_exchange(s.port, post(4097)).status, 413);

  // 10 MB announced, nothing of it sent: the answer comes from the header alone.
  TestSocket announced(s.port);
  announced.send("POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n");
  EXPECT_EQ(announced.read_answer().status, 413);

  // A chunked body of 1 MB: refused once the limit is passed, not read to its end.
  TestSocket chunked(s.port);
  chunked.send("POST /post HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::string chunk = "1000\r\n" + std::string(4096, 'b') + "\r\n";
  for (int i = 0; i < 3; ++i) chunked.send(chunk);
  EXPECT_EQ(chunked.read_answer().status, 413);
}

// A chunked megabyte: the answer comes while the body is still being sent,
// and the sender is let go (a little of the rest is read and dropped).
TEST(BodyLimits, AChunkedMegabyteIsRefusedWhileItIsStillComing) {
  Served s = serve(echo_router());
  TestSocket socket(s.port);
  ASSERT_TRUE(socket.send("POST /post HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::thread sender([&socket] {
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
    for (int i = 0; i < 64; ++i) {
      if (!socket.send(chunk)) return;  // the server has closed: the rest is not wanted
    }
    socket.send("0\r\n\r\n");
  });
  HttpAnswer answer = socket.read_answer();
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.header("connection"), "close");
  sender.join();
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("GET", "/page")).status, 200);
}

TEST(Timeouts, AHeaderThatTricklesIsCutOff) {
  ServerLimits limits;
  limits.header_timeout = std::chrono::milliseconds(300);
  Served s = serve(echo_router(), limits);
  TestSocket trickler(s.port);
  trickler.send("GET /page HTTP/1.1\r\nHost");
  EXPECT_TRUE(trickler.reads_eof());
  // Others are served all the while.
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("GET", "/page")).status, 200);
}

TEST(Timeouts, ABodyThatNeverComesIsCutOff) {
  ServerLimits limits;
  limits.body_timeout = std::chrono::milliseconds(300);
  Served s = serve(echo_router(), limits);
  TestSocket socket(s.port);
  socket.send("POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(socket.reads_eof());
}

TEST(Handlers, AHandlerThatThrowsDropsOnlyItsConnection) {
  Router router = echo_router();
  router.get("/throws", [](const Request&) -> Outcome { throw std::runtime_error("lock poisoned"); });
  Served s = serve(router);
  TestSocket socket(s.port);
  socket.send(testing::simple_get("GET", "/throws"));
  EXPECT_EQ(socket.read_answer().status, 0);
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("GET", "/page")).status, 200);
}

// A feed that sends `count` messages of `size` bytes, then waits until woken
// `wakes_to_end` times; it records its end.
struct CountingFeed : PushFeed {
  CountingFeed(std::shared_ptr<std::atomic<int>> ended, int count, std::size_t size, bool ignore_stop)
      : ended_(std::move(ended)), count_(count), size_(size), ignore_stop_(ignore_stop) {}
  ~CountingFeed() override { ++*ended_; }
  Step next() override {
    if (sent_ < count_) {
      ++sent_;
      return Step{Step::Kind::Send, std::string(size_, 'x') + std::to_string(sent_), {}};
    }
    if (!ignore_stop_ && stop_seen_) return Step{Step::Kind::End, {}, {}};
    stop_seen_ = true;  // the first wait is a plain one; a wake after it ends a polite feed
    return Step{Step::Kind::Wait, {}, std::chrono::milliseconds(60000)};
  }
  std::shared_ptr<std::atomic<int>> ended_;
  int count_;
  std::size_t size_;
  bool ignore_stop_;
  int sent_ = 0;
  bool stop_seen_ = false;
};

Router feed_router(std::shared_ptr<std::atomic<int>> ended, int count, std::size_t size, bool ignore_stop,
                   std::shared_ptr<Waker> last_waker = nullptr) {
  Router router;
  router.get(
      "/ws",
      [=](const Request&) -> Outcome {
        return Upgrade{[=](Waker waker) -> std::unique_ptr<PushFeed> {
          if (last_waker) *last_waker = waker;
          return std::make_unique<CountingFeed>(ended, count, size, ignore_stop);
        }};
      },
      false);
  return router;
}

TEST(WebSocket, AFeedsMessagesArriveAsTextFramesAndAWakeAsksAgain) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto waker = std::make_shared<Waker>();
  Served s = serve(feed_router(ended, 2, 3, false, waker));
  TestSocket socket(s.port);
  EXPECT_EQ(socket.open_websocket().status, 101);
  int opcode = 0;
  EXPECT_EQ(socket.read_frame(&opcode), "xxx1");
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(socket.read_frame(), "xxx2");
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(*waker); }));
  (*waker)();
  EXPECT_TRUE(socket.reads_eof());
  EXPECT_TRUE(wait_until([&] { return ended->load() == 1; }));
}

TEST(WebSocket, AHandshakeWithoutKeyIsRefusedAndNoFeedIsMade) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<Waker>();
  Served s = serve(feed_router(ended, 1, 1, false, made));
  HttpAnswer answer = testing::http_exchange(
      s.port, "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("HEAD", "/ws"), true).status, 405);
  EXPECT_FALSE(*made);
}

TEST(WebSocket, AReaderThatStopsReadingIsDroppedByTheWriteTimeout) {
  ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  auto ended = std::make_shared<std::atomic<int>>(0);
  // Far more than the socket buffers of both sides hold.
  Served s = serve(feed_router(ended, 100000, 64 * 1024, false), limits);
  TestSocket socket(s.port, testing::kReadPatience, 4096);
  EXPECT_EQ(socket.open_websocket().status, 101);
  EXPECT_TRUE(wait_until([&] { return ended->load() == 1; }));
  EXPECT_TRUE(wait_until([&] { return s.server->open_connections() == 0; }));
}

TEST(Shutdown, IsBoundedEvenWhenAFeedIgnoresTheStop) {
  ServerLimits limits;
  limits.shutdown_grace = std::chrono::milliseconds(200);
  auto ended = std::make_shared<std::atomic<int>>(0);
  Served s = serve(feed_router(ended, 1, 1, true), limits);
  TestSocket viewer(s.port);
  EXPECT_EQ(viewer.open_websocket().status, 101);
  EXPECT_EQ(viewer.read_frame(), "x1");
  TestSocket trickler(s.port);
  trickler.send("GET /page HT");
  ASSERT_TRUE(wait_until([&] { return s.server->open_connections() == 2; }));
  s.server->shut_down();
  EXPECT_EQ(ended->load(), 1);
  EXPECT_TRUE(viewer.reads_eof());
  EXPECT_TRUE(trickler.reads_eof());
  // The port is free again for a new server.
  EXPECT_TRUE(Listener::open_any_ipv4(s.port).has_value());
}

TEST(Shutdown, APoliteFeedEndsWithinTheGrace) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  Served s = serve(feed_router(ended, 1, 1, false));
  TestSocket viewer(s.port);
  EXPECT_EQ(viewer.open_websocket().status, 101);
  EXPECT_EQ(viewer.read_frame(), "x1");
  ASSERT_TRUE(wait_until([&] { return s.server->open_connections() == 1; }));
  s.server->shut_down();
  EXPECT_EQ(ended->load(), 1);
  EXPECT_TRUE(viewer.reads_eof());
}

// A child started while the server runs (an engine of the session) must not
// hold its sockets: a connection the server closes ends for its peer, and a
// stopped server's port can be bound again, while the child lives on.
TEST(Shutdown, AChildStartedMeanwhileHoldsNoSocketOfTheServer) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  Served s = serve(feed_router(ended, 1, 1, false));
  TestSocket viewer(s.port);
  ASSERT_EQ(viewer.open_websocket().status, 101);
  ASSERT_EQ(viewer.read_frame(), "x1");
  platform::SpawnRequest request;
  request.program = "sleep";
  request.args = {"600"};
  auto child = platform::spawn_child(request);
  ASSERT_TRUE(child.has_value());
  s.server->shut_down();
  EXPECT_TRUE(viewer.reads_eof());
  EXPECT_TRUE(Listener::open_any_ipv4(s.port).has_value());
  EXPECT_TRUE(child->process.is_running());
  child->process.kill_group_and_reap();
}

TEST(Periodic, TicksUntilTheTaskSaysStop) {
  Served s = serve(echo_router());
  auto ticks = std::make_shared<std::atomic<int>>(0);
  s.server->every(std::chrono::milliseconds(10), [ticks] { return ++*ticks < 5; });
  EXPECT_TRUE(wait_until([&] { return ticks->load() == 5; }));
  s.server->shut_down();
  EXPECT_EQ(ticks->load(), 5);
}

TEST(Addresses, ParsingOfClientAddresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* canonical;
    bool loopback;
  };
  const Case cases[] = {
      {"203.0.113.9", true, "203.0.113.9", false},
      {"127.0.0.1", true, "127.0.0.1", true},
      {"127.9.8.7", true, "127.9.8.7", true},
      {"::1", true, "::1", true},
      {"::ffff:127.0.0.1", true, "::ffff:127.0.0.1", false},
      {"2001:db8::1", true, "2001:db8::1", false},
      {" 203.0.113.9", false, "", false},
      {"203.0.113.9 ", false, "", false},
      {"word", false, "", false},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_ip_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->text, c.canonical);
    EXPECT_EQ(parsed->loopback, c.loopback);
  }
}

}  // namespace
}  // namespace thandrosil::net
