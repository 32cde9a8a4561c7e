/*
 * Writes and reads the standings and crosstable records as JSON: the field tables in the header
 * decide keys and omissions, and the generic record functions do the work. The result of a write
 * matters, because a failed one may already have appended text to the output.
 */
#include "core/records/standings.h"

#include "core/base/json_fields.h"
#include "core/base/result.h"

namespace thandrosil {

TextResult<> write_tie_break_value(std::string& out, const TieBreakValue& value) {
  return json::write_record(out, value);
}

TextResult<> write_standing_row(std::string& out, const StandingRow& row) { return json::write_record(out, row); }

TextResult<> write_standing_rows(std::string& out, const std::vector<StandingRow>& rows) {
  // Passing write_standing_row gives a row in a list the same form as a row written alone;
  // read_standing_rows mirrors this with read_standing_row.
  return json::write_items(out, rows, write_standing_row);
}

TextResult<> write_crosstable_cell(std::string& out, const CrosstableCell& cell) {
  return json::write_record(out, cell);
}

TextResult<> write_crosstable(std::string& out, const Crosstable& crosstable) {
  return json::write_record(out, crosstable);
}

TextResult<TieBreakValue> read_tie_break_value(const json::Value& value) {
  return json::read_record_as<TieBreakValue>(value);
}

TextResult<StandingRow> read_standing_row(const json::Value& value) { return json::read_record_as<StandingRow>(value); }

TextResult<std::vector<StandingRow>> read_standing_rows(const json::Value& value) {
  return json::read_list<StandingRow>(value, read_standing_row);
}

TextResult<CrosstableCell> read_crosstable_cell(const json::Value& value) {
  return json::read_record_as<CrosstableCell>(value);
}

TextResult<Crosstable> read_crosstable(const json::Value& value) { return json::read_record_as<Crosstable>(value); }

}  // namespace thandrosil
