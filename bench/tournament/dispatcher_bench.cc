// What the dispatcher and the workers sustain, with the event log on disk.
//
// BM_GamesPerSecond: eight workers play `pellmora --delay-ms 0` games under a
// very short clock (1 s + 10 ms) and a 60-move limit; every event goes to an
// events.jsonl in a temporary folder. Counters: games and plies per second.
// The argument is the number of games.
//
// BM_ManagerTimeForfeits: eight workers play games at 1 s + 10 ms with
// engines that think a fixed 20 ms a move, most of their budget over the
// 40-move limit (40 x 20 ms of 1000 + 40 x 10 ms). Such an engine never
// oversteps its own time, so every time forfeit is the manager's. Counters:
// the forfeits, and the worst and 99th-percentile time in ms from one engine's
// "bestmove" to the opponent's "go" as the engine transcripts stamp them
// (millisecond stamps). The argument is the number of games (200); the long
// run of 2000 games goes through the whole run loop (run_loop_bench.cc).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/transcript_gaps.h"
#include "core/events/bus.h"
#include "core/events/store.h"
#include "core/tournament/dispatcher.h"

namespace thandrosil {
namespace {

constexpr std::uint64_t kWorkers = 8;

using bench::Folder;

ResolvedEngine pellmora(const std::string& name, std::uint64_t delay_ms) {
  ResolvedEngine e;
  e.name = name;
  e.cmd = std::string(THANDROSIL_BIN_DIR) + "/pellmora";
  e.args = {"--delay-ms", std::to_string(delay_ms), "--seed", std::to_string(name.size())};
  e.time_control.form = TimeControl::Sessions{{TimeControlSession{std::nullopt, 1000, 10}}};
  e.start_timeout = 60000;
  return e;
}

struct RunFigures {
  std::vector<GameRecord> games;
  std::uint64_t failures = 0;
  double seconds = 0;
};

// Plays `count` games between the two engines on eight workers.
RunFigures play_games(std::vector<ResolvedEngine> engines, std::uint64_t count, WorkerSettings settings,
                      const std::filesystem::path& run_folder) {
  std::shared_ptr<EventBus> bus = make_event_bus(0);
  ControlHandle control;
  Result<EventStore> store = attach_event_store(*bus, run_folder, control);
  RunFigures figures;
  if (!store) return figures;

  auto [job_sender, job_receiver] = make_channel<ScheduledGame>(2 * kWorkers);
  auto [result_sender, result_receiver] = make_channel<WorkerMessage>();
  auto jobs = std::make_shared<Receiver<ScheduledGame>>(std::move(job_receiver));
  auto participants = std::make_shared<const std::vector<ResolvedEngine>>(std::move(engines));
  const auto begun = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (std::uint64_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back(
        run_worker,
        WorkerContext{
            participants, jobs, result_sender, control, nullptr, bus, {}, nullptr, settings, w, nullptr, nullptr});
  }
  jobs.reset();
  result_sender.reset();

  std::vector<ScheduledGame> batch;
  const auto opening = std::make_shared<const OpeningEntry>();
  for (std::uint64_t g = 1; g <= count; ++g) {
    ScheduledGame job;
    job.opening = opening;
    job.game = g;
    job.pair = (g + 1) / 2;
    job.white = g % 2;
    job.black = 1 - g % 2;
    job.round = 1;
    batch.push_back(std::move(job));
  }
  std::thread dispatcher([&, sender = job_sender] {
    dispatch_games(
        DispatchInput{std::make_shared<const std::vector<ScheduledGame>>(std::move(batch)), sender, control, nullptr});
  });
  job_sender.reset();
  while (std::optional<WorkerMessage> message = result_receiver.recv()) {
    if (auto* game = std::get_if<GameRecord>(&*message)) {
      figures.games.push_back(std::move(*game));
    } else {
      ++figures.failures;
    }
  }
  dispatcher.join();
  for (std::thread& w : workers) w.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  close_event_bus(*bus);
  store->wait();
  return figures;
}

void BM_GamesPerSecond(benchmark::State& state) {
  const std::uint64_t count = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t games = 0, plies = 0, failures = 0;
  double seconds = 0;
  for (auto _ : state) {
    Folder folder;
    WorkerSettings settings;
    settings.maxmoves = 60;
    RunFigures run = play_games({pellmora("Alpha", 0), pellmora("Beta", 0)}, count, settings, folder.path / "run");
    games += run.games.size();
    failures += run.failures;
    for (const GameRecord& g : run.games) plies += g.plies.size();
    seconds += run.seconds;
  }
  state.counters["games_per_s"] = static_cast<double>(games) / seconds;
  state.counters["plies_per_s"] = static_cast<double>(plies) / seconds;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_GamesPerSecond)->Arg(400)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ManagerTimeForfeits(benchmark::State& state) {
  const std::uint64_t count = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t forfeits = 0, games = 0, failures = 0;
  std::vector<std::int64_t> gaps;
  for (auto _ : state) {
    Folder folder;
    WorkerSettings settings;
    settings.maxmoves = 40;
    settings.debug = true;
    settings.output_dir = (folder.path / "out").string();
    RunFigures run = play_games({pellmora("Alpha", 20), pellmora("Beta", 20)}, count, settings, folder.path / "run");
    games += run.games.size();
    failures += run.failures;
    for (const GameRecord& g : run.games) {
      if (g.result.reason == TerminationReason::TimeForfeit || g.result.reason == TerminationReason::TimeForfeitDraw) {
        ++forfeits;
      }
    }
    for (std::uint64_t w = 0; w < kWorkers; ++w) {
      std::vector<std::int64_t> found =
          bench::move_to_go_gaps(std::filesystem::path(*settings.output_dir) / "transcripts", {"Alpha", "Beta"}, w);
      gaps.insert(gaps.end(), found.begin(), found.end());
    }
  }
  std::sort(gaps.begin(), gaps.end());
  state.counters["games"] = static_cast<double>(games);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["time_forfeits"] = static_cast<double>(forfeits);
  if (!gaps.empty()) {
    state.counters["move_to_go_max_ms"] = static_cast<double>(gaps.back());
    state.counters["move_to_go_p99_ms"] = static_cast<double>(gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
  }
}
BENCHMARK(BM_ManagerTimeForfeits)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
