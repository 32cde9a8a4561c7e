// A long run made short: a match of pellmora games that end after one ply
// (each starts a move from the seventy-five-move rule), played through the
// real run loop with its event log and PGN, so that a hundred thousand games
// take minutes. A subscriber samples the heap in use after given numbers of
// finished games: what the run keeps per game shows as growth between them.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/tournament/bench_tournament.h"
#include "core/base/decimal.h"
#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "core/events/store.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"

namespace thandrosil::bench {

// The games a long run plays, THANDROSIL_LONG_RUN_GAMES or a hundred thousand,
// on as many workers as the figures of a six-core machine assume.
inline constexpr std::uint64_t kLongRunWorkers = 6;
inline std::uint64_t long_run_games() {
  const char* text = std::getenv("THANDROSIL_LONG_RUN_GAMES");
  return text ? parse_decimal_u64(text).value_or(100'000) : 100'000;
}

// Bytes the allocator hands out now, over every arena.
inline std::uint64_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A two-engine match of `games` games on `workers` workers at 1+0.01 whose
// every game starts at "4k3/8/8/8/8/8/8/R3K3 w - - 149 100": the first move
// draws by the seventy-five-move rule.
inline std::string one_ply_match(std::uint64_t games, std::uint64_t workers, const std::filesystem::path& folder,
                                 const std::string& pellmora) {
  const std::filesystem::path openings = folder / "one_ply.epd";
  std::ofstream(openings) << "4k3/8/8/8/8/8/8/R3K3 w - - hmvc 149; fmvn 100;\n";
  std::string text =
      fmt::format("format = \"match\"\nrounds = {}\ngames = 2\nrepeat = true\nconcurrency = {}\nseed = 1\n",
                  (games + 1) / 2, workers);
  for (const char* name : {"Alpha", "Beta"}) {
    text += fmt::format("[[engine]]\nname = \"{0}\"\ncmd = \"{1}\"\nargs = [\"--name\", \"{0}\"]\n", name, pellmora);
  }
  text += fmt::format(
      "[each]\ntc = \"1+0.01\"\n[openings]\nfile = \"{0}\"\nformat = \"epd\"\n[output]\ndir = \"{1}\"\npgn = "
      "\"{1}/games.pgn\"\n",
      openings.string(), (folder / "run").string());
  return text;
}

struct LongRunFigures {
  std::string error;
  std::uint64_t games = 0;
  std::map<std::uint64_t, std::uint64_t> heap_at;  // finished games to the heap in use then
};

// Plays `config` as `play` does (log, PGN, a subscriber that reads every
// record) and samples the heap after each count in `marks`. `watch`, when
// given, gets a subscription of its own before the run starts and runs on a
// thread until the bus closes (the desktop session's bridge, say).
inline LongRunFigures play_long_run(const std::string& config_text, const std::filesystem::path& folder,
                                    const std::vector<std::uint64_t>& marks,
                                    const std::function<void(Receiver<SharedEvent>)>& watch = {}) {
  LongRunFigures figures;
  Result<Tournament> tournament = bench::tournament_of(config_text);
  if (!tournament) {
    figures.error = tournament.error().to_string();
    return figures;
  }
  std::shared_ptr<EventBus> bus = tournament->bus;
  Receiver<SharedEvent> events = subscribe_events(*bus);
  std::thread watcher;
  if (watch) watcher = std::thread(watch, subscribe_events(*bus));
  Result<EventStore> store = attach_event_store(*bus, folder / "run", tournament->control);
  if (!store) {
    figures.error = store.error().to_string();
    close_event_bus(*bus);
    if (watcher.joinable()) watcher.join();
    return figures;
  }
  std::thread sampler([&] {
    while (std::optional<SharedEvent> record = events.recv()) {
      if (!std::holds_alternative<GameEnded>((*record)->event)) continue;
      ++figures.games;
      for (std::uint64_t mark : marks) {
        if (figures.games == mark) figures.heap_at[mark] = heap_in_use();
      }
    }
  });
  Result<TournamentOutcome> outcome = run_tournament(std::move(*tournament));
  close_event_bus(*bus);
  sampler.join();
  if (watcher.joinable()) watcher.join();
  (void)store->wait();
  if (!outcome) figures.error = outcome.error().to_string();
  return figures;
}

}  // namespace thandrosil::bench
