#include "core/records/standings.h"

#include "core/base/json_fields.h"

namespace thandrosil {

json::Written write_tie_break_value(std::string& out, const TieBreakValue& value) {
  return json::write_record(out, value);
}

json::Written write_standing_row(std::string& out, const StandingRow& row) { return json::write_record(out, row); }

json::Written write_standing_rows(std::string& out, const std::vector<StandingRow>& rows) {
  return json::write_items(out, rows, write_standing_row);
}

json::Written write_crosstable_cell(std::string& out, const CrosstableCell& cell) {
  return json::write_record(out, cell);
}

json::Written write_crosstable(std::string& out, const Crosstable& crosstable) {
  return json::write_record(out, crosstable);
}

json::Read<TieBreakValue> read_tie_break_value(const json::Value& value) {
  return json::read_record_as<TieBreakValue>(value);
}

json::Read<StandingRow> read_standing_row(const json::Value& value) { return json::read_record_as<StandingRow>(value); }

json::Read<std::vector<StandingRow>> read_standing_rows(const json::Value& value) {
  return json::read_list<StandingRow>(value, read_standing_row);
}

json::Read<CrosstableCell> read_crosstable_cell(const json::Value& value) {
  return json::read_record_as<CrosstableCell>(value);
}

json::Read<Crosstable> read_crosstable(const json::Value& value) { return json::read_record_as<Crosstable>(value); }

}  // namespace thandrosil
