// What a flooding engine does to the manager: a UCI engine that prints "info"
// lines as fast as its pipe takes them and never moves, searched with a budget
// of 1000 ms and a grace of 500 ms. The reply-deadline rule interrupts it at
// 2 x 1000 + 500 + 10000 ms and declares the stall 500 ms later, so the stall is
// due about 13 s after the search start, whatever the engine prints.
//
// Counters: "stall_s", seconds from the search start to the stall; "peak_mb",
// the manager's peak resident memory during the search (the high-water mark is
// reset before it), and "growth_mb", how far that peak lies above the resident
// memory at the search start; "queued_lines", the lines waiting between the
// engine and the adapter (read, not yet taken) when the stall was declared. The
// argument 1 pins the manager and the engine to one CPU together, the argument
// 0 leaves them free.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/engine/uci.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kibibytes ("VmHWM", "VmRSS"), 0 when absent.
double status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// Lets the peak resident size start again from the current one.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int own_pid() { return std::stoi(std::filesystem::read_symlink("/proc/self").string()); }

std::uint64_t every_cpu_mask() {
  const unsigned n = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
  return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

void BM_FloodingEngineStall(benchmark::State& state) {
  const bool one_cpu = state.range(0) == 1;
  if (one_cpu && !platform::set_process_affinity(own_pid(), 1)) {
    state.SkipWithError("cannot pin to one CPU");
    return;
  }
  ResolvedEngine settings;
  settings.name = "flood";
  settings.cmd = std::string(THANDROSIL_SOURCE_DIR) + "/tests/engine/fakes/flood_uci.sh";
  settings.start_timeout = 10000;
  settings.stall_timeout = 500;
  double stall_s = 0;
  double peak_mb = 0;
  double growth_mb = 0;
  std::size_t queued_lines = 0;
  for (auto _ : state) {
    UciEngine engine(settings, std::nullopt);
    if (!engine.start()) {
      state.SkipWithError("the flooding engine did not start");
      break;
    }
    const double rss_before = status_kib("VmRSS");
    reset_peak_memory();
    const auto start = Clock::now();
    auto reply = engine.go(SearchRequest{}, SearchLimits{}, MoveBudget{1000, 500});
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    if (reply || reply.error().kind != SearchFailureKind::Stall) {
      state.SkipWithError("the flooding engine was not declared stalled");
      break;
    }
    stall_s = took.count();
    peak_mb = status_kib("VmHWM") / 1024;
    growth_mb = (status_kib("VmHWM") - rss_before) / 1024;
    if (EngineProcess* process = engine.process()) queued_lines = queued_engine_output(*process).lines;
  }
  state.counters["stall_s"] = stall_s;
  state.counters["peak_mb"] = peak_mb;
  state.counters["growth_mb"] = growth_mb;
  state.counters["queued_lines"] = static_cast<double>(queued_lines);
  if (one_cpu) (void)platform::set_process_affinity(own_pid(), every_cpu_mask());
}

BENCHMARK(BM_FloodingEngineStall)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace thandrosil
