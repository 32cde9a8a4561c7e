// How close the runner comes to the machine's limit: the same pellmora match
// played by `run_tournament` (with its event log on disk, as `play` plays it)
// and by a minimal driver, one after the other in the same run.
//
// The driver is the limit: one thread, every engine's output pipe in one poll,
// and per ply one write ("position ... moves ...\ngo ...\n") and the reads of
// the answer. It checks each move and ends a game at mate, stalemate, bare
// kings, threefold repetition or the fifty-move rule, keeps both clocks and
// nothing else: no events, no SAN, no records.
//
// BM_RunnerAgainstDriver/C: C games at a time (C workers; C slots of the
// driver) of `pellmora --delay-ms 0` against itself at 1 s + 10 ms, no
// openings, no adjudication. The games are played in rounds, the driver's and
// the runner's by turns, so a change of the machine's load weighs on both
// alike. Counters: "driver_plies_per_s" and "runner_plies_per_s", their
// "ratio" (runner / driver); the CPU time of this process's own threads per
// ply while each played, from /proc/self/stat (engines are other processes and
// are not counted): "runner_cpu_us_per_ply" and "driver_cpu_us_per_ply", and
// of the runner's part of it "worker_cpu_us_per_ply" (its worker threads) and
// "log_cpu_us_per_ply" (the event-log writer), from /proc/self/task; the
// runner's "time_forfeits" and the games each played. The runner's figures
// come from its event log; no subscriber of ours wakes on its events. Run it
// pinned to the cores the engines may use, for example
// `taskset -c 0-5 build/bin/tournament_bench --benchmark_filter=RunnerAgainstDriver`.
//
// Game count: THANDROSIL_LIMIT_GAMES (200 by default; 1,000 for the CPU figure
// and 10,000 for the time forfeits, by hand), in THANDROSIL_LIMIT_ROUNDS
// rounds (4 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/tournament/bench_folder.h"
#include "bench/tournament/bench_tournament.h"
#include "core/base/decimal.h"
#include "core/chess/position.h"
#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "core/events/store.h"
#include "core/platform/process.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBaseMs = 1000;
constexpr std::int64_t kIncrementMs = 10;

std::uint64_t count_from_environment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? parse_decimal_u64(text).value_or(fallback) : fallback;
}

std::string pellmora_path() { return std::string(THANDROSIL_BIN_DIR) + "/pellmora"; }

std::vector<std::string> pellmora_args(std::string_view name) {
  return {"--name", std::string(name), "--seed", std::to_string(name.size()), "--delay-ms", "0"};
}

// User plus system time of this process's own threads, in seconds: fields 14
// and 15 of /proc/self/stat, after the command name in parentheses.
double own_cpu_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / 100.0;  // USER_HZ is 100 on Linux
}

// CPU seconds of this process's threads by name, for the threads that exist
// now: "(worker-3)" counts as "worker".
struct ThreadTimes {
  std::map<int, std::pair<std::string, double>> by_tid;  // the latest reading of each thread
  void sample() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::string comm = text.substr(open + 1, close - open - 1);
      comm = comm.substr(0, comm.find('-', comm.starts_with("event-") ? 6 : 0));
      std::istringstream fields(text.substr(close + 2));
      std::string field;
      double ticks = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
      }
      by_tid[std::stoi(entry.path().filename().string())] = {comm, ticks / 100.0};
    }
  }
  double seconds_of(std::string_view comm) const {
    double total = 0;
    for (const auto& [tid, reading] : by_tid) total += reading.first == comm ? reading.second : 0;
    return total;
  }
};

struct Figures {
  std::uint64_t games = 0;
  std::uint64_t plies = 0;
  std::uint64_t time_forfeits = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double worker_cpu_seconds = 0;
  double log_cpu_seconds = 0;
  std::string error;

  void add(const Figures& other) {
    games += other.games;
    plies += other.plies;
    time_forfeits += other.time_forfeits;
    seconds += other.seconds;
    cpu_seconds += other.cpu_seconds;
    worker_cpu_seconds += other.worker_cpu_seconds;
    log_cpu_seconds += other.log_cpu_seconds;
    if (error.empty()) error = other.error;
  }
};

// ---------------------------------------------------------------------------
// The minimal driver

struct DriverEngine {
  platform::SpawnedChild child;
  std::string pending;  // output not yet split into lines
};

// One game slot: two engines and the game between them.
struct Slot {
  DriverEngine engines[2];  // White, Black
  Position position = create_start_position();
  std::vector<std::uint64_t> hashes;  // since the last irreversible move
  std::string command;                // "position startpos moves ..."
  std::int64_t clock_ms[2] = {kBaseMs, kBaseMs};
  Clock::time_point asked_at{};
  int ready_waits = 0;  // "readyok" lines still due before the first move
  bool playing = false;
};

int side_index(const Position& position) { return position.board.side_to_move() == chess::White ? 0 : 1; }

bool game_over(const Slot& slot) {
  const chess::Board& board = slot.position.board;
  if (board.count_legal_moves() == 0) return true;
  if (std::popcount(board.occupied()) == 2) return true;
  if (board.halfmove_clock() >= 100) return true;
  return std::count(slot.hashes.begin(), slot.hashes.end(), board.hash()) >= 3;
}

class Driver {
 public:
  Driver(std::size_t concurrency, std::uint64_t games) : slots_(concurrency), games_left_(games) {}

  Figures run() {
    Figures figures;
    const auto begun = Clock::now();
    const double cpu_before = own_cpu_seconds();
    for (Slot& slot : slots_) {
      for (int side = 0; side < 2; ++side) {
        if (!start_engine(slot.engines[side], side == 0 ? "Alpha" : "Beta")) {
          figures.error = "the driver could not start pellmora";
          return figures;
        }
      }
      start_game(slot);
    }
    std::vector<const platform::Fd*> fds;
    std::vector<std::pair<Slot*, int>> owners;
    for (Slot& slot : slots_) {
      for (int side = 0; side < 2; ++side) {
        fds.push_back(&slot.engines[side].child.stdout_pipe);
        owners.emplace_back(&slot, side);
      }
    }
    std::unique_ptr<bool[]> ready(new bool[fds.size()]);
    char buffer[65536];
    while (active_ > 0) {
      if (!platform::wait_any_readable(fds, std::span<bool>(ready.get(), fds.size()), std::chrono::seconds(10))) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!ready[i]) continue;
        auto [slot, side] = owners[i];
        auto got = platform::read_available(*fds[i], buffer, sizeof buffer);
        if (!got || (*got && **got == 0)) {
          figures.error = "an engine of the driver ended";
          return figures;
        }
        if (!*got) continue;
        std::string& pending = slot->engines[side].pending;
        pending.append(buffer, **got);
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
          on_line(*slot, side, std::string_view(pending).substr(start, lf - start));
        }
        pending.erase(0, start);
      }
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    figures.cpu_seconds = own_cpu_seconds() - cpu_before;
    figures.games = games_done_;
    figures.plies = plies_;
    for (Slot& slot : slots_) {
      for (DriverEngine& engine : slot.engines) {
        (void)platform::write_all(engine.child.stdin_pipe, "quit\n");
        engine.child.process.kill_group_and_reap();
      }
    }
    return figures;
  }

 private:
  static bool start_engine(DriverEngine& engine, std::string_view name) {
    platform::SpawnRequest request;
    request.program = pellmora_path();
    request.args = pellmora_args(name);
    auto child = platform::spawn_child(request);
    if (!child) return false;
    engine.child = std::move(*child);
    if (!platform::set_nonblocking(engine.child.stdout_pipe)) return false;
    return platform::write_all(engine.child.stdin_pipe, "uci\n").has_value();
  }

  void start_game(Slot& slot) {
    if (games_left_ == 0) {
      slot.playing = false;
      return;
    }
    --games_left_;
    ++active_;
    slot.playing = true;
    slot.position = create_start_position();
    slot.hashes.assign(1, slot.position.board.hash());
    slot.command = "position startpos moves";
    slot.clock_ms[0] = slot.clock_ms[1] = kBaseMs;
    slot.ready_waits = 2;
    for (DriverEngine& engine : slot.engines)
      (void)platform::write_all(engine.child.stdin_pipe, "ucinewgame\nisready\n");
  }

  void ask(Slot& slot) {
    const int side = side_index(slot.position);
    line_.clear();
    line_ += slot.position.moves.empty() ? std::string_view("position startpos") : std::string_view(slot.command);
    fmt::format_to(std::back_inserter(line_), "\ngo wtime {} btime {} winc {} binc {}\n", slot.clock_ms[0],
                   slot.clock_ms[1], kIncrementMs, kIncrementMs);
    slot.asked_at = Clock::now();
    (void)platform::write_all(slot.engines[side].child.stdin_pipe, line_);
  }

  void on_line(Slot& slot, int side, std::string_view line) {
    if (!slot.playing) return;
    if (line == "readyok") {
      if (--slot.ready_waits == 0) ask(slot);
      return;
    }
    if (!line.starts_with("bestmove ") || side != side_index(slot.position)) return;
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - slot.asked_at).count();
    slot.clock_ms[side] += kIncrementMs - used;
    std::string_view text = line.substr(9);
    text = text.substr(0, text.find(' '));
    Result<chess::Move> move = parse_uci_move(slot.position, text);
    if (!move || slot.clock_ms[side] < 0) {
      end_game(slot);
      return;
    }
    if (slot.position.board.moving_kind(*move) == chess::PieceKind::Pawn || slot.position.board.is_capture(*move)) {
      slot.hashes.clear();
    }
    slot.position.board.play(*move);
    slot.position.moves.emplace_back(text);
    slot.hashes.push_back(slot.position.board.hash());
    (slot.command += ' ') += text;
    ++plies_;
    if (game_over(slot)) {
      end_game(slot);
    } else {
      ask(slot);
    }
  }

  void end_game(Slot& slot) {
    ++games_done_;
    --active_;
    start_game(slot);
  }

  std::vector<Slot> slots_;
  std::uint64_t games_left_;
  std::uint64_t games_done_ = 0;
  std::uint64_t plies_ = 0;
  std::size_t active_ = 0;
  std::string line_;
};

// ---------------------------------------------------------------------------
// The runner

std::string match_config(std::uint64_t games, std::size_t concurrency, const std::filesystem::path& folder) {
  std::string text =
      fmt::format("format = \"match\"\nrounds = {}\ngames = 2\nrepeat = true\nconcurrency = {}\nseed = 1\n",
                  (games + 1) / 2, concurrency);
  for (const char* name : {"Alpha", "Beta"}) {
    text += fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\nargs = [\"{}\"]\n", name, pellmora_path(),
                        fmt::join(pellmora_args(name), "\", \""));
  }
  text += fmt::format("[each]\ntc = \"1+0.01\"\n[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\n", folder.string());
  return text;
}

// Games, plies and time forfeits as the run's event log holds them.
void count_from_log(const std::filesystem::path& log, Figures& figures) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"type\":\"move_played\"") != std::string::npos) ++figures.plies;
    if (line.find("\"type\":\"game_ended\"") != std::string::npos) {
      ++figures.games;
      figures.time_forfeits += line.find("\"time_forfeit") != std::string::npos;
    }
  }
}

Figures run_runner(std::uint64_t games, std::size_t concurrency) {
  Figures figures;
  bench::Folder folder;
  Result<Tournament> tournament = bench::tournament_of(match_config(games, concurrency, folder.path));
  if (!tournament) {
    figures.error = tournament.error().to_string();
    return figures;
  }
  std::shared_ptr<EventBus> bus = tournament->bus;
  Result<EventStore> store = attach_event_store(*bus, folder.path, tournament->control);
  if (!store) {
    figures.error = store.error().to_string();
    return figures;
  }
  // The threads' times, read every 100 ms while the run lasts (threads that
  // end keep their last reading).
  ThreadTimes times;
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running.load()) {
      times.sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto begun = Clock::now();
  const double cpu_before = own_cpu_seconds();
  Result<TournamentOutcome> outcome = run_tournament(std::move(*tournament));
  figures.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  figures.cpu_seconds = own_cpu_seconds() - cpu_before;
  close_event_bus(*bus);
  (void)store->wait();
  running = false;
  sampler.join();
  figures.worker_cpu_seconds = times.seconds_of("worker");
  figures.log_cpu_seconds = times.seconds_of("event-log");
  if (!outcome) figures.error = outcome.error().to_string();
  count_from_log(folder.path / "events.jsonl", figures);
  return figures;
}

void BM_RunnerAgainstDriver(benchmark::State& state) {
  const auto concurrency = static_cast<std::size_t>(state.range(0));
  const std::uint64_t games = count_from_environment("THANDROSIL_LIMIT_GAMES", 200);
  const std::uint64_t rounds = std::max<std::uint64_t>(1, count_from_environment("THANDROSIL_LIMIT_ROUNDS", 4));
  Figures driver, runner;
  for (auto _ : state) {
    for (std::uint64_t round = 0; round < rounds; ++round) {
      const std::uint64_t share = games / rounds + (round < games % rounds ? 1 : 0);
      driver.add(Driver(concurrency, share).run());
      runner.add(run_runner(share, concurrency));
    }
  }
  for (const Figures* f : {&driver, &runner}) {
    if (!f->error.empty()) {
      state.SkipWithError(f->error.c_str());
      return;
    }
  }
  const double driver_rate = static_cast<double>(driver.plies) / driver.seconds;
  const double runner_rate = static_cast<double>(runner.plies) / runner.seconds;
  const double runner_plies = static_cast<double>(runner.plies);
  state.counters["driver_plies_per_s"] = driver_rate;
  state.counters["runner_plies_per_s"] = runner_rate;
  state.counters["ratio"] = runner_rate / driver_rate;
  state.counters["driver_cpu_us_per_ply"] = 1e6 * driver.cpu_seconds / static_cast<double>(driver.plies);
  state.counters["runner_cpu_us_per_ply"] = 1e6 * runner.cpu_seconds / runner_plies;
  state.counters["worker_cpu_us_per_ply"] = 1e6 * runner.worker_cpu_seconds / runner_plies;
  state.counters["log_cpu_us_per_ply"] = 1e6 * runner.log_cpu_seconds / runner_plies;
  state.counters["driver_games"] = static_cast<double>(driver.games);
  state.counters["runner_games"] = static_cast<double>(runner.games);
  state.counters["time_forfeits"] = static_cast<double>(runner.time_forfeits);
}
BENCHMARK(BM_RunnerAgainstDriver)->Arg(6)->Arg(24)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace thandrosil
