// What mending a resumed run's PGN holds in memory.
//
// BM_RecoverPgnFile: a PGN of `n` games of 80 plies, of which the log lacks
// the second (an older run went on after its log failed), so every game after
// it is written again. Counter: the growth of the peak resident size during
// the mend, in MB, which stays flat from 1,000 to 10,000 games. The argument
// is the number of games.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>

#include "bench/tournament/bench_folder.h"
#include "core/tournament/pgn_recovery.h"

namespace thandrosil {
namespace {

// A field of /proc/self/status in kibibytes ("VmHWM", "VmRSS"), 0 when absent.
double status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

void write_pgn(const std::filesystem::path& path, std::int64_t games) {
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t g = 1; g <= games; ++g) {
    out << fmt::format("[Event \"bench\"]\n[White \"A\"]\n[Black \"B\"]\n[Result \"1/2-1/2\"]\n[GameNumber \"{}\"]\n\n",
                       g);
    for (int move = 1; move <= 40; ++move) {
      out << fmt::format("{}. Nf3 {{+0.12/20 1.234s}} Nf6 {{-0.10/19 1.111s}} ", move);
    }
    out << "1/2-1/2\n\n";
  }
}

void BM_RecoverPgnFile(benchmark::State& state) {
  bench::Folder folder;
  const std::filesystem::path pgn = folder.path / "games.pgn";
  std::set<std::uint64_t> logged;
  for (std::int64_t g = 1; g <= state.range(0); ++g) {
    if (g != 2) logged.insert(static_cast<std::uint64_t>(g));
  }
  double growth_mb = 0;
  double file_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_pgn(pgn, state.range(0));
    file_mb = static_cast<double>(std::filesystem::file_size(pgn)) / 1e6;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const double before = status_kib("VmRSS");
    state.ResumeTiming();
    Result<std::set<std::uint64_t>> kept = recover_pgn_file(pgn, logged);
    if (!kept || kept->size() != logged.size()) {
      state.SkipWithError(kept ? "games lost" : kept.error().to_string().c_str());
      return;
    }
    growth_mb = (status_kib("VmHWM") - before) / 1e3;
  }
  state.counters["pgn_MB"] = file_mb;
  state.counters["peak_growth_MB"] = growth_mb;
}

BENCHMARK(BM_RecoverPgnFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace thandrosil
