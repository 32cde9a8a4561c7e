// How numbers, times and counts read.
import assert from "node:assert/strict";
import {test} from "node:test";

// Dates are local: fix the zone before the first date is made.
process.env.TZ = "UTC";

const format = await import("../../../gui/ui/src/format.js");

/** Runs `fn` over [input, expected] rows. */
function table(fn, rows) {
  for (const [input, expected] of rows) assert.equal(fn(...[].concat(input)), expected, `${fn.name}(${String(input)})`);
}

test("clocks", () => {
  table(format.clockText, [
    [null, "—"],
    [undefined, "—"],
    [NaN, "—"],
    [-500, "0.0s"],
    [0, "0.0s"],
    [9440, "9.4s"],
    [9499, "9.4s"],
    [59999, "59.9s"],
    [60000, "1:00"],
    [187000, "3:07"],
    [187999, "3:07"],
    [5400000, "90:00"],
    [18446744073709551615n, "307445734561825:51"],
    [9500n, "9.5s"],
  ]);
});

test("durations", () => {
  table(format.durationText, [
    [null, "—"],
    [0, "0s"],
    [499, "0s"],
    [500, "1s"],
    [59499, "59s"],
    [59500, "1m"],
    [3599000, "59m"],
    [3600000, "1h 0m"],
    [5400000, "1h 30m"],
    [18446744073709551615n, "5124095576030h 25m"],
  ]);
});

test("evaluations", () => {
  table(format.evalText, [
    [null, ""],
    [{}, ""],
    [{depth: 12}, ""],
    [{score_cp: 35, depth: 12}, "+0.35/12"],
    [{score_cp: -120}, "-1.20"],
    [{score_cp: 0, depth: 1}, "0.00/1"],
    [{mate: 3, depth: 20}, "#3"],
    [{mate: -2, score_cp: 10}, "#-2"],
  ]);
});

test("rates, points and compact numbers", () => {
  table(format.rateText, [[null, "—"], [99.94, "99.9"], [100, "100"], [1234.6, "1235"], [0, "0.0"]]);
  table(format.pointsText, [[null, "—"], [4.5, "4.5"], [3, "3.0"]]);
  table(
      format.compactNumber,
      [[2.5, "2.5"], [3, "3"], [1.75, "1.75"], [2.004, "2"], [-0.001, "0"], [10.1, "10.1"], [null, "—"]]);
  table(
      format.tieBreakValueText,
      [[["tournament-pairing-number", 7], "7"], [["buchholz", 12.5], "12.5"], [["wins", 3], "3"]]);
  table(format.halfPointsText, [[7, "3½"], [0, "0"], [1, "0½"], [8, "4"], [-1, "-0½"]]);
  table(format.percentText, [[0.55, "55.0%"], [1, "100.0%"], [null, "—"]]);
});

test("Elo", () => {
  table(format.eloText, [
    [null, "—"],
    [{elo: 35.25, elo_error: 12.5, score: 0.55}, "+35.25 ± 12.50 Elo"],
    [{elo: -3, elo_error: null, score: 0.49}, "-3.00 Elo"],
    [{elo: null, elo_error: null, score: 1}, "+∞ Elo"],
    [{elo: null, elo_error: null, score: 0}, "−∞ Elo"],
    // The rating bound is not a measurement.
    [{elo: 3599.9999, elo_error: null, score: 1}, ">+3600 Elo"],
    [{elo: -3600, elo_error: 10, score: 0}, "<−3600 Elo"],
    [{elo: 3599, elo_error: 1, score: 0.99}, "+3599.00 ± 1.00 Elo"],
  ]);
});

test("counts and exact integers", () => {
  table(
      format.countText,
      [[[1, "game"], "1 game"], [[0, "game"], "0 games"], [[2n, "game"], "2 games"], [[1n, "engine"], "1 engine"]]);
  table(format.integerText, [[18446744073709551615n, "18446744073709551615"], [42, "42"], [null, "—"], ["7", "—"]]);
});

test("dates in local time", () => {
  table(format.dateTimeText, [[Date.UTC(2024, 4, 1, 14, 3, 9), "2024-05-01 14:03"], [null, "—"], [8.64e16, "—"]]);
  table(format.timeText, [[Date.UTC(2024, 4, 1, 4, 3, 9), "04:03:09"], [1714536189000n, "04:03:09"], [undefined, "—"]]);
});

test("tie-break summaries: short codes, compact values, whole pairing numbers", () => {
  const row = (tbs) => ({tie_breaks: tbs.map(([criterion, value]) => ({criterion, value}))});
  table(format.tieBreakSummary, [
    [row([["buchholz", 2.5], ["sonneborn-berger", 3], ["wins", 1.75]]), "BH 2.5 · SB 3 · WIN 1.75"],
    [row([["direct-encounter", 0.5], ["buchholz-cut1", 10.25], ["black-wins", 2]]), "DE 0.5 · BH-C1 10.25 · BWG 2"],
    [row([["koya", 1.5], ["progressive", 6], ["tournament-pairing-number", 3]]), "KOYA 1.5 · PS 6 · TPN 3"],
    [row([["median-something", 1.1]]), "median-something 1.1"],
    [row([]), "—"],
    [{}, "—"],
    [null, "—"],
  ]);
});

test("live move texts are numbered by the mover from the current FEN", () => {
  const line = (game) => format.moveLine(format.liveMoveTokens(game));
  const series = (sides, book = []) => sides.map((side, i) => ({side, ms: 1, book: book.includes(i)}));
  // After e4 e5 Nf3 the FEN says move 2.
  assert.equal(line({sans: ["e4", "e5", "Nf3"], series: [], fen: "x w - - 1 2"}), "1. e4 e5 2. Nf3");
  // A game begun with Black to move: the series says so, and the first number comes from the FEN.
  assert.equal(
      line({sans: ["Qd7", "Rfe1", "Rd8"], series: series(["black", "white", "black"]), fen: "x w - - 2 14"}),
      "12… Qd7 13. Rfe1 Rd8",
  );
  // Without a matching series White and Black alternate.
  assert.equal(line({sans: ["d4", "d5"], series: series(["black"]), fen: "x w - - 0 2"}), "1. d4 d5");
  // The first number never falls below 1.
  assert.equal(line({sans: ["e4", "e5"], series: [], fen: "x w - - 0 1"}), "1. e4 e5");
  const tokens =
      format.liveMoveTokens({sans: ["e4", "c5"], series: series(["white", "black"], [0]), fen: "x w - - 0 2"});
  assert.deepEqual(tokens.map((t) => t.book), [true, false]);
});

test("outside text is isolated only when it holds something bidirectional", () => {
  const FSI = "\u2068";
  const PDI = "\u2069";
  const cases = [
    ["Stockfish 17", "Stockfish 17"],
    ["<b>x</b>\u0007", "<b>x</b>\u0007"],
    ["evil\u202Eeman", `${FSI}evil\u202Eeman${PDI}`],
    ["שחמט", `${FSI}שחמט${PDI}`],
    ["a\u2067b\u2069c", `${FSI}a\u2067b\u2069c${PDI}`],
    // A closing isolate the text did not open would end the wrapping early.
    ["\u2069\u202Eout", `${FSI}\u202Eout${PDI}`],
  ];
  for (const [text, shown] of cases) assert.equal(format.isolate(text), shown, JSON.stringify(text));
});
