// How soon a large round robin begins and what it holds then.
//
// BM_RoundRobinFirstGame/ENTRIES: `play` as a process of its own on a round
// robin of ENTRIES pellmora entries (two games an encounter, concurrency 6,
// 1+0.01): the time from its start to the first "game_started" line of its
// event log (and from its "tournament_started" line, once the engines'
// handshakes before the run are done), and its resident memory (VmRSS of /proc/PID/status) at that
// moment; then it is killed. Run 10 and 1,000 entries side by side: the
// difference of the memory is what the larger plan costs before its first
// game. THANDROSIL_PLAY names another `play` binary to measure (another
// build's, say); the build's own by default.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/play_process.h"
#include "core/base/decimal.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

std::string round_robin_config(std::uint64_t entries, const std::filesystem::path& run) {
  std::string text = "format = \"round-robin\"\ngames = 2\nrepeat = true\nconcurrency = 6\nseed = 1\n";
  for (std::uint64_t e = 0; e < entries; ++e) {
    text += fmt::format(
        "[[engine]]\nname = \"E{0}\"\ncmd = \"{1}/pellmora\"\nargs = [\"--name\", \"E{0}\", \"--delay-ms\", \"0\"]\n",
        e, THANDROSIL_BIN_DIR);
  }
  text += fmt::format("[each]\ntc = \"1+0.01\"\n[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\n", run.string());
  return text;
}

bool holds(const std::filesystem::path& file, std::string_view text) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::uint64_t resident_kib(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::string kib;
    fields >> kib;
    return parse_decimal_u64(kib).value_or(0);
  }
  return 0;
}

void BM_RoundRobinFirstGame(benchmark::State& state) {
  const auto entries = static_cast<std::uint64_t>(state.range(0));
  double seconds = 0;
  double run_seconds = 0;
  std::uint64_t rss_kib = 0;
  for (auto _ : state) {
    bench::Folder folder;
    const std::filesystem::path config = folder.path / "config.toml";
    const std::filesystem::path run = folder.path / "run";
    std::ofstream(config) << round_robin_config(entries, run);
    const auto begun = std::chrono::steady_clock::now();
    auto spawned = bench::spawn_play(config, run);
    if (!spawned) {
      state.SkipWithError(spawned.error().to_string().c_str());
      return;
    }
    platform::ChildProcess& child = spawned->process;
    const auto deadline = begun + std::chrono::minutes(5);
    bool started = false;
    std::optional<std::chrono::steady_clock::time_point> run_begun;
    while (child.is_running() && std::chrono::steady_clock::now() < deadline) {
      if (!run_begun && holds(run / "events.jsonl", "\"type\":\"tournament_started\"")) {
        run_begun = std::chrono::steady_clock::now();
      }
      if ((started = holds(run / "events.jsonl", "\"type\":\"game_started\""))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto first_game = std::chrono::steady_clock::now();
    seconds = std::chrono::duration<double>(first_game - begun).count();
    run_seconds = std::chrono::duration<double>(first_game - run_begun.value_or(first_game)).count();
    rss_kib = started ? resident_kib(child.pid()) : 0;
    child.kill_group_and_reap();
    if (!started) {
      state.SkipWithError("play ended or timed out before its first game");
      return;
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["first_game_s"] = seconds;
  state.counters["run_start_to_first_game_s"] = run_seconds;
  state.counters["rss_mib"] = static_cast<double>(rss_kib) / 1024.0;
}
BENCHMARK(BM_RoundRobinFirstGame)->Arg(10)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
