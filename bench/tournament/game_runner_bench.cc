// What the game runner costs a move, beside what the engine layer costs it.
//
// Two `pellmora --delay-ms 0` play whole games through `play_game` under a
// one-hour clock, with one subscriber on the bus. Every search is timed at
// the engine interface, so each ply splits into the adapter's own `go` ->
// reply round trip and the rest. Counters (microseconds, median and 99th
// percentile over every ply of the run):
//   ply_*       a ply's wall time minus the engine's reported ms_used
//   go_*        the bare go -> reply round trip through the UCI adapter
//   runner_*    ply minus go: what the game runner adds per ply
// The second benchmark times `go` alone on the same engine, outside any game.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/uci.h"
#include "core/events/bus.h"
#include "core/tournament/game_runner.h"
#include "tests/tournament/forwarding_session.h"

namespace thandrosil {
namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(benchmark::State& state, const std::string& name, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters[name + "_median_us"] = samples[samples.size() / 2];
  state.counters[name + "_p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// Times every search at the engine interface.
class StopwatchSession : public testing::ForwardingSession {
 public:
  struct Search {
    Clock::time_point start, end;
    std::uint64_t ms_used = 0;
  };
  using ForwardingSession::ForwardingSession;

  SearchResult go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) override {
    Search s;
    s.start = Clock::now();
    SearchResult reply = ForwardingSession::go(request, limits, budget);
    s.end = Clock::now();
    if (reply) s.ms_used = reply->ms_used;
    searches.push_back(s);
    return reply;
  }

  std::vector<Search> searches;
};

ResolvedEngine pellmora(const std::string& name, std::uint64_t seed) {
  ResolvedEngine e;
  e.name = name;
  e.cmd = std::string(THANDROSIL_BIN_DIR) + "/pellmora";
  e.args = {"--delay-ms", "0", "--seed", std::to_string(seed)};
  e.time_control.form = TimeControl::Sessions{{TimeControlSession{std::nullopt, 3600000, 0}}};
  return e;
}

void BM_GameRunnerPerPly(benchmark::State& state) {
  const ResolvedEngine white = pellmora("white", 1), black = pellmora("black", 2);
  UciEngine white_engine(white, std::nullopt), black_engine(black, std::nullopt);
  if (!white_engine.start() || !black_engine.start()) {
    state.SkipWithError("pellmora did not start");
    return;
  }
  std::vector<double> ply, go, runner;
  std::uint64_t game = 0, plies = 0;
  for (auto _ : state) {
    StopwatchSession white_clocked(white_engine), black_clocked(black_engine);
    std::shared_ptr<EventBus> bus = make_event_bus(0);
    Receiver<SharedEvent> viewer = subscribe_events(*bus);
    GameSpec spec;
    spec.game = ++game;
    spec.maxmoves = 60;
    const Clock::time_point start = Clock::now();
    Result<GameRecord> record =
        play_game(spec, create_start_position(), {white, white_clocked}, {black, black_clocked}, GameServices{*bus});
    const Clock::time_point end = Clock::now();
    if (!record) {
      state.SkipWithError("a new game was refused");
      break;
    }
    // Searches alternate White, Black; a ply runs from the end of the
    // previous search (the game's start for the first) to the end of its own.
    std::vector<StopwatchSession::Search> all;
    for (std::size_t i = 0; i < std::max(white_clocked.searches.size(), black_clocked.searches.size()); ++i) {
      if (i < white_clocked.searches.size()) all.push_back(white_clocked.searches[i]);
      if (i < black_clocked.searches.size()) all.push_back(black_clocked.searches[i]);
    }
    Clock::time_point previous = start;
    for (const auto& s : all) {
      const double reported = static_cast<double>(s.ms_used) * 1000.0;
      ply.push_back(micros(s.end - previous) - reported);
      go.push_back(micros(s.end - s.start) - reported);
      runner.push_back(micros(s.start - previous));
      previous = s.end;
    }
    // The end of the game (end_game, game_ended) belongs to its last ply.
    if (!runner.empty()) {
      runner.back() += micros(end - previous);
      ply.back() += micros(end - previous);
    }
    plies += all.size();
    close_event_bus(*bus);
    while (viewer.recv()) {
    }
  }
  state.counters["plies"] = static_cast<double>(plies);
  report(state, "ply", std::move(ply));
  report(state, "go", std::move(go));
  report(state, "runner", std::move(runner));
  white_engine.quit();
  black_engine.quit();
}
BENCHMARK(BM_GameRunnerPerPly)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BareGoRoundTrip(benchmark::State& state) {
  const ResolvedEngine engine = pellmora("bare", 1);
  UciEngine session(engine, std::nullopt);
  if (!session.start() || !session.new_game(false)) {
    state.SkipWithError("pellmora did not start");
    return;
  }
  SearchRequest request{{"e2e4", "e7e5", "g1f3", "b8c6"}, std::nullopt, false};
  SearchLimits limits;
  limits.wtime = limits.btime = 3600000;
  MoveBudget budget{3600000, 10000};
  std::vector<double> go;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    SearchResult reply = session.go(request, limits, budget);
    go.push_back(micros(Clock::now() - start));
    if (!reply) {
      state.SkipWithError("search failed");
      break;
    }
  }
  report(state, "go", std::move(go));
  session.quit();
}
BENCHMARK(BM_BareGoRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace thandrosil
