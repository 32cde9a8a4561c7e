/*
 * Checks the JSON trees that to_tree builds from standings, crosstables, engine evaluations and
 * human tournament records. A tree is printed and compared with literal text whose keys are in
 * sorted order, whatever order the record's fields have. For the two standing rows, text_of also
 * writes the record straight to text, and text_to_tree of that text must equal the tree, so the
 * two routes cannot drift apart. The cases also fix which absent values lose their key and which
 * stay as null or an empty list.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "gui/records/conventions.h"
#include "gui/records/core_records.h"
#include "gui/records/session_records.h"
#include "gui/session/records.h"

namespace thandrosil {
namespace {

std::string printed(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// The record's text, for comparing with its tree.
template <typename R, typename W>
std::string text_of(const R& record, W&& write) {
  std::string out;
  // Writers come in two shapes: one returns nothing, the other returns a result that
  // keep_interface_text must be given. The branch is chosen at compile time, since a void result
  // could not be passed on.
  if constexpr (std::is_void_v<decltype(write(out, record))>) {
    write(out, record);
  } else {
    keep_interface_text(write(out, record));
  }
  return out;
}

// The members of the text's top object, in text order.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  auto value = json::parse(text);
  // Text that does not parse, or is no object, gives an empty list, which then fails the caller's
  // key count.
  if (!value || value->kind() != json::Value::Kind::Object) return keys;
  for (const json::Member& m : value->as_object()) keys.push_back(m.key);
  return keys;
}

// Leaves elo, tie_breaks and the remaining counters at their defaults; the expected trees rely on
// these being absent, empty, zero or false.
StandingRow plain_row() {
  StandingRow row;
  row.rank = 1;
  row.name = "Alpha";
  row.points = 3.0;
  row.games = 4;
  row.wins = 2;
  row.draws = 2;
  row.crashes = 1;
  return row;
}

TEST(StandingRowTree, SameMembersAsTheTextPrintedInKeyOrder) {
  struct Case {
    const char* name;
    std::optional<double> elo;
    std::vector<TieBreakValue> tie_breaks;
    std::size_t keys;
    const char* tree;
  };
  // Eleven keys are always written. An elo that is set adds one even when it is NaN, which prints
  // as null, while an unset elo adds none. Tie-breaks add one key for the whole list, and only
  // when it is not empty: 11 + 1 + 1 = 13 in the last case.
  const Case cases[] = {
      {"no elo, no tie-breaks",
       std::nullopt,
       {},
       11,
       R"({"crashes":1,"draws":2,"games":4,"illegal":0,"losses":0,"name":"Alpha","points":3.0,"rank":1,)"
       R"("shared_rank":false,"time_losses":0,"wins":2})"},
      {"NaN elo is a twelfth key, null",
       NAN,
       {},
       12,
       R"({"crashes":1,"draws":2,"elo":null,"games":4,"illegal":0,"losses":0,"name":"Alpha","points":3.0,"rank":1,)"
       R"("shared_rank":false,"time_losses":0,"wins":2})"},
      {"elo and tie-breaks, a NaN value null",
       12.5,
       {{TieBreakCriterion::Buchholz, 6.5}, {TieBreakCriterion::SonnebornBerger, NAN}},
       13,
       R"({"crashes":1,"draws":2,"elo":12.5,"games":4,"illegal":0,"losses":0,"name":"Alpha","points":3.0,"rank":1,)"
       R"("shared_rank":false,"tie_breaks":[{"criterion":"buchholz","value":6.5},)"
       R"({"criterion":"sonneborn-berger","value":null}],"time_losses":0,"wins":2})"},
  };
  for (const Case& c : cases) {
    StandingRow row = plain_row();
    row.elo = c.elo;
    row.tie_breaks = c.tie_breaks;
    const std::string text = text_of(row, write_standing_row);
    EXPECT_EQ(keys_of(text).size(), c.keys) << c.name << ": " << text;
    EXPECT_EQ(printed(to_tree(row)), c.tree) << c.name;
    // Compared as trees because the text may list its members in another order. The NaN cases can
    // match since both sides hold null, whereas NaN never equals itself.
    EXPECT_EQ(to_tree(row), text_to_tree(text)) << c.name;
  }
}

TEST(CrosstableTree, CellsInStoredOrderEachSorted) {
  Crosstable table;
  table.names = {"B", "A"};
  // The values are row, column, wins, losses, draws and points: the first cell is row 0 against
  // column 1 with one win and one draw, 1.5 points.
  table.cells = {{0, 1, 1, 0, 1, 1.5}, {1, 0, 0, 1, 1, 0.5}};
  EXPECT_EQ(printed(to_tree(table)),
            R"({"cells":[{"col":1,"draws":1,"losses":0,"points":1.5,"row":0,"wins":1},)"
            R"({"col":0,"draws":1,"losses":1,"points":0.5,"row":1,"wins":0}],"names":["B","A"]})");
  // Members are reached by position: "cells" sorts before "names", so it is member 0.
  EXPECT_EQ(to_tree(table.cells[1]), to_tree(table).as_object()[0].value.as_array()[1]);
  EXPECT_EQ(printed(to_tree(Crosstable{})), R"({"cells":[],"names":[]})");
}

TEST(EvalInfoTree, OnlyThePresentKeys) {
  EvalInfo depth_only;
  depth_only.depth = 7;
  EvalInfo mated;
  mated.mate = -3;
  // Mate is the one field left unset here, and its key is missing from the tree rather than null.
  const EvalInfo full{-35, std::nullopt, 20, 31, 123456, 1500, "e2e4 e7e5"};
  struct Case {
    EvalInfo eval;
    const char* tree;
  };
  const Case cases[] = {
      {EvalInfo(), "{}"},
      {depth_only, R"({"depth":7})"},
      {mated, R"({"mate":-3})"},
      {full, R"({"depth":20,"nodes":123456,"pv":"e2e4 e7e5","score_cp":-35,"seldepth":31,"time_ms":1500})"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(to_tree(c.eval)), c.tree);
}

TEST(HumanRecordTrees, KebabKeysNullsAndEmptyListsKept) {
  // Unlike an evaluation, a round with nothing recorded keeps all its keys: the missing pairing
  // bye is null, and the byes and results are empty lists.
  HumanRoundView fresh;
  fresh.round = 3;
  fresh.pairings = {{1, "p1", "p4"}};
  EXPECT_EQ(printed(to_tree(fresh)),
            R"({"byes":[],"pairing-bye":null,"pairings":[{"black":"p4","board":1,"white":"p1"}],"published":false,)"
            R"("results":[],"round":3})");

  HumanResultEvent corrected{3, 1, "p1", "p4", HumanResultKind::BlackForfeitWin, true, 2, "wrong sheet"};
  HumanRoundView played = fresh;
  played.published = true;
  played.pairing_bye = "p5";
  // The bye's own round, 3, does not appear in its tree; the enclosing round view carries it.
  played.byes = {HumanByeRecorded{3, "p5", "U", 2}};
  played.results = {corrected};
  const std::string result_tree =
      R"({"black":"p4","board":1,"kind":"black-forfeit-win","reason":"wrong sheet","reversed-colors":true,)"
      R"("revision":2,"round":3,"white":"p1"})";
  EXPECT_EQ(printed(to_tree(corrected)), result_tree);
  EXPECT_EQ(printed(to_tree(played)), R"({"byes":[{"kind":"U","participant":"p5","points-half":2}],"pairing-bye":"p5",)"
                                      R"("pairings":[{"black":"p4","board":1,"white":"p1"}],"published":true,)"
                                      R"("results":[)" +
                                          result_tree + R"(],"round":3})");
  EXPECT_EQ(printed(to_tree(fresh.pairings[0])), R"({"black":"p4","board":1,"white":"p1"})");
  EXPECT_EQ(human_result_kind_text(HumanResultKind::AdjournedDrawForPairing), "adjourned-draw-for-pairing");

  HumanStandingView row{2, true, "p2", "Bea", 2, 5, Availability::HalfPointBye, {}};
  EXPECT_EQ(printed(to_tree(row)),
            R"({"availability":"half-point-bye","id":"p2","name":"Bea","points-half":5,"rank":2,)"
            R"("shared-rank":true,"tie-breaks":[],"tpn":2})");
  // kWriteJson goes through the same text_of helper, which picks the branch that fits what it
  // returns.
  EXPECT_EQ(to_tree(row), text_to_tree(text_of(row, kWriteJson)));
}

}  // namespace
}  // namespace thandrosil
