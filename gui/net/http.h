// HTTP/1.1 and WebSocket serving with limits: the one unit of the program
// that speaks HTTP. The interface here is plain C++; the Beast and Asio code
// behind it stays in server.cc, so no other folder compiles those headers.
//
// What the server promises a public listener (the spectator server is one):
// - every read and write has a deadline: the request header must arrive
//   within `header_timeout`, its body within `body_timeout`, and every write
//   (an answer, a WebSocket frame) must finish within `write_timeout`, so a
//   peer that trickles bytes or stops reading loses its connection instead of
//   holding a worker's place;
// - no refusal names the server's software (no Server header);
// - a request body beyond `body_limit` is refused at once: a Content-Length
//   above it is never read, a chunked body stops being read at the limit;
// - `shut_down` is bounded: it stops accepting, closes idle connections, lets
//   the exchanges under way finish for `shutdown_grace`, then closes the
//   rest by force.
//
// Threads: `HttpServer::start` and `shut_down` from any one thread; handlers,
// push feeds, conversation peers and periodic tasks run on the server's
// worker threads, two of them possibly at the same moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace thandrosil::net {

// ---------------------------------------------------------------------------
// Addresses

// An IP address (version 4 or 6) in its standard text form.
struct IpAddress {
  std::string text;       // "127.0.0.1", "::1"
  bool loopback = false;  // 127.0.0.0/8, or exactly ::1 (a v4-mapped address is not)
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The whole text as one address: dotted-decimal IPv4 first, then the
// standard IPv6 forms; no blanks around it. Nothing for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The machine's IPv4 address on its default route (the source address the
// system picks for a public destination; nothing is sent), or nothing when
// there is no such route, the address is 0.0.0.0 or it is a loopback one.
std::optional<std::string> detect_default_route_ipv4();

// ---------------------------------------------------------------------------
// Requests and answers

struct Header {
  std::string name;  // lower case
  std::string value;
};

struct Request {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string path;    // the target without its query
  std::vector<Header> headers;
  std::string body;
  // The body was longer than the limit: `body` is empty and the connection
  // closes after the answer.
  bool body_too_large = false;
  IpAddress peer;
  std::uint16_t peer_port = 0;

  // The first header of that (lower-case) name, or null.
  const std::string* header(std::string_view name) const;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;  // written in this order; content-length is added
  std::string body;
};

// A one-way WebSocket feed: after the handshake the server asks the feed for
// its next step, writes what it is given, and never reads from the peer.
class PushFeed {
 public:
  struct Step {
    enum class Kind { Send, Wait, End };
    Kind kind = Kind::End;
    std::string text;                     // Send: one text message
    std::chrono::milliseconds wait{750};  // Wait: at most this long, or until woken
  };
  virtual ~PushFeed() = default;
  // Called on the connection's worker; must not block for long. After a
  // failed write or an End the feed is destroyed.
  virtual Step next() = 0;
};

// Wakes a connection waiting in a `Wait` step (it asks `next` again at once).
// Safe from any thread, also after the connection has ended.
using Waker = std::function<void()>;

// The answer of a handler that accepts a WebSocket handshake: once the
// connection has switched protocols, `make_feed` builds its feed. A request
// that is not a valid handshake is answered 400 (also for a wrong
// Sec-WebSocket-Version) and no feed is made.
struct Upgrade {
  std::function<std::unique_ptr<PushFeed>(Waker)> make_feed;
};

// A two-way WebSocket conversation. After the handshake the server reads the
// peer's messages one at a time and hands each to the connection's
// `ConversationPeer`; it writes, in order, every message sent through the
// connection's `Outbox`, from any thread. Each write has the write timeout
// of the limits; a message longer than `message_limit` ends the connection
// with the close code 1009 and the reason "message too big".
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues one text message behind those queued before; false (and nothing
  // queued) once the connection has ended. Safe from any thread.
  virtual bool send(std::string text) = 0;
};

class ConversationPeer {
 public:
  virtual ~ConversationPeer() = default;
  // One whole message of the peer (text or binary, as its bytes), at most
  // the limit long. Called on the connection's worker, one message after
  // another; must not block for long.
  virtual void receive(std::string message) = 0;
};

struct Conversation {
  std::size_t message_limit = 1 << 20;
  // Builds the connection's peer once the connection has switched
  // protocols; the peer is destroyed when the connection ends, and its
  // outbox refuses messages from then on.
  std::function<std::unique_ptr<ConversationPeer>(std::shared_ptr<Outbox>)> make_peer;
};

using Outcome = std::variant<Response, Upgrade, Conversation>;
// A handler may throw: the request then ends without an answer and the
// connection is dropped; the server goes on.
using Handler = std::function<Outcome(const Request&)>;

// ---------------------------------------------------------------------------
// Routing

// Exact paths to handlers. A GET route also answers HEAD (same status and
// headers, no body) unless it is registered without it. Another path answers
// 404 with an empty body, another method on a known path 405 (with "allow").
class Router {
 public:
  void get(std::string path, Handler handler, bool with_head = true);
  void post(std::string path, Handler handler);
  Outcome operator()(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// ---------------------------------------------------------------------------
// Serving

struct ServerLimits {
  std::size_t body_limit = 4096;  // bytes of a request body
  // Bytes of a request header; a longer one is answered 431, or 414 when
  // its first line alone is longer, and the connection closes.
  std::size_t header_limit = 16 * 1024;
  std::chrono::milliseconds header_timeout{10000};  // from the first wait for a request
  std::chrono::milliseconds body_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};  // each answer and each WebSocket frame
  std::chrono::milliseconds shutdown_grace{2000};  // before the rest is closed by force
};

// A TCP listener bound to every IPv4 interface, or to the loopback address
// alone, accepting from the moment it is opened (connections wait in the
// system's queue until served).
// Move-only; closes silently when discarded.
class Listener {
 public:
  // Errors: the system's text alone ("Address already in use"); `stage`
  // tells which step failed so the caller can name it.
  enum class Stage { Open, Configure, Address };
  struct Failure {
    Stage stage;
    std::string text;
  };
  static tl::expected<Listener, Failure> open_any_ipv4(std::uint16_t port);
  // Bound to 127.0.0.1 only: no other host can connect.
  static tl::expected<Listener, Failure> open_loopback_ipv4(std::uint16_t port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  // `address` in host byte order.
  static tl::expected<Listener, Failure> open_ipv4(std::uint32_t address, std::uint16_t port);
  std::unique_ptr<Impl> impl_;
  friend class HttpServer;
};

class HttpServer {
 public:
  // Serves `listener` with `handler` on `threads` worker threads, each named
  // `thread_name` (at most 15 bytes on Linux). Errors: the thread start's text.
  static TextResult<std::unique_ptr<HttpServer>> start(Listener listener, Handler handler, ServerLimits limits,
                                                       std::string thread_name, int threads = 2);

  // Runs `tick` on a worker at a fixed schedule from now (the first call at
  // once; late calls do not shift the later ones) until it returns false or
  // the server shuts down.
  void every(std::chrono::milliseconds period, std::function<bool()> tick);

  // Stops accepting, wakes every feed, closes idle connections, sends every
  // conversation the close code 1001 ("going away"), waits up to the grace
  // for the rest, closes what is left by force and joins the workers.
  // Idempotent; the destructor calls it.
  void shut_down();

  // Connections accepted and not yet ended.
  std::size_t open_connections() const;

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace thandrosil::net
