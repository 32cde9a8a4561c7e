// Mending a run's PGN file on resume, so that a resumed run's PGN holds
// every finished game of the run exactly once, and nothing another run wrote
// is lost.
//
// A game reaches the PGN only after its `game_ended` record is durable in the
// event log, so a crash can leave the PGN behind the log (a game booked but
// not yet appended) or with a torn last game. A run of an older version that
// went on after its log failed could also leave it ahead: games appended whose
// `game_ended` never reached the log, which the resumed run plays again. And
// a PGN outside the run folder may gather the games of many runs, of the same
// configuration too, under the same game numbers.
//
// So a game counts as the run's own only when its text is the one the run
// writes for what its log holds of that game (its mark, below); a game number
// alone proves nothing. On resume the torn game is cut off, the run's own
// games ahead of the log are dropped, the run's booked games the PGN lacks
// are rebuilt from the log's own records of them (start, moves, end) and
// appended, and every other game is kept as it is.
//
// Runs on the run loop's thread; reads the log and writes the PGN, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/openings/pgn_output.h"
#include "core/records/game_record.h"

namespace thandrosil {

// ---- Types

// What marks a PGN game as a given game of the run: digests of its text with
// what another writing of the same game may change left out (the Date and
// the time-control tags) and the movetext's line breaks read as blanks. A
// game the log has booked is marked by its play (every other tag, the moves
// with their comments) and its result (the Result, PlyCount and Termination
// tags and the closing comment); a game the log started but did not finish,
// by its play alone: its PGN text, if it has one, was written ahead of the log.
struct RunGameMark {
  std::uint64_t play = 0;
  std::optional<std::uint64_t> result;  // absent: the log does not book the game

  friend bool operator==(const RunGameMark&, const RunGameMark&) = default;
};

// The marks of a run's games, by game number.
using RunGameMarks = std::map<std::uint64_t, RunGameMark>;

// The header the run writes a game with (the point of view follows its engines).
using PgnHeaderOf = std::function<PgnHeader(const GameRecord&)>;

// What `recover_pgn_file` found and did.
struct PgnMend {
  std::set<std::uint64_t> present;  // the run's booked games the file holds
  std::set<std::uint64_t> dropped;  // the run's games the file held ahead of its log, now removed
  std::uint64_t torn_bytes = 0;     // the size of the incomplete last game of the run cut off
  std::uint64_t others = 0;         // the complete games kept that are not the run's
};

// Takes one rebuilt game; an error ends the rebuilding.
using RebuiltGameSink = std::function<Result<void>(GameRecord)>;

// ---- Operations

// The mark of one game's PGN text (tags, an empty line, the movetext), with
// its result when `booked`.
RunGameMark pgn_game_mark(std::string_view text, bool booked);

// The mark of the text the run writes for the game with this header.
RunGameMark run_game_mark(const PgnHeader& header, const GameRecord& record, bool booked);

// The marks of the games of the run folder's log, each from the last start of
// the game with its moves: a game that ended (not voided) with its end,
// booked; a game still open at the log's end, not booked. A voided game that
// did not start again has none. The log is read once, holding only the games
// open at a time. Errors: the replay's.
Result<RunGameMarks> read_run_game_marks(const std::filesystem::path& run_folder, const PgnHeaderOf& header_of);

// Cuts an incomplete last game off the PGN file (what a crash during its
// append leaves) when it begins as the run's games do (the Event tag of
// `header`), drops every game that `ours` marks as the run's but does not
// book (written ahead of the log), and keeps everything else, in order: a
// game without a "GameNumber" tag, one whose number `ours` does not hold, one
// whose text is not the run's, a tail that is not a game of the run. A
// missing file holds none; a file that needs nothing dropped or cut is left
// alone. The file is read in pieces, one
// game held at a time, so memory stays flat in the number of games. The games
// kept after the first one dropped go to a file of their own beside it
// (removed afterwards) and are written back after the cut: a crash meanwhile
// leaves fewer of the run's games, which the next resume rebuilds from the
// log, but it may lose some of the others kept, so nothing is dropped unless
// it is the run's own. Errors: I/O, naming the file and the step
// ("reading {path}: {cause}").
Result<PgnMend> recover_pgn_file(const std::filesystem::path& path, const PgnHeader& header, const RunGameMarks& ours);

// The records of the named games as the run folder's log holds them: the
// last start of each game with its moves and its `game_ended`. The time
// controls and the adjudication settings are not in the log and stay at
// their defaults; a game that the log does not finish is left out. Each game
// goes to `sink` as soon as its `game_ended` is read, in log order, so only
// the games the log has open at a time are held: memory stays flat in the
// number of games. Errors: the replay's, or the sink's first.
Result<void> rebuild_game_records(const std::filesystem::path& run_folder, const std::set<std::uint64_t>& games,
                                  const RebuiltGameSink& sink);

// What a resume did to its PGN at `path`, in one line: the torn game cut off,
// the run's games dropped, the run's games `restored` from the log, and how
// many games of other runs it kept. Empty when the file held the run's games
// alone, complete and none missing.
std::string describe_pgn_mend(const std::filesystem::path& path, const PgnMend& mend,
                              const std::set<std::uint64_t>& restored);

}  // namespace thandrosil
