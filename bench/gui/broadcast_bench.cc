// The broadcast under its heaviest steady load, over loopback: one snapshot
// tick of a viewer snapshot of about 100 KB delivered to 200 viewers (the
// viewer limit), with the server's own CPU per viewer, and chat posts per
// second through "/api/chat", with and without 200 viewers to feed.
//
// The viewers are plain WebSocket readers on threads of this process; the
// server's CPU is read from its own worker threads alone.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/chess/board.h"
#include "core/events/bus.h"
#include "gui/broadcast/routes.h"
#include "gui/broadcast/viewer.h"
#include "gui/net/http.h"
#include "gui/session/intake.h"
#include "tests/support/http_client.h"

namespace thandrosil::broadcast {
namespace {

constexpr int kViewers = 200;
constexpr std::size_t kSnapshotBytes = 100 * 1024;
constexpr const char* kWorkerName = "bcast-bench";

LoggedEvent logged(std::uint64_t seq, Event event) {
  return LoggedEvent{seq, seq * 10, 1'700'000'000'000, std::move(event)};
}

// A move whose position after it is the start position again, with a
// report whose variation converts from there.
MovePlayed move_of(std::uint64_t game, std::uint32_t ply) {
  EvalInfo eval;
  eval.score_cp = 31;
  eval.depth = 22;
  eval.nodes = 4'000'000;
  eval.time_ms = 850;
  eval.pv = std::string("e2e4 e7e5 g1f3 b8c6 f1b5 a7a6");
  MovePlayed move;
  move.game = game;
  move.ply = ply;
  move.side = ply % 2 == 1 ? Side::White : Side::Black;
  move.uci = std::string("e2e4");
  move.san = std::string("e4");
  move.ms_used = 850;
  move.clock_ms = 55'000;
  move.eval = eval;
  move.fen = std::string(chess::kStartFen);
  return move;
}

// A session with live games of 60 plies each, as many as make its viewer
// snapshot about 100 KB, and the standings of 8 engines.
Session session_of_snapshot_size(std::size_t bytes) {
  Session session = new_session();
  const MonotonicInstant now = platform::MonotonicClock::now();
  std::uint64_t seq = 0;
  {
    auto state = lock_slot(session.state);
    state->running = true;
    state->run_health.active_since = now;
    apply_event(
        *state,
        logged(seq++, TournamentStarted{"Bench", {"a", "b", "c", "d", "e", "f", "g", "h"}, 1, "round-robin", 5000}),
        now);
    StandingsSnapshot standings;
    for (int i = 0; i < 8; ++i) {
      StandingRow row;
      row.rank = static_cast<std::uint32_t>(i + 1);
      row.name = "Engine " + std::to_string(i);
      row.points = 20.5 - i;
      standings.rows.push_back(row);
    }
    apply_event(*state, logged(seq++, standings), now);
  }
  for (std::uint64_t game = 1; game < 1000; ++game) {
    {
      auto state = lock_slot(session.state);
      GameStarted started;
      started.game = game;
      started.round = 1;
      started.white = "Engine " + std::to_string(game % 8);
      started.black = "Engine " + std::to_string((game + 3) % 8);
      apply_event(*state, logged(seq++, started), now);
      for (std::uint32_t ply = 1; ply <= 60; ++ply) apply_event(*state, logged(seq++, move_of(game, ply)), now);
    }
    if (frame_text(take_viewer_snapshot(session)).size() >= bytes) break;
  }
  return session;
}

// This thread's CPU time, in µs.
double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// CPU time (user and system) of this process's threads named `name`, in µs.
double cpu_of_threads_us(std::string_view name) {
  double ticks = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(base + "/stat"), stat);
    // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
    std::size_t at = stat.rfind(')');
    std::vector<std::string> fields;
    std::size_t pos = at + 2;
    while (pos < stat.size()) {
      std::size_t end = stat.find(' ', pos);
      fields.push_back(stat.substr(pos, end - pos));
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (fields.size() > 12) ticks += std::stod(fields[11]) + std::stod(fields[12]);
  }
  ::closedir(tasks);
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The broadcast's routes on a server of our own, without its ticker: the
// benchmark ticks by hand.
struct Served {
  std::shared_ptr<BroadcastShared> shared = std::make_shared<BroadcastShared>();
  std::unique_ptr<net::HttpServer> server;
  std::uint16_t port = 0;

  explicit Served(Session session) {
    shared->session = std::move(session);
    shared->chat = new_chat_store(true);
    shared->fanout = std::make_shared<FanOutChannel>();
    *shared->trust_forwarded_address = true;
    auto listener = net::Listener::open_any_ipv4(0);
    if (!listener) return;
    port = listener->port();
    auto started = net::HttpServer::start(std::move(*listener), build_broadcast_router(shared), {}, kWorkerName);
    if (started) server = std::move(*started);
  }
};

// 200 viewers read on 8 threads; each thread counts the frames its viewers
// received, so the benchmark can wait until every viewer has had a frame.
class Viewers {
 public:
  Viewers(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<testing::TestSocket>(port));
      sockets_.back()->open_websocket();
      sockets_.back()->read_frame();  // the hello
    }
    const int threads = 8;
    received_ = std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(count));
    for (int t = 0; t < threads; ++t) {
      readers_.emplace_back([this, t, threads, count] {
        // Each reads its share in turn, one message from each.
        while (!done_) {
          for (int i = t; i < count && !done_; i += threads) {
            if (!sockets_[static_cast<std::size_t>(i)]->read_frame()) return;
            ++received_[static_cast<std::size_t>(i)];
          }
        }
      });
    }
  }
  ~Viewers() {
    done_ = true;
    for (auto& socket : sockets_) socket->shut_down();
    for (auto& reader : readers_) reader.join();
  }
  // Waits until every viewer has received at least `frames` messages since the start.
  void wait_for(std::uint64_t frames) const {
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      while (received_[i].load() < frames) std::this_thread::yield();
    }
  }
  std::size_t size() const { return sockets_.size(); }

 private:
  std::vector<std::unique_ptr<testing::TestSocket>> sockets_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> received_;
  std::vector<std::thread> readers_;
  std::atomic<bool> done_{false};
};

// One tick as the ticker makes it (the session's snapshot, the viewer
// snapshot, one frame on the channel), until all 200 viewers have it.
void BM_SnapshotTickTo200Viewers(benchmark::State& bench) {
  Served served(session_of_snapshot_size(kSnapshotBytes));
  const std::size_t bytes = frame_text(take_viewer_snapshot(served.shared->session)).size();
  Viewers viewers(served.port, kViewers);
  while (served.shared->fanout->receiver_count() < static_cast<std::size_t>(kViewers)) std::this_thread::yield();
  std::uint64_t ticks = 0;
  double tick_cpu_us = 0;  // the tick itself runs on a worker in the program, here on this thread
  const double cpu_before = cpu_of_threads_us(kWorkerName);
  for (auto _ : bench) {
    const double before = thread_cpu_us();
    run_snapshot_tick(*served.shared);
    tick_cpu_us += thread_cpu_us() - before;
    viewers.wait_for(++ticks);
  }
  const double cpu_us = cpu_of_threads_us(kWorkerName) - cpu_before + tick_cpu_us;
  bench.counters["snapshot_bytes"] = static_cast<double>(bytes);
  bench.counters["server_cpu_us_per_tick"] = cpu_us / static_cast<double>(ticks);
  bench.counters["server_cpu_us_per_viewer"] = cpu_us / static_cast<double>(ticks) / kViewers;
}
BENCHMARK(BM_SnapshotTickTo200Viewers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spectators' posts through "/api/chat" on one kept-alive connection, each
// from an address of its own (the share's forwarded address), with
// `range(0)` viewers to feed every accepted message to.
void BM_ChatPosts(benchmark::State& bench) {
  Served served(session_of_snapshot_size(kSnapshotBytes));
  const int count = static_cast<int>(bench.range(0));
  std::unique_ptr<Viewers> viewers;
  if (count > 0) {
    viewers = std::make_unique<Viewers>(served.port, count);
    while (served.shared->fanout->receiver_count() < static_cast<std::size_t>(count)) std::this_thread::yield();
  }
  testing::TestSocket poster(served.port);
  const std::string body = R"({"author":"Spectator","text":"a message of ordinary length for a chat"})";
  std::uint64_t posts = 0;
  for (auto _ : bench) {
    const std::string request = fmt::format(
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "cf-connecting-ip: 10.{}.{}.{}\r\nContent-Length: {}\r\n\r\n{}",
        (posts >> 16) & 255, (posts >> 8) & 255, posts & 255, body.size(), body);
    poster.send(request);
    if (poster.read_answer().status != 200) {
      bench.SkipWithError("a post was refused");
      break;
    }
    ++posts;
    if (viewers) viewers->wait_for(posts);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(posts));
}
BENCHMARK(BM_ChatPosts)->Arg(0)->Arg(kViewers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace thandrosil::broadcast
