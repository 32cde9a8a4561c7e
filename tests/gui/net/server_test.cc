/*
 * Runs a real HttpServer and checks over sockets what its clients get: routed answers, body and
 * header limits, timeouts, pushed feeds, two-way conversations and shutdown. A test usually builds
 * a Router, passes it to serve(), and talks to the returned port, through http_exchange for a
 * single request or through a TestSocket when the connection must stay open. Feeds and peers are
 * owned by the server, so they report through shared counters and records that outlive them. The
 * server works beside the test thread, which is why its effects are polled with wait_until, except
 * after shut_down, when they must already be there.
 */
#include "gui/net/http.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "support/http_client.h"
#include "support/wait.h"

namespace thandrosil::net {
namespace {

using testing::HttpAnswer;
using testing::TestSocket;
using testing::wait_until;

// Sets no content-length. The HEAD test expects one in the answer all the same, so the server has
// to derive it from the body.
Response text_response(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.headers.push_back(Header{"content-type", "text/plain"});
  response.body = std::move(body);
  return response;
}

// A server on a port of the system's choice with the given router.
struct Served {
  // Owns the running server, so a test keeps its Served in scope for as long as it uses the port.
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
};

// Port 0 leaves the choice to the system, so tests do not compete for a fixed number. A test
// passes only the limits it wants changed; the rest keep the defaults of ServerLimits.
Served serve(Handler handler, ServerLimits limits = {}) {
  auto listener = Listener::open_any_ipv4(0);
  EXPECT_TRUE(listener.has_value());
  Served served;
  // Read before the listener is moved into the server on the next line.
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
    // Tested before the body is looked at, so an oversized request gives 413 and not a count of
    // its bytes.
    if (request.body_too_large) return text_response(413, "too large");
    return text_response(200, request.method + " " + request.path + " " + std::to_string(request.body.size()));
  };
  // Each path has one method, which gives the routing test its 405 cases: GET on /post and DELETE
  // on /page.
  router.get("/page", echo);
  router.post("/post", echo);
  return router;
}

// The first listener stays open to the end of the test, so the second attempt meets a port that is
// really in use. The error names the stage that failed as well as the system's own text.
TEST(Listener, PortZeroPicksAPortAndABusyPortIsRefused) {
  auto first = Listener::open_any_ipv4(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->port(), 0);
  auto second = Listener::open_any_ipv4(first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().stage, Listener::Stage::Open);
  EXPECT_EQ(second.error().text, "Address already in use");
}

// A path without a route gives 404, while a known path with the wrong method gives 405; both come
// with an empty body.
TEST(Routing, AnswersOfTheRouter) {
  Served s = serve(echo_router());
  struct Case {
    std::string request;
    bool head;
    int status;
    std::string body;
  };
  // In the first case the query is cut off before the handler sees the path, so "/page?x=1" is
  // echoed as "/page" with 0 body bytes.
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
  // Registering a GET route makes HEAD valid too, so Allow names both although echo_router only
  // called get() for this path.
  HttpAnswer not_allowed = testing::http_exchange(s.port, testing::simple_get("PUT", "/page"));
  EXPECT_EQ(not_allowed.header("allow"), "HEAD, GET");
}

// The handler sees the method as HEAD, so the announced length is that of "HEAD /page 0", 12
// bytes, and not the 11 of the GET text.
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

// With default limits, 4096 body bytes pass and 4097 are refused, whether the size is announced in
// Content-Length or only shows as chunks arrive.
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
  // Chunk sizes are hexadecimal: 1000 is 4096 bytes. The first chunk just reaches the limit and
  // the second passes it. The closing zero chunk is never sent, so an answer cannot depend on the
  // end of the body.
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
  // Sending needs its own thread: on one thread the test could block on full socket buffers before
  // it ever came to read the answer.
  std::thread sender([&socket] {
    // Hexadecimal 4000 is 16384 bytes, and 64 such chunks make 1048576. The first chunk alone is
    // already above the 4096 limit.
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
    for (int i = 0; i < 64; ++i) {
      if (!socket.send(chunk)) return;  // the server has closed: the rest is not wanted
    }
    socket.send("0\r\n\r\n");
  });
  HttpAnswer answer = socket.read_answer();
  EXPECT_EQ(answer.status, 413);
  // Unread parts of the body may still be on their way, so the connection cannot carry another
  // request and has to be given up.
  EXPECT_EQ(answer.header("connection"), "close");
  // The thread uses the socket by reference and must end before the socket leaves scope. It does
  // so either way, by a failed send or after the last chunk.
  sender.join();
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("GET", "/page")).status, 200);
}

// The request stops in the middle of its second line, so nothing but the 300 ms header timeout can
// end the connection from the server's side.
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

// Here the header is complete, and 3 of the 10 announced body bytes arrive. The header timeout is
// therefore met, and the body timeout has to end the wait for the other 7.
TEST(Timeouts, ABodyThatNeverComesIsCutOff) {
  ServerLimits limits;
  limits.body_timeout = std::chrono::milliseconds(300);
  Served s = serve(echo_router(), limits);
  TestSocket socket(s.port);
  socket.send("POST /post HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(socket.reads_eof());
}

// Status 0 stands for a connection that ended without an answer. The second request shows that the
// exception stayed within its own connection and the server still answers.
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
  // The server owns the feed, so its destruction is the sign that the server has let go of it. The
  // counter is shared because tests read it after the feed is gone.
  ~CountingFeed() override { ++*ended_; }
  // With count 2 and size 3 the calls give "xxx1", "xxx2", then a wait, and after a wake the end.
  // sent_ is raised before the text is built, so numbering starts at 1 and a message is longer
  // than size_ by its digits.
  Step next() override {
    if (sent_ < count_) {
      ++sent_;
      return Step{Step::Kind::Send, std::string(size_, 'x') + std::to_string(sent_), {}};
    }
    // With ignore_stop_ set this is never taken: the feed answers every further call with another
    // wait, and the server has to end it by force.
    if (!ignore_stop_ && stop_seen_) return Step{Step::Kind::End, {}, {}};
    stop_seen_ = true;  // the first wait is a plain one; a wake after it ends a polite feed
    return Step{Step::Kind::Wait, {}, std::chrono::milliseconds(60000)};
  }
  std::shared_ptr<std::atomic<int>> ended_;
  int count_;
  std::size_t size_;
  bool ignore_stop_;
  int sent_ = 0;
  // Set by the feed's own first wait, not by a signal from the server; it means that the feed has
  // waited once already.
  bool stop_seen_ = false;
};

// The lambdas capture by copy, so the counter and the waker slot live as long as the router's
// handler. The inner one runs when the server builds the feed, which lets a test read an empty
// last_waker as proof that no feed was made.
Router feed_router(std::shared_ptr<std::atomic<int>> ended, int count, std::size_t size, bool ignore_stop,
                   std::shared_ptr<Waker> last_waker = nullptr) {
  Router router;
  // The false at the end of this call keeps HEAD off the route; a test below expects 405 for HEAD
  // /ws.
  router.get(
      "/ws",
      [=](const Request&) -> Outcome {
        return Upgrade{[=](Waker waker) -> std::unique_ptr<PushFeed> {
          // Stored before the feed exists, so the test can wake the feed from its own thread
          // later.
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
  // Opcode 1 marks a text frame in the WebSocket protocol.
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(socket.read_frame(), "xxx2");
  ASSERT_TRUE(wait_until([&] { return static_cast<bool>(*waker); }));
  (*waker)();
  // The wake makes the server call next() again. The feed has waited once by then, so it answers
  // with its end and the connection closes.
  EXPECT_TRUE(socket.reads_eof());
  EXPECT_TRUE(wait_until([&] { return ended->load() == 1; }));
}

// The handshake lacks Sec-WebSocket-Key. The waker slot is filled only when a feed is built, so
// finding it empty at the end shows that the refusal came first.
TEST(WebSocket, AHandshakeWithoutKeyIsRefusedAndNoFeedIsMade) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<Waker>();
  Served s = serve(feed_router(ended, 1, 1, false, made));
  HttpAnswer answer =
      testing::http_exchange(s.port,
                             "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("HEAD", "/ws"), true).status, 405);
  EXPECT_FALSE(*made);
}

TEST(WebSocket, AWrongVersionIsRefusedWith400AndNoRefusalNamesTheServer) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto made = std::make_shared<Waker>();
  Served s = serve(feed_router(ended, 1, 1, false, made));
  const std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    std::string request;
    int status;
  };
  // In order: a wrong version, no version, no key, no upgrade at all, and an unknown path. The
  // last is a plain 404, since routing comes before the handshake.
  const Case cases[] = {
      {handshake + "Sec-WebSocket-Version: 8\r\n\r\n", 400},
      {handshake + "\r\n", 400},
      {"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
      {"GET /ws HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"GET /elsewhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpAnswer answer = testing::http_exchange(s.port, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers.count("server"), 0u) << answer.header_text;
  }
  // A refusal over the version has to tell the client which one would do, and 13 is that of the
  // standard protocol.
  EXPECT_EQ(testing::http_exchange(s.port, cases[0].request).header("sec-websocket-version"), "13");
  EXPECT_FALSE(*made);
}

TEST(HeaderLimits, TooLongTargetsAndHeadersAreAnsweredNotCut) {
  Served s = serve(echo_router());
  struct Case {
    std::string request;
    int status;
  };
  // A 12 KiB header field still passes, while 32 KiB gives 431. Long targets have their own
  // status, 414. The 100 KiB cases overshoot much further, where closing early is most likely to
  // cost the client its answer.
  const Case cases[] = {
      {"GET /page HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(12 * 1024, 'h') + "\r\n\r\n", 200},
      {"GET /page HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(32 * 1024, 'h') + "\r\n\r\n", 431},
      {"GET /page HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(100 * 1024, 'h') + "\r\n\r\n", 431},
      {"GET /" + std::string(20 * 1024, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET /" + std::string(100 * 1024, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
  };
  for (const Case& c : cases) {
    // Labelled by status, because the request itself can be 100 KiB long.
    SCOPED_TRACE(c.status);
    TestSocket socket(s.port);
    ASSERT_TRUE(socket.send(c.request));
    // Closing a TCP connection with input still unread can reset it and destroy an answer already
    // sent, so receiving the status at all is part of the check.
    HttpAnswer answer = socket.read_answer();
    EXPECT_EQ(answer.status, c.status) << "an answer, not a reset";
    if (c.status != 200) {
      EXPECT_EQ(answer.header("connection"), "close");
      EXPECT_TRUE(socket.reads_eof());
    }
  }
  EXPECT_EQ(testing::http_exchange(s.port, testing::simple_get("GET", "/page")).status, 200);
}

TEST(WebSocket, AReaderThatStopsReadingIsDroppedByTheWriteTimeout) {
  ServerLimits limits;
  // The feed has 100000 messages of 64 KiB, about 6.1 GiB, and the client reads none of them. The
  // buffers fill, a write stalls, and the server must give up after 300 ms.
  limits.write_timeout = std::chrono::milliseconds(300);
  auto ended = std::make_shared<std::atomic<int>>(0);
  // Far more than the socket buffers of both sides hold.
  Served s = serve(feed_router(ended, 100000, 64 * 1024, false), limits);
  TestSocket socket(s.port, testing::kReadPatience, 4096);
  EXPECT_EQ(socket.open_websocket().status, 101);
  // The end of the feed and the drop in the connection count are awaited separately, as the test
  // assumes nothing about which comes first.
  EXPECT_TRUE(wait_until([&] { return ended->load() == 1; }));
  EXPECT_TRUE(wait_until([&] { return s.server->open_connections() == 0; }));
}

// Neither connection would end by itself: one feed keeps waiting whatever happens, and one request
// stops in its first line. Shutdown has to cut both off once the 200 ms grace is over.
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
  // Both connections must be counted before the shutdown, or it might run before the server has
  // accepted the half-sent request.
  ASSERT_TRUE(wait_until([&] { return s.server->open_connections() == 2; }));
  s.server->shut_down();
  // Read without waiting: the feed must be gone by the time shut_down returns.
  EXPECT_EQ(ended->load(), 1);
  EXPECT_TRUE(viewer.reads_eof());
  EXPECT_TRUE(trickler.reads_eof());
  // The port is free again for a new server.
  EXPECT_TRUE(Listener::open_any_ipv4(s.port).has_value());
}

// The counterpart of the test above: this feed answers with its end when asked again after its
// wait, so the default grace is enough.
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
  // Spawned while the listener and a connection are open, because a child process can inherit the
  // descriptors its parent holds at that moment. Sleeping 600 seconds, it outlasts the checks
  // below.
  platform::SpawnRequest request;
  request.program = "sleep";
  request.args = {"600"};
  auto child = platform::spawn_child(request);
  ASSERT_TRUE(child.has_value());
  s.server->shut_down();
  EXPECT_TRUE(viewer.reads_eof());
  EXPECT_TRUE(Listener::open_any_ipv4(s.port).has_value());
  // The checks above mean something only if the child was still alive while they ran.
  EXPECT_TRUE(child->process.is_running());
  child->process.kill_group_and_reap();
}

TEST(Periodic, TicksUntilTheTaskSaysStop) {
  Served s = serve(echo_router());
  auto ticks = std::make_shared<std::atomic<int>>(0);
  // Returning true asks for another run: ticks 1 to 4 do so, and the fifth gives 5 < 5, which is
  // false and stops the task.
  s.server->every(std::chrono::milliseconds(10), [ticks] { return ++*ticks < 5; });
  EXPECT_TRUE(wait_until([&] { return ticks->load() == 5; }));
  s.server->shut_down();
  EXPECT_EQ(ticks->load(), 5);
}

TEST(Listener, TheLoopbackListenerTakesNoOtherAddress) {
  auto listener = Listener::open_loopback_ipv4(0);
  ASSERT_TRUE(listener.has_value());
  const std::uint16_t port = listener->port();
  // Filled by hand, since serve() would open its listener on all addresses.
  Served s;
  s.port = port;
  s.server = std::move(*HttpServer::start(std::move(*listener), echo_router(), {}, "net-test"));
  EXPECT_EQ(testing::http_exchange(port, testing::simple_get("GET", "/page")).status, 200);
  // The same port is still free on every other address.
  std::optional<std::string> outside = detect_default_route_ipv4();
  // Without such an address there is nothing to try from outside; the loopback half of the test
  // has been checked by now.
  if (!outside) GTEST_SKIP() << "this machine has no address on a default route";
  TestSocket elsewhere(port, testing::kReadPatience, 0, *outside);
  EXPECT_FALSE(elsewhere.connected());
}

// What the peers of a conversation server saw: each message received, how
// many peers ended, and the last peer's outbox.
struct Talk {
  // Guards received and outbox, which the server writes while tests read them. The atomic ended
  // needs no lock.
  std::mutex mutex;
  std::vector<std::string> received;
  // Null until the first conversation is set up, then replaced by each later one.
  std::shared_ptr<Outbox> outbox;
  std::atomic<int> ended = 0;

  // Returns a copy made under the lock, so the caller can look through it while further messages
  // arrive.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex);
    return received;
  }
  // The returned pointer keeps the outbox alive after its connection has ended, which lets a test
  // see that a late send is refused.
  std::shared_ptr<Outbox> last_outbox() {
    std::lock_guard lock(mutex);
    return outbox;
  }
};

// Answers each message with "echo:" and the message.
class EchoPeer final : public ConversationPeer {
 public:
  EchoPeer(std::shared_ptr<Talk> talk, std::shared_ptr<Outbox> outbox)
      : talk_(std::move(talk)), outbox_(std::move(outbox)) {}
  ~EchoPeer() override { ++talk_->ended; }
  // The message is recorded before it is echoed, so a test that has read the echo can count on
  // messages() holding it. The lock is dropped before the send, which therefore cannot hold up
  // readers of Talk.
  void receive(std::string message) override {
    {
      std::lock_guard lock(talk_->mutex);
      talk_->received.push_back(message);
    }
    outbox_->send("echo:" + message);
  }

 private:
  std::shared_ptr<Talk> talk_;
  std::shared_ptr<Outbox> outbox_;
};

// The limit is in bytes and inclusive: with 16, a message of 16 passes and one of 17 closes the
// connection. The outbox is stored before the peer is made, so it is known before any message
// reaches the peer.
Router talk_router(std::shared_ptr<Talk> talk, std::size_t limit) {
  Router router;
  router.get(
      "/talk",
      [=](const Request&) -> Outcome {
        return Conversation{limit, [talk](std::shared_ptr<Outbox> outbox) -> std::unique_ptr<ConversationPeer> {
                              {
                                std::lock_guard lock(talk->mutex);
                                talk->outbox = outbox;
                              }
                              return std::make_unique<EchoPeer>(talk, std::move(outbox));
                            }};
      },
      false);
  return router;
}

// The close code of a close frame's payload; 0 when it has none.
int close_code(const std::string& payload) {
  if (payload.size() < 2) return 0;
  // The code is in network byte order: 0x03 0xF1 gives 3 * 256 + 241 = 1009. Without the casts a
  // byte such as 0xF1 could be negative as a char and spoil the result.
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

TEST(Conversation, MessagesGoBothWaysAndOtherThreadsWriteInOrder) {
  auto talk = std::make_shared<Talk>();
  Served s = serve(talk_router(talk, 64));
  TestSocket socket(s.port);
  ASSERT_EQ(socket.open_websocket("/talk").status, 101);
  ASSERT_TRUE(socket.send_frame(1, "one"));
  ASSERT_TRUE(socket.send_frame(2, "two"));  // a binary message arrives as its bytes
  int opcode = 0;
  EXPECT_EQ(socket.read_frame(&opcode), "echo:one");
  EXPECT_EQ(opcode, 1);
  EXPECT_EQ(socket.read_frame(), "echo:two");
  EXPECT_EQ(talk->messages(), (std::vector<std::string>{"one", "two"}));

  // Two threads write at once: each one's messages arrive in its own order.
  std::shared_ptr<Outbox> outbox = talk->last_outbox();
  auto write = [outbox](char who) {
    for (int i = 0; i < 500; ++i) outbox->send(fmt::format("{}{}", who, i));
  };
  std::thread a(write, 'a');
  std::thread b(write, 'b');
  // Both writers finish before the first read, so their 1000 messages have to be held by the
  // outbox and the socket buffers until then.
  a.join();
  b.join();
  int next_a = 0;
  int next_b = 0;
  for (int i = 0; i < 1000; ++i) {
    std::optional<std::string> frame = socket.read_frame();
    ASSERT_TRUE(frame.has_value()) << i;
    // The first character names the writer, and the rest must be that writer's next number. How
    // the two mix is open: a0 b0 b1 a1 passes, while a1 before a0 fails.
    int& next = (*frame)[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(frame->substr(1), std::to_string(next++)) << *frame;
  }
  EXPECT_EQ(next_a, 500);
  EXPECT_EQ(next_b, 500);
}

TEST(Conversation, AMessageAboveTheLimitClosesWithMessageTooBig) {
  // This peer never answers the close: the server waits for it no longer
  // than the write timeout.
  ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  auto talk = std::make_shared<Talk>();
  Served s = serve(talk_router(talk, 16), limits);
  TestSocket socket(s.port);
  ASSERT_EQ(socket.open_websocket("/talk").status, 101);
  ASSERT_TRUE(socket.send_frame(1, std::string(16, 'a')));  // the limit itself passes
  EXPECT_EQ(socket.read_frame(), "echo:" + std::string(16, 'a'));
  ASSERT_TRUE(socket.send_frame(1, std::string(17, 'b')));
  int opcode = 0;
  std::optional<std::string> close = socket.read_frame(&opcode);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(opcode, 8);
  // 1009 is the protocol's code for a message that is too big. The reason text follows the two
  // code bytes, hence substr(2) below.
  EXPECT_EQ(close_code(*close), 1009);
  EXPECT_EQ(close->substr(2), "message too big");
  EXPECT_TRUE(wait_until([&] { return talk->ended.load() == 1; }));
  // One recorded message means that the 17-byte one never reached the peer.
  EXPECT_EQ(talk->messages().size(), 1u);
  // The ended connection's outbox refuses.
  EXPECT_TRUE(wait_until([&] { return !talk->last_outbox()->send("late"); }));
  EXPECT_TRUE(wait_until([&] { return s.server->open_connections() == 0; }));
}

TEST(Conversation, APeerThatStopsReadingIsDroppedByTheWriteTimeout) {
  ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  auto talk = std::make_shared<Talk>();
  Served s = serve(talk_router(talk, 64), limits);
  TestSocket socket(s.port, testing::kReadPatience, 4096);
  ASSERT_EQ(socket.open_websocket("/talk").status, 101);
  ASSERT_TRUE(socket.send_frame(1, "go"));
  ASSERT_TRUE(wait_until([&] { return talk->last_outbox() != nullptr; }));
  // Far more than the socket buffers of both sides hold, never read.
  std::shared_ptr<Outbox> outbox = talk->last_outbox();
  const std::string big(64 * 1024, 'x');
  // Each try hands over another 64 KiB. Once the stalled write has run into the timeout, the
  // outbox belongs to an ended connection and send returns false.
  EXPECT_TRUE(wait_until([&] { return !outbox->send(big); }));
  EXPECT_TRUE(wait_until([&] { return talk->ended.load() == 1; }));
  EXPECT_TRUE(wait_until([&] { return s.server->open_connections() == 0; }));
}

TEST(Conversation, AShutdownSaysGoingAwayAndEndsThePeer) {
  auto talk = std::make_shared<Talk>();
  Served s = serve(talk_router(talk, 64));
  TestSocket socket(s.port);
  ASSERT_EQ(socket.open_websocket("/talk").status, 101);
  ASSERT_TRUE(socket.send_frame(1, "hello"));
  EXPECT_EQ(socket.read_frame(), "echo:hello");
  // The client's side needs its own thread: with one thread, the close frame would stay unanswered
  // until shut_down had returned.
  std::thread closer([&] {
    int opcode = 0;
    std::optional<std::string> close = socket.read_frame(&opcode);
    EXPECT_TRUE(close.has_value());
    EXPECT_EQ(opcode, 8);
    // 1001 is the protocol's code for going away. If no frame came, the empty default gives code 0
    // and the check fails without an exception.
    EXPECT_EQ(close_code(close.value_or("")), 1001);
    // Answer the close as a browser does, then close once the server has.
    socket.send_frame(8, close.value_or(""));
    EXPECT_TRUE(socket.reads_eof());
    socket.shut_down();
  });
  s.server->shut_down();
  closer.join();
  EXPECT_EQ(talk->ended.load(), 1);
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
