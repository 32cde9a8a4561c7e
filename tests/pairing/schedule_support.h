// Shared by the scheduler tests: a state for n named participants and a
// compact text of a batch, so whole schedules compare as one string.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/openings/run_inputs.h"
#include "core/pairing/scheduler.h"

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
  for (const ScheduledGame& g : batch) out += fmt::format("{}r{}:{}-{}", out.empty() ? "" : " ", g.round, g.white, g.black);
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

}  // namespace thandrosil::schedule_testing
