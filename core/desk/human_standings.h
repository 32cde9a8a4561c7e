// The standings of a human tournament, worked out on demand from the
// players' histories with the shared tie-break computation, and the finish,
// which freezes the tournament and announces the final standings.
//
// Threads: the owner's, under its lock (core/pairing/human.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/desk/human.h"
#include "core/records/standings.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// One standings line.
struct HumanStandingView {
  std::uint32_t rank = 0;  // from the tie-break computation
  bool shared_rank = false;
  std::string id;
  std::string name;
  std::uint32_t tpn = 0;
  std::int32_t points_half = 0;  // byes included
  Availability availability = Availability::Active;
  std::vector<TieBreakValue> tie_breaks;  // in the order of the tie-break policy

  friend bool operator==(const HumanStandingView&, const HumanStandingView&) = default;
};

// ---------------------------------------------------------------------------
// Operations

// Every player's line in standings order, under the configured tie-breaks
// (the format's default when none are configured). Changes nothing.
std::vector<HumanStandingView> human_standings(const HumanTournament& tournament);

// The standings as rows in standings order: name = the player's name, points,
// games, wins, losses and draws of the games with an opponent (forfeits
// included), rank and tie-break values. What "tournament_finished" carries.
std::vector<StandingRow> human_final_rows(const HumanTournament& tournament);

// Finishes the tournament once the last declared round is complete and
// announces "tournament_finished" (stop cause "completed", an empty
// crosstable). Errors (nothing changes): Config "this tournament is finished;
// reopen it before recording anything further", "no round has been played",
// "finish only after every declared round is complete"; the store's failure.
Result<> human_finish(HumanTournament& tournament);

}  // namespace thandrosil
