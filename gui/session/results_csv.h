// The results of the open run as one sectioned CSV file, for spreadsheets and
// scripts (nothing in the program reads it back): a metadata section, the
// standings with a column per tie-break, and a line per completed game.
//
// The layout (grammar and a worked example in doc/results-csv.md): a header
// line, eight metadata lines (application, platform, event, seed, format,
// stop cause, score, verdict), the standings header with a column per
// tie-break of the first row and a line per standings row, the games header
// and a line per game in the order the games ended. Text cells are always
// quoted, inner quotes doubled, nothing else escaped; numbers, codes and the
// words "standings", "games", "true" and "false" never are. Every line ends
// in a line feed; UTF-8 without a byte-order mark. Column names and codes
// reach users' files: never change them.
//
// Threads: any. The state lock is held only while the run's fields are
// copied; formatting and writing happen outside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/result.h"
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
// the file holds the empty state's defaults. The file is replaced whole
// (`platform::replace_file`). Errors: "writing {path}: {system text}", the
// file then as it was (or absent). "session state poisoned" is fatal.
TextResult<void> write_results_csv(const Session& session, std::string_view path);

}  // namespace thandrosil
