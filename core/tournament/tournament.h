// The engine tournament of one run, prepared but not started: the validated
// participants, the run seed, a fresh event bus and control handle, and what
// an earlier start of the same run already recorded in its event log.
//
// Built on the caller's thread (construction emits nothing, writes nothing and
// starts no thread), then moved to the runner thread, which consumes it.
// Only `bus`, `control` and `game_workers` are shared, through their own
// locks; the holder's copies of them stay valid after the run has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/records/results.h"
#include "core/tournament/game_workers.h"

namespace thandrosil {

// ---- Types ----

// A finished game the log already holds (its `game_ended` record's keys).
struct ReplayedGame {
  std::string white;
  std::string black;
  GameResult result;
  std::uint64_t pair = 0;
  std::uint32_t round = 0;
  std::uint32_t plies = 0;
  bool armageddon = false;  // the record marks a knockout's armageddon game

  friend bool operator==(const ReplayedGame&, const ReplayedGame&) = default;
};

// A bye the log already holds (a `bye_awarded` record).
struct ReplayedBye {
  std::uint32_t round = 0;
  std::string participant;
  double points = 0.0;

  friend bool operator==(const ReplayedBye&, const ReplayedBye&) = default;
};

// A withdrawal the log already holds (an `operator_action` "withdraw" or "disqualify").
struct Withdrawal {
  std::string participant;
  std::string reason;

  friend bool operator==(const Withdrawal&, const Withdrawal&) = default;
};

// Replayed byes by (round, participant name).
using ReplayedByes = std::map<std::pair<std::uint32_t, std::string>, double>;

// One run's tournament: owned by whoever holds it, moved, never copied.
struct Tournament {
  TournamentConfig config;
  std::vector<ResolvedEngine> participants;  // configuration order; the position is the participant index
  std::shared_ptr<EventBus> bus;             // new for every tournament: no subscriber, no store
  std::uint64_t seed = 0;
  std::map<std::uint64_t, ReplayedGame> replayed_games;  // by game number
  ReplayedByes replayed_byes;
  // The bus's first record number: above 0 only for a resumed run, whose log
  // already holds records (and whose PGN may need mending).
  std::uint64_t first_seq = 0;
  // The SPRT as the log recorded it: the pairs of its `pair_completed`
  // records in log order up to its verdict, and the verdict's update.
  std::vector<std::uint64_t> logged_sprt_pairs;
  std::optional<SprtUpdate> logged_verdict;
  ControlHandle control;  // new for every tournament, holding exactly the replayed withdrawals
  // Filled by the workers as games begin; new for every tournament.
  std::shared_ptr<GameWorkers> game_workers = std::make_shared<GameWorkers>();
  // Told once, on the run loop's thread, what a resume did to the run's PGN
  // (one line, see `describe_pgn_mend`), when it did anything. Empty: nobody is told.
  std::function<void(std::string)> on_pgn_mended;

  Tournament() = default;
  Tournament(Tournament&&) noexcept = default;
  Tournament& operator=(Tournament&&) noexcept = default;
  Tournament(const Tournament&) = delete;
  Tournament& operator=(const Tournament&) = delete;
};

// ---- Operations ----

// A fresh run: `build_tournament` with no logged seed, nothing replayed and a
// first sequence number of 0.
Result<Tournament> new_tournament(TournamentConfig config);

// A run built from its configuration and what its log already holds. The
// seed is the logged one when given, else the configured `seed`, else the
// wall clock in nanoseconds since 1970 (0 before it). The bus numbers its
// first event `first_seq`. Fails with the first configuration error of
// `validate_engine_config`, or with `Error::Config` "the event log withdraws
// '{}', but that engine is not in the configuration" for a withdrawal whose
// name matches no engine exactly; a failed build leaves nothing behind.
Result<Tournament> build_tournament(TournamentConfig config, std::optional<std::uint64_t> logged_seed,
                                    std::map<std::uint64_t, ReplayedGame> replayed_games,
                                    const std::vector<ReplayedBye>& replayed_byes,
                                    const std::vector<Withdrawal>& withdrawals, std::uint64_t first_seq);

// The same over participants already resolved, which are not resolved again
// (a start hands on the preflight's). Fails only for a withdrawal as above.
// Requires: `participants` is what `validate_engine_config(config)` answers.
Result<Tournament> build_tournament(TournamentConfig config, std::vector<ResolvedEngine> participants,
                                    std::optional<std::uint64_t> logged_seed,
                                    std::map<std::uint64_t, ReplayedGame> replayed_games,
                                    const std::vector<ReplayedBye>& replayed_byes,
                                    const std::vector<Withdrawal>& withdrawals, std::uint64_t first_seq);

}  // namespace thandrosil
