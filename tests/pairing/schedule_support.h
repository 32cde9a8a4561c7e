// Shared by the scheduler tests: a state for n named participants and a
// compact text of a batch, so whole schedules compare as one string; and an
// engine Swiss by the FIDE Dutch system played round by round, for either
// pairing backend.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/pairing/scheduler.h"
#include "core/tournament/run_inputs.h"

namespace thandrosil::schedule_testing {

inline std::vector<ResolvedEngine> engines(std::size_t n) {
  std::vector<ResolvedEngine> list(n);
  for (std::size_t i = 0; i < n; ++i) list[i].name = fmt::format("E{}", i);
  return list;
}

inline SchedulerState state_for(const TournamentConfig& config, std::size_t n, std::uint64_t seed = 1) {
  auto state = assemble_run_inputs(config, engines(n), seed);
  if (!state) throw std::runtime_error(state.error().to_string());
  return std::move(*state);
}

// "r{round}:{white}-{black}" per game, space-separated.
inline std::string pairings(const std::vector<ScheduledGame>& batch) {
  std::string out;
  for (const ScheduledGame& g : batch)
    out += fmt::format("{}r{}:{}-{}", out.empty() ? "" : " ", g.round, g.white, g.black);
  return out;
}

// "{game}/{pair}" per game.
inline std::string numbers(const std::vector<ScheduledGame>& batch) {
  std::string out;
  for (const ScheduledGame& g : batch) out += fmt::format("{}{}/{}", out.empty() ? "" : " ", g.game, g.pair);
  return out;
}

// The opening source of each game ("-" for the empty entry).
inline std::string openings(const std::vector<ScheduledGame>& batch) {
  std::string out;
  for (const ScheduledGame& g : batch) {
    out += fmt::format("{}{}", out.empty() ? "" : " ", g.opening->info.source.empty() ? "-" : g.opening->info.source);
  }
  return out;
}

// A Swiss by the FIDE Dutch system, one game per encounter; `pairing_engine`
// names the outside program (never run by the built-in backend).
inline TournamentConfig dutch_swiss_config(std::uint32_t rounds, DutchPairingBackend backend,
                                           std::string pairing_engine) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  config.dutch_backend = backend;
  config.rounds = rounds;
  config.games = 1;
  config.repeat = false;
  config.pairing_engine = std::move(pairing_engine);
  return config;
}

// Plays every round of a Swiss of an odd number of engines from `state`: the
// lower index wins on odd rounds, draws on even ones. Expects each round to
// seat every engine once (its boards and the bye), and over the whole Swiss
// no pair to meet twice and nobody to get the bye twice. Returns the first
// round's pairings (as `pairings` writes them). Call it inside
// ASSERT_NO_FATAL_FAILURE.
inline std::string play_engine_swiss(SchedulerState& state, std::size_t engines, std::uint32_t rounds) {
  std::string first_round;
  std::vector<PairingFeedback> feedback;
  std::size_t games = 0;
  for (std::uint32_t round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    auto batch = next_games(state, feedback);
    EXPECT_TRUE(batch) << (batch ? "" : batch.error().to_string());
    if (!batch || !batch->has_value()) {
      ADD_FAILURE() << "no batch";
      return first_round;
    }
    EXPECT_EQ((*batch)->size(), engines / 2);
    if (round == 1) first_round = pairings(**batch);
    games += (*batch)->size();
    std::vector<int> seats(engines, 0);
    feedback.clear();
    for (const ScheduledGame& g : **batch) {
      ++seats[g.white];
      ++seats[g.black];
      const double white_points = round % 2 == 0 ? 0.5 : g.white < g.black ? 1.0 : 0.0;
      feedback.push_back(PairingFeedback{.white = g.white, .black = g.black, .white_points = white_points});
    }
    if (state.byes_awarded.size() != round) {
      ADD_FAILURE() << state.byes_awarded.size() << " byes after round " << round;
      return first_round;
    }
    ++seats[state.byes_awarded.back().participant];
    EXPECT_EQ(std::count(seats.begin(), seats.end(), 1), static_cast<std::ptrdiff_t>(engines));
  }
  EXPECT_EQ(state.played_pairs.size(), games) << "no pair met twice";
  std::vector<std::uint64_t> bye_takers;
  for (const auto& bye : state.byes_awarded) bye_takers.push_back(bye.participant);
  std::sort(bye_takers.begin(), bye_takers.end());
  EXPECT_EQ(std::adjacent_find(bye_takers.begin(), bye_takers.end()), bye_takers.end()) << "no second bye";
  return first_round;
}

}  // namespace thandrosil::schedule_testing
