// The run comparison of two recorded runs of one million log lines each
// (10 000 games of 100 records: a start, 98 timed moves, an end), as the
// desktop program asks for it: both configurations read, both logs replayed
// and walked once, the report made. "peak_MB" is the growth of the resident
// peak during one comparison: the logs are walked record by record, so it
// stays small beside the logs' size ("logs_MB").
//
// Files go to $THANDROSIL_BENCH_DIR, or the temporary folder.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/events/comparison.h"
#include "core/platform/files.h"

namespace thandrosil {
namespace {

// Writes two synthetic run folders that differ only in the node count stored with each move, then
// times how long comparing them takes. The fixture builds both folders once through the log writer
// and removes them when the program exits, so disk generation stays out of the timed loop. Each
// iteration resets the kernel's peak-memory mark, runs the comparison and checks that the planted
// difference was detected. Setup failures abort the process, while comparison failures are
// reported through the benchmark state.
constexpr std::uint64_t kGames = 10000;
// One start, plies 1 to 98 and one end make 100, so the move loop's bound and the `plies` value of
// 98 both depend on this number.
constexpr int kRecordsPerGame = 100;

std::filesystem::path comparison_folder() {
  const char* base = std::getenv("THANDROSIL_BENCH_DIR");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::string pattern = (root / "thandrosil-bench-comparison-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so `pattern` holds the real folder name only
  // after this call.
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// `wanted` must include the colon, as in "VmRSS:", because whole whitespace-separated tokens are
// compared. The result is in KiB, or 0 if the key is absent.
std::uint64_t status_kib(std::string_view wanted) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == wanted) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
    // Drops the rest of the line so that the next token read is a key again, not a value.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// One run folder: a config.toml and a log whose anchor searches `nodes` per move.
void write_run(const std::filesystem::path& dir, std::uint64_t nodes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.toml") << "format = \"match\"\n[[engine]]\nname = \"Alpha\"\ncmd = \"alpha\"\n"
                                        "[[engine]]\nname = \"Beta\"\ncmd = \"beta\"\n";
  auto file = platform::open_append(dir / "events.jsonl");
  if (!file) std::abort();
  std::string chunk;
  std::uint64_t seq = 0;
  // Appends one line to `chunk` and advances `seq`, so records are numbered from 0 without gaps in
  // call order, with wall times 1 ms apart.
  auto add = [&](Event event) {
    (void)serialize_logged_event(LoggedEvent{seq, seq * 3, 1767225600000 + static_cast<std::int64_t>(seq), event},
                                 chunk);
    chunk += '\n';
    ++seq;
  };
  add(TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "match", kGames});
  add(RunEnvironmentCaptured{capture_run_environment(), ResourcePlan{}});
  for (std::uint64_t game = 1; game <= kGames; ++game) {
    // Alpha has White in odd games. As White wins every third game, Alpha wins 1667 games and Beta
    // 1666, identically in both runs.
    const bool alpha_white = game % 2 == 1;
    const std::string white = alpha_white ? "Alpha" : "Beta";
    const std::string black = alpha_white ? "Beta" : "Alpha";
    add(GameStarted{game, 1, game / 2, white, black, std::nullopt, std::nullopt, false});
    for (int ply = 1; ply < kRecordsPerGame - 1; ++ply) {
      EvalInfo eval;
      eval.score_cp = 23;
      eval.depth = 14;
      // The only recorded value that depends on the run: at 400 ms a move, 1000000 nodes give 2.5
      // million per second and 1100000 give 2.75 million.
      eval.nodes = nodes;
      eval.time_ms = 400;
      eval.pv = "g1f3 b8c6 f1b5";
      add(MovePlayed{.game = game,
                     .ply = static_cast<std::uint32_t>(ply),
                     .side = ply % 2 ? Side::White : Side::Black,
                     .uci = "e2e4",
                     .san = "e4",
                     .ms_used = 400,
                     .clock_ms = 59600,
                     .eval = eval,
                     .book = false,
                     .fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"});
    }
    const GameOutcome outcome = game % 3 == 0 ? GameOutcome::WhiteWins : GameOutcome::Draw;
    const TerminationReason reason =
        outcome == GameOutcome::Draw ? TerminationReason::Repetition : TerminationReason::Checkmate;
    add(GameEnded{.game = game,
                  .round = 1,
                  .pair = game / 2,
                  .white = white,
                  .black = black,
                  .result = GameResult{outcome, reason, std::nullopt, std::nullopt},
                  .plies = 98,
                  .final_fen = "8/8/8/4k3/8/4K3/8/8 w - - 0 80"});
    // Checked once per game, so the buffer holds little more than 1 MiB; the write after the loop
    // stores the remainder with the finishing record.
    if (chunk.size() > (1 << 20)) {
      if (!file->write_all(chunk)) std::abort();
      chunk.clear();
    }
  }
  add(TournamentFinished{{}, "completed", {}});
  if (!file->write_all(chunk)) std::abort();
}

struct TwoRuns {
  TwoRuns() : root(comparison_folder()) {
    write_run(root / "baseline", 1000000);
    write_run(root / "current", 1100000);
  }
  ~TwoRuns() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

void BM_CompareMillionLineRuns(benchmark::State& state) {
  // Static because the library may call this function several times while choosing an iteration
  // count, and the logs should be written only once.
  static TwoRuns runs;
  const std::uint64_t bytes = *platform::size_of_file(runs.root / "baseline" / "events.jsonl") +
                              *platform::size_of_file(runs.root / "current" / "events.jsonl");
  double peak_mb = 0;
  for (auto _ : state) {
    // Must come before the comparison, otherwise VmHWM would still hold an earlier, higher peak,
    // such as one from writing the logs.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_kib("VmRSS:");
    auto report = compare_recorded_runs(runs.root / "baseline", runs.root / "current", std::nullopt);
    if (!report) {
      state.SkipWithError(report.error().to_string().c_str());
      break;
    }
    // The current run searches 10% more nodes in the same time, so any status but Improved means
    // the comparison missed the planted change.
    if (report->signals[1].status != SignalStatus::Improved) state.SkipWithError(report->signals[1].detail.c_str());
    benchmark::DoNotOptimize(report);
    peak_mb = static_cast<double>(status_kib("VmHWM:") - before) / 1e3;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = 2.0 * (kGames * kRecordsPerGame + 2);
  state.counters["logs_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peak_mb;
}
BENCHMARK(BM_CompareMillionLineRuns)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace thandrosil
