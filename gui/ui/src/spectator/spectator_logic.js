// @ts-check
// What the spectator page shows, apart from the page: its stored choices,
// the texts of clocks, counts, evaluations and the engine summary, the move
// list, the squares of its boards, the points and range of its chart, and
// when its chat log starts over. spectator/main.js turns these into elements.
//
// Pure module, no DOM. Everything read here comes from the broadcast's feed,
// which anyone may serve: every value is checked before it is used, and a
// missing one reads "—" (MISSING). The feed is parsed by JSON.parse, so
// numbers are plain numbers, never bigints.

import {coordinatesAt, highlightSquares, isDark, squareAt, squaresFromFen} from "../board_logic.js";
import {chartAxis, chartValue} from "../charts_logic.js";
import {MISSING, clockText as focusClockText, isolate} from "../format.js";

/** @typedef {"white" | "black"} Side */
/** @typedef {"eval" | "depth" | "time" | "speed" | "pv"} Panel */
/** @typedef {Record<string, any>} Loose  a record of the feed, not yet checked */

// ---- Stored choices ----

// The local-storage keys of the viewer's choices, kept from visit to visit.
export const KEYS = {
  game: "thandrosil-broadcast-game",
  panel: "thandrosil-broadcast-panel",
  flipped: "thandrosil-broadcast-flipped",
  name: "thandrosil-broadcast-name",
};

/** @type {readonly Panel[]} */
export const PANELS = ["eval", "depth", "time", "speed", "pv"];
export const CAPTIONS = /** @type {Record<Panel, string>} */ ({
  eval: "Eval",
  depth: "Depth",
  time: "Time",
  speed: "NPS",
  pv: "PV",
});

/**
 * The stored focus game: a positive game number, else null.
 * @param {string | null} stored
 * @returns {number | null}
 */
export function storedGame(stored) {
  const n = Number(stored || "");
  return n > 0 && Number.isFinite(n) ? n : null;
}

/**
 * The stored analysis panel, "eval" unless it names one of PANELS.
 * @param {string | null} stored
 * @returns {Panel}
 */
export function storedPanel(stored) {
  const found = PANELS.find((p) => p === stored);
  return found === undefined ? "eval" : found;
}

// ---- Small readers ----

/**
 * @param {unknown} v
 * @returns {v is number}
 */
export function isNumber(v) {
  return typeof v === "number" && Number.isFinite(v);
}

/**
 * @param {unknown} value
 * @returns {any[]}
 */
export function list(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * Outside text: "" for a missing value.
 * @param {unknown} v
 */
export function text(v) {
  return v === undefined || v === null ? "" : String(v);
}

/**
 * The record an outside value holds, or null.
 * @param {unknown} v
 * @returns {Loose | null}
 */
export function record(v) {
  return v && typeof v === "object" ? /** @type {Loose} */ (v) : null;
}

// ---- Formats ----

/**
 * A clock as minutes and two-digit seconds ("3:07"), partial seconds
 * counted up; "—" when missing. Under a second it reads as the Focus view
 * reads it ("0.2s"): counted up, the last fraction of a second would show
 * as a whole one left.
 * @param {unknown} ms
 */
export function clockText(ms) {
  if (!isNumber(ms)) return MISSING;
  if (ms > 0 && ms < 1000) return focusClockText(ms);
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  const rest = seconds % 60;
  return `${Math.floor(seconds / 60)}:${rest < 10 ? "0" : ""}${rest}`;
}

/**
 * A count in its short form: one decimal and "B", "M" or "k", else whole;
 * "—" when missing.
 * @param {unknown} n
 */
export function nodesText(n) {
  if (!isNumber(n)) return MISSING;
  if (n >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}k`;
  return String(Math.round(n));
}

/**
 * Standings points: whole points as they are ("3"), else one decimal
 * ("2.5"); anything else as its text.
 * @param {unknown} p
 */
export function pointsText(p) {
  if (!isNumber(p)) return text(p);
  return Number.isInteger(p) ? String(p) : p.toFixed(1);
}

/**
 * An engine's report as White sees it; `side` is the side that reported
 * (its scores are its own): "+#3" or "−#2" for a mate, "+0.25" or "-1.50"
 * for centipawns, "—" without a score.
 * @param {unknown} info
 * @param {Side} side
 */
export function evalText(info, side) {
  const r = record(info);
  if (!r) return MISSING;
  if (isNumber(r.mate)) {
    const mate = side === "black" ? -r.mate : r.mate;
    return `${mate < 0 ? "\u2212" : "+"}#${Math.abs(mate)}`;
  }
  if (isNumber(r.score_cp)) {
    const pawns = (side === "black" ? -r.score_cp : r.score_cp) / 100;
    return `${pawns >= 0 ? "+" : ""}${pawns.toFixed(2)}`;
  }
  return MISSING;
}

/**
 * Seconds with two decimals below ten, one from ten on: "4.25s", "12.5s".
 * @param {number} seconds
 */
export function secondsText(seconds) {
  return `${seconds < 10 ? seconds.toFixed(2) : seconds.toFixed(1)}s`;
}

/** @param {number} n */
export function twoDigits(n) {
  return `${n < 10 ? "0" : ""}${n}`;
}

// ---- The snapshot ----

/**
 * The header's count: "{completed} / {planned}", or "{completed} complete"
 * without a plan, and the share done in percent (0 without a plan).
 * @param {Loose} snapshot
 */
export function progress(snapshot) {
  const completed = isNumber(snapshot.completed) ? snapshot.completed : 0;
  const planned = isNumber(snapshot.planned_games) ? snapshot.planned_games : 0;
  return {
    count: planned ? `${completed} / ${planned}` : `${completed} complete`,
    percent: planned ? Math.min(100, (completed / planned) * 100) : 0,
  };
}

/**
 * The status pill: the run's state, capitalised, and whether it is live
 * (running and not paused).
 * @param {Loose} snapshot
 */
export function runStatus(snapshot) {
  const state = snapshot.stopping ? "stopping" :
      snapshot.paused             ? "paused" :
      snapshot.running            ? "running" :
      snapshot.finished           ? "finished" :
                                    "waiting";
  return {text: state.charAt(0).toUpperCase() + state.slice(1), live: !!snapshot.running && !snapshot.paused};
}

/**
 * The focus game after a snapshot: the chosen one while it is live, else
 * the first live game, else none.
 * @param {unknown[]} live
 * @param {number | null} chosen
 * @returns {number | null}
 */
export function focusGame(live, chosen) {
  const numbers = live.map((g) => record(g)?.game);
  if (numbers.includes(chosen)) return chosen;
  return live.length && isNumber(numbers[0]) ? numbers[0] : null;
}

/**
 * A live game's line in the game chooser: "#{game} · R{round} · {white} vs {black}".
 * @param {Loose} g
 */
export function gameChoice(g) {
  return `#${text(g.game)} · R${text(g.round)} · ${isolate(text(g.white))} vs ${isolate(text(g.black))}`;
}

// ---- Boards ----

const WHITE_GLYPHS = /** @type {Record<string, string>} */ ({K: "♔", Q: "♕", R: "♖", B: "♗", N: "♘", P: "♙"});
const BLACK_GLYPHS = /** @type {Record<string, string>} */ ({k: "♚", q: "♛", r: "♜", b: "♝", n: "♞", p: "♟"});

/**
 * @typedef {object} BoardCell  one drawn square, top left to bottom right
 * @property {string} className   "sq light" or "sq dark", with " mark" on the last move's squares
 * @property {string} glyph       the piece's symbol, or ""
 * @property {string} pieceClass  "piece white" or "piece black"
 * @property {string} file        the file letter shown in it, or ""
 * @property {string} rank        the rank digit shown in it, or ""
 */

/**
 * The 64 squares of a board as drawn: the position of `fen`, the squares of
 * the UCI move `move` marked, seen from Black's side when `flip`, with file
 * letters along the bottom and rank digits up the left when `coordinates`.
 * @param {unknown} fen
 * @param {unknown} move
 * @param {boolean} flip
 * @param {boolean} coordinates
 * @returns {BoardCell[]}
 */
export function boardCells(fen, move, flip, coordinates) {
  const pieces = squaresFromFen(fen);
  const marks = highlightSquares(move);
  /** @type {BoardCell[]} */
  const cells = [];
  for (let position = 0; position < 64; position++) {
    const square = squareAt(position, flip);
    const letter = pieces[square];
    const labels = coordinatesAt(position, flip);
    cells.push({
      className: `sq ${isDark(square) ? "dark" : "light"}${marks.includes(square) ? " mark" : ""}`,
      glyph: WHITE_GLYPHS[letter] || BLACK_GLYPHS[letter] || "",
      pieceClass: WHITE_GLYPHS[letter] ? "piece white" : "piece black",
      file: coordinates && labels.file !== null ? labels.file : "",
      rank: coordinates && labels.rank !== null ? labels.rank : "",
    });
  }
  return cells;
}

// ---- Moves ----

/**
 * Who made move i: the series entry's side when it names one, else White
 * and Black alternate from White.
 * @param {unknown[]} series
 * @param {number} i
 * @returns {Side}
 */
export function sideOfMove(series, i) {
  const point = record(series[i]);
  if (point && (point.side === "white" || point.side === "black")) return point.side;
  return i % 2 === 0 ? "white" : "black";
}

/**
 * One entry per move: the number before it (a White move's, or the first
 * move's when Black made it; else "") and the move, " ◇" after a book move.
 * @param {Loose} game
 * @returns {{prefix: string, move: string}[]}
 */
export function moveEntries(game) {
  const sans = list(game.sans);
  const series = list(game.series);
  const entries = [];
  let number = 1;
  for (let i = 0; i < sans.length; i++) {
    const side = sideOfMove(series, i);
    const prefix = side === "white" ? `${number}.` : i === 0 ? `${number}…` : "";
    const book = record(series[i])?.book === true;
    entries.push({prefix, move: text(sans[i]) + (book ? " ◇" : "")});
    if (side === "black") number++;
  }
  return entries;
}

// ---- Engine summary ----

export const DUEL_ROWS = ["Eval", "Depth/SD", "Speed", "Nodes", "Time", "Clock"];

/**
 * The time of the side's last move with one, in milliseconds, or null.
 * @param {unknown[]} series
 * @param {Side} side
 */
export function lastSeriesMs(series, side) {
  for (let i = series.length - 1; i >= 0; i--) {
    const ms = record(series[i])?.ms;
    if (sideOfMove(series, i) === side && isNumber(ms)) return ms;
  }
  return null;
}

/**
 * One side's value in a row of the engine summary (a name of DUEL_ROWS).
 * @param {string} row
 * @param {Loose} game
 * @param {Side} side
 */
export function duelValue(row, game, side) {
  const info = record(game[`${side}_eval`]);
  switch (row) {
    case "Eval":
      return evalText(info, side);
    case "Depth/SD":
      if (!info || !isNumber(info.depth) || info.depth === 0) return MISSING;
      return `${info.depth}/${isNumber(info.seldepth) ? info.seldepth : "\u2013"}`;
    case "Speed":
      if (!info || !info.nodes || !info.time_ms) return MISSING;
      return `${nodesText((info.nodes / Math.max(info.time_ms, 1)) * 1000)}/s`;
    case "Nodes":
      return info ? nodesText(info.nodes) : MISSING;
    case "Time": {
      const ms = lastSeriesMs(list(game.series), side);
      return ms === null ? MISSING : `${(ms / 1000).toFixed(2)}s`;
    }
    case "Clock":
      return clockText(game[`${side}_clock_ms`]);
    default:
      return MISSING;
  }
}

/**
 * A side's line above its principal variation: "d{depth} · {eval}", then
 * " · {nodes} nodes" with a node count; "no report yet" without a report.
 * @param {unknown} report
 * @param {Side} side
 */
export function pvLine(report, side) {
  const info = record(report);
  if (!info) return "no report yet";
  let line = `d${isNumber(info.depth) ? info.depth : "?"} · ${evalText(info, side)}`;
  if (isNumber(info.nodes) && info.nodes) line += ` · ${nodesText(info.nodes)} nodes`;
  return line;
}

// ---- The chart ----

export const MARGIN = {
  left: 55,
  right: 18,
  top: 24,
  bottom: 34
};

/** @typedef {{index: number, side: Side, value: number}} ChartPoint */

/**
 * The chart's points: one per series entry that gives the panel a number,
 * the values the Focus view's charts plot (evaluations on its compressed
 * scale from White's side, a mate at the rails); speeds are nodes per
 * second, for entries with a node count other than 0.
 * @param {unknown[]} series
 * @param {Panel} panel
 * @returns {ChartPoint[]}
 */
export function chartPoints(series, panel) {
  /** @type {ChartPoint[]} */
  const points = [];
  if (panel === "pv") return points;
  for (let i = 0; i < series.length; i++) {
    const p = record(series[i]);
    if (!p) continue;
    const side = sideOfMove(series, i);
    let value = null;
    if (panel === "speed") {
      value = p.nodes && isNumber(p.nodes) ? (p.nodes / Math.max(isNumber(p.ms) ? p.ms : 0, 1)) * 1000 : null;
    } else {
      const point = {
        side,
        cp: isNumber(p.cp) ? p.cp : null,
        mate: isNumber(p.mate) ? p.mate : null,
        depth: isNumber(p.depth) ? p.depth : null,
        ms: isNumber(p.ms) ? p.ms : null
      };
      value = chartValue(panel, point);
    }
    if (isNumber(value)) points.push({index: i, side, value});
  }
  return points;
}

/**
 * The chart's vertical axis over its points (at least one), by the Focus
 * view's rules: grid lines on round values with their labels, counts from
 * zero, the evaluation's zero line when it crosses zero.
 * @param {ChartPoint[]} points
 * @param {Panel} panel  not "pv"
 * @param {number} plotHeight  pixels
 */
export function chartAxisOf(points, panel, plotHeight) {
  let min = Infinity;
  let max = -Infinity;
  for (const p of points) {
    min = Math.min(min, p.value);
    max = Math.max(max, p.value);
  }
  return chartAxis(panel === "pv" ? "eval" : panel, min, max, plotHeight);
}

/**
 * A value in pawns, plies, seconds or nodes per second as the chart's
 * tooltip reads it.
 * @param {Panel} panel
 * @param {number} value
 */
export function chartLabel(panel, value) {
  if (panel === "eval") return `${value >= 0 ? "+" : ""}${value.toFixed(2)}`;
  if (panel === "depth") return String(Math.round(value));
  if (panel === "time") return secondsText(value);
  return `${nodesText(value)}/s`;
}

/**
 * The tooltip's value of a chart point: an evaluation as the engine summary
 * reads it (from White's side, from the series entry, since the plotted
 * value is on the compressed scale), any other value by chartLabel.
 * @param {unknown[]} series
 * @param {ChartPoint} point
 * @param {Panel} panel
 */
export function pointLabel(series, point, panel) {
  if (panel !== "eval") return chartLabel(panel, point.value);
  const entry = record(series[point.index]) || {};
  return evalText({score_cp: entry.cp, mate: entry.mate}, point.side);
}

/**
 * The point the pointer is nearest to, at `hover` (0 to 1) across a chart
 * of `count` plies; the first of equals.
 * @param {ChartPoint[]} points  at least one
 * @param {number} hover
 * @param {number} count
 */
export function nearestPoint(points, hover, count) {
  const target = Math.round(hover * Math.max(count - 1, 0));
  let nearest = points[0];
  for (const p of points) {
    if (Math.abs(p.index - target) < Math.abs(nearest.index - target)) nearest = p;
  }
  return nearest;
}

// ---- Chat ----

/**
 * Whether the chat log starts over on a listing: when it is empty, or when
 * its newest id is below the last one shown (a server that started again
 * numbers its messages from 1).
 * @param {unknown[]} messages
 * @param {number} lastShown
 */
export function chatStartsOver(messages, lastShown) {
  let newest = 0;
  for (const m of messages) {
    const id = record(m)?.id;
    if (isNumber(id) && id > newest) newest = id;
  }
  return messages.length === 0 || newest < lastShown;
}
