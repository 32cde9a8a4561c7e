// The run loop: plays an engine tournament from its prepared `Tournament` to
// its final standings.
//
// It prepares the run (opening suite and schedule, hardware profile, resource
// plan, tablebases, engine books, worker threads), then plays the schedule
// batch by batch, each batch in two steps. The booking step books at once
// the games the event log already holds; the rest go through a dispatcher
// thread to the workers, and the result step books every result that comes
// back and writes it to the PGN and EPD output, with standings snapshots,
// replays of voided games, disqualifications after too many engine faults
// and failure stops on the way. A stop, a verdict of the SPRT or a worker's
// failure ends the run once every game still in flight is booked or reported
// dropped.
//
// Runs on the calling thread (the session's "gui-tournament"), which owns the
// ledger and the schedule; it shares the bus, the control handle and the two
// channels with the worker and dispatcher threads it starts.
#pragma once

#include <cstdint>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/pairing/scheduler.h"
#include "core/tournament/ledger.h"
#include "core/tournament/tournament.h"

namespace thandrosil {

// Plays the run to its end and returns its outcome, after `tournament_finished`.
// Errors, returned without `tournament_finished`: the run inputs, the resource
// plan, the tablebases or an engine book cannot be prepared; the schedule
// fails; a replayed game names an engine the configuration lacks; the PGN or
// EPD output cannot be written; a worker fails (`Error::Engine` of "worker").
Result<TournamentOutcome> run_tournament(Tournament tournament);

// The number of games a run announces in `tournament_started`; nothing for a
// knockout or a pairings file, whose length depends on the results.
std::optional<std::uint64_t> planned_games(const SchedulerState& state);

}  // namespace thandrosil
