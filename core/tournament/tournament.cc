/*
 * Turns a configuration and whatever a run's event log already holds into a `Tournament` ready to
 * be run. A fresh start and a resume share one path: the fresh start passes no seed and empty
 * replay data. The configuration is resolved into participants first and the withdrawals are
 * checked against them; only then are the bus and control handle made and the inputs moved in, so
 * a failure is returned before either exists.
 */
#include "core/tournament/tournament.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace thandrosil {

namespace {

// Nanoseconds since 1970-01-01 00:00 UTC in 64 bits; 0 for a clock set before it.
std::uint64_t clock_seed() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The count is signed. Casting it unchecked would wrap a clock one nanosecond before 1970 from
  // -1 to 18446744073709551615.
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
}

}  // namespace

Result<Tournament> new_tournament(TournamentConfig config) {
  return build_tournament(std::move(config), std::nullopt, {}, {}, {}, 0);
}

Result<Tournament> build_tournament(TournamentConfig config, std::optional<std::uint64_t> logged_seed,
                                    std::map<std::uint64_t, ReplayedGame> replayed_games,
                                    const std::vector<ReplayedBye>& replayed_byes,
                                    const std::vector<Withdrawal>& withdrawals, std::uint64_t first_seq) {
  // 1. The participants.
  Result<std::vector<ResolvedEngine>> participants = validate_engine_config(config);
  if (!participants) return fail(participants.error());
  return build_tournament(std::move(config), std::move(*participants), logged_seed, std::move(replayed_games),
                          replayed_byes, withdrawals, first_seq);
}

Result<Tournament> build_tournament(TournamentConfig config, std::vector<ResolvedEngine> participants,
                                    std::optional<std::uint64_t> logged_seed,
                                    std::map<std::uint64_t, ReplayedGame> replayed_games,
                                    const std::vector<ReplayedBye>& replayed_byes,
                                    const std::vector<Withdrawal>& withdrawals, std::uint64_t first_seq) {
  // 2. Every withdrawal names a participant, exactly.
  for (const Withdrawal& withdrawal : withdrawals) {
    // Names compare byte for byte, so a logged "alpha" does not match an engine "Alpha". An empty
    // withdrawal list passes.
    const bool known = std::any_of(participants.begin(), participants.end(),
                                   [&](const ResolvedEngine& engine) { return engine.name == withdrawal.participant; });
    if (!known) {
      return fail(Error::config(fmt::format("the event log withdraws '{}', but that engine is not in the configuration",
                                            withdrawal.participant)));
    }
  }

  // 3.-7. Seed, bus, byes, control handle.
  Tournament tournament;
  // Presence decides, not value: a logged seed of 0 still beats a configured 42. This must read
  // `config.seed` before `config` is moved away below.
  tournament.seed = logged_seed ? *logged_seed : config.seed ? *config.seed : clock_seed();
  tournament.bus = make_event_bus(first_seq);
  tournament.first_seq = first_seq;
  for (const ReplayedBye& bye : replayed_byes) {
    // A repeated bye overwrites the earlier one: round 3 logged for one participant with 1.0 and
    // then 0.5 keeps 0.5.
    tournament.replayed_byes.insert_or_assign(std::pair(bye.round, bye.participant), bye.points);
  }
  tournament.control = new_control_handle();
  tournament.config = std::move(config);
  tournament.participants = std::move(participants);
  {
    std::vector<std::string> names;
    names.reserve(tournament.participants.size());
    // The names are copied, as the engines stay in the tournament with their own.
    for (const ResolvedEngine& engine : tournament.participants) names.push_back(engine.name);
    tournament.control.set_participants(std::move(names));
  }
  tournament.replayed_games = std::move(replayed_games);

  // 8. The withdrawals, in log order: a later one replaces the reason.
  for (const Withdrawal& withdrawal : withdrawals) {
    tournament.control.withdraw_participant(withdrawal.participant, withdrawal.reason);
  }
  return tournament;
}

}  // namespace thandrosil
