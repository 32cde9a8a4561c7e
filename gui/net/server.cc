#include "gui/net/http.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

IpAddress ip_of(const asio::ip::address& address) {
  IpAddress ip;
  ip.text = address.to_string();
  if (address.is_v4()) {
    ip.loopback = (address.to_v4().to_uint() >> 24) == 127;
  } else {
    ip.loopback = address.to_v6() == asio::ip::address_v6::loopback();
  }
  return ip;
}

}  // namespace

// ---------------------------------------------------------------------------
// Addresses

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  std::string copy(text);
  error_code ec;
  asio::ip::address_v4 v4 = asio::ip::make_address_v4(copy, ec);
  if (!ec) return ip_of(v4);
  asio::ip::address_v6 v6 = asio::ip::make_address_v6(copy, ec);
  // A zone ("fe80::1%eth0") is no client address.
  if (!ec && copy.find('%') == std::string::npos) return ip_of(v6);
  return std::nullopt;
}

std::optional<std::string> detect_default_route_ipv4() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // A documentation-free, globally routed address; a UDP connect sends nothing.
  if (!ec) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("1.1.1.1"), 80), ec);
  asio::ip::udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  socket.close();
  if (ec || !local.address().is_v4()) return std::nullopt;
  asio::ip::address_v4 address = local.address().to_v4();
  if (address.is_unspecified() || (address.to_uint() >> 24) == 127) return std::nullopt;
  return address.to_string();
}

// ---------------------------------------------------------------------------
// Requests and routing

const std::string* Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

void Router::get(std::string path, Handler handler, bool with_head) {
  if (with_head) routes_.push_back(Route{"HEAD", path, handler});
  routes_.push_back(Route{"GET", std::move(path), std::move(handler)});
}

void Router::post(std::string path, Handler handler) {
  routes_.push_back(Route{"POST", std::move(path), std::move(handler)});
}

Outcome Router::operator()(const Request& request) const {
  std::string allow;
  for (const Route& route : routes_) {
    if (route.path != request.path) continue;
    if (route.method == request.method) return route.handler(request);
    if (!allow.empty()) allow += ", ";
    allow += route.method;
  }
  Response response;
  if (allow.empty()) {
    response.status = 404;
  } else {
    response.status = 405;
    response.headers.push_back(Header{"allow", allow});
  }
  return response;
}

// ---------------------------------------------------------------------------
// Listener

struct Listener::Impl {
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  tcp::acceptor acceptor{*io};
  std::uint16_t port = 0;
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;
std::uint16_t Listener::port() const { return impl_->port; }

tl::expected<Listener, Listener::Failure> Listener::open_any_ipv4(std::uint16_t port) {
  return open_ipv4(asio::ip::address_v4::any().to_uint(), port);
}

tl::expected<Listener, Listener::Failure> Listener::open_loopback_ipv4(std::uint16_t port) {
  return open_ipv4(asio::ip::address_v4::loopback().to_uint(), port);
}

tl::expected<Listener, Listener::Failure> Listener::open_ipv4(std::uint32_t address, std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  // Opened close-on-exec, like every socket of the server (see `accept_one`).
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return tl::unexpected(Failure{Stage::Open, error_code(errno, boost::system::system_category()).message()});
  impl->acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
  // Address reuse lets a stopped server's port be bound again while its old
  // connections linger in TIME_WAIT; a port another listener holds stays refused.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return tl::unexpected(Failure{Stage::Open, ec.message()});
  impl->acceptor.non_blocking(true, ec);
  if (ec) return tl::unexpected(Failure{Stage::Configure, ec.message()});
  tcp::endpoint local = impl->acceptor.local_endpoint(ec);
  if (ec) return tl::unexpected(Failure{Stage::Address, ec.message()});
  impl->port = local.port();
  return Listener(std::move(impl));
}

// ---------------------------------------------------------------------------
// The server

namespace {

struct Duplex;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)), timer(stream.get_executor()) {}
  beast::tcp_stream stream;
  asio::steady_timer timer;  // a feed's wait
  std::atomic<bool> woken = false;
  // Waiting for a request's header: nothing of an exchange is under way, so
  // a shutdown may close it at once. Touched only on the connection's strand.
  bool idle = true;
  bool websocket = false;
  // A conversation's state while it lasts (strand only); a shutdown sends
  // it the going-away close.
  std::weak_ptr<Duplex> duplex;
};

// A conversation's WebSocket with its queue of messages to write. Everything
// but `ended` is touched only on the connection's strand; the pending
// writes' handlers hold it, and it holds the connection (whose stream it
// speaks over).
struct Duplex {
  Duplex(std::shared_ptr<Connection> c, std::chrono::milliseconds timeout)
      : connection(std::move(c)),
        ws(connection->stream),
        deadline(connection->stream.get_executor()),
        write_timeout(timeout),
        closed(connection->stream.get_executor()) {}

  std::shared_ptr<Connection> connection;
  websocket::stream<beast::tcp_stream&> ws;
  asio::steady_timer deadline;  // of the write under way
  const std::chrono::milliseconds write_timeout;
  std::deque<std::string> queue;  // the front one is being written while `writing`
  bool writing = false;
  std::uint64_t writes = 0;  // numbers the writes, so a late deadline knows its own
  bool closing = false;
  websocket::close_reason close_with{websocket::close_code::normal};
  asio::steady_timer closed;  // a closing handshake's bound
  std::atomic<bool> ended = false;

  void close_socket() {
    error_code ec;
    connection->stream.socket().close(ec);
  }

  // Writes the front message, then the next ones, each within the timeout.
  static void write_next(const std::shared_ptr<Duplex>& self) {
    self->writing = true;
    const std::uint64_t serial = ++self->writes;
    self->deadline.expires_after(self->write_timeout);
    self->deadline.async_wait([self, serial](error_code ec) {
      // A peer that stops reading loses its connection.
      if (!ec && self->writing && self->writes == serial) self->close_socket();
    });
    self->ws.async_write(asio::buffer(self->queue.front()), [self](error_code ec, std::size_t) {
      self->deadline.cancel();
      self->writing = false;
      if (ec) {
        self->finish();
        self->close_socket();
        return;
      }
      self->queue.pop_front();
      if (self->closing) {
        close_now(self);
      } else if (!self->queue.empty()) {
        write_next(self);
      }
    });
  }

  // Sends the close with `reason` once the write under way (if any) is done:
  // the stream takes one write or close at a time. `closed` is cancelled
  // when the closing handshake ends.
  static void close_soon(const std::shared_ptr<Duplex>& self, websocket::close_reason reason) {
    if (self->closing) return;
    self->closing = true;
    self->close_with = std::move(reason);
    if (!self->writing) close_now(self);
  }

  static void close_now(const std::shared_ptr<Duplex>& self) {
    self->finish();
    self->ws.async_close(self->close_with, [self](error_code) { self->closed.cancel(); });
  }

  // No more writes: the queue is dropped and the outbox refuses.
  void finish() {
    ended = true;
    queue.clear();
  }
};

class DuplexOutbox final : public Outbox {
 public:
  explicit DuplexOutbox(std::weak_ptr<Duplex> duplex) : duplex_(std::move(duplex)) {}

  bool send(std::string text) override {
    std::shared_ptr<Duplex> duplex = duplex_.lock();
    if (!duplex || duplex->ended.load()) return false;
    asio::post(duplex->connection->stream.get_executor(), [duplex, text = std::move(text)]() mutable {
      if (duplex->ended.load() || duplex->closing) return;
      duplex->queue.push_back(std::move(text));
      if (!duplex->writing) Duplex::write_next(duplex);
    });
    return true;
  }

 private:
  std::weak_ptr<Duplex> duplex_;
};

}  // namespace

struct HttpServer::Impl {
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor_owner;
  tcp::acceptor& acceptor;
  // The acceptor's one strand: its accepts and its close never overlap.
  // Released before the io_context it belongs to.
  std::optional<asio::strand<asio::io_context::executor_type>> acceptor_strand;
  Handler handler;
  ServerLimits limits;
  std::vector<std::thread> workers;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // guarded by mutex
  std::list<std::weak_ptr<Connection>> connections;
  bool stopping = false;
  bool shut = false;

  std::atomic<bool> stopped{false};

  Impl(Listener::Impl&& listener, Handler h, ServerLimits l)
      : io(std::move(listener.io)),
        acceptor_owner(std::make_unique<tcp::acceptor>(std::move(listener.acceptor))),
        acceptor(*acceptor_owner),
        acceptor_strand(asio::make_strand(*io)),
        handler(std::move(h)),
        limits(l) {}

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  // Writes `response`, then closes the connection after a bounded drain.
  asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, Response response);
  asio::awaitable<void> drain(beast::tcp_stream& stream);
  asio::awaitable<void> serve_feed(std::shared_ptr<Connection> connection, websocket::stream<beast::tcp_stream&>& ws,
                                   PushFeed& feed);
  asio::awaitable<void> converse(std::shared_ptr<Connection> connection,
                                 const http::request<http::string_body>& message, Conversation& conversation);
  void forget(std::list<std::weak_ptr<Connection>>::iterator where);
};

namespace {

Request to_request(const http::request<http::string_body>& message, const tcp::endpoint& peer) {
  Request request;
  request.method = std::string(message.method_string());
  std::string_view target(message.target().data(), message.target().size());
  request.path = std::string(target.substr(0, target.find('?')));
  for (const auto& field : message) {
    request.headers.push_back(Header{lower(std::string_view(field.name_string().data(), field.name_string().size())),
                                     std::string(field.value())});
  }
  request.body = message.body();
  request.peer = ip_of(peer.address());
  request.peer_port = peer.port();
  return request;
}

http::response<http::string_body> to_message(const Response& response, unsigned version, bool head, bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), version};
  for (const Header& header : response.headers) message.insert(header.name, header.value);
  message.keep_alive(keep_alive);
  message.body() = response.body;
  message.prepare_payload();
  // No content has no length to announce either.
  if (response.status == 204) {
    message.erase(http::field::content_length);
    return message;
  }
  if (head) {
    // HEAD: the GET's headers, its content-length included, and no body.
    std::string length = std::to_string(response.body.size());
    message.body().clear();
    message.set(http::field::content_length, length);
  }
  return message;
}

Response plain_refusal(unsigned status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.push_back(Header{"content-type", "text/plain; charset=utf-8"});
  response.body = std::string(text) + "\n";
  return response;
}

// The refusal of a request that is no WebSocket handshake Beast would
// accept, made here with Beast's own tests: its refusal answers a wrong
// version 426 instead of 400, and names the library in a Server header.
std::optional<Response> handshake_refusal(const http::request<http::string_body>& message) {
  const auto has_token = [&](http::field field, const char* token) {
    auto it = message.find(field);
    return it != message.end() && http::token_list{it->value()}.exists(token);
  };
  if (message.version() != 11) return plain_refusal(400, "a WebSocket handshake is an HTTP/1.1 request");
  if (message.method() != http::verb::get) return plain_refusal(400, "a WebSocket handshake is a GET request");
  if (message.count(http::field::host) == 0) return plain_refusal(400, "the handshake has no Host");
  if (!has_token(http::field::connection, "upgrade"))
    return plain_refusal(400, "the handshake's Connection is no upgrade");
  if (!has_token(http::field::upgrade, "websocket"))
    return plain_refusal(400, "the handshake's Upgrade is no websocket");
  auto key = message.find(http::field::sec_websocket_key);
  if (key == message.end() || key->value().empty() || key->value().size() > 24) {
    return plain_refusal(400, "the handshake has no valid Sec-WebSocket-Key");
  }
  auto version = message.find(http::field::sec_websocket_version);
  if (version == message.end() || version->value() != "13") {
    Response refusal = plain_refusal(400, "the handshake's Sec-WebSocket-Version is not 13");
    refusal.headers.push_back(Header{"sec-websocket-version", "13"});
    return refusal;
  }
  return std::nullopt;
}

// The answer to a request whose header passed the limit: 414 when its
// first line did not fit (the parser read no target), 431 otherwise.
Response header_refusal(const http::request_parser<http::string_body>& parser) {
  if (parser.get().target().empty()) return plain_refusal(414, "the request's target is too long");
  return plain_refusal(431, "the request's header is too long");
}

}  // namespace

void HttpServer::Impl::forget(std::list<std::weak_ptr<Connection>>::iterator where) {
  std::lock_guard lock(mutex);
  connections.erase(where);
  changed.notify_all();
}

namespace {

// The next waiting connection, accepted close-on-exec. Asio's own accept
// leaves the descriptor open across exec, so every engine the session
// starts meanwhile would inherit it: a closed connection would stay open
// in the engine (its peer never sees the end), and a stopped server's port
// would stay bound while the engine lives.
int accept_one(tcp::acceptor& acceptor, error_code& ec) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      ec.clear();
      return fd;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    ec = error_code(errno, boost::system::system_category());
    return -1;
  }
}

}  // namespace

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    error_code ec;
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    int fd = ec ? -1 : accept_one(acceptor, ec);
    if (fd < 0) {
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
      // Out of descriptors and the like: keep serving the open connections,
      // and try again a little later rather than spin on a full table.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
      continue;
    }
    tcp::socket accepted(asio::make_strand(*io));
    accepted.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(accepted));
    {
      std::lock_guard lock(mutex);
      if (stopping) continue;
    }
    asio::co_spawn(connection->stream.get_executor(), serve(connection), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> connection) {
  std::list<std::weak_ptr<Connection>>::iterator where;
  {
    std::lock_guard lock(mutex);
    if (stopping) co_return;
    where = connections.insert(connections.end(), connection);
  }
  struct Forget {
    Impl* impl;
    std::list<std::weak_ptr<Connection>>::iterator where;
    ~Forget() { impl->forget(where); }
  } forget_on_exit{this, where};

  beast::tcp_stream& stream = connection->stream;
  error_code ec;
  tcp::endpoint peer = stream.socket().remote_endpoint(ec);
  if (ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The limit is applied once the header is known, so that an oversized
    // body is still answered from its header (a content-type test comes first).
    // (Not boost::none: this Beast compares a length against an absent limit
    // as larger and refuses every body.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    connection->idle = true;
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
    }
    stream.expires_after(limits.header_timeout);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit) {
      connection->idle = false;
      co_await refuse_and_close(stream, header_refusal(parser));
      co_return;
    }
    if (ec) co_return;
    connection->idle = false;
    bool too_large = false;
    if (!parser.is_done()) {
      boost::optional<std::uint64_t> length = parser.content_length();
      if (length && *length > limits.body_limit) {
        too_large = true;
      } else {
        parser.body_limit(limits.body_limit);
        stream.expires_after(limits.body_timeout);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          too_large = true;
        } else if (ec) {
          co_return;
        }
      }
    }
    http::request<http::string_body> message = parser.release();
    Request request = to_request(message, peer);
    request.body_too_large = too_large;
    if (too_large) request.body.clear();

    Outcome outcome;
    try {
      outcome = handler(request);
    } catch (...) {
      co_return;  // a failed lock or the like: no answer, the connection is dropped
    }
    if (!std::holds_alternative<Response>(outcome)) {
      if (std::optional<Response> refusal = handshake_refusal(message)) outcome = std::move(*refusal);
    }

    if (Upgrade* upgrade = std::get_if<Upgrade>(&outcome)) {
      if (too_large) co_return;
      stream.expires_never();
      // Over the connection's own stream, so a forced shutdown can close it.
      websocket::stream<beast::tcp_stream&> ws(stream);
      beast::get_lowest_layer(ws).expires_after(limits.write_timeout);
      co_await ws.async_accept(message, asio::redirect_error(asio::use_awaitable, ec));
      beast::get_lowest_layer(ws).expires_never();
      if (ec) co_return;
      connection->websocket = true;
      std::weak_ptr<Connection> weak = connection;
      Waker waker = [weak]() {
        if (std::shared_ptr<Connection> c = weak.lock()) {
          c->woken = true;
          asio::post(c->timer.get_executor(), [c]() { c->timer.cancel(); });
        }
      };
      std::unique_ptr<PushFeed> feed;
      try {
        feed = upgrade->make_feed(std::move(waker));
      } catch (...) {
        co_return;
      }
      if (feed) co_await serve_feed(connection, ws, *feed);
      // No close frame: the TCP connection is simply closed.
      beast::get_lowest_layer(ws).socket().close(ec);
      co_return;
    }

    if (Conversation* conversation = std::get_if<Conversation>(&outcome)) {
      if (too_large) co_return;
      co_await converse(connection, message, *conversation);
      stream.socket().close(ec);
      co_return;
    }

    Response& response = std::get<Response>(outcome);
    bool keep_alive = message.keep_alive() && !too_large && !websocket::is_upgrade(message);
    {
      std::lock_guard lock(mutex);
      if (stopping) keep_alive = false;
    }
    auto answer = to_message(response, message.version(), request.method == "HEAD", keep_alive);
    stream.expires_after(limits.write_timeout);
    if (request.method == "HEAD") {
      http::response_serializer<http::string_body> serializer(answer);
      co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return;
    if (!keep_alive) {
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      // The unread rest of an oversized body.
      if (too_large) co_await drain(stream);
      stream.socket().close(ec);
      co_return;
    }
  }
}

asio::awaitable<void> HttpServer::Impl::refuse_and_close(beast::tcp_stream& stream, Response response) {
  error_code ec;
  auto answer = to_message(response, 11, false, false);
  stream.expires_after(limits.write_timeout);
  co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_await drain(stream);
  stream.socket().close(ec);
}

asio::awaitable<void> HttpServer::Impl::drain(beast::tcp_stream& stream) {
  // A little of what the peer still sends is read and dropped before the
  // close, so it reads the answer instead of a reset; bounded in bytes and time.
  error_code ec;
  std::size_t drained = 0;
  std::vector<char> sink(16384);
  stream.expires_after(std::chrono::milliseconds(500));
  while (drained < (1u << 20)) {
    std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> HttpServer::Impl::serve_feed(std::shared_ptr<Connection> connection,
                                                   websocket::stream<beast::tcp_stream&>& ws, PushFeed& feed) {
  ws.text(true);
  // One frame a message: a long message is not cut into 4 KB frames, each
  // with its own header and write.
  ws.auto_fragment(false);
  for (;;) {
    PushFeed::Step step = feed.next();
    if (step.kind == PushFeed::Step::Kind::End) co_return;
    error_code ec;
    if (step.kind == PushFeed::Step::Kind::Send) {
      beast::get_lowest_layer(ws).expires_after(limits.write_timeout);
      co_await ws.async_write(asio::buffer(step.text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      beast::get_lowest_layer(ws).expires_never();
      continue;
    }
    if (connection->woken.exchange(false)) continue;
    if (stopped.load()) co_return;
    connection->timer.expires_after(step.wait);
    co_await connection->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    connection->woken = false;
  }
}

asio::awaitable<void> HttpServer::Impl::converse(std::shared_ptr<Connection> connection,
                                                 const http::request<http::string_body>& message,
                                                 Conversation& conversation) {
  connection->stream.expires_never();
  // Answers go out at once, not held back until the peer acknowledges the
  // frames before them (a page reading a stream of events would otherwise
  // wait for its own delayed acknowledgement on every call).
  error_code nodelay_failed;
  connection->stream.socket().set_option(tcp::no_delay(true), nodelay_failed);
  auto duplex = std::make_shared<Duplex>(connection, limits.write_timeout);
  websocket::stream<beast::tcp_stream&>& ws = duplex->ws;
  error_code ec;
  // The handshake's answer has the write timeout; after it the stream has no
  // timer of its own (a read waits as long as the peer is silent), and each
  // write has the duplex's deadline.
  beast::get_lowest_layer(ws).expires_after(limits.write_timeout);
  co_await ws.async_accept(message, asio::redirect_error(asio::use_awaitable, ec));
  beast::get_lowest_layer(ws).expires_never();
  if (ec) co_return;
  connection->websocket = true;
  connection->duplex = duplex;
  ws.text(true);
  // Messages are measured here, not by the stream: the stream's own refusal
  // waits without end for a silent peer to close its side.
  ws.read_message_max(0);

  struct End {
    std::shared_ptr<Duplex> duplex;
    ~End() {
      duplex->finish();
      duplex->deadline.cancel();
    }
  } end_on_exit{duplex};

  std::unique_ptr<ConversationPeer> peer;
  try {
    peer = conversation.make_peer(std::make_shared<DuplexOutbox>(duplex));
  } catch (...) {
    co_return;
  }
  if (!peer) co_return;
  std::string received;
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    co_await ws.async_read_some(buffer, 64 * 1024, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (buffer.size() > conversation.message_limit - received.size()) {
      // "Message too big", and the peer has the write timeout to answer the
      // close before the connection is simply closed.
      duplex->closed.expires_after(limits.write_timeout);
      Duplex::close_soon(duplex, websocket::close_reason(websocket::close_code::too_big, "message too big"));
      co_await duplex->closed.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    received += beast::buffers_to_string(buffer.data());
    if (!ws.is_message_done()) continue;
    try {
      peer->receive(std::move(received));
    } catch (...) {
      co_return;
    }
    received.clear();
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TextResult<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Handler handler, ServerLimits limits,
                                                          std::string thread_name, int threads) {
  auto impl = std::make_unique<Impl>(std::move(*listener.impl_), std::move(handler), limits);
  impl->work.emplace(impl->io->get_executor());
  asio::co_spawn(*impl->acceptor_strand, impl->accept_loop(), asio::detached);
  std::unique_ptr<HttpServer> server(new HttpServer(std::move(impl)));
  Impl* raw = server->impl_.get();
  for (int i = 0; i < threads; ++i) {
    Result<std::thread> worker = platform::start_thread(thread_name, [raw, thread_name]() {
      platform::set_current_thread_name(thread_name);
      raw->io->run();
    });
    if (!worker) {
      server->shut_down();
      return fail_text(worker.error().payload_text());
    }
    raw->workers.push_back(std::move(*worker));
  }
  return server;
}

void HttpServer::every(std::chrono::milliseconds period, std::function<bool()> tick) {
  Impl* impl = impl_.get();
  auto body = [impl, period, tick = std::move(tick)]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = std::chrono::steady_clock::now();
    for (;;) {
      if (impl->stopped.load()) co_return;
      bool go_on = false;
      try {
        go_on = tick();
      } catch (...) {
        go_on = false;
      }
      if (!go_on) co_return;
      due += period;
      timer.expires_at(due);
      error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  };
  asio::co_spawn(asio::make_strand(*impl->io), std::move(body), asio::detached);
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

void HttpServer::shut_down() {
  Impl* impl = impl_.get();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->shut) return;
    impl->shut = true;
    impl->stopping = true;
    for (const auto& weak : impl->connections) {
      if (auto c = weak.lock()) live.push_back(c);
    }
  }
  impl->stopped = true;
  asio::post(*impl->acceptor_strand, [impl]() {
    error_code ec;
    impl->acceptor.close(ec);
  });
  // Graceful part: idle connections close now, feeds wake and see the stop,
  // conversations are told the server is going away.
  for (const auto& c : live) {
    asio::post(c->stream.get_executor(), [c]() {
      error_code ec;
      c->timer.cancel();
      if (c->idle && !c->websocket) c->stream.socket().close(ec);
      if (std::shared_ptr<Duplex> duplex = c->duplex.lock(); duplex && !duplex->ended.load()) {
        Duplex::close_soon(duplex, websocket::close_code::going_away);
      }
    });
  }
  live.clear();
  auto drained = [impl]() { return impl->connections.empty(); };
  {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait_for(lock, impl->limits.shutdown_grace, drained);
    for (const auto& weak : impl->connections) {
      if (auto c = weak.lock()) live.push_back(c);
    }
  }
  // Forced part: whatever is still open is closed under its feet.
  for (const auto& c : live) {
    asio::post(c->stream.get_executor(), [c]() {
      error_code ec;
      c->timer.cancel();
      c->stream.socket().close(ec);
    });
  }
  live.clear();
  {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait_for(lock, std::chrono::seconds(1), drained);
  }
  impl->work.reset();
  impl->io->stop();
  for (std::thread& worker : impl->workers) {
    if (worker.joinable()) worker.join();
  }
  impl->workers.clear();
  // The coroutines still suspended (none, unless the forced close itself
  // was slow) are destroyed with their handlers here, on this thread, while
  // the registry they leave is still alive.
  impl->acceptor_owner.reset();
  impl->acceptor_strand.reset();
  impl->io.reset();
}

HttpServer::~HttpServer() {
  if (impl_) shut_down();
}

}  // namespace thandrosil::net
