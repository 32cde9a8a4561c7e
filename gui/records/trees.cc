#include "gui/records/trees.h"

#include <string>
#include <type_traits>

#include "gui/records/conventions.h"
#include "gui/session/records.h"

namespace thandrosil {

namespace {

// The tree of the text that `write(text, record)` appends.
template <typename R, typename W>
json::Value tree_of(const R& record, W&& write) {
  std::string text;
  if constexpr (std::is_void_v<decltype(write(text, record))>) {
    write(text, record);
  } else {
    keep_interface_text(write(text, record));
  }
  return text_to_tree(text);
}

}  // namespace

json::Value standing_row_to_value(const StandingRow& row) { return tree_of(row, write_standing_row); }
json::Value crosstable_cell_to_value(const CrosstableCell& cell) { return tree_of(cell, write_crosstable_cell); }
json::Value crosstable_to_value(const Crosstable& crosstable) { return tree_of(crosstable, write_crosstable); }
json::Value eval_info_to_value(const EvalInfo& eval) { return tree_of(eval, write_eval_info); }

json::Value human_pairing_event_to_value(const HumanPairingEvent& pairing) {
  return tree_of(pairing, write_human_pairing_event);
}
json::Value human_result_event_to_value(const HumanResultEvent& result) {
  return tree_of(result, write_human_result_event);
}
json::Value human_result_kind_to_value(HumanResultKind kind) {
  return json::Value::string(std::string(human_result_kind_text(kind)));
}
json::Value human_round_view_to_value(const HumanRoundView& view) { return tree_of(view, write_human_round_view); }
json::Value human_standing_view_to_value(const HumanStandingView& row) {
  return tree_of(row, write_human_standing_view);
}

}  // namespace thandrosil
