// The standings and crosstable records: what a run's standings and
// head-to-head results look like wherever they travel (standings snapshots and
// the final event of the log, the live snapshot, the results export).
//
// Plain values, copied freely. Their JSON forms reach the event log and the
// interface: keys, order and the omission rules must not change. Computing
// them is the result bookkeeping's and the tie-break computation's job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_keys.h"
#include "core/base/json_object.h"
#include "core/base/json_record.h"
#include "core/base/result.h"
#include "core/config/enums.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

struct TieBreakValue {
  TieBreakCriterion criterion = TieBreakCriterion::DirectEncounter;
  double value = 0.0;

  friend bool operator==(const TieBreakValue&, const TieBreakValue&) = default;
};

// One row of the standings, in standings order.
struct StandingRow {
  std::uint32_t rank = 0;    // one more than the rows ranked above; ties share it (1, 2, 2, 4)
  bool shared_rank = false;  // another row has the same rank
  std::string name;
  double points = 0.0;
  std::uint64_t games = 0;  // booked games, unterminated ones included
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t draws = 0;
  std::uint64_t time_losses = 0;          // at fault with time_forfeit or time_forfeit_draw
  std::uint64_t crashes = 0;              // at fault with engine_crash or engine_stall
  std::uint64_t illegal = 0;              // at fault with illegal_move or protocol_violation
  std::optional<double> elo;              // only where estimates were computed
  std::vector<TieBreakValue> tie_breaks;  // one per criterion in use, in order of use

  friend bool operator==(const StandingRow&, const StandingRow&) = default;
};

// One ordered pair of participants with at least one booked game between them.
struct CrosstableCell {
  std::uint64_t row = 0;  // index into `names`: whose results
  std::uint64_t col = 0;  // index into `names`: the opponent
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t draws = 0;
  double points = 0.0;

  friend bool operator==(const CrosstableCell&, const CrosstableCell&) = default;
};

// The empty value (no names, no cells) ends a human tournament.
struct Crosstable {
  std::vector<std::string> names;     // participant order
  std::vector<CrosstableCell> cells;  // ascending by row, then col

  friend bool operator==(const Crosstable&, const Crosstable&) = default;
};

// ---------------------------------------------------------------------------
// Key tables

template <json::RecordOf<TieBreakValue> R, typename V>
void visit_fields(R& t, V&& v) {
  v("criterion", t.criterion);
  v("value", t.value);
}

template <json::RecordOf<StandingRow> R, typename V>
void visit_fields(R& r, V&& v) {
  v("rank", r.rank, json::kDefaulted);
  v("shared_rank", r.shared_rank, json::kDefaulted);
  v("name", r.name);
  v("points", r.points);
  v("games", r.games);
  v("wins", r.wins);
  v("losses", r.losses);
  v("draws", r.draws);
  v("time_losses", r.time_losses);
  v("crashes", r.crashes);
  v("illegal", r.illegal);
  // Defaulted also lets a positional list stop after "illegal".
  v("elo", r.elo, json::kOmitted | json::kDefaulted);
  v("tie_breaks", r.tie_breaks, json::kOmitted | json::kDefaulted);
}

template <json::RecordOf<CrosstableCell> R, typename V>
void visit_fields(R& c, V&& v) {
  v("row", c.row, json::kUsize);
  v("col", c.col, json::kUsize);
  v("wins", c.wins);
  v("losses", c.losses);
  v("draws", c.draws);
  v("points", c.points);
}

template <json::RecordOf<Crosstable> R, typename V>
void visit_fields(R& t, V&& v) {
  v("names", t.names);
  v("cells", t.cells);
}

template <>
struct json::RecordName<TieBreakValue> {
  static constexpr std::string_view value = "TieBreakValue";
};
template <>
struct json::RecordName<StandingRow> {
  static constexpr std::string_view value = "StandingRow";
};
template <>
struct json::RecordName<CrosstableCell> {
  static constexpr std::string_view value = "CrosstableCell";
};
template <>
struct json::RecordName<Crosstable> {
  static constexpr std::string_view value = "Crosstable";
};

// ---------------------------------------------------------------------------
// JSON. Numbers in their shortest form with a fraction or exponent (2.0,
// 1.5). A row leaves out "elo" when absent and "tie_breaks" when empty; a
// crosstable always writes both lists. A required number that is not finite
// cannot be read back: it is written as null and fails the write (the text
// names its path, "points: NaN is not a finite number"); an "elo" that is not
// finite is null.

TextResult<> write_tie_break_value(std::string& out, const TieBreakValue& value);
TextResult<> write_standing_row(std::string& out, const StandingRow& row);
TextResult<> write_standing_rows(std::string& out, const std::vector<StandingRow>& rows);  // a JSON list
TextResult<> write_crosstable_cell(std::string& out, const CrosstableCell& cell);
TextResult<> write_crosstable(std::string& out, const Crosstable& crosstable);

// Strict readers: "rank", "shared_rank" and "tie_breaks" of a row default when
// missing (null is an error); "elo" may be missing or null.
TextResult<TieBreakValue> read_tie_break_value(const json::Value& value);
TextResult<StandingRow> read_standing_row(const json::Value& value);
TextResult<std::vector<StandingRow>> read_standing_rows(const json::Value& value);
TextResult<CrosstableCell> read_crosstable_cell(const json::Value& value);
TextResult<Crosstable> read_crosstable(const json::Value& value);

}  // namespace thandrosil
