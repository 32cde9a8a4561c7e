// What mending a resumed run's PGN holds in memory.
//
// BM_RecoverPgnFile: a PGN of `n` games of 80 plies, of which the log did not
// book the second (an older run went on after its log failed), so every game
// after it is written again. Counter: the growth of the peak resident size
// during the mend, in MB, which stays flat from 1,000 to 10,000 games. The
// argument is the number of games.
//
// BM_ReadRunGameMarks: the marks that tell the run's own games in its PGN,
// read from a log of `n` games as BM_RebuildMissingPgn writes it. Counter:
// the growth of the peak resident size, in MB (the marks themselves, a few
// dozen bytes a game). The argument is the number of games.
//
// BM_RebuildMissingPgn: the PGN is gone and a log of `n` games of 80 plies
// (each with a principal variation), played two at a time, rebuilds every
// game into a new PGN, as a resume does. Counters: the log's size and the
// growth of the peak resident size during the rebuild, in MB, which stays
// flat from 1,000 to 10,000 games. The argument is the number of games.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>

#include "bench/tournament/bench_folder.h"
#include "core/events/event.h"
#include "core/openings/pgn_output.h"
#include "core/tournament/pgn_recovery.h"

namespace thandrosil {
namespace {

// A field of /proc/self/status in kibibytes ("VmHWM", "VmRSS"), 0 when absent.
double status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

// One of the bench's games of 80 plies, as the run writes it.
GameRecord bench_game(std::uint64_t number) {
  static const std::string kSan[2] = {"Nf6", "Nf3"};
  GameRecord record;
  record.white_name = std::string("A");
  record.black_name = std::string("B");
  record.spec.game = number;
  record.spec.round = 1;
  record.result = GameResult{GameOutcome::Draw, TerminationReason::MaxMoves, std::nullopt, std::nullopt};
  for (std::uint32_t ply = 1; ply <= 80; ++ply) {
    PlyRecord p;
    p.ply = ply;
    p.side = ply % 2 ? Side::White : Side::Black;
    p.san = kSan[ply % 2];
    p.ms_used = 1234;
    p.eval = EvalInfo{};
    p.eval->score_cp = 12;
    p.eval->depth = 20;
    record.plies.push_back(std::move(p));
  }
  return record;
}

void BM_RecoverPgnFile(benchmark::State& state) {
  bench::Folder folder;
  const std::filesystem::path pgn = folder.path / "games.pgn";
  RunGameMarks marks;
  std::string text;
  for (std::int64_t g = 1; g <= state.range(0); ++g) {
    const GameRecord record = bench_game(static_cast<std::uint64_t>(g));
    marks.emplace(g, run_game_mark(PgnHeader{}, record, g != 2));
    text += write_pgn_game(PgnHeader{}, record);
  }
  double growth_mb = 0;
  double file_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(pgn, std::ios::binary) << text;
    file_mb = static_cast<double>(std::filesystem::file_size(pgn)) / 1e6;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const double before = status_kib("VmRSS");
    state.ResumeTiming();
    Result<PgnMend> mend = recover_pgn_file(pgn, PgnHeader{}, marks);
    if (!mend || mend->present.size() + 1 != marks.size()) {
      state.SkipWithError(mend ? "games lost" : mend.error().to_string().c_str());
      return;
    }
    growth_mb = (status_kib("VmHWM") - before) / 1e3;
  }
  state.counters["pgn_MB"] = file_mb;
  state.counters["peak_growth_MB"] = growth_mb;
}

BENCHMARK(BM_RecoverPgnFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A log of `games` games of 80 plies, two in play at a time, their records interleaved.
void write_log(const std::filesystem::path& folder, std::int64_t games) {
  std::ofstream out(folder / "events.jsonl", std::ios::binary);
  std::uint64_t seq = 0;
  std::string line;
  const auto write = [&](Event event) {
    line.clear();
    const LoggedEvent record{seq, seq, 1'700'000'000'000 + static_cast<std::int64_t>(seq), std::move(event)};
    ++seq;
    if (!serialize_logged_event(record, line)) std::abort();
    out << line << '\n';
  };
  write(TournamentStarted{"bench", {"A", "B"}, 1, "match", static_cast<std::uint64_t>(games)});
  constexpr std::uint32_t kPlies = 80;
  for (std::int64_t first = 1; first <= games; first += 2) {
    const auto number = static_cast<std::uint64_t>(first);
    const std::uint64_t last = std::min<std::uint64_t>(number + 1, static_cast<std::uint64_t>(games));
    for (std::uint64_t g = number; g <= last; ++g) {
      write(GameStarted{g, 1, (g + 1) / 2, "A", "B", std::nullopt, std::nullopt, false});
    }
    for (std::uint32_t ply = 1; ply <= kPlies; ++ply) {
      for (std::uint64_t g = number; g <= last; ++g) {
        EvalInfo eval;
        eval.score_cp = 12;
        eval.depth = 20;
        eval.nodes = 1234567;
        eval.time_ms = 1234;
        eval.pv = "g1f3 g8f6 b1c3 b8c6 e2e4 e7e5 f1b5 f8b4 e1g1 e8g8 d2d3 d7d6";
        write(MovePlayed{.game = g,
                         .ply = ply,
                         .side = ply % 2 ? Side::White : Side::Black,
                         .uci = "g1f3",
                         .san = "Nf3",
                         .ms_used = 1234,
                         .clock_ms = 59000,
                         .eval = eval,
                         .book = false,
                         .fen = "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"});
      }
    }
    for (std::uint64_t g = number; g <= last; ++g) {
      write(GameEnded{g, 1, (g + 1) / 2, "A", "B",
                      GameResult{GameOutcome::Draw, TerminationReason::MaxMoves, std::nullopt, std::nullopt}, kPlies,
                      "8/8/4k3/8/8/4K3/8/8 w - - 0 41"});
    }
  }
}

void BM_RebuildMissingPgn(benchmark::State& state) {
  bench::Folder folder;
  write_log(folder.path, state.range(0));
  const std::filesystem::path pgn = folder.path / "games.pgn";
  std::set<std::uint64_t> missing;
  for (std::int64_t g = 1; g <= state.range(0); ++g) missing.insert(missing.end(), static_cast<std::uint64_t>(g));
  double growth_mb = 0;
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(pgn);
    written = 0;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const double before = status_kib("VmRSS");
    state.ResumeTiming();
    Result<void> rebuilt = rebuild_game_records(folder.path, missing, [&](GameRecord record) -> Result<void> {
      ++written;
      return append_pgn_game(pgn, PgnHeader{}, record);
    });
    if (!rebuilt || written != missing.size()) {
      state.SkipWithError(rebuilt ? "games lost" : rebuilt.error().to_string().c_str());
      return;
    }
    growth_mb = (status_kib("VmHWM") - before) / 1e3;
  }
  state.counters["log_MB"] = static_cast<double>(std::filesystem::file_size(folder.path / "events.jsonl")) / 1e6;
  state.counters["peak_growth_MB"] = growth_mb;
}

BENCHMARK(BM_RebuildMissingPgn)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadRunGameMarks(benchmark::State& state) {
  bench::Folder folder;
  write_log(folder.path, state.range(0));
  double growth_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const double before = status_kib("VmRSS");
    state.ResumeTiming();
    Result<RunGameMarks> marks = read_run_game_marks(folder.path, [](const GameRecord&) { return PgnHeader{}; });
    if (!marks || marks->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(marks ? "games lost" : marks.error().to_string().c_str());
      return;
    }
    growth_mb = (status_kib("VmHWM") - before) / 1e3;
  }
  state.counters["peak_growth_MB"] = growth_mb;
}

BENCHMARK(BM_ReadRunGameMarks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace thandrosil
