// Mending a run's PGN file on resume, so that a resumed run's PGN holds
// every finished game exactly once.
//
// A game reaches the PGN only after its `game_ended` record is durable in the
// event log, so a crash can leave the PGN behind the log (a game booked but
// not yet appended) or with a torn last game. A run of an older version that
// went on after its log failed could also leave it ahead: games appended whose
// `game_ended` never reached the log, which the resumed run plays again. On
// resume the torn game is cut off, the games the log does not hold are
// dropped, and the games the PGN lacks are rebuilt from the log's own records
// of them (start, moves, end) and appended.
//
// Runs on the run loop's thread; reads the log and writes the PGN, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>

#include "core/base/result.h"
#include "core/records/game_record.h"

namespace thandrosil {

// Cuts an incomplete last game off the PGN file (what a crash during its
// append leaves), drops every game whose number (its "GameNumber" tag) is not
// in `logged` (the games the log holds), and returns the numbers of the games
// left. A game without the tag is kept, and so is a file that needs nothing
// dropped or cut. A missing file holds none. The file is read in pieces, one
// game held at a time, so memory stays flat in the number of games. The games
// kept after the first one dropped go to a file of their own beside it
// (removed afterwards) and are written back after the cut: a crash meanwhile
// leaves fewer games, which the next resume rebuilds from the log. Errors:
// I/O, naming the file and the step ("reading {path}: {cause}").
Result<std::set<std::uint64_t>> recover_pgn_file(const std::filesystem::path& path,
                                                 const std::set<std::uint64_t>& logged);

// Takes one rebuilt game; an error ends the rebuilding.
using RebuiltGameSink = std::function<Result<void>(GameRecord)>;

// The records of the named games as the run folder's log holds them: the
// last start of each game with its moves and its `game_ended`. The time
// controls and the adjudication settings are not in the log and stay at
// their defaults; a game that the log does not finish is left out. Each game
// goes to `sink` as soon as its `game_ended` is read, in log order, so only
// the games the log has open at a time are held: memory stays flat in the
// number of games. Errors: the replay's, or the sink's first.
Result<void> rebuild_game_records(const std::filesystem::path& run_folder, const std::set<std::uint64_t>& games,
                                  const RebuiltGameSink& sink);

}  // namespace thandrosil
