// Finished games of a long run: a page of 50 out of 10,000 games (no filter,
// a player filter with non-ASCII names, the last page of a filtered list),
// and the review of a game that fell out of the review history, replayed
// from a log of 500 games of 80 plies.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/events/event.h"
#include "gui/session/games.h"

namespace thandrosil {
namespace {

// Times page queries over an in-memory list of finished games, and the rebuilding of one game's
// review from an event log on disk. The paging benchmarks each build the same list ahead of their
// loop, so the timed part is page_of_games alone, and they differ in the filters they pass. The
// review benchmark uses none of that list: it writes its own log, times the replay, then removes
// the folder.
constexpr std::uint64_t kGames = 10'000;

std::string name_of(std::uint64_t i) {
  static const char* const kNames[] = {"Alpha", "Beta",    "Gamma", "\xC3\x86gir", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                       "Delta", "Epsilon", "Zeta"};
  // The index wraps, so games i and i + 8 share a name; callers may pass any number, such as i + 3
  // for the opponent.
  return kNames[i % 8];
}

CompletedGames finished_games() {
  CompletedGames games;
  for (std::uint64_t i = 1; i <= kGames; ++i) {
    // An offset of 3 modulo 8 never pairs a name with itself. Each name plays 2,500 of the 10,000
    // games, half of them as the first player.
    games.push_back(GameSummary{i, static_cast<std::uint32_t>(i / 8 + 1), name_of(i), name_of(i + 3),
                                i % 3 == 0 ? "1/2-1/2" : "1-0", "Draw by 3-fold repetition", 80,
                                "book.epd #" + std::to_string(i % 500), TerminationReason::Repetition});
  }
  return games;
}

void BM_PageWithoutFilters(benchmark::State& state) {
  const CompletedGames games = finished_games();
  for (auto _ : state) benchmark::DoNotOptimize(page_of_games(games, {}));
}
BENCHMARK(BM_PageWithoutFilters);

void BM_PageOfAPlayerWithANonAsciiName(benchmark::State& state) {
  const CompletedGames games = finished_games();
  CompletedGameFilters filters;
  // Written in the opposite case to the stored name, so no game equals it byte for byte: a match
  // needs case folding beyond ASCII.
  filters.engine = "\xC3\xA6GIR";
  for (auto _ : state) benchmark::DoNotOptimize(page_of_games(games, filters));
}
BENCHMARK(BM_PageOfAPlayerWithANonAsciiName);

void BM_LastPageOfAnOpeningAndResult(benchmark::State& state) {
  const CompletedGames games = finished_games();
  CompletedGameFilters filters;
  filters.opening = "#1";
  filters.result = "1-0";
  // At 50 games a page this lies far past the end, since even the unfiltered list fills only 200
  // pages.
  filters.page = 1'000;
  for (auto _ : state) benchmark::DoNotOptimize(page_of_games(games, filters));
}
BENCHMARK(BM_LastPageOfAnOpeningAndResult);

void BM_ReviewReplayedFromTheLog(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "thandrosil-games-bench";
  std::filesystem::create_directories(folder);
  {
    // Truncation drops a log left under this fixed folder name, and the enclosing block closes the
    // stream, so all records are flushed before the replay reads them.
    std::ofstream log(folder / "events.jsonl", std::ios::binary | std::ios::trunc);
    std::uint64_t seq = 0;
    std::string line;
    const auto write = [&](Event event) {
      line.clear();
      (void)serialize_logged_event(LoggedEvent{seq, seq, 1'700'000'000'000, std::move(event)}, line);
      log << line << '\n';
      // Numbers run without gaps from 0 to 41,000: one opening record, then 82 for each of 500
      // games.
      ++seq;
    };
    write(TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "match", 500});
    for (std::uint64_t game = 1; game <= 500; ++game) {
      GameStarted start;
      start.game = game;
      start.round = 1;
      start.white = "Alpha";
      start.black = "Beta";
      write(start);
      for (std::uint32_t ply = 1; ply <= 80; ++ply) {
        MovePlayed move;
        move.game = game;
        move.ply = ply;
        move.side = ply % 2 == 1 ? Side::White : Side::Black;
        move.uci = ply % 2 == 1 ? "g1f3" : "g8f6";
        move.san = ply % 2 == 1 ? "Nf3" : "Nf6";
        move.ms_used = 250;
        move.clock_ms = 50'000;
        move.eval = EvalInfo{31, std::nullopt, 20, 28, 1'000'000, 250, "g1f3 g8f6 f3g1"};
        move.fen = "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1";
        write(move);
      }
      write(
          GameEnded{.game = game,
                    .round = 1,
                    .pair = game,
                    .white = "Alpha",
                    .black = "Beta",
                    .result = GameResult{GameOutcome::Draw, TerminationReason::Repetition, std::nullopt, std::nullopt},
                    .plies = 80,
                    .final_fen = "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"});
    }
  }
  // Game 7 sits near the front, after 1 + 6 × 82 = 493 records.
  for (auto _ : state) benchmark::DoNotOptimize(review_game_from_log(folder, 7));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReviewReplayedFromTheLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace thandrosil
