// What a whole run sustains: `run_tournament` from a configuration, with its
// event log, PGN and (where asked) engine transcripts on disk.
//
// BM_RunLoopGamesPerSecond: a match of `pellmora --delay-ms 0` on eight
// workers under a very short clock (1 s + 10 ms) and a 60-move limit.
// Counters: games and plies per second, time forfeits, the stop cause.
//
// BM_RunLoopManagerTimeForfeits: the same match at 1 s + 10 ms with engines
// that think a fixed 25 ms a move, most of their budget over the 40-move
// limit (40 x 25 ms of 1000 + 40 x 10 ms). Such an engine never oversteps its
// own time, so every time forfeit is the manager's. Counters: the forfeits,
// and the worst and 99th-percentile time in ms from one engine's "bestmove"
// to the opponent's "go" as the transcripts stamp them (whole milliseconds).
//
// BM_RunLoopPeakMemory: the peak resident memory of the manager against the
// number of planned games. Each size runs `play` in a child process on a
// match of that many games, stopped with SIGKILL once a few games have ended;
// the child's peak RSS comes from its reaping. The argument is the planned
// games (1,000 and 1,000,000).
//
// Game counts of the first two: THANDROSIL_BENCH_GAMES (400 by default) and
// THANDROSIL_FORFEIT_GAMES (200 by default; 2000 by hand, on a quiet machine).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/bench_tournament.h"
#include "bench/tournament/transcript_gaps.h"
#include "core/base/decimal.h"
#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "core/events/store.h"
#include "core/platform/process.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"

namespace thandrosil {
namespace {

constexpr std::uint64_t kWorkers = 8;

using bench::Folder;

std::uint64_t count_from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  return parse_decimal_u64(text).value_or(fallback);
}

std::string pellmora_path() { return std::string(THANDROSIL_BIN_DIR) + "/pellmora"; }

// A match of `games` games (in pairs, so an odd count gains one) between two
// pellmora engines that sleep `delay_ms` before each move, on eight workers
// at 1 s + 10 ms, with no adjudication but the move limit.
std::string match_config(std::uint64_t games, std::uint64_t delay_ms, std::uint64_t maxmoves,
                         const std::filesystem::path& folder, bool transcripts) {
  std::string text = fmt::format(
      "format = \"match\"\nrounds = {}\ngames = 2\nrepeat = true\nconcurrency = {}\nmaxmoves = {}\nseed = 1\n",
      (games + 1) / 2, kWorkers, maxmoves);
  for (const char* name : {"Alpha", "Beta"}) {
    text += fmt::format(
        "[[engine]]\nname = \"{0}\"\ncmd = \"{1}\"\nargs = [\"--name\", \"{0}\", \"--seed\", \"{2}\", "
        "\"--delay-ms\", \"{3}\"]\n",
        name, pellmora_path(), std::string_view(name).size(), delay_ms);
  }
  text += fmt::format("[each]\ntc = \"1+0.01\"\n[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\ndebug = {1}\n",
                      folder.string(), transcripts ? "true" : "false");
  return text;
}

struct RunFigures {
  std::optional<TournamentOutcome> outcome;
  std::string error;
  std::vector<GameEnded> games;
  double seconds = 0;
};

// Plays the configuration through the run loop with the log in `folder`.
RunFigures run_config(const std::string& text, const std::filesystem::path& folder) {
  RunFigures figures;
  Result<Tournament> tournament = bench::tournament_of(text);
  if (!tournament) {
    figures.error = tournament.error().to_string();
    return figures;
  }
  std::shared_ptr<EventBus> bus = tournament->bus;
  Receiver<SharedEvent> events = subscribe_events(*bus);
  Result<EventStore> store = attach_event_store(*bus, folder, tournament->control);
  if (!store) {
    figures.error = store.error().to_string();
    return figures;
  }
  std::thread collector([&] {
    while (std::optional<SharedEvent> record = events.recv()) {
      if (const auto* ended = std::get_if<GameEnded>(&(*record)->event)) figures.games.push_back(*ended);
    }
  });
  const auto begun = std::chrono::steady_clock::now();
  Result<TournamentOutcome> outcome = run_tournament(std::move(*tournament));
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  close_event_bus(*bus);
  collector.join();
  (void)store->wait();
  if (outcome) {
    figures.outcome = std::move(*outcome);
  } else {
    figures.error = outcome.error().to_string();
  }
  return figures;
}

std::uint64_t time_forfeits(const std::vector<GameEnded>& games) {
  std::uint64_t forfeits = 0;
  for (const GameEnded& g : games) {
    if (g.result.reason == TerminationReason::TimeForfeit || g.result.reason == TerminationReason::TimeForfeitDraw) {
      ++forfeits;
    }
  }
  return forfeits;
}

void BM_RunLoopGamesPerSecond(benchmark::State& state) {
  const std::uint64_t count = count_from_environment("THANDROSIL_BENCH_GAMES", 400);
  std::uint64_t games = 0, plies = 0, forfeits = 0;
  double seconds = 0;
  for (auto _ : state) {
    Folder folder;
    RunFigures run = run_config(match_config(count, 0, 60, folder.path, false), folder.path);
    if (!run.outcome) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    games += run.games.size();
    for (const GameEnded& g : run.games) plies += g.plies;
    forfeits += time_forfeits(run.games);
    seconds += run.seconds;
  }
  state.counters["games"] = static_cast<double>(games);
  state.counters["games_per_s"] = static_cast<double>(games) / seconds;
  state.counters["plies_per_s"] = static_cast<double>(plies) / seconds;
  state.counters["time_forfeits"] = static_cast<double>(forfeits);
}
BENCHMARK(BM_RunLoopGamesPerSecond)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RunLoopManagerTimeForfeits(benchmark::State& state) {
  const std::uint64_t count = count_from_environment("THANDROSIL_FORFEIT_GAMES", 200);
  std::uint64_t games = 0, forfeits = 0;
  std::vector<std::int64_t> gaps;
  for (auto _ : state) {
    Folder folder;
    RunFigures run = run_config(match_config(count, 25, 40, folder.path, true), folder.path);
    if (!run.outcome) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    games += run.games.size();
    forfeits += time_forfeits(run.games);
    for (std::uint64_t w = 0; w < kWorkers; ++w) {
      std::vector<std::int64_t> found = bench::move_to_go_gaps(folder.path / "transcripts", {"Alpha", "Beta"}, w);
      gaps.insert(gaps.end(), found.begin(), found.end());
    }
  }
  std::sort(gaps.begin(), gaps.end());
  state.counters["games"] = static_cast<double>(games);
  state.counters["time_forfeits"] = static_cast<double>(forfeits);
  state.counters["gaps"] = static_cast<double>(gaps.size());
  if (!gaps.empty()) {
    state.counters["move_to_go_max_ms"] = static_cast<double>(gaps.back());
    state.counters["move_to_go_p99_ms"] = static_cast<double>(gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
  }
}
BENCHMARK(BM_RunLoopManagerTimeForfeits)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Lines of the file that hold the text.
std::uint64_t count_lines_with(const std::filesystem::path& file, std::string_view text) {
  std::ifstream in(file);
  std::uint64_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

void BM_RunLoopPeakMemory(benchmark::State& state) {
  const std::uint64_t planned = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint64_t kGamesBeforeStop = 16;
  std::uint64_t peak_kib = 0;
  for (auto _ : state) {
    Folder folder;
    const std::filesystem::path config = folder.path / "config.toml";
    const std::filesystem::path run = folder.path / "run";
    std::ofstream(config) << match_config(planned, 0, 40, run, false);
    auto spawned = platform::spawn_child(
        {std::string(THANDROSIL_BIN_DIR) + "/play", {config.string(), run.string()}, {}, std::nullopt, true});
    if (!spawned) {
      state.SkipWithError(spawned.error().to_string().c_str());
      return;
    }
    platform::ChildProcess& child = spawned->process;
    // Standard output and error are pipes of ours: drain them so the child never blocks on them.
    std::thread drain([fd = std::move(spawned->stdout_pipe)] {
      char buffer[4096];
      while (true) {
        Result<std::size_t> got = platform::read_some(fd, buffer, sizeof buffer);
        if (!got || *got == 0) break;
      }
    });
    std::thread drain_errors([fd = std::move(spawned->stderr_pipe)] {
      char buffer[4096];
      while (true) {
        Result<std::size_t> got = platform::read_some(fd, buffer, sizeof buffer);
        if (!got || *got == 0) break;
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (child.is_running() && std::chrono::steady_clock::now() < deadline &&
           count_lines_with(run / "events.jsonl", "\"type\":\"game_ended\"") < kGamesBeforeStop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool stopped_running = !child.is_running();
    child.kill_group_and_reap();
    drain.join();
    drain_errors.join();
    if (stopped_running || !child.peak_rss_kib()) {
      state.SkipWithError("play ended before it was stopped, or its memory could not be read");
      return;
    }
    peak_kib = std::max(peak_kib, *child.peak_rss_kib());
  }
  state.counters["planned_games"] = static_cast<double>(planned);
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_RunLoopPeakMemory)->Arg(1000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
