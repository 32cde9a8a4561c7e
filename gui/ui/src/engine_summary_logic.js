// @ts-check
// The texts of the engine summary card (the two engines of one live game
// side by side) and of the principal-variation blocks: evaluations seen from
// White's side, depths, speeds, node counts, move times, clocks and the
// engines' standings.
//
// Pure module, no DOM.

import {largeCount, nodesPerSecond} from "./charts_logic.js";
import {clockText, eloBoundText, isolate, MISSING} from "./format.js";
import {isNumeric, toNumber} from "./values.js";

/**
 * An engine's latest search report.
 * @typedef {object} EvalInfo
 * @property {number | null} [score_cp]
 * @property {number | null} [mate]
 * @property {number | bigint | null} [depth]
 * @property {number | bigint | null} [seldepth]
 * @property {number | bigint | null} [nodes]
 * @property {number | bigint | null} [time_ms]
 */

/** @typedef {import("./charts_logic.js").EvalPoint} EvalPoint */

/**
 * A report carries a score (centipawns or mate).
 * @param {EvalInfo | null | undefined} info
 * @returns {info is EvalInfo}
 */
export function hasScore(info) {
  return !!info && (isNumeric(info.mate) || isNumeric(info.score_cp));
}

/**
 * A side's evaluation seen from White's side: a mate as "+#{n}" or "−#{n}",
 * centipawns as pawns with two decimals, "+" when not negative; "—" without
 * a score. The report is the engine's own, from the side that moved, so
 * Black's is turned round.
 * @param {EvalInfo | null | undefined} info
 * @param {"white" | "black"} side
 */
export function whiteSideEval(info, side) {
  if (!hasScore(info)) return MISSING;
  const flip = side === "black" ? -1 : 1;
  if (isNumeric(info.mate)) {
    const mate = Number(info.mate);
    // A mate of 0 counts as the mover's, as on the evaluation chart.
    const forWhite = side === "black" ? mate < 0 : mate >= 0;
    return `${forWhite ? "+" : "−"}#${Math.abs(mate)}`;
  }
  const pawns = (Number(info.score_cp) * flip) / 100;
  const text = Math.abs(pawns).toFixed(2);
  return pawns < 0 && Number(text) !== 0 ? `−${text}` : `+${text}`;
}

/**
 * A side's evaluation on a board line of the Focus view: as the engine
 * summary reads it (from White's side) followed by "/{depth}" when the depth
 * is known; "" without a score, so the line shows nothing.
 * @param {EvalInfo | null | undefined} info
 * @param {"white" | "black"} side
 */
export function boardLineEval(info, side) {
  if (!hasScore(info)) return "";
  const depth = isNumeric(info.depth) ? `/${String(info.depth)}` : "";
  return `${whiteSideEval(info, side)}${depth}`;
}

/**
 * "{depth}/{seldepth}" ("–" for a missing selective depth), or "—".
 * @param {EvalInfo | null | undefined} info
 */
export function depthText(info) {
  if (!info || !isNumeric(info.depth)) return MISSING;
  return `${String(info.depth)}/${isNumeric(info.seldepth) ? String(info.seldepth) : "–"}`;
}

/**
 * Nodes per second of a report with "nps", or "—".
 * @param {EvalInfo | null | undefined} info
 */
export function speedText(info) {
  const nps = info ? nodesPerSecond(info.nodes, info.time_ms) : null;
  return nps === null ? MISSING : `${largeCount(nps)} nps`;
}

/**
 * A report's node count in the short form, or "—".
 * @param {EvalInfo | null | undefined} info
 */
export function nodesText(info) {
  const n = info ? toNumber(info.nodes) : null;
  return n === null ? MISSING : largeCount(n);
}

/**
 * The time of the side's last move in the series, "{s}s" with two
 * decimals, or "—".
 * @param {EvalPoint[]} series
 * @param {"white" | "black"} side
 */
export function lastMoveTime(series, side) {
  for (let i = series.length - 1; i >= 0; i--) {
    if (series[i].side !== side) continue;
    const ms = toNumber(series[i].ms);
    return ms === null ? MISSING : `${(ms / 1000).toFixed(2)}s`;
  }
  return MISSING;
}

/**
 * An engine's standing: "{points} ({elo})", points with one decimal and the
 * Elo rounded ("—" without one); "—" without a standing row.
 * @param {unknown} standings  the snapshot's `standings`
 * @param {string} name
 */
export function standingText(standings, name) {
  if (!Array.isArray(standings)) return MISSING;
  const row = standings.find((r) => r && typeof r === "object" && r.name === name);
  if (!row) return MISSING;
  const points = toNumber(row.points);
  const elo = toNumber(row.elo);
  const eloText = elo === null ? MISSING : eloBoundText(elo) ?? String(Math.round(elo));
  return `${points === null ? MISSING : points.toFixed(1)} (${eloText})`;
}

/**
 * The "G" line under the "Eval" label: the ply divided by 2 to one decimal.
 * @param {unknown} ply
 */
export function moveCountText(ply) {
  const n = toNumber(ply);
  return `G ${n === null ? MISSING : (n / 2).toFixed(1)}`;
}

/**
 * @typedef {object} LiveGameView  the keys of a live game the card reads
 * @property {unknown} game
 * @property {unknown} [ply]
 * @property {string} white
 * @property {string} black
 * @property {EvalPoint[]} [series]
 * @property {EvalInfo | null} [white_eval]
 * @property {EvalInfo | null} [black_eval]
 * @property {unknown} [white_clock_ms]
 * @property {unknown} [black_clock_ms]
 */

/** @typedef {{label: string, sub?: string, white: string, black: string}} SummaryRow */

/**
 * The card's rows, head first: White's value, the label, Black's value.
 * @param {LiveGameView} game
 * @param {unknown} standings
 * @returns {SummaryRow[]}
 */
export function summaryRows(game, standings) {
  const series = Array.isArray(game.series) ? game.series : [];
  const w = game.white_eval ?? null;
  const b = game.black_eval ?? null;
  return [
    {label: "", white: `♔ ${isolate(String(game.white))}`, black: `♚ ${isolate(String(game.black))}`},
    {label: "Eval", sub: moveCountText(game.ply), white: whiteSideEval(w, "white"), black: whiteSideEval(b, "black")},
    {label: "Depth/SD", white: depthText(w), black: depthText(b)},
    {label: "Speed", white: speedText(w), black: speedText(b)},
    {label: "Nodes", white: nodesText(w), black: nodesText(b)},
    {label: "Time", white: lastMoveTime(series, "white"), black: lastMoveTime(series, "black")},
    {label: "Clock", white: clockText(game.white_clock_ms), black: clockText(game.black_clock_ms)},
    {label: "Score(Elo)", white: standingText(standings, game.white), black: standingText(standings, game.black)},
  ];
}

/**
 * The meta line of a side's principal-variation block: "d{depth}
 * {evaluation}" then " · {nodes}n" and " · {nps}n/s" when known ("?" for a
 * missing depth); "no report yet" without an evaluation. The evaluation
 * reads from White's side, as everywhere else in the Focus view, so one
 * engine's score never shows with two signs on one screen.
 * @param {EvalInfo | null | undefined} info
 * @param {"white" | "black"} side  the side whose engine reported it
 */
export function pvMeta(info, side) {
  if (!hasScore(info)) return "no report yet";
  let text = `d${isNumeric(info.depth) ? String(info.depth) : "?"} ${whiteSideEval(info, side)}`;
  const nodes = toNumber(info.nodes);
  if (nodes !== null) text += ` · ${largeCount(nodes)}n`;
  const nps = nodesPerSecond(info.nodes, info.time_ms);
  if (nps !== null) text += ` · ${largeCount(nps)}n/s`;
  return text;
}

/**
 * A position within a line of `length` moves, from 1 to the length: the
 * wanted one clamped, or the last when none was chosen.
 * @param {number | null} wanted
 * @param {number} length
 */
export function pvIndex(wanted, length) {
  if (length < 1) return 0;
  if (wanted === null || !Number.isFinite(wanted)) return length;
  return Math.min(length, Math.max(1, Math.trunc(wanted)));
}
