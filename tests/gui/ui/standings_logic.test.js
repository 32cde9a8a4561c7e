// The line that says after how many games the live standings stand.
import assert from "node:assert/strict";
import {test} from "node:test";

import {standingsGames, standingsNote} from "../../../gui/ui/src/standings_logic.js";

const rows = (...games) => games.map((g, i) => ({name: `E${i}`, games: g}));

test("the standings say after how many games they stand, and how far they lag", () => {
  const cases = [
    // [snapshot, note]
    [{standings: [], completed: 0, planned_games: 40}, "No games finished yet."],
    [
      {standings: [], completed: 7, planned_games: 40},
      "No standings yet: they are updated every few games (7 games finished so far)."
    ],
    [{completed: 1}, "No standings yet: they are updated every few games (1 game finished so far)."],
    // 38 of 40 finished, the table at 30: it says so.
    [
      {standings: rows(30, 30), completed: 38, planned_games: 40},
      "After 30 of 40 games · 8 more finished, not yet counted"
    ],
    [{standings: rows(40, 40), completed: 40, planned_games: 40}, "After 40 of 40 games"],
    // Four engines of a round robin, bigint counts, no plan.
    [{standings: rows(3n, 3n, 3n, 3n), completed: 6n, planned_games: null}, "After 6 games"],
    [{standings: rows(1, 1), completed: 1, planned_games: 0}, "After 1 game"],
    // Rows of the wrong kinds count nothing.
    [
      {standings: [null, {games: "x"}, ...rows(2, 2)], completed: 3, planned_games: 4},
      "After 2 of 4 games · 1 more finished, not yet counted"
    ],
    [null, "No games finished yet."],
  ];
  for (const [snapshot, note] of cases)
    assert.equal(
        standingsNote(snapshot), note, JSON.stringify(snapshot, (_, v) => typeof v === "bigint" ? `${v}n` : v));
  assert.equal(standingsGames(rows(5, 4, 3)), 6);
  assert.equal(standingsGames("none"), 0);
});
