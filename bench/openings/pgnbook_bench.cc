// Reading a 10,000-game PGN book: games per second.
//
// The book is made once per run from seeded random games written by our own
// PGN writer, so it has the tags, clock and score comments and principal
// variations of real tournament output (about 80 plies per game).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/chacha.h"
#include "core/chess/position.h"
#include "core/openings/pgn_output.h"
#include "core/openings/pgnbook.h"

namespace thandrosil {
namespace {

// Times read_pgn_book on a temporary file of generated games. The first call of book_file() builds
// a static PgnBookFile, whose constructor plays random legal moves through seeded_game and writes
// each record to disk; its destructor deletes the file at exit. The benchmark fetches the path
// before its timed loop, so making the book is not measured, and both registered arguments read
// the same file.
constexpr int kGames = 10000;

GameRecord seeded_game(ChaCha12& rng, std::uint64_t number) {
  GameRecord record;
  record.white_name = "engine " + std::to_string(number % 17);
  record.black_name = "engine " + std::to_string(number % 13);
  record.spec.game = number;
  record.spec.round = static_cast<std::uint32_t>(number / 10 + 1);
  Position position = create_start_position();
  int plies = 60 + static_cast<int>(rng.below(41));
  // Stops at a finished position, where there may be no legal move left to draw from, so a game
  // can be shorter than its drawn 60 to 100 plies.
  for (int ply = 0; ply < plies && compute_game_status(position) == GameStatus::Ongoing; ++ply) {
    chess::MoveList moves = position.board.legal_moves();
    chess::Move move = moves[static_cast<std::size_t>(rng.below(moves.size()))];
    PlyRecord entry;
    // The side, and the move text in the variation below, must be taken before play_move changes
    // the position; position.moves ends with this move only after that call.
    entry.side = position.board.side_to_move() == chess::White ? Side::White : Side::Black;
    entry.book = ply < 8;
    entry.ms_used = rng.below(20000);
    if (!entry.book) {
      EvalInfo eval;
      eval.score_cp = static_cast<std::int32_t>(rng.below(401)) - 200;
      eval.depth = static_cast<std::uint32_t>(rng.below(30) + 1);
      eval.pv = format_uci_move(position, move) + " e7e5 g1f3";
      entry.eval = eval;
    }
    entry.san = play_move(position, move);
    entry.uci = position.moves.back();
    entry.ply = static_cast<std::uint32_t>(ply + 1);
    record.plies.push_back(std::move(entry));
  }
  record.final_fen = format_fen(position);
  record.result = {GameOutcome::Draw, TerminationReason::DrawAgreement, std::nullopt, std::nullopt};
  return record;
}

class PgnBookFile {
 public:
  PgnBookFile()
      : path_(std::filesystem::temp_directory_path() / ("thandrosil-bench-" + std::to_string(::getpid()) + ".pgn")) {
    // The fixed seed gives the same games on every run, so timings of different runs compare like
    // with like.
    ChaCha12 rng(20261215);
    PgnHeader header;
    header.pgn_pv = true;
    // The stream is local to the constructor, so it is flushed and closed before a reader can get
    // the path from the finished object.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= kGames; ++i) out << write_pgn_game(header, seeded_game(rng, static_cast<std::uint64_t>(i)));
  }
  ~PgnBookFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const PgnBookFile& book_file() {
  static const PgnBookFile file;
  return file;
}

void BM_ReadPgnBook(benchmark::State& state) {
  const auto& path = book_file().path();
  auto plies = static_cast<std::uint32_t>(state.range(0));
  std::size_t lines = 0;
  for (auto _ : state) {
    auto entries = read_pgn_book(path, plies);
    if (!entries) {
      state.SkipWithError(entries.error().to_string().c_str());
      return;
    }
    lines = entries->size();
    benchmark::DoNotOptimize(entries->data());
  }
  if (lines != kGames) state.SkipWithError("not every game was read");
  // kIsRate divides the total by the measured time: 5 iterations in 2 seconds give 5 * 10000 / 2 =
  // 25000 games per second.
  state.counters["games_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kGames, benchmark::Counter::kIsRate);
  state.counters["MB_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(std::filesystem::file_size(path)) / 1e6,
      benchmark::Counter::kIsRate);
}
// 0: every move of the main line; 16: a typical opening depth.
BENCHMARK(BM_ReadPgnBook)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace thandrosil
