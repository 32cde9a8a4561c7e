// What the engine layer costs a move: the time from sending "go" to holding the
// reply through the UCI adapter against `pellmora --delay-ms 0`, beside a bare
// pipe round trip of one line to an echo child (cat) and the same pellmora
// dialogue over bare pipes, all in one run. Each reports the median and the
// 99th percentile of its iterations as the counters "median_us" and "p99_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/engine/uci.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

std::string pellmora_path() { return std::string(THANDROSIL_BIN_DIR) + "/pellmora"; }

// Times one iteration and keeps its length for the percentiles.
class Percentiles {
 public:
  void add(benchmark::State& state, Clock::time_point start) {
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    micros_.push_back(took.count() * 1e6);
  }
  void report(benchmark::State& state) {
    if (micros_.empty()) return;
    std::sort(micros_.begin(), micros_.end());
    state.counters["median_us"] = micros_[micros_.size() / 2];
    state.counters["p99_us"] = micros_[std::min(micros_.size() - 1, micros_.size() * 99 / 100)];
  }

 private:
  std::vector<double> micros_;
};

// Reads from the pipe until a line starting with `prefix` is complete.
bool read_until_line(const platform::Fd& pipe, std::string& pending, std::string_view prefix) {
  char buffer[4096];
  for (;;) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      if (std::string_view(pending).substr(start, lf - start).starts_with(prefix)) {
        pending.erase(0, lf + 1);
        return true;
      }
    }
    pending.erase(0, start);
    auto n = platform::read_some(pipe, buffer, sizeof buffer);
    if (!n || *n == 0) return false;
    pending.append(buffer, *n);
  }
}

void BM_BarePipeEchoRoundTrip(benchmark::State& state) {
  auto child = platform::spawn_child(platform::SpawnRequest{"cat", {}, {}, std::nullopt});
  if (!child) {
    state.SkipWithError("cannot start cat");
    return;
  }
  Percentiles times;
  std::string pending;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!platform::write_all(child->stdin_pipe, "go depth 1\n") ||
        !read_until_line(child->stdout_pipe, pending, "go")) {
      state.SkipWithError("echo child failed");
      break;
    }
    times.add(state, start);
  }
  times.report(state);
  child->process.kill_group_and_reap();
}

void BM_BarePipePellmoraGoToBestmove(benchmark::State& state) {
  auto child = platform::spawn_child(platform::SpawnRequest{pellmora_path(), {"--delay-ms", "0"}, {}, std::nullopt});
  std::string pending;
  if (!child || !platform::write_all(child->stdin_pipe, "uci\n") ||
      !read_until_line(child->stdout_pipe, pending, "uciok")) {
    state.SkipWithError("pellmora did not start (build it first)");
    return;
  }
  Percentiles times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!platform::write_all(child->stdin_pipe, "position startpos moves e2e4\ngo depth 1\n") ||
        !read_until_line(child->stdout_pipe, pending, "bestmove")) {
      state.SkipWithError("pellmora failed");
      break;
    }
    times.add(state, start);
  }
  times.report(state);
  child->process.kill_group_and_reap();
}

void BM_UciAdapterGoToReply(benchmark::State& state) {
  ResolvedEngine settings;
  settings.name = "pellmora";
  settings.cmd = pellmora_path();
  settings.args = {"--delay-ms", "0"};
  UciEngine engine(settings, std::nullopt);
  if (!engine.start() || !engine.new_game(false)) {
    state.SkipWithError("pellmora did not start (build it first)");
    return;
  }
  const SearchRequest request{{"e2e4"}, std::nullopt, false};
  SearchLimits limits;
  limits.depth = 1;
  const MoveBudget budget{1000, 1000};
  Percentiles times;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = engine.go(request, limits, budget);
    if (!reply) {
      state.SkipWithError(reply.error().detail.c_str());
      break;
    }
    times.add(state, start);
    benchmark::DoNotOptimize(reply->move);
  }
  times.report(state);
  engine.quit();
}

BENCHMARK(BM_BarePipeEchoRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePipePellmoraGoToBestmove)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UciAdapterGoToReply)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace thandrosil
