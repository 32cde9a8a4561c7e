// Event-log throughput: durable events beside a bare write + fdatasync loop on
// the same file system, non-durable events through the whole pipeline (bus,
// queue, writer thread, file), and replay of a one-million-line log and of a
// ten-million-line one, collected and record by record.
//
// Files go to $THANDROSIL_BENCH_DIR, or the temporary folder.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/events/bus.h"
#include "core/events/replay.h"
#include "core/events/store.h"
#include "core/platform/files.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path bench_folder(const char* name) {
  const char* base = std::getenv("THANDROSIL_BENCH_DIR");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::string pattern = (root / (std::string("thandrosil-bench-") + name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

MovePlayed sample_move(std::uint64_t game, std::uint32_t ply) {
  EvalInfo eval;
  eval.score_cp = 23;
  eval.depth = 14;
  eval.seldepth = 19;
  eval.nodes = 1234567;
  eval.time_ms = 412;
  eval.pv = "g1f3 b8c6 f1b5";
  return MovePlayed{.game = game,
                    .ply = ply,
                    .side = ply % 2 ? Side::White : Side::Black,
                    .uci = "e2e4",
                    .san = "e4",
                    .ms_used = 412,
                    .clock_ms = 59588,
                    .eval = eval,
                    .book = false,
                    .fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"};
}

Event sample_durable(std::uint64_t i) {
  return GameEnded{.game = i,
                   .round = 1,
                   .pair = i / 2,
                   .white = "Alpha",
                   .black = "Beta",
                   .result = GameResult{GameOutcome::Draw, TerminationReason::Repetition, std::nullopt, std::nullopt},
                   .plies = 80,
                   .final_fen = "8/8/8/4k3/8/4K3/8/8 w - - 0 80"};
}

// A line of the size a durable event has, for the bare loop.
std::string sample_line() {
  std::string line;
  (void)serialize_logged_event(LoggedEvent{12345, 67890, 1767225600000, sample_durable(7)}, line);
  return line + "\n";
}

constexpr int kDurableBatch = 200;

void BM_BareWriteFdatasync(benchmark::State& state) {
  auto folder = bench_folder("bare");
  auto file = platform::open_append(folder / "events.jsonl");
  const std::string line = sample_line();
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kDurableBatch; ++i) {
      if (!file->write_all(line) || !file->sync_data()) state.SkipWithError("write failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kDurableBatch);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BareWriteFdatasync)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DurableEvents(benchmark::State& state) {
  auto folder = bench_folder("durable");
  auto bus = make_event_bus(0);
  auto store = attach_event_store(*bus, folder, ControlHandle());
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kDurableBatch; ++i) {
      if (!emit_event(*bus, sample_durable(n++)).persisted) state.SkipWithError("not persisted");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kDurableBatch);
  close_event_bus(*bus);
  store->wait();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DurableEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two side by side, batch for batch, so that a change in the device's
// load between two runs does not skew their ratio.
void BM_DurableBesideBare(benchmark::State& state) {
  constexpr int kBatch = 25;
  auto folder = bench_folder("side-by-side");
  auto bare = platform::open_append(folder / "bare.jsonl");
  auto bus = make_event_bus(0);
  auto store = attach_event_store(*bus, folder, ControlHandle());
  const std::string line = sample_line();
  double bare_seconds = 0;
  double durable_seconds = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!bare->write_all(line) || !bare->sync_data()) state.SkipWithError("write failed");
    }
    auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!emit_event(*bus, sample_durable(n++)).persisted) state.SkipWithError("not persisted");
    }
    auto end = Clock::now();
    bare_seconds += std::chrono::duration<double>(middle - start).count();
    durable_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  const double events = static_cast<double>(state.iterations()) * kBatch;
  state.counters["bare_per_s"] = events / bare_seconds;
  state.counters["durable_per_s"] = events / durable_seconds;
  state.counters["durable_share"] = bare_seconds / durable_seconds;
  close_event_bus(*bus);
  store->wait();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_DurableBesideBare)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

// Every event through to the file: the batch's time includes closing the bus
// and waiting until the writer has appended the last line.
void BM_NonDurableEvents(benchmark::State& state) {
  constexpr int kBatch = 100000;
  auto folder = bench_folder("plain");
  for (auto _ : state) {
    std::filesystem::remove(folder / "events.jsonl");
    auto bus = make_event_bus(0);
    auto store = attach_event_store(*bus, folder, ControlHandle());
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) emit_event(*bus, sample_move(1, static_cast<std::uint32_t>(i)));
    close_event_bus(*bus);
    store->wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NonDurableEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A log of `lines` lines as a real run writes them: mostly moves, a start
// and an end per game.
void write_sample_log(const std::filesystem::path& folder, std::uint64_t lines) {
  auto file = platform::open_append(folder / "events.jsonl");
  if (!file) std::abort();
  std::string chunk;
  std::uint64_t seq = 0;
  for (std::uint64_t game = 0; seq < lines; ++game) {
    for (int k = 0; k < 100 && seq < lines; ++k) {
      Event event = k == 0 ? Event(GameStarted{game, 1, game / 2, "Alpha", "Beta", std::nullopt, std::nullopt, false})
                    : k == 99 ? sample_durable(game)
                              : Event(sample_move(game, static_cast<std::uint32_t>(k)));
      (void)serialize_logged_event(LoggedEvent{seq, seq * 3, 1767225600000 + static_cast<std::int64_t>(seq), event},
                                   chunk);
      ++seq;
      chunk += '\n';
    }
    if (chunk.size() > (1 << 20)) {
      if (!file->write_all(chunk)) std::abort();
      chunk.clear();
    }
  }
  if (!file->write_all(chunk)) std::abort();
}

void BM_ReplayMillionLines(benchmark::State& state) {
  auto folder = bench_folder("replay");
  write_sample_log(folder, 1000000);
  const std::uint64_t bytes = *platform::size_of_file(folder / "events.jsonl");
  for (auto _ : state) {
    auto records = replay_event_log(folder);
    if (!records || records->size() != 1000000) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = 1000000;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReplayMillionLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The resident-memory peak of this process in bytes, and its reset to the
// present size (Linux: VmHWM of /proc/self/status, "5" to clear_refs).
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Replay of a long SPRT run's log (ten million lines, a few GB; made in the
// temporary folder, or $THANDROSIL_BENCH_DIR, and removed after): collected
// into one vector (range 0) and record by record keeping only a count (range
// 1). "peak_MB" is the growth of the resident peak during the replay,
// "peak_rss_MB" the process's whole peak then.
struct TenMillionLineLog {
  static constexpr std::uint64_t kLines = 10000000;
  TenMillionLineLog() : folder(bench_folder("replay-10m")) { write_sample_log(folder, kLines); }
  ~TenMillionLineLog() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

void BM_ReplayTenMillionLines(benchmark::State& state) {
  static TenMillionLineLog log;
  const bool streamed = state.range(0) == 1;
  const std::uint64_t bytes = *platform::size_of_file(log.folder / "events.jsonl");
  double peak_mb = 0;
  double peak_rss_mb = 0;
  for (auto _ : state) {
    reset_peak_resident();
    const std::uint64_t before = resident_bytes();
    std::uint64_t count = 0;
    if (streamed) {
      auto replay = EventLogReplay::open(log.folder);
      if (!replay) state.SkipWithError("replay failed");
      while (replay) {
        auto next = replay->next();
        if (!next) state.SkipWithError("replay failed");
        if (!next || !*next) break;
        ++count;
      }
    } else {
      auto records = replay_event_log(log.folder);
      if (!records) state.SkipWithError("replay failed");
      count = records ? records->size() : 0;
      benchmark::DoNotOptimize(records);
    }
    if (count != TenMillionLineLog::kLines) state.SkipWithError("replay read a wrong count");
    peak_mb = static_cast<double>(peak_resident_bytes() - before) / 1e6;
    peak_rss_mb = static_cast<double>(peak_resident_bytes()) / 1e6;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(TenMillionLineLog::kLines);
  state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peak_mb;
  state.counters["peak_rss_MB"] = peak_rss_mb;
  state.SetLabel(streamed ? "record by record" : "collected");
}
// Record by record first: memory the collected run freed stays with the
// process and would hide the other's growth.
BENCHMARK(BM_ReplayTenMillionLines)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace thandrosil
