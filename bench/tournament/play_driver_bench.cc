// `play` as users start it, beside the least a program must do for the same
// games (bench/tournament/minimal_driver.h: one thread, one poll).
//
// BM_PlayBesideMinimalDriver/CONCURRENCY: pellmora against pellmora
// ("--delay-ms 0") at 1+0.01 from the start position, GAMES games a run. Each
// round runs both once: the build's `play` binary as a process of its own on a
// fresh run folder (its plies counted from the PGN's PlyCount tags), and the
// driver in this process. Before every run the machine idles the same pause,
// and the order alternates round by round (driver first in even rounds, `play`
// first in odd ones), so neither run inherits a machine the other has just
// warmed; the ratio is given for each order and over all rounds.
//
// Counters: plies/s of each (all rounds), the ratio play ÷ driver of plies/s
// overall, for each order and its lowest and highest round; `play`'s own CPU
// per ply (utime + stime of its process from /proc/PID/stat over the whole
// run, read once it has exited and before it is reaped; its engines, which it
// reaps, are not counted) and the driver's (its thread's CPU time); `play`'s
// context switches per ply (voluntary and involuntary, from
// /proc/PID/task/*/status: the highest count seen of each thread, sampled
// every 50 ms and once more at its exit); the 1-minute load average before the
// first round.
//
// Environment: THANDROSIL_DRIVER_GAMES (games a run, 100), THANDROSIL_DRIVER_ROUNDS
// (rounds, 10: 1,000 games of `play`), THANDROSIL_DRIVER_PAUSE_MS (pause before
// each run, 3000), THANDROSIL_PLAY (another `play` binary to measure, another
// build's, say; the build's own by default).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/minimal_driver.h"
#include "bench/tournament/play_process.h"
#include "core/base/decimal.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

std::uint64_t count_from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  return parse_decimal_u64(text).value_or(fallback);
}

std::string bin(const char* name) { return std::string(THANDROSIL_BIN_DIR) + "/" + name; }

const std::vector<std::string>& engine_args(const char* name) {
  static const std::map<std::string, std::vector<std::string>> args = {
      {"Alpha", {"--name", "Alpha", "--delay-ms", "0"}}, {"Beta", {"--name", "Beta", "--delay-ms", "0"}}};
  return args.at(name);
}

// The same games as the driver's: a match of `games` games (in pairs) on
// `concurrency` workers at 1+0.01 from the start position.
std::string play_config(std::uint64_t games, std::uint64_t concurrency, const std::filesystem::path& run) {
  std::string text =
      fmt::format("format = \"match\"\nrounds = {}\ngames = 2\nrepeat = true\nconcurrency = {}\nseed = 1\n",
                  (games + 1) / 2, concurrency);
  for (const char* name : {"Alpha", "Beta"}) {
    text += fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\nargs = [", name, bin("pellmora"));
    const std::vector<std::string>& args = engine_args(name);
    for (std::size_t i = 0; i < args.size(); ++i) text += fmt::format("{}\"{}\"", i ? ", " : "", args[i]);
    text += "]\n";
  }
  text += fmt::format("[each]\ntc = \"1+0.01\"\n[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\n", run.string());
  return text;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The plies of every game of the PGN file, from its PlyCount tags.
std::uint64_t pgn_plies(const std::filesystem::path& pgn) {
  std::ifstream in(pgn);
  std::uint64_t plies = 0;
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kTag = "[PlyCount \"";
    if (line.rfind(kTag, 0) != 0) continue;
    plies += parse_decimal_u64(line.substr(kTag.size(), line.find('"', kTag.size()) - kTag.size())).value_or(0);
  }
  return plies;
}

// utime + stime of the process's threads, dead ones included, in clock ticks
// (fields 14 and 15 of /proc/PID/stat, after the command in parentheses).
std::uint64_t process_cpu_ticks(int pid) {
  const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = parse_decimal_u64(field).value_or(0);
    if (index == 15) {
      stime = parse_decimal_u64(field).value_or(0);
      break;
    }
  }
  return utime + stime;
}

struct Switches {
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};

// Raises each thread's counts in `seen` to what /proc shows now.
void sample_switches(int pid, std::map<std::string, Switches>& seen) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::istringstream status(read_text(task.path() / "status"));
    Switches& counts = seen[task.path().filename().string()];
    for (std::string line; std::getline(status, line);) {
      const auto value = [&](std::string_view key) {
        return parse_decimal_u64(line.substr(key.size() + line.substr(key.size()).find_first_not_of(" \t")))
            .value_or(0);
      };
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        counts.voluntary = std::max(counts.voluntary, value("voluntary_ctxt_switches:"));
      } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        counts.involuntary = std::max(counts.involuntary, value("nonvoluntary_ctxt_switches:"));
      }
    }
  }
}

struct PlayFigures {
  std::string error;
  std::uint64_t plies = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  Switches switches;
};

// Runs `play CONFIG RUN` with its output on the null device and waits for its
// end; its CPU and switches are read from /proc while it is a zombie.
PlayFigures run_play(std::uint64_t games, std::uint64_t concurrency) {
  PlayFigures figures;
  bench::Folder folder;
  const std::filesystem::path config = folder.path / "config.toml";
  const std::filesystem::path run = folder.path / "run";
  std::ofstream(config) << play_config(games, concurrency, run);
  const auto begun = std::chrono::steady_clock::now();
  auto spawned = bench::spawn_play(config, run);
  if (!spawned) {
    figures.error = spawned.error().to_string();
    return figures;
  }
  platform::ChildProcess& child = spawned->process;
  const int pid = child.pid();
  std::atomic<bool> exited = false;
  std::chrono::steady_clock::time_point ended;
  std::thread waiter([&] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    ended = std::chrono::steady_clock::now();
    exited = true;
  });
  std::map<std::string, Switches> seen;
  while (!exited) {
    sample_switches(pid, seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waiter.join();
  sample_switches(pid, seen);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  figures.cpu_seconds = static_cast<double>(process_cpu_ticks(pid)) / ticks;
  child.kill_group_and_reap();
  figures.seconds = std::chrono::duration<double>(ended - begun).count();
  for (const auto& [task, counts] : seen) {
    figures.switches.voluntary += counts.voluntary;
    figures.switches.involuntary += counts.involuntary;
  }
  if (child.exit_code() != 0) figures.error = fmt::format("play ended with {}", child.exit_code().value_or(-1));
  figures.plies = pgn_plies(run / "games.pgn");
  return figures;
}

double load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  double one = 0;
  in >> one;
  return one;
}

struct Tally {
  std::uint64_t plies = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(plies) / seconds : 0; }
};

void BM_PlayBesideMinimalDriver(benchmark::State& state) {
  const auto concurrency = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t games = count_from_environment("THANDROSIL_DRIVER_GAMES", 100);
  const std::uint64_t rounds = count_from_environment("THANDROSIL_DRIVER_ROUNDS", 10);
  const auto pause = std::chrono::milliseconds(count_from_environment("THANDROSIL_DRIVER_PAUSE_MS", 3000));
  const double load = load_average();
  for (auto _ : state) {
    Tally play_by_order[2], driver_by_order[2];  // [0]: driver first, [1]: play first
    double play_cpu = 0, driver_cpu = 0;
    Switches switches;
    double lowest = 1e300, highest = 0;
    for (std::uint64_t round = 0; round < rounds; ++round) {
      const std::size_t order = round % 2;
      PlayFigures play;
      bench::DriverFigures driver;
      for (int turn = 0; turn < 2; ++turn) {
        std::this_thread::sleep_for(pause);
        if ((turn == 0) == (order == 0)) {
          driver = bench::run_minimal_driver(bin("pellmora"), engine_args("Alpha"), games, concurrency, 1000, 10);
        } else {
          play = run_play(games, concurrency);
        }
      }
      if (!driver.error.empty() || !play.error.empty()) {
        state.SkipWithError(driver.error.empty() ? play.error.c_str() : driver.error.c_str());
        return;
      }
      play_by_order[order].plies += play.plies;
      play_by_order[order].seconds += play.seconds;
      driver_by_order[order].plies += driver.plies;
      driver_by_order[order].seconds += driver.seconds;
      play_cpu += play.cpu_seconds;
      driver_cpu += driver.cpu_seconds;
      switches.voluntary += play.switches.voluntary;
      switches.involuntary += play.switches.involuntary;
      const double ratio =
          (static_cast<double>(play.plies) / play.seconds) / (static_cast<double>(driver.plies) / driver.seconds);
      lowest = std::min(lowest, ratio);
      highest = std::max(highest, ratio);
    }
    const Tally play_all{play_by_order[0].plies + play_by_order[1].plies,
                         play_by_order[0].seconds + play_by_order[1].seconds};
    const Tally driver_all{driver_by_order[0].plies + driver_by_order[1].plies,
                           driver_by_order[0].seconds + driver_by_order[1].seconds};
    const double plies = static_cast<double>(play_all.plies);
    state.counters["load1"] = load;
    state.counters["play_games"] = static_cast<double>(games * rounds);
    state.counters["play_plies_per_s"] = play_all.rate();
    state.counters["driver_plies_per_s"] = driver_all.rate();
    state.counters["ratio"] = play_all.rate() / driver_all.rate();
    state.counters["ratio_driver_first"] = play_by_order[0].rate() / driver_by_order[0].rate();
    if (rounds > 1) state.counters["ratio_play_first"] = play_by_order[1].rate() / driver_by_order[1].rate();
    state.counters["ratio_lowest"] = lowest;
    state.counters["ratio_highest"] = highest;
    state.counters["play_cpu_us_per_ply"] = play_cpu * 1e6 / plies;
    state.counters["driver_cpu_us_per_ply"] = driver_cpu * 1e6 / static_cast<double>(driver_all.plies);
    state.counters["play_vol_switches_per_ply"] = static_cast<double>(switches.voluntary) / plies;
    state.counters["play_invol_switches_per_ply"] = static_cast<double>(switches.involuntary) / plies;
  }
}
BENCHMARK(BM_PlayBesideMinimalDriver)->Arg(6)->Arg(24)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
