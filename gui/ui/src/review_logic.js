// What the game review shows of a GameReview record at position i (0 the
// start, n after the last ply), without the page: the head, the board's
// position and label, the information line, the numbered move list and the
// navigation's bounds.
//
// Pure module, no DOM.

import {START_FEN} from "./board_logic.js";
import {fullMoveNumber, isolate, numberMoves} from "./format.js";

// Milliseconds between two plies while the review plays the game through.
export const AUTOPLAY_MS = 700;

/**
 * @typedef {object} ReviewPly
 * @property {string} san
 * @property {string} [uci]
 * @property {string} fen
 * @property {"white" | "black"} side
 * @property {boolean} book
 * @property {number} [cp]
 * @property {number} [mate]
 * @property {number} [depth]
 * @property {number | bigint} ms
 */

/**
 * @typedef {object} GameReview
 * @property {number | bigint} game
 * @property {number} round
 * @property {string} white
 * @property {string} black
 * @property {string} [result]
 * @property {string} [reason]
 * @property {string} start_fen
 * @property {ReviewPly[]} plies
 */

/** @param {GameReview} r */
export function plyCount(r) {
  return Array.isArray(r.plies) ? r.plies.length : 0;
}

/**
 * A position index kept within [0, n].
 * @param {GameReview} r
 * @param {number} i
 */
export function clampIndex(r, i) {
  const n = plyCount(r);
  if (!Number.isFinite(i)) return n;
  return Math.min(n, Math.max(0, Math.trunc(i)));
}

/** @param {GameReview} r */
export function headText(r) {
  return `Game ${r.game} · round ${r.round} — ${isolate(String(r.white))} vs ${isolate(String(r.black))}`;
}

/** @param {GameReview} r  "{result} {reason}", or "in progress" */
export function resultText(r) {
  if (typeof r.result !== "string") return "in progress";
  return typeof r.reason === "string" && r.reason !== "" ? `${r.result} ${r.reason}` : r.result;
}

/** @param {"white" | "black"} side */
function sideName(side) {
  return side === "black" ? "Black" : "White";
}

/**
 * The board at position i: its FEN, the move to highlight and its label.
 * @param {GameReview} r
 * @param {number} i
 */
export function boardAt(r, i) {
  const at = clampIndex(r, i);
  const who = `Game ${r.game}: ${r.white} versus ${r.black}.`;
  if (at === 0) {
    return {fen: r.start_fen || START_FEN, lastMove: null, label: `${who} Opening position.`};
  }
  const ply = r.plies[at - 1];
  return {
    fen: ply.fen,
    lastMove: typeof ply.uci === "string" ? ply.uci : null,
    label: `${who} ${sideName(ply.side)} played ${ply.san}.`,
  };
}

/**
 * The information line at position i: the SAN (shown bold) and the rest,
 * each part to be joined by " · ".
 * @param {GameReview} r
 * @param {number} i
 * @returns {{san: string | null, parts: string[]}}
 */
export function infoLine(r, i) {
  const at = clampIndex(r, i);
  if (at === 0) return {san: null, parts: ["Opening position"]};
  const ply = r.plies[at - 1];
  const parts = [ply.side === "black" ? r.black : r.white];
  if (ply.book === true) parts.push("book move");
  else if (typeof ply.mate === "number") parts.push(`mate in ${Math.abs(ply.mate)}`);
  else if (typeof ply.cp === "number") parts.push(`${ply.cp > 0 ? "+" : ""}${(ply.cp / 100).toFixed(2)}`);
  if (typeof ply.depth === "number") parts.push(`depth ${ply.depth}`);
  parts.push(`${(Number(ply.ms) / 1000).toFixed(2)}s`);
  return {san: ply.san, parts};
}

/**
 * The move list: each ply with its number ("{n}." before a White move,
 * "{n}…" before a Black first move, else none), counted by the mover from
 * the start FEN's full-move number (1 when missing or below 1).
 * @param {GameReview} r
 * @returns {{number: string, san: string, book: boolean}[]}
 */
export function moveList(r) {
  const plies = Array.isArray(r.plies) ? r.plies : [];
  return numberMoves(plies, fullMoveNumber(r.start_fen) ?? 1)
      .map((t) => ({number: t.number, san: t.san, book: t.book}));
}

/**
 * Which navigation buttons are disabled at position i.
 * @param {GameReview} r
 * @param {number} i
 */
export function navigation(r, i) {
  const at = clampIndex(r, i);
  const n = plyCount(r);
  return {first: at === 0, previous: at === 0, next: at === n, last: at === n};
}
