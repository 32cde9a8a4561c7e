#include "core/pairing/standings.h"

namespace thandrosil {

void write_tie_break_value(std::string& out, const TieBreakValue& value) {
  out += "{\"criterion\":\"";
  out += to_text(value.criterion);
  out += "\",\"value\":";
  json::write_float(out, value.value);
  out += '}';
}

void write_standing_row(std::string& out, const StandingRow& row) {
  out += "{\"rank\":";
  json::write_unsigned(out, row.rank);
  out += ",\"shared_rank\":";
  json::write_bool(out, row.shared_rank);
  out += ",\"name\":";
  json::write_string(out, row.name);
  out += ",\"points\":";
  json::write_float(out, row.points);
  const std::pair<const char*, std::uint64_t> counters[] = {
      {",\"games\":", row.games},     {",\"wins\":", row.wins},       {",\"losses\":", row.losses},
      {",\"draws\":", row.draws},     {",\"time_losses\":", row.time_losses},
      {",\"crashes\":", row.crashes}, {",\"illegal\":", row.illegal},
  };
  for (const auto& [key, value] : counters) {
    out += key;
    json::write_unsigned(out, value);
  }
  if (row.elo) {
    out += ",\"elo\":";
    json::write_float(out, *row.elo);
  }
  if (!row.tie_breaks.empty()) {
    out += ",\"tie_breaks\":";
    json::write_list(out, row.tie_breaks, write_tie_break_value);
  }
  out += '}';
}

void write_standing_rows(std::string& out, const std::vector<StandingRow>& rows) {
  json::write_list(out, rows, write_standing_row);
}

void write_crosstable_cell(std::string& out, const CrosstableCell& cell) {
  out += "{\"row\":";
  json::write_unsigned(out, cell.row);
  out += ",\"col\":";
  json::write_unsigned(out, cell.col);
  out += ",\"wins\":";
  json::write_unsigned(out, cell.wins);
  out += ",\"losses\":";
  json::write_unsigned(out, cell.losses);
  out += ",\"draws\":";
  json::write_unsigned(out, cell.draws);
  out += ",\"points\":";
  json::write_float(out, cell.points);
  out += '}';
}

void write_crosstable(std::string& out, const Crosstable& crosstable) {
  out += "{\"names\":";
  json::write_list(out, crosstable.names, json::write_string);
  out += ",\"cells\":";
  json::write_list(out, crosstable.cells, write_crosstable_cell);
  out += '}';
}

json::Read<TieBreakValue> read_tie_break_value(const json::Value& value) {
  static constexpr json::FieldRule kFields[] = {{"criterion"}, {"value"}};
  static constexpr json::RecordShape kShape{"TieBreakValue", kFields};
  TieBreakValue result;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    if (i == 0) return json::assign(result.criterion, json::read_enum_as<TieBreakCriterion>(v, enum_texts<TieBreakCriterion>()));
    return json::assign(result.value, json::read_f64(v));
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return result;
}

json::Read<StandingRow> read_standing_row(const json::Value& value) {
  using json::Missing;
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
      case 11: return json::assign(row.elo, json::read_optional(v, json::read_f64));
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
