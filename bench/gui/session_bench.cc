// The session's live picture under load: taking the snapshot of a run with 64
// games in flight (as the interface polls it, and whole as the spectator
// server takes it), writing it as the command's JSON text, applying one ply
// through the intake (with a 12-move principal variation to convert), and the
// intake's throughput when a run floods the bridge with move events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/chess/board.h"
#include "core/events/bus.h"
#include "gui/records/session_records.h"
#include "gui/session/intake.h"
#include "gui/session/snapshot.h"

namespace thandrosil {
namespace {

constexpr std::uint64_t kGamesInFlight = 64;
constexpr std::uint32_t kPliesPerGame = 80;
// A game is started again after this many plies, so the lists of a long
// benchmark stay the size of a real game.
constexpr std::uint32_t kRestartAfter = 160;
constexpr std::string_view kPv = "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 f8e7 f1e1 b7b5";

EvalInfo report() {
  EvalInfo e;
  e.score_cp = 31;
  e.depth = 22;
  e.seldepth = 30;
  e.nodes = 4'000'000;
  e.time_ms = 900;
  e.pv = std::string(kPv);
  return e;
}

LoggedEvent record(std::uint64_t seq, Event event) {
  return LoggedEvent{seq, seq * 10, 1'700'000'000'000, std::move(event)};
}

GameStarted start_of(std::uint64_t game) {
  GameStarted e;
  e.game = game;
  e.round = 1;
  e.pair = game / 2;
  e.white = "Engine " + std::to_string(game % 8);
  e.black = "Engine " + std::to_string((game + 3) % 8);
  return e;
}

// A move whose position after it is the start position again: the intake
// does not judge the game, so every report's variation is converted from a
// position where all of it is legal.
MovePlayed ply_of(std::uint64_t game, std::uint32_t ply) {
  MovePlayed e;
  e.game = game;
  e.ply = ply;
  e.side = ply % 2 == 1 ? Side::White : Side::Black;
  e.uci = "e2e4";
  e.san = "e4";
  e.ms_used = 850;
  e.clock_ms = 55'000;
  e.eval = report();
  e.fen = std::string(chess::kStartFen);
  return e;
}

// A session state with 64 games of 80 plies each in flight, a run with
// standings, incidents and recent games as a long run has them.
SessionState busy_state() {
  SessionState state;
  std::uint64_t seq = 0;
  const MonotonicInstant now = platform::MonotonicClock::now();
  state.running = true;
  state.run_health.active_since = now;
  state.run_health.stall_threshold = 300'000;
  apply_event(
      state,
      record(seq++, TournamentStarted{"Bench", {"a", "b", "c", "d", "e", "f", "g", "h"}, 1, "round-robin", 5000}), now);
  for (std::uint64_t g = 1; g <= 40; ++g) {
    apply_event(state, record(seq++, start_of(g)), now);
    GameEnded ended;
    ended.game = g;
    ended.white = "a";
    ended.black = "b";
    ended.result.outcome = GameOutcome::Draw;
    ended.result.reason = TerminationReason::DrawAgreement;
    apply_event(state, record(seq++, ended), now);
    apply_event(state, record(seq++, EngineError{g, "Engine " + std::to_string(g % 8), "crash", "exit code 3"}), now);
  }
  for (std::uint64_t g = 100; g < 100 + kGamesInFlight; ++g) {
    apply_event(state, record(seq++, start_of(g)), now);
    for (std::uint32_t p = 1; p <= kPliesPerGame; ++p) apply_event(state, record(seq++, ply_of(g, p)), now);
  }
  StandingsSnapshot standings;
  for (int i = 0; i < 8; ++i) {
    StandingRow row;
    row.rank = static_cast<std::uint32_t>(i + 1);
    row.name = "Engine " + std::to_string(i);
    row.points = 20.5 - i;
    row.tie_breaks = {TieBreakValue{TieBreakCriterion::SonnebornBerger, 100.25}};
    standings.rows.push_back(row);
  }
  apply_event(state, record(seq++, standings), now);
  return state;
}

Session busy_session() {
  Session session = new_session();
  *lock_slot(session.state) = busy_state();
  *lock_slot(session.control) = new_control_handle();
  return session;
}

void BM_TakeSnapshot(benchmark::State& bench) {
  Session session = busy_session();
  for (auto _ : bench) benchmark::DoNotOptimize(take_snapshot(session, std::nullopt));
}
BENCHMARK(BM_TakeSnapshot)->Unit(benchmark::kMicrosecond);

void BM_TakeSharedSnapshot(benchmark::State& bench) {
  Session session = busy_session();
  for (auto _ : bench) benchmark::DoNotOptimize(take_shared_snapshot(session));
}
BENCHMARK(BM_TakeSharedSnapshot)->Unit(benchmark::kMicrosecond);

void BM_WriteSnapshot(benchmark::State& bench) {
  Session session = busy_session();
  const StatusSnapshot snapshot = take_snapshot(session, std::nullopt);
  std::string text;
  for (auto _ : bench) {
    text.clear();
    TextResult<> written = write_json(text, snapshot);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(text.data());
  }
  bench.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WriteSnapshot)->Unit(benchmark::kMicrosecond);

// One move report through the intake's lock and rules, 64 games in flight.
void BM_IntakePly(benchmark::State& bench) {
  Session session = busy_session();
  std::vector<std::uint32_t> plies(kGamesInFlight, kPliesPerGame);
  std::uint64_t seq = 1'000'000;
  std::uint64_t turn = 0;
  for (auto _ : bench) {
    const std::uint64_t slot = turn++ % kGamesInFlight;
    const std::uint64_t game = 100 + slot;
    if (++plies[slot] > kRestartAfter) {
      plies[slot] = 1;
      intake_event(session.state, record(seq++, start_of(game)));
    }
    intake_event(session.state, record(seq++, ply_of(game, plies[slot])));
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_IntakePly)->Unit(benchmark::kMicrosecond);

// The bridge under a flood: moves emitted on a real bus as fast as the bus
// takes them, applied and forwarded (written as JSON) by "gui-bridge".
class CountingEmitter final : public Emitter {
 public:
  void emit(std::string_view, std::string_view payload) override {
    bytes_ += payload.size();
    count_.fetch_add(1, std::memory_order_release);
  }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_ = 0;
  std::uint64_t bytes_ = 0;
};

void BM_IntakeFlood(benchmark::State& bench) {
  constexpr std::uint64_t kEvents = 20'000;
  for (auto _ : bench) {
    bench.PauseTiming();
    Session session = new_session();
    auto bus = make_event_bus(0);
    auto app = std::make_shared<CountingEmitter>();
    std::thread bridge(forward_bus_events, app, subscribe_events(*bus), session.state);
    bench.ResumeTiming();
    std::uint64_t sent = 0;
    for (std::uint64_t g = 1; g <= kGamesInFlight; ++g, ++sent) emit_event(*bus, start_of(g));
    for (std::uint32_t ply = 1; sent < kEvents; ++ply) {
      for (std::uint64_t g = 1; g <= kGamesInFlight && sent < kEvents; ++g, ++sent) emit_event(*bus, ply_of(g, ply));
    }
    close_event_bus(*bus);
    bridge.join();
    benchmark::DoNotOptimize(app->count());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(kEvents));
}
BENCHMARK(BM_IntakeFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace thandrosil
