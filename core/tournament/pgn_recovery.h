// Mending a run's PGN file after a crash, so that a resumed run's PGN holds
// every finished game exactly once.
//
// A game reaches the PGN only after its `game_ended` record is durable in the
// event log, so a crash can leave the PGN behind the log (a game booked but
// not yet appended) or with a torn last game, never ahead of it. On resume the
// torn game is cut off and the games the PGN lacks are rebuilt from the log's
// own records of them (start, moves, end) and appended.
//
// Runs on the run loop's thread; reads the log and writes the PGN, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/result.h"
#include "core/records/game_record.h"

namespace thandrosil {

// Cuts an incomplete last game off the PGN file (what a crash during its
// append leaves) and returns the numbers (the "GameNumber" tags) of the
// games it holds. A missing file holds none. Errors: I/O.
Result<std::set<std::uint64_t>> recover_pgn_file(const std::filesystem::path& path);

// The records of the named games as the run folder's log holds them: the
// last start of each game with its moves and its `game_ended`. The time
// controls and the adjudication settings are not in the log and stay at
// their defaults; a game that the log does not finish is left out. Errors:
// the replay's.
Result<std::map<std::uint64_t, GameRecord>> rebuild_game_records(const std::filesystem::path& run_folder,
                                                                 const std::set<std::uint64_t>& games);

}  // namespace thandrosil
