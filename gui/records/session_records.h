// The interface's writers (`write_json`, gui/records/conventions.h) of the
// session's records (gui/session/records.h, gui/session/games.h,
// gui/session/run_files.h): the game in
// play with its evaluation points and principal variations, the summary of a
// finished game and a page of them, a game's review, an engine transcript's
// tail, incidents, the SPRT
// state, the two-engine statistics, the record of a failed event-log write,
// the run's artifact paths, the human tournament's round and standings views
// and the whole live snapshot. Their trees are `to_tree` of them
// (conventions.h).
//
// The text is compact JSON, keys in declaration order (the types' comments
// say which absent values are null and which keys are left out). The
// session's own numbers are never a failure: a value that is not finite is
// null there. The records of the core inside them (standings rows, the
// crosstable, tie-breaks) keep their owners' rule: a number that is not
// finite is null in the text and the writer's failure, carried up with the
// path of keys to it. Texts, paths above all, are shown with U+FFFD for
// invalid UTF-8. Keys, their order and the null-versus-omitted rules reach
// the interface and the spectator page (doc/live-snapshot.md): never change them.
//
// Pure functions: safe on any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "gui/session/games.h"
#include "gui/session/records.h"
#include "gui/session/run_files.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Text form: each appends the record's compact JSON to `out`

TextResult<> write_json(std::string& out, const EvalPoint& point);
TextResult<> write_json(std::string& out, const PvLine& line);
TextResult<> write_json(std::string& out, const LiveGame& game);
TextResult<> write_json(std::string& out, const GameSummary& summary);
TextResult<> write_json(std::string& out, const IncidentEvent& event);
TextResult<> write_json(std::string& out, const Incident& incident);
TextResult<> write_json(std::string& out, const SprtStatus& sprt);
TextResult<> write_json(std::string& out, const RunStats& stats);
TextResult<> write_json(std::string& out, const ArtifactPath& artifact);
TextResult<> write_json(std::string& out, const PersistenceFailure& failure);
// The human tournament's views inside the snapshot, kebab-case keys: "round",
// "published", "pairings", "pairing-bye", "byes" (each "participant", "kind"
// as its TRF letter, "points-half"), "results"; and "rank", "shared-rank",
// "id", "name", "tpn", "points-half", "availability", "tie-breaks".
TextResult<> write_json(std::string& out, const HumanRoundView& view);
TextResult<> write_json(std::string& out, const HumanStandingView& row);
// The 42 keys of the live snapshot; fails where a standings row, a tie-break
// or the crosstable holds a number that is not finite.
TextResult<> write_json(std::string& out, const StatusSnapshot& snapshot);

// "san", "uci" (omitted when absent), "fen", "side", "book", "cp", "mate",
// "depth" (each omitted when absent), "ms".
TextResult<> write_json(std::string& out, const ReviewPly& ply);
// "game", "round", "white", "black", "result" and "reason" (each omitted
// while the game is in play), "chess960", "start_fen", "plies".
TextResult<> write_json(std::string& out, const GameReview& review);
// "items" (each a game summary), "total", "page", "page_size".
TextResult<> write_json(std::string& out, const CompletedGamesPage& page);

// {"available":…,"path":…|null,"text":…,"truncated":…,"bytes":…}; its texts
// are valid UTF-8 already (gui/session/run_files.h) and written as they are.
TextResult<> write_json(std::string& out, const TranscriptExcerpt& excerpt);

}  // namespace thandrosil
