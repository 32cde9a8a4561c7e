// The maths of the Focus charts: eval mapping and its labels, scales, grid
// lines, move ticks, decimation and the charts' descriptions.
import assert from "node:assert/strict";
import {test} from "node:test";

import * as charts from "../../../gui/ui/src/charts_logic.js";
import {clockText} from "../../../gui/ui/src/format.js";

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} is not ${b}`);

/** A series of n plies, White and Black alternating, with `fill(i)` merged in. */
function series(n, fill = () => ({})) {
  return Array.from({length: n}, (_, i) => ({side: i % 2 === 0 ? "white" : "black", ms: 100, book: false, ...fill(i)}));
}

test("the evaluation scale and its inverse", () => {
  const cases = [
    [{cp: 0}, 0],
    [{cp: 100}, 10 * (1 - Math.exp(-0.25))],
    [{cp: -100}, -10 * (1 - Math.exp(-0.25))],
    [{cp: 100000}, 10 * (1 - Math.exp(-250))],
    [{mate: 3}, 10],
    [{mate: -2}, -10],
    [{mate: 0}, 10],
    [{mate: 1, cp: -500}, 10],
    [{}, null],
    [{cp: null}, null],
  ];
  for (const [point, expected] of cases) {
    const got = charts.evalScale(point);
    if (expected === null) assert.equal(got, null, JSON.stringify(point));
    else near(got, expected, JSON.stringify(point));
  }
  // From White's side: Black's own scores are turned round; a mate of 0 by Black is −10.
  near(charts.chartValue("eval", {side: "black", mate: 0, ms: 1}), -10, "black mate 0");
  near(charts.chartValue("eval", {side: "black", cp: 100, ms: 1}), -charts.evalScale({cp: 100}), "black +1");
  for (const pawns of [0.35, 1, 2.5, 7, 20])
    near(charts.scalePawns(charts.evalScale({cp: pawns * 100})), pawns, `${pawns} pawns`);
  const labels = [
    [0, "+0.00"], [charts.evalScale({cp: 150}), "+1.50"], [charts.evalScale({cp: -42}), "−0.42"], [-1e-9, "+0.00"],
    [9.9989, "+36.46"], [9.999, "+M"], [10.5, "+M"], [-9.999, "−M"], [-12, "−M"]
  ];
  for (const [v, text] of labels) assert.equal(charts.axisLabel("eval", v), text, String(v));
});

test("axis labels of the other charts", () => {
  const cases = [
    ["depth", 12.4, "12"],
    ["depth", 12.5, "13"],
    ["time", 0.125, "0.13s"],
    ["time", 9.994, "9.99s"],
    ["time", 0.5, "0.5s"],
    ["time", 10, "10s"],
    ["time", 125.25, "125.3s"],
    ["speed", 999.4, "999"],
    ["speed", 1000, "1.0k"],
    ["speed", 1234567, "1.2M"],
    ["speed", 2.5e13, "25000000.0M"],
  ];
  for (const [kind, v, text] of cases) assert.equal(charts.axisLabel(kind, v), text, `${kind} ${v}`);
  assert.equal(charts.nodesPerSecond(5000, 0), 5000000);
  assert.equal(charts.nodesPerSecond(5000, 250n), 20000);
  assert.equal(charts.nodesPerSecond(18446744073709551615n, 1000), 18446744073709551615 / 1);
  assert.equal(charts.nodesPerSecond(null, 10), null);
});

test("the frame: ply positions, scale and grid lines", () => {
  assert.equal(charts.plyX(0, 1), 46);
  assert.equal(charts.plyX(0, 0), 46);
  assert.equal(charts.plyX(0, 2), 46);
  assert.equal(charts.plyX(1, 2), 630);
  assert.equal(charts.plyX(5, 11), 46 + 292);
  const scale = charts.verticalScale(-2, 6, 100);
  near(scale.y(6), 5, "max at 5%");
  near(scale.y(-2), 95, "min at 95%");
  near(scale.value(scale.y(1.7)), 1.7, "inverse");
  // One value only: widened by 1 each way, the value in the middle.
  const flat = charts.verticalScale(3, 3, 100);
  near(flat.y(3), 50, "flat");
  // So large that ±1 is lost to rounding: still a scale with the value in the middle.
  const huge = charts.verticalScale(18446744073709551615 / 1000, 18446744073709551615 / 1000, 100);
  assert.ok(huge.hi > huge.lo);
  near(huge.y(18446744073709551615 / 1000), 50, "huge");

  const model = charts.chartModel("depth", series(3, (i) => ({depth: [10, 20, 14][i]})));
  assert.equal(model.height, 120);
  assert.equal(model.plotHeight, 104);
  // Depth starts at 0 and its lines sit on round depths, the deepest at the top.
  assert.deepEqual(model.grid.map((g) => g.text), ["20", "15", "10", "5", "0"]);
  near(model.grid[0].y, 104 * 0.05, "top line");
  near(model.grid[4].y, 104 * 0.95, "zero line at the bottom");
  assert.deepEqual(model.lines.map((l) => [l.side, l.tail, l.points.length]), [["white", "W", 2], ["black", "B", 1]]);
  assert.deepEqual(model.lines[0].points.map((p) => p.x), [46, 630]);
  near(model.lines[1].points[0].y, 104 * 0.05, "the deepest at the top");
  assert.equal(model.zero, null);
  assert.equal(charts.chartModel("eval", series(1, () => ({cp: 30}))).height, 160);
});

test("grid lines sit on round values and never below zero for counts", () => {
  // Counts, times and speeds that cannot be negative: from a game whose
  // values stay well above zero, as in a long search.
  const cases = [
    ["depth", series(4, (i) => ({depth: [18, 24, 21, 30][i]})), ["30", "20", "10", "0"]],
    ["time", series(4, (i) => ({ms: [900, 1600, 1200, 1450][i]})), ["2s", "1.5s", "1s", "0.5s", "0s"]],
    [
      "speed", series(4, (i) => ({nodes: [1716000, 1800000, 1750000, 1900000][i], ms: 1000})),
      ["2.0M", "1.5M", "1.0M", "500.0k", "0"]
    ],
    ["time", series(2, () => ({ms: 0})), ["1s", "0s"]],
  ];
  for (const [kind, data, labels] of cases) {
    const model = charts.chartModel(kind, data);
    assert.deepEqual(model.grid.map((g) => g.text), labels, kind);
    for (const line of model.lines)
      for (const p of line.points) assert.ok(p.y <= model.grid.at(-1).y + 1e-9, `${kind} above its 0`);
    assert.equal(model.zero, null, kind);
  }
  // The evaluation: round pawn values, a zero line where the range crosses it,
  // the mate rails labelled when the data reaches them.
  const evalCases = [
    [[30, -40, 80, -20], ["+0.80", "+0.60", "+0.40", "+0.20"], false],
    [[20, 25, -10, 40], ["+0.20", "+0.00", "−0.20", "−0.40"], true],
    [[{mate: 3}, {mate: 2}, 50, -100], ["+M", "+5.00", "+1.00", "+0.00", "−1.00", "−5.00", "−M"], true],
  ];
  for (const [scores, labels, crosses] of evalCases) {
    const data = series(scores.length, (i) => (typeof scores[i] === "number" ? {cp: scores[i]} : scores[i]));
    const model = charts.chartModel("eval", data);
    assert.deepEqual(model.grid.map((g) => g.text), labels, JSON.stringify(scores));
    const ys = model.grid.map((g) => g.y);
    for (let i = 1; i < ys.length; i++) assert.ok(ys[i] - ys[i - 1] >= 14, `labels apart: ${ys}`);
    if (crosses) near(model.zero, model.grid[labels.indexOf("+0.00")].y, "zero line on the 0 label");
    else assert.equal(model.zero, null);
  }
});

test("move-number ticks", () => {
  const cases = [
    [0, []],
    [1, ["1"]],
    [5, ["1", "2", "3"]],
    [16, ["1", "2", "3", "4", "5", "6", "7", "8"]],
    [17, ["1", "3", "5", "7", "9"]],
    [40, ["1", "4", "7", "10", "13", "16", "19"]],
  ];
  for (const [n, labels] of cases) assert.deepEqual(charts.moveTicks(n).map((t) => t.text), labels, `n=${n}`);
  assert.deepEqual(charts.moveTicks(17).map((t) => t.x), [0, 4, 8, 12, 16].map((i) => charts.plyX(i, 17)));
});

test("long lines keep every k-th point and the last", () => {
  const cases = [[600, 600], [601, 301], [1200, 601], [1201, 401], [5000, 557]];
  for (const [length, kept] of cases) {
    const points = Array.from({length}, (_, i) => i);
    const out = charts.decimate(points);
    assert.equal(out.length, kept, `${length} points`);
    assert.equal(out.at(-1), length - 1, `${length} points end at the last`);
    const k = Math.ceil(length / 600);
    assert.ok(out.slice(0, -1).every((p) => p % k === 0));
  }
  // 1200 plies: each side's line has about 600 points at most and ends at the last ply.
  const model = charts.chartModel("eval", series(1200, (i) => ({cp: (i % 50) - 25, depth: 10})));
  for (const line of model.lines) {
    assert.ok(line.points.length <= 601, `${line.side}: ${line.points.length}`);
    assert.ok(line.points.length >= 300, `${line.side}: ${line.points.length}`);
  }
  assert.equal(model.lines[1].points.at(-1).x, 630);
  assert.equal(model.lines[0].points.at(-1).x, charts.plyX(1198, 1200));
});

test("lines from the series", () => {
  // Book moves and plies without a score leave gaps; the zero line shows when the data crosses zero.
  const s = [
    {side: "white", ms: 0, book: true},
    {side: "black", ms: 0, book: true},
    {side: "white", cp: 50, depth: 8, seldepth: 12, nodes: 1000, ms: 10},
    {side: "black", cp: 80, depth: 9, nodes: 2000, ms: 0},
    {side: "white", cp: 20, depth: 10, seldepth: 15, nodes: 18446744073709551615n, ms: 18446744073709551615n},
  ];
  const evalModel = charts.chartModel("eval", s);
  assert.deepEqual(
      evalModel.lines.map((l) => l.points.map((p) => p.x)), [[charts.plyX(2, 5), 630], [charts.plyX(3, 5)]]);
  assert.notEqual(evalModel.zero, null);
  assert.equal(charts.chartModel("eval", s.slice(2, 3)).zero, null);
  const depth = charts.chartModel("depth", s);
  // Selective depth: a dashed line for a side with at least two of them, no line for one.
  assert.deepEqual(depth.dashed.map((d) => [d.side, d.points.length]), [["white", 2]]);
  assert.equal(depth.grid[0].text, "15");
  const speed = charts.chartModel("speed", s);
  assert.deepEqual(speed.lines.map((l) => l.points.length), [2, 1]);
  for (const line of speed.lines)
    for (const p of line.points) assert.ok(Number.isFinite(p.y));
  const time = charts.chartModel("time", s);
  assert.deepEqual(time.lines.map((l) => l.points.length), [3, 2]);
  for (const g of time.grid) assert.match(g.text, /^[\d.e+]+s$/);
  // Nothing to draw: no model (the chart shows its empty text).
  for (const kind of ["eval", "depth", "time", "speed"]) assert.equal(charts.chartModel(kind, []), null);
  assert.equal(charts.chartModel("eval", s.slice(0, 2)), null);
  // One point draws.
  const one = charts.chartModel("eval", s.slice(2, 3));
  assert.equal(one.lines[0].points[0].x, 46);
  near(one.lines[0].points[0].y, (160 - 16) / 2, "one point in the middle");
});

test("chart descriptions", () => {
  const s = [
    {side: "white", cp: 35, depth: 12, nodes: 150000, ms: 1500},
    {side: "black", mate: 3, depth: 30, nodes: 3000000, ms: 2000},
    {side: "white", ms: 800, book: true},
  ];
  const cases = [
    ["eval", s, "Eval chart for game 7, 3 plies; latest evaluation mate in 3 reported by Black."],
    [
      "eval", s.slice(0, 1),
      "Eval chart for game 7, 1 plies; latest evaluation 0.35 pawns from White's side, reported by White."
    ],
    [
      "eval", [{side: "black", cp: -960}],
      "Eval chart for game 7, 1 plies; latest evaluation 9.60 pawns from White's side, reported by Black."
    ],
    ["eval", s.slice(2), "Eval chart for game 7, 1 plies; latest evaluation unavailable."],
    ["depth", s, "Depth chart for game 7, 3 plies; latest depth 30."],
    ["depth", s.slice(2), "Depth chart for game 7, 1 plies; latest depth unavailable."],
    ["time", s, "Time chart for game 7, 3 plies; latest move time 0.8s."],
    ["speed", s, "NPS chart for game 7, 3 plies; latest speed 1.5M nodes per second."],
    ["speed", s.slice(2), "NPS chart for game 7, 1 plies; latest speed unavailable."],
    ["time", [], "Time chart for game 7; no move data yet."],
    ["speed", [], "NPS chart for game 7; no move data yet."],
  ];
  for (const [kind, data, text] of cases) assert.equal(charts.chartDescription(kind, 7, data, clockText), text);
  assert.equal(
      charts.chartDescription("eval", 18446744073709551615n, [], clockText),
      "Eval chart for game 18446744073709551615; no move data yet.");
});
