// A command's round trip through the loopback bridge, as a page makes it:
// build/bin/thandrosil-bridge started on a home folder of its own, one
// WebSocket (Beast's client), each call written and its answer read before
// the next. Counters (microseconds over every call of the run): median and
// 99th percentile.
// - BM_BridgeAppInfo: `app_info`, the smallest answer.
// - BM_BridgeSnapshotWith64Games: `snapshot` while a match of pellmora
//   engines has 64 games in flight (concurrency 64, 10 minutes a game plus
//   5 s a move, each move delayed 100 ms so the games last), with the run's
//   events reaching the same page meanwhile.
// A C++ program and not a script, so the figures are timed where the page's
// own timers are too coarse and nothing of a script's runtime is measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/platform/process.h"

namespace thandrosil {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr int kGamesInFlight = 64;

// A bridge on a temporary home; killed, and its home removed, at the end.
class BridgeProcess {
 public:
  BridgeProcess() {
    std::string pattern = (fs::temp_directory_path() / "bridge-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    home_ = pattern;
    fs::create_directories(home_ / "config");
    std::ofstream(home_ / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    platform::SpawnRequest request;
    request.program = std::string(THANDROSIL_BIN_DIR) + "/thandrosil-bridge";
    request.env = {{"HOME", home_.string()},
                   {"XDG_CONFIG_HOME", (home_ / "config").string()},
                   {"XDG_DATA_HOME", (home_ / "data").string()}};
    request.null_input = true;
    auto spawned = platform::spawn_child(request);
    if (!spawned) throw std::runtime_error(spawned.error().to_string());
    child_ = std::move(*spawned);
    // The one line it prints once it serves: "bridge: http://127.0.0.1:PORT/TOKEN/".
    std::string out;
    char buffer[256];
    while (out.find('\n') == std::string::npos) {
      auto n = platform::read_some(child_.stdout_pipe, buffer, sizeof buffer);
      if (!n || *n == 0) throw std::runtime_error("the bridge ended before it served: " + out);
      out.append(buffer, *n);
    }
    const std::string_view prefix = "bridge: http://127.0.0.1:";
    if (out.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + out);
    const std::size_t slash = out.find('/', prefix.size());
    port_ = static_cast<std::uint16_t>(std::stoi(out.substr(prefix.size(), slash - prefix.size())));
    token_ = out.substr(slash + 1, out.find('/', slash + 1) - slash - 1);
  }
  ~BridgeProcess() {
    child_.process.kill_group_and_reap();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  fs::path home_;
  platform::SpawnedChild child_;
  std::uint16_t port_ = 0;
  std::string token_;
};

// One page's WebSocket: calls in sequence, events read past.
class Page {
 public:
  explicit Page(const BridgeProcess& bridge) : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(bridge.port())));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake(fmt::format("127.0.0.1:{}", bridge.port()), fmt::format("/{}/ws", bridge.token()));
    ws_.text(true);
  }

  void send(std::string_view text) { ws_.write(asio::buffer(text)); }

  // The answer frame of `cmd` with `args` (a JSON object's text).
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    const std::string id = fmt::format("{{\"id\":{},", ++calls_);
    send(fmt::format("{}\"cmd\":\"{}\",\"args\":{}}}", id, cmd, args));
    for (;;) {
      buffer_.clear();
      ws_.read(buffer_);
      std::string frame = beast::buffers_to_string(buffer_.data());
      if (frame.rfind(id, 0) == 0) return frame;
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::uint64_t calls_ = 0;
};

void check_ok(benchmark::State& state, const std::string& answer) {
  if (answer.find("\"ok\":true") == std::string::npos) state.SkipWithError(answer.substr(0, 300).c_str());
}

// Times each call of `cmd`; the median and the 99th percentile go to the counters.
void time_calls(benchmark::State& state, Page& page, std::string_view cmd) {
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer = page.call(cmd);
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    benchmark::DoNotOptimize(answer);
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_BridgeAppInfo(benchmark::State& state) {
  BridgeProcess bridge;
  Page page(bridge);
  check_ok(state, page.call("app_info"));
  time_calls(state, page, "app_info");
}
BENCHMARK(BM_BridgeAppInfo)->UseRealTime()->Unit(benchmark::kMicrosecond);

std::string match_of_64_games() {
  const std::string pellmora = std::string(THANDROSIL_BIN_DIR) + "/pellmora";
  auto engine = [&](std::string_view name, int seed) {
    return fmt::format(R"({{"name":"{}","cmd":"{}","args":["--seed","{}","--delay-ms","100"]}})", name, pellmora, seed);
  };
  return fmt::format(
      R"({{"cfg":{{"event":"Bridge bench","format":"match","games":1000,"concurrency":{},"maxmoves":200,)"
      R"("engine":[{},{}],"each":{{"tc":"600+5"}}}}}})",
      kGamesInFlight, engine("A", 1), engine("B", 2));
}

void BM_BridgeSnapshotWith64Games(benchmark::State& state) {
  BridgeProcess bridge;
  Page page(bridge);
  page.send(R"({"ready":true})");
  check_ok(state, page.call("start_tournament", match_of_64_games()));
  const std::string in_flight = fmt::format("\"active_games\":{},", kGamesInFlight);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (page.call("snapshot").find(in_flight) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError("the run never had 64 games in flight");
      return;
    }
    ::usleep(50'000);
  }
  time_calls(state, page, "snapshot");
  state.counters["answer_bytes"] = static_cast<double>(page.call("snapshot").size());
}
BENCHMARK(BM_BridgeSnapshotWith64Games)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace thandrosil
