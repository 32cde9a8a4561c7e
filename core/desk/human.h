// The human tournament desk: the model of one over-the-board Swiss tournament
// that an arbiter directs, its building from a configuration and its start.
//
// The desk does not play games: it registers players, pairs and publishes
// rounds (core/pairing/human_rounds.h), takes results, corrections and
// availability changes (human_results.h), keeps the standings and finishes
// (human_standings.h), and is rebuilt from its event log (human_replay.h).
//
// Every change is announced as a durable event on the tournament's own bus,
// whose attached event store makes it part of the run's log. An operation
// whose durable event the store failed to write fails with the store's
// failure and leaves the tournament as it was before the operation, so the
// arbiter never sees success for something a restart would lose.
//
// Threads: none of its own. The owner (the desktop session) serialises every
// operation on one tournament under its lock; each operation is a plain
// synchronous call that waits for its events' sync.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/bus.h"
#include "core/events/store.h"
#include "core/pairing/dutch_records.h"
#include "core/pairing/scheduler.h"
#include "core/records/human_records.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The current round of the tournament. Earlier rounds live on in the players'
// histories and in the event log.
struct HumanRound {
  std::uint32_t round = 0;  // from 1
  bool published = false;
  std::vector<HumanPairingEvent> pairings;  // in the backend's order, boards from 1
  std::optional<std::string> pairing_bye;   // the player given the pairing-allocated bye
  std::vector<HumanByeRecorded> byes;       // every bye of the round: the requested ones, then the pairing's
  std::vector<HumanResultEvent> results;    // the current result of every board that has one, by board
  std::map<std::uint32_t, HumanResultEvent> results_by_board;  // the same, keyed by board

  friend bool operator==(const HumanRound&, const HumanRound&) = default;
};

// The copy of the current round the desk operations give back.
struct HumanRoundView {
  std::uint32_t round = 0;
  bool published = false;
  std::vector<HumanPairingEvent> pairings;
  std::optional<std::string> pairing_bye;
  std::vector<HumanByeRecorded> byes;     // the requested ones in pairing-number order, then the pairing's
  std::vector<HumanResultEvent> results;  // in board order

  friend bool operator==(const HumanRoundView&, const HumanRoundView&) = default;
};

// One over-the-board Swiss tournament. The operations of the desk units reach
// its fields directly; the owner holds it under its lock.
struct HumanTournament {
  TournamentConfig configuration;                     // kept whole; the TRF export reads it too
  std::vector<DutchPlayer> players;                   // pairing-number order: players[i].tpn == i + 1
  std::map<std::string, HumanPlayerConfig> registry;  // configured details by player id
  std::optional<HumanRound> round;                    // absent until the first round is generated
  std::shared_ptr<EventBus> bus;                      // the tournament's own bus
  bool started = false;
  bool finished = false;
  // Pairs the rounds; chosen by `dutch-backend` when the tournament is built,
  // replaceable by the owner (empty: the backend is not available).
  DutchRoundPairer pairer;
  // The health of the event store attached to `bus`, set by whoever attaches
  // it. With it, a durable event the store did not persist fails the
  // operation; without it (no store) events are only delivered.
  SharedHealth store_health;
};

// ---------------------------------------------------------------------------
// Building and start

// The tournament of a human-mode configuration: players in seeding order with
// pairing numbers from 1, the registry, a new bus at sequence 0, the pairer of
// `dutch-backend`; not started. Emits nothing. Errors: those of
// `validate_human_config`, unchanged.
Result<HumanTournament> human_register_players(const TournamentConfig& configuration);

// Emits "tournament_started" and one "human_player_registered" per player in
// pairing-number order, and marks the tournament started. Errors (nothing
// changes): Config "human tournament already started"; the store's failure.
Result<> human_start(HumanTournament& tournament);

// The FIDE tournament report file of the tournament as it stands (core/pairing/trf.h),
// its 012 line naming the event as `tournament_started` did.
std::string human_export_trf(const HumanTournament& tournament);

// ---------------------------------------------------------------------------
// Shared by the desk units

// The player with this id, or null.
DutchPlayer* find_human_player(std::vector<DutchPlayer>& players, std::string_view id);
const DutchPlayer* find_human_player(const std::vector<DutchPlayer>& players, std::string_view id);

// The view of a round.
HumanRoundView human_round_view(const HumanRound& round);

// A round is complete when every board has a result (corrections do not count twice).
bool human_round_complete(const HumanRound& round);

// Emits one durable event on the tournament's bus. With a store attached
// (`store_health` set), an event it did not persist gives a Log error: the
// store's recorded failure, described.
Result<> emit_human_event(HumanTournament& tournament, Event event);

// Keeps what an operation may change (players, round, flags) and puts it back
// when dropped without `commit`: a failed operation leaves nothing behind.
class HumanRollback {
 public:
  explicit HumanRollback(HumanTournament& tournament);
  HumanRollback(const HumanRollback&) = delete;
  HumanRollback& operator=(const HumanRollback&) = delete;
  ~HumanRollback();
  void commit() { committed_ = true; }

 private:
  HumanTournament& tournament_;
  std::vector<DutchPlayer> players_;
  std::optional<HumanRound> round_;
  bool started_;
  bool finished_;
  bool committed_ = false;
};

}  // namespace thandrosil
