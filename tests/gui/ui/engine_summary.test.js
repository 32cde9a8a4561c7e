// The engine summary card's texts and the principal-variation meta lines.
import assert from "node:assert/strict";
import {test} from "node:test";

import * as summary from "../../../gui/ui/src/engine_summary_logic.js";

test("evaluations from White's side", () => {
  const cases = [
    [{score_cp: 35}, "white", "+0.35"],
    [{score_cp: 35}, "black", "−0.35"],
    [{score_cp: -120}, "black", "+1.20"],
    [{score_cp: 0}, "black", "+0.00"],
    [{score_cp: -0.4}, "white", "+0.00"],
    [{mate: 3}, "white", "+#3"],
    [{mate: 3}, "black", "−#3"],
    [{mate: -2}, "black", "+#2"],
    [{mate: -2}, "white", "−#2"],
    [{mate: 0}, "black", "−#0"],
    [{mate: 0}, "white", "+#0"],
    [null, "white", "—"],
    [{}, "white", "—"],
    [{depth: 20, nodes: 5}, "black", "—"],
  ];
  for (const [info, side, text] of cases)
    assert.equal(summary.whiteSideEval(info, side), text, `${JSON.stringify(info)} ${side}`);
});

test("one engine's score reads with one sign on the board line, the card and its variation", () => {
  // Black's engine, losing by 9.60 in its own words: White is 9.60 up.
  const cases = [
    [{score_cp: -960, depth: 8}, "black", "+9.60/8", "+9.60"],
    [{score_cp: -960, depth: 8}, "white", "−9.60/8", "−9.60"],
    [{score_cp: 45}, "black", "−0.45", "−0.45"],
    [{mate: 3, depth: 20}, "black", "−#3/20", "−#3"],
    [{mate: -3}, "black", "+#3", "+#3"],
    [{depth: 8}, "black", "", "—"],
    [null, "white", "", "—"],
  ];
  for (const [info, side, line, card] of cases) {
    const what = `${JSON.stringify(info)} ${side}`;
    assert.equal(summary.boardLineEval(info, side), line, what);
    assert.equal(summary.whiteSideEval(info, side), card, what);
    if (card !== "—") assert.ok(summary.pvMeta(info, side).includes(` ${card}`), what);
  }
});

test("the card's rows", () => {
  const game = {
    game: 4,
    ply: 25,
    white: "Alpha <b>",
    black: "Beta\u0007",
    series: [
      {side: "white", ms: 1234, book: false},
      {side: "black", ms: 50, book: false},
      {side: "white", ms: 18446744073709551615n, book: false},
    ],
    white_eval: {score_cp: -45, depth: 17, seldepth: 23, nodes: 2500000, time_ms: 2000},
    black_eval: {mate: -4, depth: 9, nodes: 999, time_ms: 0},
    white_clock_ms: 187000,
    black_clock_ms: null,
  };
  const standings = [{name: "Beta\u0007", points: 2.5, elo: -31.6}, {name: "Gamma", points: 1, elo: null}];
  assert.deepEqual(summary.summaryRows(game, standings), [
    {label: "", white: "♔ Alpha <b>", black: "♚ Beta\u0007"},
    {label: "Eval", sub: "G 12.5", white: "−0.45", black: "+#4"},
    {label: "Depth/SD", white: "17/23", black: "9/–"},
    {label: "Speed", white: "1.3M nps", black: "999.0k nps"},
    {label: "Nodes", white: "2.5M", black: "999"},
    {label: "Time", white: "18446744073709552.00s", black: "0.05s"},
    {label: "Clock", white: "3:07", black: "—"},
    {label: "Score(Elo)", white: "—", black: "2.5 (-32)"},
  ]);
  // A game without reports, series or standings still has every row.
  const bare = summary.summaryRows({game: 1, white: "W", black: "B"}, null);
  assert.deepEqual(bare.slice(1).map((r) => [r.white, r.black]), Array(7).fill(["—", "—"]));
  assert.equal(bare[1].sub, "G —");
  assert.equal(summary.standingText([{name: "Gamma", points: 1, elo: null}], "Gamma"), "1.0 (—)");
  // The rating bound is said as such, not as a measurement.
  assert.equal(summary.standingText([{name: "Gamma", points: 2, elo: 3600}], "Gamma"), "2.0 (>+3600)");
  assert.equal(summary.standingText([{name: "Gamma", points: 0, elo: -3599.8}], "Gamma"), "0.0 (<−3600)");
  assert.equal(summary.depthText({depth: 4294967295, seldepth: 4294967295}), "4294967295/4294967295");
  assert.equal(summary.nodesText({nodes: 18446744073709551615n}), "18446744073709.6M");
});

test("principal-variation meta lines and positions", () => {
  // From White's side, as the rest of the Focus view.
  const cases = [
    [{score_cp: 120, depth: 14, nodes: 35000, time_ms: 500}, "white", "d14 +1.20 · 35.0kn · 70.0kn/s"],
    [{score_cp: -120, nodes: 35000}, "white", "d? −1.20 · 35.0kn"],
    [{score_cp: -120, nodes: 35000}, "black", "d? +1.20 · 35.0kn"],
    [{score_cp: 0, depth: 1, nodes: 1, time_ms: 0}, "black", "d1 +0.00 · 1n · 1.0kn/s"],
    [{mate: -2, depth: 3}, "white", "d3 −#2"],
    [{mate: -2, depth: 3}, "black", "d3 +#2"],
    [{depth: 3}, "white", "no report yet"],
    [null, "black", "no report yet"],
  ];
  for (const [info, side, text] of cases)
    assert.equal(summary.pvMeta(info, side), text, `${JSON.stringify(info)} ${side}`);
  for (const [wanted, length, index] of [
           [null, 5, 5], [0, 5, 1], [9, 5, 5], [3, 5, 3], [2.7, 5, 2], [null, 0, 0], [4, 0, 0]]) {
    assert.equal(summary.pvIndex(wanted, length), index, `${wanted} of ${length}`);
  }
});
