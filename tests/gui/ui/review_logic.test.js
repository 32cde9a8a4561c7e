// What the game review shows at each position of a game.
import assert from "node:assert/strict";
import {test} from "node:test";

const review = await import("../../../gui/ui/src/review_logic.js");
const {START_FEN} = await import("../../../gui/ui/src/board_logic.js");

const ply = (san, side, over = {}) =>
    ({san, uci: "e2e4", fen: `fen after ${san}`, side, book: false, ms: 1500, ...over});

/** A game that starts with Black to move at move 17. */
const fromBlack = {
  game: 12,
  round: 3,
  white: "Alpha",
  black: "<Beta>",
  start_fen: "8/8/8/4k3/8/8/4K3/8 b - - 4 17",
  plies: [
    ply("Kd5", "black", {cp: -35, depth: 12, ms: 1234}), ply("Kd3", "white", {mate: -4}),
    ply("Ke5", "black", {book: true, depth: 3})
  ],
};

test("the move list is numbered by the mover from the start position", () => {
  assert.deepEqual(
      review.moveList(fromBlack).map((m) => `${m.number}${m.san}${m.book ? "*" : ""}`), ["17…Kd5", "18.Kd3", "Ke5*"]);
  const standard = {
    ...fromBlack,
    start_fen: START_FEN,
    plies: [ply("e4", "white"), ply("e5", "black"), ply("Nf3", "white")]
  };
  assert.deepEqual(review.moveList(standard).map((m) => m.number), ["1.", "", "2."]);
  // A missing or zero full-move number counts from 1.
  for (const fen of ["8/8/8/4k3/8/8/4K3/8 b - -", "8/8/8/4k3/8/8/4K3/8 b - - 0 0"]) {
    assert.equal(review.moveList({...fromBlack, start_fen: fen})[0].number, "1…", fen);
  }
});

test("the information line at each position", () => {
  assert.deepEqual(review.infoLine(fromBlack, 0), {san: null, parts: ["Opening position"]});
  assert.deepEqual(review.infoLine(fromBlack, 1), {san: "Kd5", parts: ["<Beta>", "-0.35", "depth 12", "1.23s"]});
  assert.deepEqual(review.infoLine(fromBlack, 2), {san: "Kd3", parts: ["Alpha", "mate in 4", "1.50s"]});
  assert.deepEqual(review.infoLine(fromBlack, 3), {san: "Ke5", parts: ["<Beta>", "book move", "depth 3", "1.50s"]});
  const positive = {...fromBlack, plies: [ply("e4", "white", {cp: 20, ms: 18446744073709551615n})]};
  assert.deepEqual(review.infoLine(positive, 1).parts, ["Alpha", "+0.20", "18446744073709552.00s"]);
});

test("the board, its label and the bounds of navigation", () => {
  assert.deepEqual(
      review.boardAt(fromBlack, 0),
      {fen: fromBlack.start_fen, lastMove: null, label: "Game 12: Alpha versus <Beta>. Opening position."});
  assert.deepEqual(
      review.boardAt(fromBlack, 2),
      {fen: "fen after Kd3", lastMove: "e2e4", label: "Game 12: Alpha versus <Beta>. White played Kd3."});
  // Seeking clamps to [0, n].
  assert.equal(review.clampIndex(fromBlack, -5), 0);
  assert.equal(review.clampIndex(fromBlack, 99), 3);
  assert.equal(review.clampIndex(fromBlack, Number.POSITIVE_INFINITY), 3);
  assert.deepEqual(review.navigation(fromBlack, 0), {first: true, previous: true, next: false, last: false});
  assert.deepEqual(review.navigation(fromBlack, 3), {first: false, previous: false, next: true, last: true});
  const empty = {...fromBlack, plies: []};
  assert.deepEqual(review.navigation(empty, 0), {first: true, previous: true, next: true, last: true});
});

test("the head and the result", () => {
  assert.equal(review.headText(fromBlack), "Game 12 · round 3 — Alpha vs <Beta>");
  assert.equal(review.resultText(fromBlack), "in progress");
  assert.equal(
      review.resultText({...fromBlack, result: "0-1", reason: "White's connection terminates"}),
      "0-1 White's connection terminates");
});
