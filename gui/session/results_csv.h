// The results of the open run as one sectioned CSV file, for spreadsheets and
// scripts (nothing in the program reads it back): a metadata section, the
// standings with a column per tie-break, and a line per completed game.
//
// The layout, one record per line, every line ending in a line feed, UTF-8
// without a byte-order mark:
//
//   section,key,value
//   metadata,application,"0.2.0-rc.1"
//   metadata,platform,"linux"
//   metadata,event,"Spring Open"
//   metadata,seed,42
//   metadata,format,"match"
//   metadata,stop_cause,"completed"
//   metadata,score,0.75                    (empty after the comma without statistics)
//   metadata,verdict,"completed"
//   standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal,BH,SB
//   standings,1,false,"Alpha",1.5,2,1,0,1,,0,0,0,2,1.25   (an empty elo cell: no estimate)
//   games,game,round,white,black,result,termination,plies,opening
//   games,1,1,"Alpha","Beta","1-0","Black resigns",57,"book.epd #1"
//
// Text cells are always quoted, with inner quotes doubled and nothing else
// escaped; numbers, codes and the words "standings", "games", "true" and
// "false" never are. The tie-break codes of the standings header are those of
// the first row's tie-breaks. Column names and codes reach users' files:
// never change them.
//
// Threads: any. The state lock is held only while the run's fields are
// copied; formatting and writing happen outside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/config/enums.h"
#include "gui/session/records.h"

namespace thandrosil {

struct Session;

// ---------------------------------------------------------------------------
// Fixed texts

// The program's version as the file (and the program's "about" answer) names it.
inline constexpr std::string_view kApplicationVersion = "0.2.0-rc.1";
inline constexpr std::string_view kResultsCsvPlatform = "linux";

// ---------------------------------------------------------------------------
// Pieces

// "DE", "BH-C1", "BH", "SB", "WIN", "BWG", "KOYA", "PS", "TPN".
std::string_view tie_break_code(TieBreakCriterion criterion);

// The shortest decimal that reads back as the same double, never with an
// exponent, without a fraction part for whole values (3, 2.5, 0.0000001);
// "NaN", "inf" and "-inf" for the values that are not finite.
std::string csv_number(double value);

// The text between double quotes, each inner double quote doubled.
std::string csv_text(std::string_view text);

// "recording failed; result incomplete" after a failed event-log write; with
// an SPRT status "H1 accepted" (ratio at least the upper bound),
// "inconclusive" (above the lower bound, or not a number) or "H0 accepted";
// "completed" for a finished run; else "in progress".
std::string_view results_verdict(const StatusSnapshot& run);

// ---------------------------------------------------------------------------
// The file

// The whole text for `run` (a copy of the state's run-level fields, as
// `copy_state_for_snapshot` makes it) and its completed games in the order
// they ended. The score is that of the run's statistics, computed as the live
// snapshot computes them.
std::string results_csv_text(const StatusSnapshot& run, const std::vector<GameSummary>& games);

// Writes the open run's results to `path`, used as given (neither checked nor
// resolved against the run folder), replacing a file there. Without a run
// the file holds the empty state's defaults. Errors: "writing {path}: {system
// text}"; a partly written file may remain. "session state poisoned" is fatal.
tl::expected<void, std::string> write_results_csv(const Session& session, std::string_view path);

}  // namespace thandrosil
