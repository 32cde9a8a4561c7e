// FIDE Dutch pairing of a 500-player Swiss over 9 rounds, round by round:
// the built-in solver beside the outside pairing program on the same inputs
// (the program reads them as TRF files, written and run by its caller as in
// a real run). The tournament is played once, before timing, from the
// built-in solver's pairings with seeded results (draws, forfeits, requested
// byes and withdrawals), so both backends pair identical rounds.
//
// The program is $BBPPAIRINGS, else ../shared/tools/bbpPairings/bbpPairings
// beside the project; its benchmarks are skipped without it.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/pairing/bbp.h"
#include "core/pairing/dutch.h"

namespace thandrosil {
namespace {

// Times the pairing of single rounds with two backends. On first use round_inputs() plays a whole
// seeded tournament and keeps a snapshot of the players as they stood before each round; both
// benchmarks take round N from that shared, constant list, before their timed loops start. Points
// are counted in half-points throughout, so a win is 2 and a draw 1.
constexpr std::uint32_t kPlayers = 500;
constexpr std::uint32_t kRounds = 9;

// A non-empty variable is returned without checking that the file exists; only the default path is
// checked. An empty result tells the caller to skip.
std::string bbp_program() {
  if (const char* set = std::getenv("BBPPAIRINGS"); set && *set) return set;
  const std::filesystem::path shared = THANDROSIL_SOURCE_DIR "/../shared/tools/bbpPairings/bbpPairings";
  return std::filesystem::exists(shared) ? shared.string() : std::string();
}

// Score and history change together here, so a player's score stays the sum of the points in the
// history.
void add(DutchPlayer& p, DutchHistoryEntry entry) {
  p.score += static_cast<std::int32_t>(entry.points);
  p.history.push_back(std::move(entry));
}

// The float as seen by the player with score `own`: 5 against 4 is Down for the first player and
// Up for the opponent, and equal scores give none.
std::optional<FloatDirection> float_of(std::int32_t own, std::int32_t other) {
  if (own == other) return std::nullopt;
  return own > other ? FloatDirection::Down : FloatDirection::Up;
}

// The input of every round, each from the results of the rounds before.
const std::vector<DutchRoundInput>& round_inputs() {
  static const std::vector<DutchRoundInput> inputs = [] {
    std::mt19937_64 rng(500'9);
    const auto pick = [&](std::uint32_t low, std::uint32_t high) {
      return std::uniform_int_distribution<std::uint32_t>(low, high)(rng);
    };
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= kPlayers; ++tpn) {
      DutchPlayer p;
      p.id = fmt::format("p{}", tpn);
      p.name = fmt::format("Player {}", tpn);
      p.tpn = tpn;
      players.push_back(std::move(p));
    }
    std::vector<DutchRoundInput> out;
    for (std::uint32_t round = 1; round <= kRounds; ++round) {
      for (DutchPlayer& p : players) {
        if (p.status == Availability::Withdrawn) continue;
        const std::uint32_t roll = pick(0, 999);
        // A withdrawal lasts, because the loop passes over such players, while a bye is rolled
        // anew each round. Nobody withdraws in round 1: a roll of 3 falls through to a half-point
        // bye there, but withdraws the player from round 2 on.
        p.status = round > 1 && roll < 5 ? Availability::Withdrawn
                   : roll < 20           ? Availability::HalfPointBye
                   : roll < 25           ? Availability::ZeroPointBye
                                         : Availability::Active;
      }
      // Copies the players after their availability is set and before this round's results are
      // booked, which is the state a pairing must start from.
      out.push_back(DutchRoundInput{players, round, kRounds, InitialColor::White});
      const auto pairing = dutch_pair_round(out.back());
      if (!pairing) throw std::runtime_error(pairing.error().payload_text());
      // The pointers stay valid because `players` does not grow or get reordered during the
      // rounds.
      std::map<std::string, DutchPlayer*> by_id;
      for (auto& p : players) by_id[p.id] = &p;
      // Results are collected first and booked after the loop, so float_of compares the scores
      // from before the round. If two players on 4 met and White's win were booked at once, Black
      // would be compared with 6 and wrongly get an upfloat.
      std::vector<std::pair<DutchPlayer*, DutchHistoryEntry>> entries;
      for (const DutchPair& pair : pairing->pairs) {
        DutchPlayer* w = by_id.at(pair.white);
        DutchPlayer* b = by_id.at(pair.black);
        const bool forfeit = pick(0, 49) == 0;
        const std::uint32_t roll = pick(0, 99);
        const bool white_favoured = w->tpn < b->tpn;
        // A forfeit is an even chance for either side. In a played game the lower tpn wins 40 in
        // 100, 30 are drawn and the higher tpn wins 30: with White 10, Black 300 and a roll of 75,
        // White gets 0 and Black 2.
        const std::uint32_t white_half = forfeit     ? (roll < 50 ? 2 : 0)
                                         : roll < 40 ? (white_favoured ? 2 : 0)
                                         : roll < 70 ? 1
                                                     : (white_favoured ? 0 : 2);
        entries.emplace_back(
            w, DutchHistoryEntry{b->id, round, white_half, !forfeit,
                                 forfeit ? std::nullopt : std::optional(Side::White), float_of(w->score, b->score), 4});
        entries.emplace_back(
            b, DutchHistoryEntry{w->id, round, 2 - white_half, !forfeit,
                                 forfeit ? std::nullopt : std::optional(Side::Black), float_of(b->score, w->score), 4});
        // The side that won by forfeit is barred from a later pairing bye, just like a player who
        // has already had one.
        if (forfeit) (white_half == 2 ? w : b)->bye_ineligible = true;
      }
      for (auto& [p, entry] : entries) add(*p, std::move(entry));
      if (pairing->bye) {
        DutchPlayer* p = by_id.at(*pairing->bye);
        add(*p, {std::nullopt, round, 2, false, std::nullopt, FloatDirection::Down, 0});
        p->bye_ineligible = true;
      }
      // Relies on `status` still holding this round's roll, so it must run before the next round
      // draws again. Withdrawn players get no entry.
      for (auto& p : players) {
        if (p.status == Availability::HalfPointBye)
          add(p, {std::nullopt, round, 1, false, std::nullopt, std::nullopt, 1});
        if (p.status == Availability::ZeroPointBye)
          add(p, {std::nullopt, round, 0, false, std::nullopt, std::nullopt, 3});
      }
    }
    return out;
  }();
  return inputs;
}

void BM_BuiltinDutchRound(benchmark::State& state) {
  const DutchRoundInput& input = round_inputs()[static_cast<std::size_t>(state.range(0) - 1)];
  for (auto _ : state) {
    auto pairing = dutch_pair_round(input);
    if (!pairing) state.SkipWithError(pairing.error().payload_text().c_str());
    benchmark::DoNotOptimize(pairing);
  }
}
BENCHMARK(BM_BuiltinDutchRound)->DenseRange(1, kRounds)->Unit(benchmark::kMillisecond);

void BM_BbpDutchRound(benchmark::State& state) {
  const std::string program = bbp_program();
  if (program.empty()) {
    state.SkipWithError("bbpPairings not found: set BBPPAIRINGS or place it in ../shared/tools/bbpPairings/");
    return;
  }
  const DutchRoundInput& input = round_inputs()[static_cast<std::size_t>(state.range(0) - 1)];
  TournamentConfig config;
  config.rounds = kRounds;
  config.pairing_engine = program;
  for (auto _ : state) {
    auto pairing = pair_dutch_round_with_bbp(config, input);
    if (!pairing) state.SkipWithError(pairing.error().payload_text().c_str());
    benchmark::DoNotOptimize(pairing);
  }
}
// The outside program works in a process of its own, whose CPU time is not counted in this one's,
// so wall-clock time is used.
BENCHMARK(BM_BbpDutchRound)->DenseRange(1, kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace thandrosil
