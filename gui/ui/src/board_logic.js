// @ts-check
// The maths of a drawn board, apart from the SVG: the 64 squares of a FEN's
// placement, which squares are dark, which the last move lights up, the
// order squares are drawn in, and the board's description for assistive
// technology.
//
// Pure module, no DOM. Squares are indexed 0..63 from a8 to h1 (row 0 is
// rank 8, file 0 is the a-file), the order a FEN writes them in.

/** The standard start position, the position a game without a FEN of its own begins from. */
export const START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

const PIECES = "KQRBNPkqrbnp";
const FILES = "abcdefgh";

/**
 * The 64 squares of a FEN's placement field, a8 to h1: a piece letter
 * ("K" … "p") or "" for an empty square. A missing rank reads as empty and
 * anything that is no piece or count is passed over, so outside text never
 * moves a piece to the wrong square.
 * @param {unknown} fen
 * @returns {string[]}
 */
export function squaresFromFen(fen) {
  /** @type {string[]} */
  const squares = new Array(64).fill("");
  if (typeof fen !== "string") return squares;
  const placement = fen.trim().split(/\s+/)[0] ?? "";
  const ranks = placement.split("/");
  for (let row = 0; row < 8 && row < ranks.length; row += 1) {
    let file = 0;
    for (const ch of ranks[row]) {
      if (file >= 8) break;
      if (ch >= "1" && ch <= "8") file += Number(ch);
      else if (PIECES.includes(ch)) {
        squares[row * 8 + file] = ch;
        file += 1;
      }
    }
  }
  return squares;
}

/**
 * A square is dark when its row and file indices add up to an odd number.
 * @param {number} index  0..63, a8 to h1
 */
export function isDark(index) {
  return ((index >> 3) + (index & 7)) % 2 === 1;
}

/**
 * The index of a square named like "e4", or -1.
 * @param {string} name
 */
export function squareIndex(name) {
  if (name.length !== 2) return -1;
  const file = FILES.indexOf(name[0]);
  const rank = name.charCodeAt(1) - 48;
  if (file < 0 || rank < 1 || rank > 8) return -1;
  return (8 - rank) * 8 + file;
}

/**
 * The name of a square ("a8" for 0).
 * @param {number} index
 */
export function squareName(index) {
  return `${FILES[index & 7]}${8 - (index >> 3)}`;
}

/**
 * The squares the last move lights up: the from and to squares of the first
 * four characters of its UCI text; none for a missing or unreadable move.
 * @param {unknown} uci
 * @returns {number[]}
 */
export function highlightSquares(uci) {
  if (typeof uci !== "string" || uci.length < 4) return [];
  const from = squareIndex(uci.slice(0, 2));
  const to = squareIndex(uci.slice(2, 4));
  if (from < 0 || to < 0) return [];
  return from === to ? [from] : [from, to];
}

/**
 * The square shown at each drawing position 0..63 (top left to bottom
 * right): a8 … h1 from White's side, reversed from Black's (flip).
 * @param {number} position
 * @param {boolean} flip
 */
export function squareAt(position, flip) {
  return flip ? 63 - position : position;
}

/**
 * Where coordinates go at a drawing position: the file letter in each square
 * of the bottom row, the rank digit in each square of the left column.
 * @param {number} position
 * @param {boolean} flip
 * @returns {{file: string | null, rank: string | null}}
 */
export function coordinatesAt(position, flip) {
  const square = squareAt(position, flip);
  const bottom = position >> 3 === 7;
  const left = (position & 7) === 0;
  return {
    file: bottom ? FILES[square & 7] : null,
    rank: left ? String(8 - (square >> 3)) : null,
  };
}

/**
 * @typedef {object} LabelGame  the live-game fields the description reads
 * @property {unknown} game
 * @property {unknown} white
 * @property {unknown} black
 * @property {unknown} [turn]
 * @property {unknown} [finished]
 * @property {unknown} [result]
 * @property {unknown} [reason]
 * @property {unknown} [last_move]
 */

/**
 * A live game's board as assistive technology hears it: "Game {n}: {white}
 * versus {black}. {state}." with " Last move {uci}." when there is one; the
 * state is "{result} {reason}" for a finished game, else "{turn} to move".
 * @param {LabelGame} g
 */
export function liveBoardLabel(g) {
  const state = g.finished === true ? [g.result, g.reason].filter((p) => typeof p === "string" && p !== "").join(" ") :
                                      `${typeof g.turn === "string" ? g.turn : "white"} to move`;
  const last = typeof g.last_move === "string" && g.last_move !== "" ? ` Last move ${g.last_move}.` : "";
  return `Game ${String(g.game)}: ${String(g.white)} versus ${String(g.black)}. ${state}.${last}`;
}
