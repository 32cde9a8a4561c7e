/*
 * Fixes the JSON of standings rows, tie-break values and crosstables, in both directions. Writers
 * report success as a bool and fill a string, which is compared as text and then parsed and read
 * back. The row reader takes an object or an array, and the tests mark which fields may be left
 * out of each and which error comes first.
 */
#include "core/records/standings.h"

#include <cmath>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Crashes, illegal moves, Elo and tie-breaks stay at their defaults, so the written row shows the
// zero counts but no key for the last two.
StandingRow sample_row() {
  StandingRow row;
  row.rank = 2;
  row.shared_rank = true;
  row.name = "Alpha";
  row.points = 2.5;
  row.games = 4;
  row.wins = 2;
  row.draws = 1;
  row.losses = 1;
  row.time_losses = 1;
  return row;
}

TEST(StandingsJson, RowsLeaveOutAbsentEloAndEmptyTieBreaks) {
  std::string out;
  ASSERT_TRUE(write_standing_row(out, sample_row()));
  EXPECT_EQ(out, R"({"rank":2,"shared_rank":true,"name":"Alpha","points":2.5,"games":4,"wins":2,"losses":1,"draws":1,)"
                 R"("time_losses":1,"crashes":0,"illegal":0})");
  EXPECT_EQ(*read_standing_row(*json::parse(out)), sample_row());

  StandingRow rated = sample_row();
  rated.elo = 1500.0;
  rated.tie_breaks = {{TieBreakCriterion::Koya, 2.5}, {TieBreakCriterion::Wins, NAN}};
  out.clear();
  // The non-finite value is written as null and reported as the failure.
  EXPECT_FALSE(write_standing_row(out, rated));
  EXPECT_NE(
      out.find(R"("elo":1500.0,"tie_breaks":[{"criterion":"koya","value":2.5},{"criterion":"wins","value":null}])"),
      std::string::npos);
  // A non-finite value written as null does not read back into a required number.
  EXPECT_EQ(read_standing_row(*json::parse(out)).error(), "invalid type: null, expected f64");
}

TEST(StandingsJson, RowReaderDefaultsAndPositionalLengths) {
  // Turns success into "read", so accepted and refused input can be compared the same way.
  auto failure = [](std::string_view text) {
    auto r = read_standing_row(*json::parse(text));
    return r ? std::string("read") : r.error();
  };
  // Rank, shared rank and tie-breaks may be missing and Elo may be null, but a null rank or
  // tie-break list is refused below.
  EXPECT_EQ(
      failure(
          R"({"name":"a","points":1,"games":1,"wins":1,"losses":0,"draws":0,"time_losses":0,"crashes":0,"illegal":0,"elo":null})"),
      "read");
  EXPECT_EQ(failure(R"({"name":"a","points":1,"games":1,"wins":1,"losses":0,"draws":0,"time_losses":0,"illegal":0})"),
            "missing field `crashes`");
  EXPECT_EQ(failure(R"({"rank":null})"), "invalid type: null, expected u32");
  EXPECT_EQ(failure(R"({"tie_breaks":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(failure(R"({"shared_rank":1})"), "invalid type: integer `1`, expected a boolean");
  // The length is 2 because the first two fields have defaults; the name at index 2 is the first
  // one required.
  EXPECT_EQ(failure(R"([])"), "invalid length 2, expected struct StandingRow with 13 elements");
  EXPECT_EQ(failure(R"([1,false,"a"])"), "invalid length 3, expected struct StandingRow with 13 elements");
  // Eleven elements are enough: only Elo and the tie-breaks, the last two of 13, are left off.
  EXPECT_EQ(failure(R"([1,false,"a",1.5,1,1,0,0,0,0,0])"), "read");
  EXPECT_EQ(failure(R"({"tie_breaks":[["Buchholz",1]]})"),
            "unknown variant `Buchholz`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
            "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`");
  auto tb = read_tie_break_value(*json::parse(R"(["koya",2.5])"));
  ASSERT_TRUE(tb);
  EXPECT_EQ(*tb, (TieBreakValue{TieBreakCriterion::Koya, 2.5}));
}

TEST(StandingsJson, CrosstableAlwaysWritesBothLists) {
  Crosstable empty;
  std::string out;
  ASSERT_TRUE(write_crosstable(out, empty));
  EXPECT_EQ(out, R"({"names":[],"cells":[]})");
  // Cell values run row, column, wins, losses, draws, points; A's win over B appears again as B's
  // loss.
  Crosstable table{{"A", "B"}, {{0, 1, 1, 0, 0, 1.0}, {1, 0, 0, 1, 0, 0.0}}};
  out.clear();
  ASSERT_TRUE(write_crosstable(out, table));
  EXPECT_EQ(out, R"({"names":["A","B"],"cells":[{"row":0,"col":1,"wins":1,"losses":0,"draws":0,"points":1.0},)"
                 R"({"row":1,"col":0,"wins":0,"losses":1,"draws":0,"points":0.0}]})");
  EXPECT_EQ(*read_crosstable(*json::parse(out)), table);
  // A surplus element is refused too, and the error counts the whole array.
  EXPECT_EQ(read_crosstable_cell(*json::parse("[0,1,1,0,0,1.0,9]")).error(),
            "invalid length 7, expected 6 elements in sequence");
}

}  // namespace
}  // namespace thandrosil
