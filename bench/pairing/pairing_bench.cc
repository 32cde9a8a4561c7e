// Scheduling and standings at tournament scale: a 1,000,000-game match under
// SPRT, a 200-engine double round robin, the rounds of a 200-player Swiss, and
// the standings with every tie-break of its 11-round crosstable; and the
// figures of a round robin of the most engines a run may have, its Elo fit
// and its standings, once every pair has met.
//
// Besides time, each benchmark reports "peak_MiB": the most heap memory live
// at once during one iteration, above what was live when it began (counted by
// the allocation hooks below).
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/base/chacha.h"
#include "core/config/engine_config.h"
#include "core/pairing/ratings.h"
#include "core/pairing/scheduler.h"
#include "core/pairing/tiebreak.h"
#include "core/tournament/run_inputs.h"

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  const auto now = live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// The replacements below pair malloc with free, as the standard allows for a
// replaced allocation function; GCC cannot see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace thandrosil {
namespace {

// Measures the peak of live heap memory from construction to report().
class PeakMemory {
 public:
  PeakMemory() : base_(live_bytes.load()) { peak_bytes.store(base_); }
  void report(benchmark::State& state) {
    // Every iteration measures the same work; the last one's figure stands.
    state.counters["peak_MiB"] = static_cast<double>(peak_bytes.load() - base_) / (1024.0 * 1024.0);
  }

 private:
  std::int64_t base_;
};

std::vector<ResolvedEngine> engines(std::size_t n) {
  std::vector<ResolvedEngine> list(n);
  for (std::size_t i = 0; i < n; ++i) list[i].name = fmt::format("engine {}", i);
  return list;
}

SchedulerState assemble(const TournamentConfig& config, std::size_t n) {
  auto state = assemble_run_inputs(config, engines(n), 42);
  if (!state) std::abort();
  return std::move(*state);
}

// A Chess960 match of 1,000,000 games under SPRT: 500,000 pairs, each drawing
// an opening from the 960 starts, handed out batch by batch (the peak memory
// is that of one batch).
void BM_MatchWithSprt(benchmark::State& state) {
  TournamentConfig config;
  config.variant = VariantKind::Chess960;
  config.sprt = SprtConfig{};
  config.sprt->max_games = 1000000;
  for (auto _ : state) {
    PeakMemory memory;
    SchedulerState scheduler = assemble(config, 2);
    std::size_t games = 0;
    for (;;) {
      auto batch = next_games(scheduler, {});
      if (!batch) std::abort();
      if (!batch->has_value()) break;
      games += (*batch)->size();
      benchmark::DoNotOptimize(batch);
    }
    if (games != 1000000) std::abort();
    memory.report(state);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_MatchWithSprt)->Unit(benchmark::kMillisecond);

// 200 engines, two games per encounter, two cycles: 79,600 games.
void BM_DoubleRoundRobin(benchmark::State& state) {
  TournamentConfig config;
  config.format = FormatKind::DoubleRoundRobin;
  std::size_t games = 0;
  for (auto _ : state) {
    PeakMemory memory;
    SchedulerState scheduler = assemble(config, 200);
    auto batch = next_games(scheduler, {});
    if (!batch || !batch->has_value()) std::abort();
    games = (*batch)->size();
    benchmark::DoNotOptimize(batch);
    memory.report(state);
  }
  state.counters["games"] = static_cast<double>(games);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(games));
}
BENCHMARK(BM_DoubleRoundRobin)->Unit(benchmark::kMillisecond);

// White wins, draws and Black wins drawn from a seeded generator.
double random_points(ChaCha12& rng) {
  const std::uint64_t r = rng.below(3);
  return r == 0 ? 1.0 : (r == 1 ? 0.5 : 0.0);
}

// The eleven rounds of a 200-player score-based Swiss, each paired from the
// booked results of the one before: the time and memory of a whole run's pairing.
void BM_SwissRounds(benchmark::State& state) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  config.rounds = 11;
  config.games = 1;
  config.repeat = false;
  for (auto _ : state) {
    PeakMemory memory;
    SchedulerState scheduler = assemble(config, 200);
    ChaCha12 rng(7);
    std::vector<PairingFeedback> feedback;
    for (int r = 0; r < 11; ++r) {
      auto batch = next_games(scheduler, feedback);
      if (!batch || !batch->has_value()) std::abort();
      feedback.clear();
      for (const ScheduledGame& g : **batch) {
        feedback.push_back(PairingFeedback{.white = g.white, .black = g.black, .white_points = random_points(rng)});
      }
    }
    memory.report(state);
  }
}
BENCHMARK(BM_SwissRounds)->Unit(benchmark::kMillisecond);

// The final standings of a 200-player, 11-round Swiss (random results, one
// game in fifty decided by forfeit): every criterion, ordered.
void BM_SwissStandingsEveryTieBreak(benchmark::State& state) {
  constexpr std::size_t kPlayers = 200;
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  config.rounds = 11;
  config.games = 1;
  config.repeat = false;
  SchedulerState scheduler = assemble(config, kPlayers);
  ChaCha12 rng(11);
  std::vector<StandingRow> rows(kPlayers);
  for (std::size_t i = 0; i < kPlayers; ++i) rows[i].name = fmt::format("engine {}", i);
  std::vector<TieBreakGame> games;
  std::vector<TieBreakBye> byes;
  std::vector<PairingFeedback> feedback;
  for (std::uint32_t r = 1; r <= 11; ++r) {
    auto batch = next_games(scheduler, feedback);
    if (!batch || !batch->has_value()) std::abort();
    for (const ByeAward& bye : scheduler.byes_awarded) {
      byes.push_back(TieBreakBye{bye.participant, bye.points, bye.round, false});
      rows[bye.participant].points += bye.points;
    }
    scheduler.byes_awarded.clear();
    feedback.clear();
    for (const ScheduledGame& g : **batch) {
      const double wp = random_points(rng);
      const bool forfeit = rng.below(50) == 0 && wp != 0.5;
      feedback.push_back(PairingFeedback{.forfeit = forfeit,
                                         .credited = wp == 1.0 ? g.white : g.black,
                                         .white = g.white,
                                         .black = g.black,
                                         .white_points = wp});
      games.push_back(TieBreakGame{g.white, g.black, wp, 1.0 - wp, r, forfeit});
      rows[g.white].points += wp;
      rows[g.black].points += 1.0 - wp;
      ++rows[g.white].games;
      ++rows[g.black].games;
    }
  }
  const TieBreakPolicy every{
      TieBreakMode::Ordered,
      {TieBreakCriterion::DirectEncounter, TieBreakCriterion::BuchholzCut1, TieBreakCriterion::Buchholz,
       TieBreakCriterion::SonnebornBerger, TieBreakCriterion::Wins, TieBreakCriterion::BlackWins,
       TieBreakCriterion::Koya, TieBreakCriterion::Progressive, TieBreakCriterion::TournamentPairingNumber}};
  for (auto _ : state) {
    PeakMemory memory;
    auto standings = compute_tie_breaks(rows, games, byes, every, 11, FormatKind::Swiss);
    benchmark::DoNotOptimize(standings);
    memory.report(state);
  }
  state.counters["games"] = static_cast<double>(games.size());
}
BENCHMARK(BM_SwissStandingsEveryTieBreak)->Unit(benchmark::kMillisecond);

// A round robin of `kMaxEngines` engines, two games an encounter, every game
// booked with a seeded random result: 999,000 games.
struct FullRoundRobin {
  std::vector<StandingRow> rows;
  std::vector<TieBreakGame> games;
  RatingTable ratings;

  FullRoundRobin() : rows(kMaxEngines), ratings(new_rating_table(kMaxEngines)) {
    ChaCha12 rng(13);
    for (std::size_t i = 0; i < kMaxEngines; ++i) rows[i].name = fmt::format("engine {}", i);
    for (std::uint64_t a = 0; a < kMaxEngines; ++a) {
      for (std::uint64_t b = a + 1; b < kMaxEngines; ++b) {
        for (const auto& [white, black] : {std::pair{a, b}, std::pair{b, a}}) {
          const double wp = random_points(rng);
          const GameOutcome outcome =
              wp == 1.0 ? GameOutcome::WhiteWins : (wp == 0.0 ? GameOutcome::BlackWins : GameOutcome::Draw);
          record_rating_game(ratings, white, black, outcome, wp);
          games.push_back(TieBreakGame{white, black, wp, 1.0 - wp, 1, false});
          rows[white].points += wp;
          rows[black].points += 1.0 - wp;
          ++rows[white].games;
          ++rows[black].games;
        }
      }
    }
  }
};

const FullRoundRobin& full_round_robin() {
  static const FullRoundRobin table;
  return table;
}

// The Elo fit of the whole table, as a run of that size gets it at its end.
void BM_EloEstimatesAtTheEngineLimit(benchmark::State& state) {
  const FullRoundRobin& table = full_round_robin();
  for (auto _ : state) {
    PeakMemory memory;
    std::vector<double> elo = elo_estimates(table.ratings);
    benchmark::DoNotOptimize(elo);
    memory.report(state);
  }
  state.counters["pairs"] = static_cast<double>(table.ratings.pairs.size());
}
BENCHMARK(BM_EloEstimatesAtTheEngineLimit)->Unit(benchmark::kMillisecond);

// Its standings with the round robin's own tie-breaks.
void BM_StandingsAtTheEngineLimit(benchmark::State& state) {
  const FullRoundRobin& table = full_round_robin();
  const TieBreakPolicy policy = default_tie_breaks(FormatKind::RoundRobin);
  for (auto _ : state) {
    PeakMemory memory;
    auto standings = compute_tie_breaks(table.rows, table.games, {}, policy, 1, FormatKind::RoundRobin);
    benchmark::DoNotOptimize(standings);
    memory.report(state);
  }
  state.counters["games"] = static_cast<double>(table.games.size());
}
BENCHMARK(BM_StandingsAtTheEngineLimit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace thandrosil
