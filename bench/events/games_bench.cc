// Games emitting side by side, as a run's workers do: each of six threads
// plays games of 80 moves (non-durable) and a durable result, through the bus
// into the event log on disk. BM_GamesEmitting gives the records per second
// and how long the slowest emit of a move took, in microseconds: a move
// that waits for another game's result sync shows there.
//
// Files go to $THANDROSIL_BENCH_DIR, or the temporary folder.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/events/bus.h"
#include "core/events/store.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path games_folder() {
  const char* base = std::getenv("THANDROSIL_BENCH_DIR");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::string pattern = (root / "thandrosil-bench-games-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_GamesEmitting(benchmark::State& state) {
  constexpr int kThreads = 6;
  constexpr int kGamesPerThread = 20;
  constexpr std::uint32_t kMoves = 80;
  const std::filesystem::path folder = games_folder();
  double seconds = 0;
  std::uint64_t records = 0;
  std::int64_t slowest_move_us = 0;
  for (auto _ : state) {
    std::filesystem::remove(folder / "events.jsonl");
    auto bus = make_event_bus(0);
    auto store = attach_event_store(*bus, folder, ControlHandle());
    std::atomic<std::int64_t> slowest{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        std::int64_t worst = 0;
        for (int g = 0; g < kGamesPerThread; ++g) {
          const std::uint64_t game = static_cast<std::uint64_t>(t * kGamesPerThread + g + 1);
          for (std::uint32_t ply = 1; ply <= kMoves; ++ply) {
            const auto before = Clock::now();
            emit_event(*bus,
                       MovePlayed{game, ply, ply % 2 ? Side::White : Side::Black, "e2e4", "e4", 12, 59000, std::nullopt,
                                  false, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"});
            worst = std::max<std::int64_t>(
                worst, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count());
          }
          emit_event(*bus,
                     GameEnded{game, 1, game, "Alpha", "Beta",
                               GameResult{GameOutcome::Draw, TerminationReason::Repetition, std::nullopt, std::nullopt},
                               kMoves, "8/8/8/4k3/8/4K3/8/8 w - - 0 80"});
        }
        std::int64_t seen = slowest.load();
        while (worst > seen && !slowest.compare_exchange_weak(seen, worst)) {
        }
      });
    }
    for (std::thread& w : workers) w.join();
    close_event_bus(*bus);
    store->wait();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    records += kThreads * kGamesPerThread * (kMoves + 1);
    slowest_move_us = std::max(slowest_move_us, slowest.load());
  }
  state.counters["records_per_s"] = static_cast<double>(records) / seconds;
  state.counters["slowest_move_us"] = static_cast<double>(slowest_move_us);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GamesEmitting)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace thandrosil
