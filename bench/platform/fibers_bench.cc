// A token passed to and fro through two pipes: between two fibers of one
// thread (each waits in the thread's epoll set) and between two plain threads
// (each blocks in its own poll). Counter "round_trip_us": microseconds per
// round trip; "vs_threads" (fibers only): the fibers' time per round trip over
// that of the threads, both measured in this run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/platform/fibers.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;

struct BenchPipe {
  platform::Fd read;
  platform::Fd write;
};

BenchPipe make_bench_pipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  return BenchPipe{platform::Fd(ends[0]), platform::Fd(ends[1])};
}

// Waits for the token and takes it; false on a failure.
bool take_token(const platform::Fd& in) {
  const Result<bool> readable = platform::wait_readable(in, std::chrono::seconds(30));
  char token;
  if (!readable || !*readable) return false;
  const Result<std::size_t> n = platform::read_some(in, &token, 1);
  return n && *n == 1;
}

bool give_token(const platform::Fd& out) { return platform::write_all(out, "t").has_value(); }

// Seconds for `rounds` round trips between a starter and an echoer, each run
// by `run` (a fiber or a thread); negative on a failure.
template <typename Run>
double time_round_trips(int rounds, Run run) {
  BenchPipe there = make_bench_pipe();
  BenchPipe back = make_bench_pipe();
  std::atomic<bool> ok{true};
  Clock::time_point start;
  Clock::time_point end;
  run(
      [&] {
        start = Clock::now();
        for (int i = 0; i < rounds && ok; ++i) ok = give_token(there.write) && take_token(back.read);
        end = Clock::now();
      },
      [&] {
        for (int i = 0; i < rounds && ok; ++i) ok = take_token(there.read) && give_token(back.write);
      });
  return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

double thread_seconds(int rounds) {
  return time_round_trips(rounds, [](auto starter, auto echoer) {
    std::thread echo(echoer);
    starter();
    echo.join();
  });
}

double fiber_seconds(int rounds) {
  return time_round_trips(rounds, [](auto starter, auto echoer) {
    Result<std::unique_ptr<platform::FiberThreads>> fibers = platform::FiberThreads::start(1, "bench");
    if (!fibers) return;
    (void)(*fibers)->spawn(echoer);
    (void)(*fibers)->spawn(starter);
    (*fibers)->join();
  });
}

void BM_ThreadPingPong(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const double s = thread_seconds(kRoundTrips);
    if (s < 0) {
      state.SkipWithError("a pipe failed");
      return;
    }
    seconds += s;
    state.SetIterationTime(s);
  }
  state.counters["round_trip_us"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * kRoundTrips);
}

void BM_FiberPingPong(benchmark::State& state) {
  double seconds = 0;
  double thread_total = 0;
  for (auto _ : state) {
    const double s = fiber_seconds(kRoundTrips);
    // The threads alternate with the fibers, so a change in the machine's
    // load weighs on both alike.
    const double t = thread_seconds(kRoundTrips);
    if (s < 0 || t < 0) {
      state.SkipWithError("a pipe failed");
      return;
    }
    seconds += s;
    thread_total += t;
    state.SetIterationTime(s);
  }
  state.counters["round_trip_us"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * kRoundTrips);
  state.counters["vs_threads"] = seconds / thread_total;
}

BENCHMARK(BM_ThreadPingPong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FiberPingPong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace thandrosil
