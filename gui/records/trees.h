// The JSON tree form of the records the live snapshot carries: the session's
// own (the snapshot, live games with their evaluation points and principal
// variations, game summaries, incidents, the SPRT state, the statistics, the
// persistence failure, artifact paths), standings rows, the crosstable and
// its cells, engine evaluations, and the human tournament's pairings,
// results, result kinds, rounds and standings.
//
// Each tree is made from the record's one text writer (`to_tree`,
// conventions.h), so it
// holds exactly the text's members with the same omitted keys and nulls; only
// the order differs: every object's members ascend by key bytes, so a tree
// printed later shows "crashes" before "draws" and "elo" before "games".
//
// Pure functions: safe on any thread.
#pragma once

#include "core/base/json_text.h"
#include "core/engine/eval_info.h"
#include "core/desk/human.h"
#include "core/records/human_records.h"
#include "core/desk/human_standings.h"
#include "core/records/standings.h"
#include "gui/session/records.h"

namespace thandrosil {

// --- The session's records (a number that is not finite is null)
json::Value eval_point_to_value(const EvalPoint& point);
json::Value pv_line_to_value(const PvLine& line);
json::Value live_game_to_value(const LiveGame& game);
json::Value game_summary_to_value(const GameSummary& summary);
json::Value incident_event_to_value(const IncidentEvent& event);
json::Value incident_to_value(const Incident& incident);
json::Value sprt_status_to_value(const SprtStatus& sprt);
json::Value run_stats_to_value(const RunStats& stats);
json::Value artifact_path_to_value(const ArtifactPath& artifact);
json::Value persistence_failure_to_value(const PersistenceFailure& failure);
json::Value snapshot_to_value(const StatusSnapshot& snapshot);

// --- Engine tournament (a number that is not finite is null)
json::Value standing_row_to_value(const StandingRow& row);
json::Value crosstable_cell_to_value(const CrosstableCell& cell);
json::Value crosstable_to_value(const Crosstable& crosstable);
// {} when nothing is present.
json::Value eval_info_to_value(const EvalInfo& eval);

// --- Human tournament (kebab-case keys)
json::Value human_pairing_event_to_value(const HumanPairingEvent& pairing);
json::Value human_result_event_to_value(const HumanResultEvent& result);
// The kind's text ("white-win") as a string value.
json::Value human_result_kind_to_value(HumanResultKind kind);
json::Value human_round_view_to_value(const HumanRoundView& view);
json::Value human_standing_view_to_value(const HumanStandingView& row);

}  // namespace thandrosil
