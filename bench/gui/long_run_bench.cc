// What the desktop session keeps per game: BM_SessionMemoryOverGames plays a
// match of one-ply games through the run loop with the session's bridge
// applying every record to a session state, and compares the heap in use
// after a tenth of the games with the heap after all of them. Only the list
// of finished games may grow with the games played; its own bytes are
// counted apart (list_bytes_per_game) and taken off the growth
// (other_growth_mib).
//
// Games: THANDROSIL_LONG_RUN_GAMES (100,000 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/long_run.h"
#include "gui/session/intake.h"
#include "gui/session/state.h"

namespace thandrosil {
namespace {

void BM_SessionMemoryOverGames(benchmark::State& state) {
  const std::uint64_t games = bench::long_run_games();
  const std::uint64_t first = games / 10;
  for (auto _ : state) {
    bench::Folder folder;
    Session session = new_session();
    const std::string config =
        bench::one_ply_match(games, bench::kLongRunWorkers, folder.path, std::string(THANDROSIL_BIN_DIR) + "/pellmora");
    bench::LongRunFigures run = bench::play_long_run(
        config, folder.path, {first, games},
        [&](Receiver<SharedEvent> events) { forward_bus_events(nullptr, std::move(events), session.state); });
    if (!run.error.empty() || run.heap_at.size() != 2) {
      state.SkipWithError(run.error.empty() ? "the run ended before its last game" : run.error.c_str());
      return;
    }
    const double list_per_game = static_cast<double>(lock_slot(session.state)->ended_games.memory_bytes()) /
                                 static_cast<double>(std::max<std::uint64_t>(1, run.games));
    const double growth = static_cast<double>(run.heap_at[games]) - static_cast<double>(run.heap_at[first]);
    const double mib = 1024.0 * 1024.0;
    state.counters["games"] = static_cast<double>(run.games);
    state.counters["heap_first_mib"] = static_cast<double>(run.heap_at[first]) / mib;
    state.counters["heap_last_mib"] = static_cast<double>(run.heap_at[games]) / mib;
    state.counters["growth_mib"] = growth / mib;
    state.counters["list_bytes_per_game"] = list_per_game;
    state.counters["other_growth_mib"] = (growth - list_per_game * static_cast<double>(games - first)) / mib;
  }
}
BENCHMARK(BM_SessionMemoryOverGames)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
