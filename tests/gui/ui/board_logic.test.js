// The maths of a drawn board: squares from a FEN, dark squares, the last
// move's squares, the flipped order, coordinates and the description.
import assert from "node:assert/strict";
import {test} from "node:test";

import {
  coordinatesAt,
  highlightSquares,
  isDark,
  liveBoardLabel,
  squareAt,
  squareIndex,
  squareName,
  squaresFromFen,
} from "../../../gui/ui/src/board_logic.js";

const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

/** The placement read back from 64 squares, FEN style. */
function placement(squares) {
  const ranks = [];
  for (let r = 0; r < 8; r += 1) {
    let text = "";
    let empty = 0;
    for (const sq of squares.slice(r * 8, r * 8 + 8)) {
      if (sq === "") empty += 1;
      else {
        if (empty) text += empty;
        empty = 0;
        text += sq;
      }
    }
    ranks.push(text + (empty ? empty : ""));
  }
  return ranks.join("/");
}

test("squares from a FEN, a8 to h1, with missing ranks and junk read as empty", () => {
  const rows = [
    [START, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"],
    ["4k3/8/8/8/8/8/8/4K2R b K - 3 40", "4k3/8/8/8/8/8/8/4K2R"],
    // Only two ranks given: the other six read empty.
    ["rnbqkbnr/pppppppp", "rnbqkbnr/pppppppp/8/8/8/8/8/8"],
    // Markup and counts that run past the rank never place a piece elsewhere.
    ["<k>/9K/8/8/8/8/8/8 w - - 0 1", "k7/K7/8/8/8/8/8/8"],
    ["K7X7/8/8/8/8/8/8/8", "K7/8/8/8/8/8/8/8"],
    ["", "8/8/8/8/8/8/8/8"],
    [null, "8/8/8/8/8/8/8/8"],
  ];
  for (const [fen, expected] of rows) assert.equal(placement(squaresFromFen(fen)), expected, String(fen));
  const squares = squaresFromFen(START);
  assert.equal(squares[squareIndex("e1")], "K");
  assert.equal(squares[squareIndex("d8")], "q");
});

test("dark squares follow row plus file odd: a8 light, h8 dark, a1 dark, h1 light", () => {
  for (const [name, dark] of [
           ["a8", false], ["b8", true], ["h8", true], ["a1", true], ["h1", false], ["e4", false], ["d4", true]]) {
    assert.equal(isDark(squareIndex(name)), dark, name);
  }
  // A flipped board keeps a dark square at each dark drawing position.
  for (let p = 0; p < 64; p += 1) assert.equal(isDark(squareAt(p, true)), isDark(p));
});

test("the last move lights its from and to squares from the first four characters", () => {
  const rows = [
    ["e2e4", ["e2", "e4"]],
    ["e7e8q", ["e7", "e8"]],
    ["e1g1", ["e1", "g1"]],
    ["a1a1", ["a1"]],
    ["e2", []],
    ["z9e4", []],
    ["", []],
    [null, []],
    ["0000", []],
  ];
  for (const [uci, names] of rows) assert.deepEqual(highlightSquares(uci).map(squareName), names, String(uci));
});

test("flip draws the squares in reverse; coordinates sit on the bottom row and left column", () => {
  assert.equal(squareName(squareAt(0, false)), "a8");
  assert.equal(squareName(squareAt(0, true)), "h1");
  assert.equal(squareName(squareAt(63, true)), "a8");
  const files = (flip) => Array.from({length: 64}, (_, p) => coordinatesAt(p, flip).file).filter(Boolean).join("");
  const ranks = (flip) => Array.from({length: 64}, (_, p) => coordinatesAt(p, flip).rank).filter(Boolean).join("");
  assert.equal(files(false), "abcdefgh");
  assert.equal(ranks(false), "87654321");
  assert.equal(files(true), "hgfedcba");
  assert.equal(ranks(true), "12345678");
});

test("a live board's description names the game, the state and the last move", () => {
  assert.equal(
      liveBoardLabel({game: 7, white: "A", black: "B", turn: "black", last_move: "e2e4", finished: false}),
      "Game 7: A versus B. black to move. Last move e2e4.",
  );
  assert.equal(
      liveBoardLabel({
        game: 18446744073709551615n,
        white: "<i>x</i>",
        black: "B",
        finished: true,
        result: "1-0",
        reason: "checkmate",
        last_move: null
      }),
      "Game 18446744073709551615: <i>x</i> versus B. 1-0 checkmate.",
  );
});
