// Tie-breaks and standings order: turns a standings table (points and game
// counters already booked) into the published standings, each row with its
// rank, shared-rank flag and one value per criterion of the policy.
//
// Pure computation over values handed in: no state, no events, no errors. It
// knows nothing of withdrawals or voided games; the callers decide which
// results enter the game and bye lists. Safe from any thread. The policy of a
// format without configured tie-breaks is `default_tie_breaks` (config.h).
#pragma once

#include <cstdint>
#include <vector>

#include "core/config/config.h"
#include "core/records/standings.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types. Participants are named by the position of their row in the table.

// One booked game.
struct TieBreakGame {
  std::uint64_t white = 0;
  std::uint64_t black = 0;
  double white_points = 0.0;  // as booked, whatever scoring the caller applied
  double black_points = 0.0;
  std::uint32_t round = 0;  // from 1
  bool forfeit = false;     // the result was not gained over the board
};

// One round in which a participant had no game.
struct TieBreakBye {
  std::uint64_t participant = 0;
  double points = 0.0;
  std::uint32_t round = 0;
  bool requested = false;  // false for the bye the pairing gives the one left over
};

// Two floats within this distance are equal for every grouping and tie decision.
inline constexpr double kTieTolerance = 1e-9;

// ---------------------------------------------------------------------------
// Operations

// The rows in standings order: a knockout's by the stage each participant
// reached (the champion first, then the finalist, then by the round each went
// out), then by points, then (ordered mode) by each
// criterion of the policy in turn within the groups still tied. Ranks are
// shared within a final group and skip after it (1, 1, 3); every row carries
// one value per criterion, in policy order (none in shared mode). Name,
// points and counters are copied unchanged. `rounds` is the configured number
// of rounds. Requires: every index in `games` and `byes` is below the row count.
std::vector<StandingRow> compute_tie_breaks(const std::vector<StandingRow>& rows,
                                            const std::vector<TieBreakGame>& games,
                                            const std::vector<TieBreakBye>& byes, const TieBreakPolicy& policy,
                                            std::uint32_t rounds, FormatKind format);

}  // namespace thandrosil
