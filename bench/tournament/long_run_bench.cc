// What a long run keeps per game: BM_PlayMemoryOverGames plays a match of
// one-ply games through the run loop as `play` does and compares the heap in
// use after a tenth of the games with the heap after all of them. Nothing the
// runner keeps may grow with the games played.
//
// Games: THANDROSIL_LONG_RUN_GAMES (100,000 by default; about a minute per
// 10,000 games on six workers).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/long_run.h"

namespace thandrosil {
namespace {

void BM_PlayMemoryOverGames(benchmark::State& state) {
  const std::uint64_t games = bench::long_run_games();
  const std::uint64_t first = games / 10;
  for (auto _ : state) {
    bench::Folder folder;
    const std::string config =
        bench::one_ply_match(games, bench::kLongRunWorkers, folder.path, std::string(THANDROSIL_BIN_DIR) + "/pellmora");
    bench::LongRunFigures run = bench::play_long_run(config, folder.path, {first, games});
    if (!run.error.empty() || run.heap_at.size() != 2) {
      state.SkipWithError(run.error.empty() ? "the run ended before its last game" : run.error.c_str());
      return;
    }
    const double growth = static_cast<double>(run.heap_at[games]) - static_cast<double>(run.heap_at[first]);
    state.counters["games"] = static_cast<double>(run.games);
    state.counters["heap_first_mib"] = static_cast<double>(run.heap_at[first]) / (1024.0 * 1024.0);
    state.counters["heap_last_mib"] = static_cast<double>(run.heap_at[games]) / (1024.0 * 1024.0);
    state.counters["growth_mib"] = growth / (1024.0 * 1024.0);
    state.counters["bytes_per_game"] = growth / static_cast<double>(games - first);
  }
}
BENCHMARK(BM_PlayMemoryOverGames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
