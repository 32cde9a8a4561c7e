#include "gui/records/trees.h"

#include "gui/records/conventions.h"
#include "gui/records/core_records.h"
#include "gui/records/session_records.h"

namespace thandrosil {

json::Value eval_point_to_value(const EvalPoint& point) { return to_tree(point); }
json::Value pv_line_to_value(const PvLine& line) { return to_tree(line); }
json::Value live_game_to_value(const LiveGame& game) { return to_tree(game); }
json::Value game_summary_to_value(const GameSummary& summary) { return to_tree(summary); }
json::Value incident_event_to_value(const IncidentEvent& event) { return to_tree(event); }
json::Value incident_to_value(const Incident& incident) { return to_tree(incident); }
json::Value sprt_status_to_value(const SprtStatus& sprt) { return to_tree(sprt); }
json::Value run_stats_to_value(const RunStats& stats) { return to_tree(stats); }
json::Value artifact_path_to_value(const ArtifactPath& artifact) { return to_tree(artifact); }
json::Value persistence_failure_to_value(const PersistenceFailure& failure) { return to_tree(failure); }
json::Value snapshot_to_value(const StatusSnapshot& snapshot) { return to_tree(snapshot); }

json::Value standing_row_to_value(const StandingRow& row) { return to_tree(row); }
json::Value crosstable_cell_to_value(const CrosstableCell& cell) { return to_tree(cell); }
json::Value crosstable_to_value(const Crosstable& crosstable) { return to_tree(crosstable); }
json::Value eval_info_to_value(const EvalInfo& eval) { return to_tree(eval); }

json::Value human_pairing_event_to_value(const HumanPairingEvent& pairing) {
  return to_tree(pairing);
}
json::Value human_result_event_to_value(const HumanResultEvent& result) {
  return to_tree(result);
}
json::Value human_result_kind_to_value(HumanResultKind kind) {
  return json::Value::string(std::string(human_result_kind_text(kind)));
}
json::Value human_round_view_to_value(const HumanRoundView& view) { return to_tree(view); }
json::Value human_standing_view_to_value(const HumanStandingView& row) {
  return to_tree(row);
}

}  // namespace thandrosil
