// Lines an engine writes while another engine is awaited: how late they are
// stamped, and how long the engine waits in its write. One thread waits for
// the answers of a "waiter" engine (20 ms each, back to back) while a
// "talker" engine writes 1,000 lines 5 ms apart, each carrying the monotonic
// instant just before its write, then one burst of 1 MiB, then a line with
// the instants before and after that write. With the argument 1 both engines
// are in the thread's `EngineOutputSet`; with 0 they are not, as before the
// set, and the talker's lines are read only once it is awaited at the end.
//
// Counters: "late_ms_median", "late_ms_p99" and "late_ms_max", from a line's
// write to its stamp; "burst_write_ms", how long the talker's 1 MiB write took
// to return.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/process.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;

constexpr int kTalkerLines = 1000;

constexpr const char* kTalker = R"(import sys, time
for n in range(1000):
    time.sleep(0.005)
    sys.stdout.write("t %d\n" % time.monotonic_ns()); sys.stdout.flush()
before = time.monotonic_ns()
sys.stdout.write(("info string " + "x" * 87 + "\n") * 10486); sys.stdout.flush()
sys.stdout.write("burst %d %d\n" % (before, time.monotonic_ns())); sys.stdout.flush()
time.sleep(600)
)";

constexpr const char* kWaiter = R"(import sys, time
for line in sys.stdin:
    time.sleep(0.02)
    sys.stdout.write("ok\n"); sys.stdout.flush()
)";

EngineProcess start(const char* name, const char* script) {
  ResolvedEngine settings;
  settings.name = name;
  settings.cmd = "python3";
  settings.args = {"-c", script};
  auto process = spawn_engine_process(settings, std::nullopt);
  if (!process) throw std::runtime_error(process.error().to_string());
  return std::move(process).value();
}

double ms(EngineClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_LinesWrittenWhileAnotherEngineIsAwaited(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<EngineOutputSet> set;
    if (state.range(0) == 1) set.emplace();
    EngineProcess talker = start("talker", kTalker);
    EngineProcess waiter = start("waiter", kWaiter);
    // The waiter is asked until the talker has written everything: outside a
    // set that cannot be seen until the talker is read, so then for as long
    // as the talker could take to write it all, 15 s.
    const auto give_up = EngineClock::now() + 15s;
    const auto talker_done = [&] {
      const QueuedEngineOutput queued = queued_engine_output(talker);
      return queued.lines >= static_cast<std::size_t>(kTalkerLines) + 10487;
    };
    while (!talker_done() && EngineClock::now() < give_up) {
      (void)send_engine_line(waiter, "go");
      (void)receive_engine_line(waiter, EngineClock::now() + 10s);
    }
    std::vector<double> late;
    double burst_ms = 0;
    for (;;) {
      auto got = receive_engine_line_view(talker, EngineClock::now() + 60s);
      if (got.status != RecvStatus::Value) break;
      std::istringstream fields{std::string(got.value->text)};
      std::string kind;
      std::int64_t first = 0;
      std::int64_t second = 0;
      fields >> kind >> first >> second;
      if (kind == "t") late.push_back(ms(got.value->arrived_at - EngineInstant(std::chrono::nanoseconds(first))));
      if (kind == "burst") {
        burst_ms = ms(std::chrono::nanoseconds(second - first));
        break;
      }
    }
    std::sort(late.begin(), late.end());
    if (late.empty()) late.push_back(0);
    state.counters["late_ms_median"] = late[late.size() / 2];
    state.counters["late_ms_p99"] = late[late.size() * 99 / 100];
    state.counters["late_ms_max"] = late.back();
    state.counters["burst_write_ms"] = burst_ms;
    state.counters["lines"] = static_cast<double>(late.size());
  }
}
BENCHMARK(BM_LinesWrittenWhileAnotherEngineIsAwaited)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace thandrosil
