// Round trip of one move request to pellmora over pipes: from writing "go" to
// reading its "bestmove" line, with the move delay turned off. The median of
// all iterations is reported as the counter "median_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/test_engine/engine_pipe.h"

namespace {

using thandrosil::testing::Clock;
using thandrosil::testing::milliseconds;
using thandrosil::testing::PipedProgram;

void run_round_trips(benchmark::State& state, const std::string& position) {
  std::optional<PipedProgram> engine =
      PipedProgram::start(thandrosil::testing::pellmora_path(), {"--delay-ms", "0", "--seed", "1"});
  if (!engine || !engine->send("isready") || !engine->read_until("readyok", milliseconds(5000))) {
    state.SkipWithError("pellmora did not start (build it first)");
    return;
  }
  engine->send(position);
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    engine->send("go wtime 1000 btime 1000");
    if (!engine->read_until("bestmove ", milliseconds(5000))) {
      state.SkipWithError("no bestmove within 5 s");
      return;
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
  engine->send("quit");
  engine->wait_exit(milliseconds(2000));
}

void BM_GoToBestmoveStartPosition(benchmark::State& state) { run_round_trips(state, "position startpos"); }

// A middle-game board with 48 legal moves: one ply over all of them per answer.
void BM_GoToBestmoveMiddleGame(benchmark::State& state) {
  run_round_trips(state, "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
}

BENCHMARK(BM_GoToBestmoveStartPosition)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GoToBestmoveMiddleGame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
