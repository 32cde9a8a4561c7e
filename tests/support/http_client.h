// A small blocking HTTP/1.1 and WebSocket client over plain sockets, for the
// tests of the servers: it sends exactly the bytes a test writes and reads
// answers and server frames byte by byte, so a test sees what the server put
// on the wire. Every read waits at most `kReadPatience` (only a hang reaches it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace thandrosil::testing {

inline constexpr std::chrono::seconds kReadPatience{30};

struct HttpAnswer {
  int status = 0;                                   // 0: no answer (the connection ended first)
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string header_text;                          // the raw header block
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class TestSocket {
 public:
  // `receive_buffer`: a small receive buffer (set before connecting, so the
  // window stays small), for a peer that stops reading to fill it soon.
  // `host`: the IPv4 address to connect to.
  explicit TestSocket(std::uint16_t port, std::chrono::milliseconds read_patience = kReadPatience,
                      int receive_buffer = 0, const std::string& host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{};
    tv.tv_sec = static_cast<long>(read_patience.count() / 1000);
    tv.tv_usec = static_cast<long>((read_patience.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  TestSocket(TestSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_), pending_(std::move(other.pending_)) {}
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  ~TestSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  // Ends both directions; a read blocked on another thread returns.
  void shut_down() { ::shutdown(fd_, SHUT_RDWR); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Up to `n` bytes; an empty text at the end of the stream, a reset or a timeout.
  std::string read_some(std::size_t n = 65536) {
    if (!pending_.empty()) {
      std::string out = pending_.substr(0, n);
      pending_.erase(0, out.size());
      return out;
    }
    std::string out(n, '\0');
    ssize_t got = ::recv(fd_, out.data(), n, 0);
    if (got <= 0) {
      timed_out_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return std::string();
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
  }

  bool read_exactly(std::string& out, std::size_t n) {
    while (out.size() < n) {
      std::string more = read_some(n - out.size());
      if (more.empty()) return false;
      out += more;
    }
    return true;
  }

  // True when the peer has closed (EOF or reset) before sending anything more.
  bool reads_eof() {
    std::string more = read_some();
    return more.empty() && !timed_out_;
  }
  bool timed_out() const { return timed_out_; }

  // One answer; a HEAD answer's content-length is not read as a body.
  HttpAnswer read_answer(bool head = false) {
    HttpAnswer answer;
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      std::string more = read_some();
      if (more.empty()) return answer;
      data += more;
    }
    answer.header_text = data.substr(0, end + 2);
    std::string rest = data.substr(end + 4);
    std::size_t line_end = answer.header_text.find("\r\n");
    std::string status_line = answer.header_text.substr(0, line_end);
    std::size_t space = status_line.find(' ');
    answer.status = std::atoi(status_line.c_str() + space + 1);
    std::size_t at = line_end + 2;
    while (at < answer.header_text.size()) {
      std::size_t next = answer.header_text.find("\r\n", at);
      std::string line = answer.header_text.substr(at, next - at);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t value_at = colon + 1;
      while (value_at < line.size() && line[value_at] == ' ') ++value_at;
      answer.headers.emplace(name, line.substr(value_at));
      at = next + 2;
    }
    std::size_t length = head ? 0 : static_cast<std::size_t>(std::atoll(answer.header("content-length").c_str()));
    if (answer.status == 101) length = 0;
    answer.body = rest.substr(0, std::min(rest.size(), length));
    if (rest.size() > length) pending_ = rest.substr(length);
    read_exactly(answer.body, length);
    return answer;
  }

  // A WebSocket opening handshake on "/ws"; the server's answer.
  HttpAnswer open_websocket(std::string_view path = "/ws") {
    std::string request = "GET " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(request);
    return read_answer();
  }

  // The next unmasked server message's payload, its fragments joined (the
  // server splits long messages into frames); nothing at the end of the
  // stream. `opcode` receives the first frame's opcode (1 text, 8 close).
  std::optional<std::string> read_frame(int* opcode = nullptr) {
    std::string message;
    for (bool first = true;; first = false) {
      std::string head;
      if (!read_exactly(head, 2)) return std::nullopt;
      if (opcode && first) *opcode = static_cast<unsigned char>(head[0]) & 0x0F;
      const bool fin = (static_cast<unsigned char>(head[0]) & 0x80) != 0;
      std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7F;
      if (length == 126 || length == 127) {
        std::string ext;
        if (!read_exactly(ext, length == 126 ? 2 : 8)) return std::nullopt;
        length = 0;
        for (char c : ext) length = (length << 8) | static_cast<unsigned char>(c);
      }
      std::string payload;
      if (!read_exactly(payload, static_cast<std::size_t>(length))) return std::nullopt;
      message += payload;
      if (fin) return message;
    }
  }

  // Sends a masked client frame (the mask is all zero bytes' worth of key 0x01020304).
  bool send_frame(int opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    frame += static_cast<char>(0x80 | payload.size());  // short payloads only
    const unsigned char key[4] = {1, 2, 3, 4};
    for (unsigned char k : key) frame += static_cast<char>(k);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return send(frame);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timed_out_ = false;
  std::string pending_;
};

// One request on a fresh connection and its answer.
inline HttpAnswer http_exchange(std::uint16_t port, std::string_view request, bool head = false) {
  TestSocket socket(port);
  socket.send(request);
  return socket.read_answer(head);
}

inline std::string simple_get(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

}  // namespace thandrosil::testing
