/*
 * Turns standings rows, their tie-break values and the crosstable into JSON and back. Writers
 * nest: a row hands its tie-breaks, and a crosstable its cells, to the writer of the element type,
 * and the readers mirror that nesting. A reader pairs a table of field names with a callback that
 * gets a field's index in that table, so table order and callback cases have to change together.
 * The key strings stand once in the writer and once in the reader and have to agree for a written
 * value to be read back. The functions keep no state between calls.
 */
#include "core/pairing/standings.h"

#include "core/base/json_object.h"

namespace thandrosil {

json::Written write_tie_break_value(std::string& out, const TieBreakValue& value) {
  json::ObjectWriter w(out);
  w.text("criterion", to_text(value.criterion));
  w.number("value", value.value);
  return w.close();
}

json::Written write_standing_row(std::string& out, const StandingRow& row) {
  json::ObjectWriter w(out);
  w.unsigned_number("rank", row.rank);
  w.boolean("shared_rank", row.shared_rank);
  w.text("name", row.name);
  w.number("points", row.points);
  w.unsigned_number("games", row.games);
  w.unsigned_number("wins", row.wins);
  w.unsigned_number("losses", row.losses);
  w.unsigned_number("draws", row.draws);
  w.unsigned_number("time_losses", row.time_losses);
  w.unsigned_number("crashes", row.crashes);
  w.unsigned_number("illegal", row.illegal);
  w.present("elo", row.elo, json::write_float);  // an optional number: null when not finite
  // An empty list leaves the key out altogether, which the reader accepts because it marks
  // "tie_breaks" as Missing::Default.
  if (!row.tie_breaks.empty()) w.list("tie_breaks", row.tie_breaks, write_tie_break_value);
  return w.close();
}

// Each element goes through write_standing_row, so a row has the same form here as when written
// alone.
json::Written write_standing_rows(std::string& out, const std::vector<StandingRow>& rows) {
  return json::write_items(out, rows, write_standing_row);
}

json::Written write_crosstable_cell(std::string& out, const CrosstableCell& cell) {
  json::ObjectWriter w(out);
  w.unsigned_number("row", cell.row);
  w.unsigned_number("col", cell.col);
  w.unsigned_number("wins", cell.wins);
  w.unsigned_number("losses", cell.losses);
  w.unsigned_number("draws", cell.draws);
  w.number("points", cell.points);
  return w.close();
}

json::Written write_crosstable(std::string& out, const Crosstable& crosstable) {
  json::ObjectWriter w(out);
  w.list("names", crosstable.names, json::write_string);
  w.list("cells", crosstable.cells, write_crosstable_cell);
  return w.close();
}

json::Read<TieBreakValue> read_tie_break_value(const json::Value& value) {
  static constexpr json::FieldRule kFields[] = {{"criterion"}, {"value"}};
  static constexpr json::RecordShape kShape{"TieBreakValue", kFields};
  TieBreakValue result;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    // The criterion travels as text: what to_text gives in the writer has to be among enum_texts
    // here, or a written value cannot be read back.
    if (i == 0) return json::assign(result.criterion, json::read_enum_as<TieBreakCriterion>(v, enum_texts<TieBreakCriterion>()));
    return json::assign(result.value, json::read_f64(v));
  };
  // On failure the partly filled result is dropped and only the error goes to the caller.
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return result;
}

json::Read<StandingRow> read_standing_row(const json::Value& value) {
  using json::Missing;
  // Position in this table is the index the callback switches on: "name" is the third entry, so it
  // arrives as i == 2 and fills row.name. A field inserted in the middle shifts every later case,
  // and also the places of a positional list.
  static constexpr json::FieldRule kFields[] = {
      {"rank", Missing::Default},   {"shared_rank", Missing::Default}, {"name"},    {"points"},
      {"games"},                    {"wins"},                          {"losses"},  {"draws"},
      {"time_losses"},              {"crashes"},                       {"illegal"}, {"elo", Missing::Default},
      {"tie_breaks", Missing::Default},
  };
  // "elo" is absent when missing; its default (absent) also lets a positional
  // list stop after "illegal".
  static constexpr json::RecordShape kShape{"StandingRow", kFields};
  StandingRow row;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(row.rank, json::read_u32(v));
      case 1: return json::assign(row.shared_rank, json::read_bool(v));
      case 2: return json::assign(row.name, json::read_text(v));
      case 3: return json::assign(row.points, json::read_f64(v));
      case 4: return json::assign(row.games, json::read_u64(v));
      case 5: return json::assign(row.wins, json::read_u64(v));
      case 6: return json::assign(row.losses, json::read_u64(v));
      case 7: return json::assign(row.draws, json::read_u64(v));
      case 8: return json::assign(row.time_losses, json::read_u64(v));
      case 9: return json::assign(row.crashes, json::read_u64(v));
      case 10: return json::assign(row.illegal, json::read_u64(v));
      // The writer gives null for an elo that is absent or not finite, so an infinite elo comes
      // back as absent, not as infinity.
      case 11: return json::assign(row.elo, json::read_optional(v, json::read_f64));
      // Takes index 12, "tie_breaks", the last entry of the table. A field appended to the table
      // without its own case would land here and be read as a tie-break list.
      default: return json::assign(row.tie_breaks, json::read_list<TieBreakValue>(v, read_tie_break_value));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return row;
}

json::Read<std::vector<StandingRow>> read_standing_rows(const json::Value& value) {
  return json::read_list<StandingRow>(value, read_standing_row);
}

json::Read<CrosstableCell> read_crosstable_cell(const json::Value& value) {
  static constexpr json::FieldRule kFields[] = {{"row"}, {"col"}, {"wins"}, {"losses"}, {"draws"}, {"points"}};
  static constexpr json::RecordShape kShape{"CrosstableCell", kFields};
  CrosstableCell cell;
  // Cases follow kFields: 0 and 1 are the cell's position, 2 to 4 its counts, and the default
  // takes 5, "points", read as a floating-point number since a draw can give half a point.
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(cell.row, json::read_usize(v));
      case 1: return json::assign(cell.col, json::read_usize(v));
      case 2: return json::assign(cell.wins, json::read_u64(v));
      case 3: return json::assign(cell.losses, json::read_u64(v));
      case 4: return json::assign(cell.draws, json::read_u64(v));
      default: return json::assign(cell.points, json::read_f64(v));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return cell;
}

// Neither field is marked Missing::Default, unlike the optional ones of a standing row; the writer
// gives both keys even when the lists are empty.
json::Read<Crosstable> read_crosstable(const json::Value& value) {
  static constexpr json::FieldRule kFields[] = {{"names"}, {"cells"}};
  static constexpr json::RecordShape kShape{"Crosstable", kFields};
  Crosstable crosstable;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    if (i == 0) return json::assign(crosstable.names, json::read_list<std::string>(v, json::read_text));
    return json::assign(crosstable.cells, json::read_list<CrosstableCell>(v, read_crosstable_cell));
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return crosstable;
}

}  // namespace thandrosil
