// A small HTTPS server on 127.0.0.1 for the download tests, with
// certificates of its own: a certificate authority made for the test (the
// download trusts it only through the test's connector description), a
// second one that signed nothing, and the server's certificate for the
// address 127.0.0.1. Each path answers as the test set it; every request is
// counted, and a connection is closed after its answer.
//
// The certificates come from the openssl program; the server runs on one
// thread of its own until it is dropped.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace thandrosil::testing {

// The test's certificates, made in `folder`.
struct TestCertificates {
  std::filesystem::path ca;        // the authority that signed the server's certificate
  std::filesystem::path other_ca;  // an authority that signed nothing here
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Makes the certificates with the openssl program (P-256 keys, valid two days).
inline std::optional<TestCertificates> make_test_certificates(const std::filesystem::path& folder) {
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  const std::string dir = folder.string();
  const std::string key_options = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::ofstream(folder / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  const bool made =
      run(fmt::format("openssl req -x509 {0} -keyout '{1}/ca.key' -out '{1}/ca.pem' -days 2 -subj '/CN=Test CA'",
                      key_options, dir)) &&
      run(fmt::format("openssl req -x509 {0} -keyout '{1}/other.key' -out '{1}/other.pem' -days 2 "
                      "-subj '/CN=Other CA'",
                      key_options, dir)) &&
      run(fmt::format("openssl req {0} -keyout '{1}/server.key' -out '{1}/server.csr' -subj '/CN=127.0.0.1'",
                      key_options, dir)) &&
      run(fmt::format("openssl x509 -req -in '{0}/server.csr' -CA '{0}/ca.pem' -CAkey '{0}/ca.key' "
                      "-CAcreateserial -days 2 -extfile '{0}/server.ext' -out '{0}/server.pem'",
                      dir));
  if (!made) return std::nullopt;
  return TestCertificates{folder / "ca.pem", folder / "other.pem", folder / "server.pem", folder / "server.key"};
}

// How one path answers.
struct CannedAnswer {
  int status = 200;
  std::vector<std::string> headers;  // extra header lines, without their line ends
  std::string body;
  // Sent as `repeat` chunks of `body` without a length; else with its length.
  bool chunked = false;
  std::size_t repeat = 1;
  // Announced instead of the body's length (the body is still what is sent).
  std::optional<std::uint64_t> content_length;
};

// An answer with `status`, `body` (and its length) and extra header lines.
inline CannedAnswer canned(int status, std::string body, std::vector<std::string> headers = {}) {
  CannedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  return answer;
}

class HttpsServer {
 public:
  explicit HttpsServer(const TestCertificates& certificates) {
    // A client that stops reading must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_NE(context_, nullptr);
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context_, certificates.certificate.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, certificates.key.c_str(), SSL_FILETYPE_PEM), 1);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsServer() {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

  void answer(const std::string& path, CannedAnswer canned) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(canned);
  }
  // Requests that reached the server (after a completed handshake).
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::vector<std::string> request_heads() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      timeval patience{30, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, connection);
      if (SSL_accept(ssl) == 1) exchange(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ERR_clear_error();
      ::close(connection);
    }
  }

  bool send(SSL* ssl, const std::string& bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }

  void exchange(SSL* ssl) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t path_start = head.find(' ') + 1;
    const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
    CannedAnswer canned;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      auto it = answers_.find(path);
      canned = it != answers_.end() ? it->second : testing::canned(404, "not here");
    }
    std::string out = fmt::format("HTTP/1.1 {} Test\r\nConnection: close\r\n", canned.status);
    for (const std::string& header : canned.headers) out += header + "\r\n";
    if (canned.chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      if (!send(ssl, out)) return;
      const std::string chunk = fmt::format("{:x}\r\n{}\r\n", canned.body.size(), canned.body);
      for (std::size_t i = 0; i < canned.repeat; ++i) {
        if (!send(ssl, chunk)) return;
      }
      (void)send(ssl, "0\r\n\r\n");
      return;
    }
    out += fmt::format("Content-Length: {}\r\n\r\n", canned.content_length.value_or(canned.body.size()));
    if (send(ssl, out)) (void)send(ssl, canned.body);
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, CannedAnswer> answers_;  // guarded by mutex_
  std::vector<std::string> requests_;            // guarded by mutex_
};

}  // namespace thandrosil::testing
