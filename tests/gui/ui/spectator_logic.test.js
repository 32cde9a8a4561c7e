// What the spectator page shows: its stored choices, its texts, the move
// list, its boards' squares, its chart's points and axis, the focus game
// and when the chat log starts over.
import assert from "node:assert/strict";
import {test} from "node:test";

import {chartAxis, evalScale} from "../../../gui/ui/src/charts_logic.js";
import {
  boardCells,
  chartAxisOf,
  chartLabel,
  chartPoints,
  chatStartsOver,
  clockText,
  duelValue,
  focusGame,
  moveEntries,
  nearestPoint,
  nodesText,
  pointLabel,
  pointsText,
  progress,
  pvLine,
  runStatus,
  storedGame,
  storedPanel,
} from "../../../gui/ui/src/spectator/spectator_logic.js";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

test("stored choices fall back when the stored text is not one", () => {
  for (const [stored, game] of [["7", 7], ["0", null], ["-3", null], ["x", null], ["", null], [null, null]]) {
    assert.equal(storedGame(stored), game, String(stored));
  }
  for (const [stored, panel] of [["pv", "pv"], ["speed", "speed"], ["PV", "eval"], ["", "eval"], [null, "eval"]]) {
    assert.equal(storedPanel(stored), panel, String(stored));
  }
});

test("clocks count partial seconds up, counts shorten, points keep whole numbers whole", () => {
  for (const [ms, want] of [
           [0, "0:00"], [-500, "0:00"], [59001, "1:00"], [61000, "1:01"], [600000, "10:00"], [null, "—"],
           [Infinity, "—"],
           // Under a second as the Focus view reads it, not as a whole second left.
           [200, "0.2s"], [999, "0.9s"], [1000, "0:01"], [1001, "0:02"]]) {
    assert.equal(clockText(ms), want, String(ms));
  }
  for (const [n, want] of [[999, "999"], [1500, "1.5k"], [2.5e6, "2.5M"], [3.25e9, "3.3B"], [undefined, "—"]]) {
    assert.equal(nodesText(n), want, String(n));
  }
  for (const [p, want] of [[3, "3"], [2.5, "2.5"], [0, "0"], ["n/a", "n/a"], [null, ""]]) {
    assert.equal(pointsText(p), want, String(p));
  }
});

test("the header reads the count, the share done and the run's state", () => {
  assert.deepEqual(progress({completed: 3, planned_games: 12}), {count: "3 / 12", percent: 25});
  assert.deepEqual(progress({completed: 5}), {count: "5 complete", percent: 0});
  assert.deepEqual(progress({completed: 14, planned_games: 12}).percent, 100);
  const rows = [
    [{running: true}, "Running", true],
    [{running: true, paused: true}, "Paused", false],
    [{running: true, stopping: true}, "Stopping", true],
    [{finished: true}, "Finished", false],
    [{}, "Waiting", false],
  ];
  for (const [snapshot, text, live] of rows) {
    assert.deepEqual(runStatus(snapshot), {text, live}, text);
  }
});

test("the focus stays on the chosen game while it is live, else moves to the first", () => {
  const live = [{game: 4}, {game: 9}];
  assert.equal(focusGame(live, 9), 9);
  assert.equal(focusGame(live, 2), 4);
  assert.equal(focusGame(live, null), 4);
  assert.equal(focusGame([], 9), null);
  assert.equal(focusGame([null, {game: 3}], 5), null);
});

test("a board's squares: pieces, colours, the last move and coordinates from either side", () => {
  const white = boardCells(START, "e2e4", false, true);
  assert.equal(white.length, 64);
  // a8 at the top left: a light square with Black's rook and the rank digit.
  assert.deepEqual(white[0], {className: "sq light", glyph: "♜", pieceClass: "piece black", file: "", rank: "8"});
  // h1 at the bottom right: White's rook and the file letter.
  assert.deepEqual(white[63], {className: "sq light", glyph: "♖", pieceClass: "piece white", file: "h", rank: ""});
  assert.deepEqual(white.flatMap((c, i) => (c.className.endsWith(" mark") ? [i] : [])), [36, 52]);
  assert.equal(white[52].className, "sq light mark");
  assert.equal(white[36].className, "sq light mark");
  assert.equal(white[35].className, "sq dark");
  assert.deepEqual(white.slice(56).map((c) => c.file).join(""), "abcdefgh");
  assert.deepEqual(white.filter((_, i) => i % 8 === 0).map((c) => c.rank).join(""), "87654321");

  const black = boardCells(START, "e2e4", true, true);
  assert.deepEqual(black[0], {className: "sq light", glyph: "♖", pieceClass: "piece white", file: "", rank: "1"});
  assert.deepEqual(black[59].glyph, "♚");
  assert.deepEqual(black.slice(56).map((c) => c.file).join(""), "hgfedcba");
  assert.deepEqual(black.flatMap((c, i) => (c.className.endsWith(" mark") ? [i] : [])), [11, 27]);

  const bare = boardCells(START, null, false, false);
  assert.ok(bare.every((c) => c.file === "" && c.rank === "" && !c.className.includes("mark")));
  assert.ok(boardCells(undefined, "zz", false, false).every((c) => c.glyph === ""));
});

test("moves are numbered by their mover, a first Black move with an ellipsis, book moves marked", () => {
  const rows = [
    [{sans: ["e4", "e5", "Nf3"]}, [["1.", "e4"], ["", "e5"], ["2.", "Nf3"]]],
    [{sans: ["Qd7", "Rfe1"], series: [{side: "black"}, {side: "white"}]}, [["1…", "Qd7"], ["2.", "Rfe1"]]],
    [{sans: ["d4", "d5"], series: [{side: "white", book: true}, {side: "black"}]}, [["1.", "d4 ◇"], ["", "d5"]]],
    [{sans: "e4"}, []],
  ];
  for (const [game, want] of rows) {
    assert.deepEqual(moveEntries(game).map((e) => [e.prefix, e.move]), want, JSON.stringify(game));
  }
});

test("the engine summary reads each report from White's side", () => {
  const game = {
    white_eval: {score_cp: 35, depth: 18, seldepth: 27, nodes: 2_400_000, time_ms: 2000},
    black_eval: {mate: 3, depth: 0, nodes: 0},
    series: [{side: "white", ms: 1500}, {side: "black", ms: 250}, {side: "white"}],
    white_clock_ms: 61000,
  };
  const rows = [
    ["Eval", "+0.35", "\u2212#3"],
    ["Depth/SD", "18/27", "—"],
    ["Speed", "1.2M/s", "—"],
    ["Nodes", "2.4M", "0"],
    ["Time", "1.50s", "0.25s"],
    ["Clock", "1:01", "—"],
    ["Other", "—", "—"],
  ];
  for (const [row, white, black] of rows) {
    assert.deepEqual([duelValue(row, game, "white"), duelValue(row, game, "black")], [white, black], row);
  }
  assert.equal(duelValue("Depth/SD", {white_eval: {depth: 9}}, "white"), "9/\u2013");
  assert.equal(duelValue("Eval", {black_eval: {score_cp: 120}}, "black"), "-1.20");
  assert.equal(pvLine({depth: 12, score_cp: -40, nodes: 5000}, "black"), "d12 · +0.40 · 5.0k nodes");
  assert.equal(pvLine({mate: -2}, "white"), "d? · \u2212#2");
  assert.equal(pvLine(null, "white"), "no report yet");
});

test("chart points read from White's side and skip entries without a value", () => {
  const series = [
    {side: "white", cp: 50, depth: 10, ms: 2000, nodes: 4000},
    {side: "black", cp: 20, depth: 12, ms: 0, nodes: 0},
    null,
    {side: "black", mate: 2},
    {side: "white", mate: -1, nodes: 300},
  ];
  const values = (panel) => chartPoints(series, panel).map((p) => [p.index, p.side, p.value]);
  // On the Focus view's compressed scale.
  assert.deepEqual(
      values("eval"),
      [[0, "white", evalScale({cp: 50})], [1, "black", -evalScale({cp: 20})], [3, "black", -10], [4, "white", -10]]);
  assert.deepEqual(values("depth"), [[0, "white", 10], [1, "black", 12]]);
  assert.deepEqual(values("time"), [[0, "white", 2], [1, "black", 0]]);
  assert.deepEqual(values("speed"), [[0, "white", 2000], [4, "white", 300000]]);
  assert.deepEqual(values("pv"), []);
});

test("the chart's axis is the Focus view's: round values, counts from zero, a zero line", () => {
  const points = (...vs) => vs.map((value, index) => ({index, side: "white", value}));
  const labels = (axis) => axis.grid.map((g) => g.text);
  // The axis of the Focus view's charts, for the same values and height.
  assert.deepEqual(chartAxisOf(points(1, 3), "eval", 200).grid, chartAxis("eval", 1, 3, 200).grid);
  assert.deepEqual(labels(chartAxisOf(points(20, 20), "depth", 200)), ["20", "15", "10", "5", "0"]);
  assert.deepEqual(labels(chartAxisOf(points(0), "eval", 200)), ["+0.25", "+0.00", "−0.25"]);
  // A game's series as the page plots it: evaluations from +7.43 down to
  // −3.00, depths 0 to 2, every move 0.12 s at 117 nodes per second.
  const series = [743, -482, 221, -39, -300, 0].map((cp, i) => ({
                                                      side: i % 2 ? "black" : "white",
                                                      cp: i % 2 ? -cp : cp,
                                                      depth: [0, 1, 1, 2, 2, 2][i],
                                                      nodes: 14,
                                                      ms: 120,
                                                    }));
  const axis = (panel) => chartAxisOf(chartPoints(series, panel), panel, 186);
  const evalAxis = axis("eval");
  assert.ok(evalAxis.zero !== null, "the evaluation crosses zero: a zero line");
  assert.ok(labels(evalAxis).includes("+0.00"), labels(evalAxis).join(" "));
  for (const text of labels(evalAxis)) {
    const pawns = Number(text.replace("−", "-"));
    assert.equal(Math.round(pawns * 4), pawns * 4, `${text} is a round pawn value`);
  }
  assert.deepEqual(labels(axis("depth")), ["2", "1", "0"]);
  const time = labels(axis("time"));
  assert.equal(new Set(time).size, time.length, time.join(" "));
  assert.equal(time.at(-1), "0s");
  for (const text of labels(axis("speed"))) assert.doesNotMatch(text, /^[-−]/, "no speed below zero");
  // The tooltip reads the engine's report from White's side, not the plotted value.
  const [first, second] = chartPoints(series, "eval");
  assert.equal(pointLabel(series, first, "eval"), "+7.43");
  assert.equal(pointLabel(series, second, "eval"), "-4.82");
  assert.equal(pointLabel(series, chartPoints(series, "time")[0], "time"), "0.12s");
  for (const [panel, value, want] of [
           ["eval", 0.5, "+0.50"], ["eval", -1.234, "-1.23"], ["depth", 11.6, "12"], ["time", 4.256, "4.26s"],
           ["time", 12.34, "12.3s"], ["speed", 2.5e6, "2.5M/s"]]) {
    assert.equal(chartLabel(panel, value), want, `${panel} ${value}`);
  }
  const line = points(1, 2, 3, 4, 5).filter((p) => p.index !== 2);
  assert.equal(nearestPoint(line, 0.5, 5).index, 1);
  assert.equal(nearestPoint(line, 1, 5).index, 4);
  assert.equal(nearestPoint(line, 0, 1).index, 0);
});

test("the chat log starts over when a listing is empty or its newest id is below the last shown", () => {
  assert.equal(chatStartsOver([], 0), true);
  assert.equal(chatStartsOver([{id: 4}, {id: 7}], 7), false);
  assert.equal(chatStartsOver([{id: 1}, {id: 2}], 7), true);
  assert.equal(chatStartsOver([{id: 8}], 7), false);
  assert.equal(chatStartsOver([{id: "9"}], 3), true);
});
