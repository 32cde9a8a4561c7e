// The JSON tree form of the records the live snapshot carries and whose
// owners write only their text: standings rows, the crosstable and its cells,
// engine evaluations, and the human tournament's pairings, results, result
// kinds, rounds and standings. (The session's own records, the persistence
// failure and artifact paths among them, have their trees in
// gui/session/records.h.)
//
// Each tree is made from the record's one text writer (conventions.h), so it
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

namespace thandrosil {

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
