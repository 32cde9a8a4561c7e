// How numbers, times and counts read on the pages. A missing value (null or
// undefined, and a non-finite number, which the native side sends as null)
// reads "—" unless a function says otherwise. Integers may be bigints (see
// json64.js) and are then shown exactly.
//
// Pure module, no DOM. Dates use the local time zone of the page.

import {isNumeric} from "./values.js";

export const MISSING = "—";

/**
 * An exact integer (a seed, a count), or "—".
 * @param {unknown} value
 */
export function integerText(value) {
  return isNumeric(value) ? String(value) : MISSING;
}

/**
 * "{n} {word}" with a plural "s" unless n is 1: "1 game", "3 games".
 * @param {number | bigint} n
 * @param {string} word
 */
export function countText(n, word) {
  return `${n} ${word}${n === 1 || n === 1n ? "" : "s"}`;
}

/**
 * A clock: "—" when missing; clamped at 0; from 60 seconds on minutes and
 * two-digit seconds ("3:07"), below that seconds with one decimal ("9.4s").
 * Clocks count down, so partial units are dropped, never rounded up. The
 * "no clock" sentinel (2^64 − 1 ms) is shown exactly like any other value.
 * @param {unknown} ms
 * @returns {string}
 */
export function clockText(ms) {
  if (!isNumeric(ms)) return MISSING;
  if (typeof ms === "bigint") {
    if (ms < 60000n) return clockText(Number(ms < 0n ? 0n : ms));
    return `${ms / 60000n}:${String((ms % 60000n) / 1000n).padStart(2, "0")}`;
  }
  const t = Math.max(0, Math.floor(ms));
  if (t < 60000) return `${(Math.floor(t / 100) / 10).toFixed(1)}s`;
  return `${Math.floor(t / 60000)}:${String(Math.floor((t % 60000) / 1000)).padStart(2, "0")}`;
}

/**
 * A duration (ETA, elapsed time): "—" when missing, else rounded to whole
 * seconds and read "{h}h {m}m" with hours, "{m}m" with minutes, else "{s}s".
 * @param {unknown} ms
 */
export function durationText(ms) {
  if (!isNumeric(ms)) return MISSING;
  const big = typeof ms === "bigint" ? ms : BigInt(Math.round(Math.max(0, ms)));
  const s = (big < 0n ? 0n : big + 500n) / 1000n;
  const h = s / 3600n;
  const m = (s % 3600n) / 60n;
  if (h > 0n) return `${h}h ${m}m`;
  if (m > 0n) return `${m}m`;
  return `${s}s`;
}

/**
 * @typedef {object} EvalRecord  an engine's search report (score_cp, mate, depth)
 * @property {number | null} [score_cp]
 * @property {number | null} [mate]
 * @property {number | null} [depth]
 */

/**
 * An evaluation: "#{mate}" for a mate score; for centipawns the pawns with
 * two decimals, "+" before a positive value, then "/{depth}" when a depth is
 * known; "" without a score.
 * @param {EvalRecord | null | undefined} info
 */
export function evalText(info) {
  if (!info) return "";
  if (typeof info.mate === "number") return `#${info.mate}`;
  if (typeof info.score_cp !== "number") return "";
  const pawns = (info.score_cp / 100).toFixed(2);
  const depth = typeof info.depth === "number" ? `/${info.depth}` : "";
  return `${info.score_cp > 0 ? "+" : ""}${pawns}${depth}`;
}

/**
 * Games per hour: no decimal from 100 on, one below; "—" when missing.
 * @param {unknown} rate
 */
export function rateText(rate) {
  if (typeof rate !== "number" || !Number.isFinite(rate)) return MISSING;
  return rate >= 100 ? rate.toFixed(0) : rate.toFixed(1);
}

/**
 * Points with one decimal ("4.5"), or "—".
 * @param {unknown} points
 */
export function pointsText(points) {
  return typeof points === "number" && Number.isFinite(points) ? points.toFixed(1) : MISSING;
}

/**
 * Points given as half points: the whole points, then "½" when odd
 * (7 reads "3½", 1 reads "0½", 0 reads "0").
 * @param {number} half
 */
export function halfPointsText(half) {
  const whole = Math.trunc(half / 2);
  if (half % 2 === 0) return String(whole);
  const sign = half < 0 ? "-" : "";
  return `${sign}${Math.abs(whole)}½`;
}

/**
 * A number in its compact form: two decimals, then a trailing ".00" dropped
 * and a trailing zero after one decimal dropped ("2.5", "3", "1.75"); "—"
 * when missing.
 * @param {unknown} value
 */
export function compactNumber(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return MISSING;
  const text = value.toFixed(2);
  if (text.endsWith(".00")) return text.slice(0, -3) === "-0" ? "0" : text.slice(0, -3);
  return text.endsWith("0") ? text.slice(0, -1) : text;
}

/**
 * A tie-break value: the pairing number as a whole number, every other
 * criterion in the compact form.
 * @param {string} criterion
 * @param {unknown} value
 */
export function tieBreakValueText(criterion, value) {
  if (criterion === "tournament-pairing-number" && typeof value === "number" && Number.isFinite(value)) {
    return String(Math.round(value));
  }
  return compactNumber(value);
}

/**
 * A share as a percentage with one decimal ("55.0%"), or "—".
 * @param {unknown} share  from 0 to 1
 */
export function percentText(share) {
  return typeof share === "number" && Number.isFinite(share) ? `${(share * 100).toFixed(1)}%` : MISSING;
}

// The rating code holds a score within 1e-9 of 0 and 1, which bounds an Elo
// at about ±3600: a value there is the bound, not a measurement.
const ELO_BOUND = 3599.5;

/**
 * ">+3600" or "<−3600" for an Elo at the rating bound; null for a measured one.
 * @param {number} elo
 * @returns {string | null}
 */
export function eloBoundText(elo) {
  return Math.abs(elo) >= ELO_BOUND ? (elo > 0 ? ">+3600" : "<−3600") : null;
}

/**
 * The Elo text of run statistics: "—" without statistics; "+∞ Elo" (score 1
 * or more) or "−∞ Elo" when the Elo is not finite; "{elo} Elo" without a
 * finite error margin; ">+3600 Elo" / "<−3600 Elo" at the rating bound;
 * else "{elo} ± {error} Elo"; the Elo signed with two
 * decimals, the error with two decimals.
 * @param {{elo?: number | null, elo_error?: number | null, score?: number | null} | null | undefined} stats
 */
export function eloText(stats) {
  if (!stats) return MISSING;
  const {elo, elo_error: error, score} = stats;
  if (typeof elo !== "number" || !Number.isFinite(elo)) {
    return typeof score === "number" && score >= 1 ? "+∞ Elo" : "−∞ Elo";
  }
  const bound = eloBoundText(elo);
  if (bound) return `${bound} Elo`;
  const signed = `${elo >= 0 ? "+" : ""}${elo.toFixed(2)}`;
  if (typeof error !== "number" || !Number.isFinite(error)) return `${signed} Elo`;
  return `${signed} ± ${error.toFixed(2)} Elo`;
}

/** @param {number} n */
function two(n) {
  return String(n).padStart(2, "0");
}

/**
 * @param {unknown} ms
 * @returns {Date | null}
 */
function dateOf(ms) {
  const n = typeof ms === "bigint" ? Number(ms) : ms;
  if (typeof n !== "number" || !Number.isFinite(n)) return null;
  const d = new Date(n);
  return Number.isNaN(d.getTime()) ? null : d;
}

/**
 * A Unix time in milliseconds as a local date and time, "2024-05-01 14:03";
 * "—" when missing or out of range.
 * @param {unknown} ms
 */
export function dateTimeText(ms) {
  const d = dateOf(ms);
  if (!d) return MISSING;
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * A Unix time in milliseconds as a local time of day, "14:03:09"; "—" when
 * missing or out of range.
 * @param {unknown} ms
 */
export function timeText(ms) {
  const d = dateOf(ms);
  if (!d) return MISSING;
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// ---- Tie-break summaries ----

/** The short codes of the tie-break criteria; an unknown one reads as its key. */
export const TIE_BREAK_CODES = /** @type {Record<string, string>} */ ({
  "direct-encounter": "DE",
  "buchholz-cut1": "BH-C1",
  buchholz: "BH",
  "sonneborn-berger": "SB",
  wins: "WIN",
  "black-wins": "BWG",
  koya: "KOYA",
  progressive: "PS",
  "tournament-pairing-number": "TPN",
});

/**
 * The short code of a tie-break criterion.
 * @param {unknown} criterion
 */
export function tieBreakCode(criterion) {
  const key = String(criterion);
  return Object.hasOwn(TIE_BREAK_CODES, key) ? TIE_BREAK_CODES[key] : key;
}

/**
 * A standings row's tie-breaks: each as its short code and value ("BH 2.5"),
 * joined by " · "; "—" when the row has none.
 * @param {{tie_breaks?: unknown} | null | undefined} row
 */
export function tieBreakSummary(row) {
  const given = row?.tie_breaks;
  const values = Array.isArray(given) ? given : [];
  const parts = [];
  for (const tb of values) {
    if (typeof tb !== "object" || tb === null) continue;
    const {criterion, value} = /** @type {{criterion?: unknown, value?: unknown}} */ (tb);
    parts.push(`${tieBreakCode(criterion)} ${tieBreakValueText(String(criterion), value)}`);
  }
  return parts.length > 0 ? parts.join(" · ") : MISSING;
}

// ---- Move texts ----

/**
 * @typedef {object} MoveToken  one move of a numbered move text
 * @property {string} number  "{n}." before a White move, "{n}…" before a Black move that follows no White move, else ""
 * @property {string} san
 * @property {"white" | "black"} side
 * @property {boolean} book   the move came from the opening book
 */

/**
 * The full-move number of a FEN (its sixth field), or null when missing.
 * @param {unknown} fen
 */
export function fullMoveNumber(fen) {
  if (typeof fen !== "string") return null;
  const field = fen.trim().split(/\s+/)[5];
  if (field === undefined || !/^\d{1,9}$/.test(field)) return null;
  return Number(field);
}

/**
 * Numbers moves by their actual mover from a first full-move number: "{n}."
 * before each White move, "{n}…" before a Black move that does not follow a
 * White move (a game that began with Black to move), the number rising after
 * each Black move.
 * @param {{san: string, side: "white" | "black", book?: boolean}[]} moves
 * @param {number} first
 * @returns {MoveToken[]}
 */
export function numberMoves(moves, first) {
  let n = Math.max(1, Math.trunc(first) || 1);
  /** @type {MoveToken[]} */
  const tokens = [];
  let previous = null;
  for (const m of moves) {
    let number = "";
    if (m.side === "white") number = `${n}.`;
    else if (previous !== "white") number = `${n}…`;
    tokens.push({number, san: m.san, side: m.side, book: m.book === true});
    if (m.side === "black") n += 1;
    previous = m.side;
  }
  return tokens;
}

/**
 * A live game's move text. The moves are numbered by the actual mover: when
 * the evaluation series has one entry per move its sides say who moved,
 * else White and Black alternate from the first move. The first number is
 * the full-move number of the current FEN minus the Black moves in the list
 * (at least 1). Book moves are marked from the series.
 * @param {{sans?: unknown, series?: unknown, fen?: unknown}} game
 * @returns {MoveToken[]}
 */
export function liveMoveTokens(game) {
  const sans = Array.isArray(game.sans) ? game.sans.map((s) => String(s)) : [];
  const series = Array.isArray(game.series) ? game.series : [];
  const bySeries = series.length === sans.length;
  const moves = sans.map((san, i) => {
    const point = bySeries ? /** @type {{side?: unknown, book?: unknown} | null} */ (series[i]) : null;
    /** @type {"white" | "black"} */
    const side = point && (point.side === "white" || point.side === "black") ? point.side :
        i % 2 === 0                                                          ? "white" :
                                                                               "black";
    return {san, side, book: bySeries && point?.book === true};
  });
  const blackMoves = moves.filter((m) => m.side === "black").length;
  const first = Math.max(1, (fullMoveNumber(game.fen) ?? 1) - blackMoves);
  return numberMoves(moves, first);
}

/**
 * A move text as one line: each move with its number before it, joined by
 * blanks ("1. e4 e5 2. Nf3", "12… Qd7 13. Rfe1").
 * @param {MoveToken[]} tokens
 */
export function moveLine(tokens) {
  return tokens.map((t) => (t.number === "" ? t.san : `${t.number} ${t.san}`)).join(" ");
}

// Letters of the right-to-left scripts and the marks, embeddings, overrides
// and isolates of the bidirectional algorithm: text holding none of them
// reads the same whatever surrounds it.
const BIDI =
    /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]|[\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

/**
 * Outside text (an engine's name, a line, a detail, a chat message) set
 * apart from the text around it, so an override or a right-to-left name
 * cannot reorder the words after it: wrapped in a first-strong isolate
 * when it holds anything bidirectional, unchanged otherwise. A closing
 * isolate of its own that nothing in it opened is dropped, or it would end
 * the wrapping early.
 * @param {string} text
 */
export function isolate(text) {
  if (!BIDI.test(text)) return text;
  let open = 0;
  let kept = "";
  for (const ch of text) {
    if (ch === "\u2066" || ch === "\u2067" || ch === "\u2068") open++;
    else if (ch === "\u2069") {
      if (open === 0) continue;
      open--;
    }
    kept += ch;
  }
  return `\u2068${kept}\u2069`;
}
