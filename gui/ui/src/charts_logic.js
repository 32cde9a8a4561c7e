// @ts-check
// The maths of the Focus view's four charts (evaluation, depth, time per
// move, nodes per second): the values per ply from a game's evaluation
// series, the frame they are drawn in, the vertical scale with its grid
// lines on round values and their labels, the move-number axis, the decimation of long lines
// and the texts that announce each chart. charts.js turns the result into SVG.
//
// Pure module, no DOM. Node counts and times may arrive as bigints (values
// beyond 2^53, see json64.js); a chart only needs their size, so they are
// turned into numbers here, and nowhere is such a value written back.

import {toNumber} from "./values.js";

/** @typedef {"white" | "black"} Side */
/** @typedef {"eval" | "depth" | "time" | "speed"} ChartKind */

/**
 * One entry of a live game's evaluation series.
 * @typedef {object} EvalPoint
 * @property {string} side
 * @property {number | null} [cp]
 * @property {number | null} [mate]
 * @property {number | bigint | null} [depth]
 * @property {number | bigint | null} [seldepth]
 * @property {number | bigint | null} [nodes]
 * @property {number | bigint | null} [ms]
 * @property {boolean} [book]
 */

/** @typedef {{i: number, v: number}} Point  a plotted point: ply index and value */

// The drawing: 640 units wide, the plot between x = 46 and x = 630, a
// 16-unit band below it for the move numbers.
export const WIDTH = 640;
export const PLOT_LEFT = 46;
export const PLOT_RIGHT = 630;
export const AXIS_BAND = 16;
// A line longer than this keeps every k-th point.
export const MAX_POINTS = 600;

export const CHARTS = /** @type {const} */ ({
  eval: {label: "Eval", height: 160, empty: "Eval graph fills in as moves arrive."},
  depth: {label: "Depth", height: 120, empty: "Depth graph fills in as moves arrive."},
  time: {label: "Time", height: 120, empty: "Time graph fills in as moves arrive."},
  speed: {label: "NPS", height: 120, empty: "NPS graph fills in as moves arrive."},
});

/**
 * A centipawn or mate score on the evaluation chart's compressed scale, from
 * the mover's side: a mate maps to +10 when the mover mates (mate ≥ 0) and
 * −10 otherwise; c centipawns to sign(c) × 10 × (1 − e^(−|c/100| / 4)),
 * nearly linear around zero and approaching ±10. Null without a score.
 * @param {{cp?: number | null, mate?: number | null}} point
 * @returns {number | null}
 */
export function evalScale(point) {
  if (typeof point.mate === "number" && Number.isFinite(point.mate)) return point.mate >= 0 ? 10 : -10;
  if (typeof point.cp !== "number" || !Number.isFinite(point.cp)) return null;
  const c = point.cp;
  return Math.sign(c) * 10 * (1 - Math.exp(-Math.abs(c / 100) / 4));
}

/**
 * The pawns a value of the compressed scale stands for (its inverse,
 * finite even at the rails).
 * @param {number} v
 */
export function scalePawns(v) {
  return Math.sign(v) * -4 * Math.log(1 - Math.min(Math.abs(v), 9.9999) / 10);
}

/** @param {number} v @param {number} digits */
function signed(v, digits) {
  const text = Math.abs(v).toFixed(digits);
  // A value that rounds to zero reads as zero, without a minus.
  return v < 0 && Number(text) !== 0 ? `−${text}` : `+${text}`;
}

/**
 * A count in its short form: one decimal and "M" from one million, one
 * decimal and "k" from one thousand, rounded below.
 * @param {number} n
 */
export function largeCount(n) {
  const a = Math.abs(n);
  if (a >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (a >= 1e3) return `${(n / 1e3).toFixed(1)}k`;
  return String(Math.round(n));
}

/**
 * Nodes per second from a node count and a time in milliseconds (a time of
 * 0 counts as 1 ms); null when either is missing.
 * @param {unknown} nodes
 * @param {unknown} ms
 */
export function nodesPerSecond(nodes, ms) {
  const n = toNumber(nodes);
  const t = toNumber(ms);
  if (n === null || t === null) return null;
  return (n * 1000) / Math.max(t, 1);
}

/**
 * A vertical axis label of a chart.
 * @param {ChartKind} kind
 * @param {number} v
 */
export function axisLabel(kind, v) {
  switch (kind) {
    case "eval":
      if (Math.abs(v) >= 9.999) return v > 0 ? "+M" : "−M";
      return signed(scalePawns(v), 2);
    case "depth":
      return String(Math.round(v));
    case "time":
      return `${Number(Math.abs(v) < 10 ? v.toFixed(2) : v.toFixed(1))}s`;
    default:
      return largeCount(v);
  }
}

/**
 * The value a series entry gives a chart, or null when it gives none.
 * @param {ChartKind} kind
 * @param {EvalPoint} point
 * @returns {number | null}
 */
export function chartValue(kind, point) {
  switch (kind) {
    case "eval": {
      const v = evalScale(point);
      // Both lines read from White's side, so they split where the engines disagree.
      return v === null ? null : point.side === "black" ? -v : v;
    }
    case "depth":
      return toNumber(point.depth);
    case "time": {
      const ms = toNumber(point.ms);
      return ms === null ? null : ms / 1000;
    }
    default:
      return toNumber(point.nodes) === null ? null : nodesPerSecond(point.nodes, point.ms);
  }
}

/**
 * Keeps every k-th point of a line longer than 600, k = ⌈points / 600⌉, and
 * always its last point.
 * @template T
 * @param {T[]} points
 * @returns {T[]}
 */
export function decimate(points) {
  if (points.length <= MAX_POINTS) return points;
  const k = Math.ceil(points.length / MAX_POINTS);
  const kept = points.filter((_, index) => index % k === 0);
  if ((points.length - 1) % k !== 0) kept.push(points[points.length - 1]);
  return kept;
}

/**
 * The x of ply i of n: spread over the plot, x = 46 when n < 2.
 * @param {number} i
 * @param {number} n
 */
export function plyX(i, n) {
  return n < 2 ? PLOT_LEFT : PLOT_LEFT + (i * (PLOT_RIGHT - PLOT_LEFT)) / (n - 1);
}

/**
 * The vertical scale over [lo, hi]: hi at 5% of the plot height from the
 * top, lo at 95%; a range of one value is widened by 1 each way.
 * @param {number} min
 * @param {number} max
 * @param {number} plotHeight
 */
export function verticalScale(min, max, plotHeight) {
  let lo = min === max ? min - 1 : min;
  let hi = min === max ? max + 1 : max;
  if (!(hi > lo)) {
    // Beyond 2^53 a step of 1 is lost to rounding (a 64-bit node count or
    // time): widen by a step the number can hold, or the scale divides by 0.
    const pad = Math.abs(min) * 1e-9;
    lo = min - pad;
    hi = max + pad;
  }
  const span = hi - lo;
  return {
    lo,
    hi,
    /** @param {number} v */
    y: (v) => plotHeight * (0.05 + (0.9 * (hi - v)) / span),
    /** @param {number} y */
    value: (y) => hi - ((y / plotHeight - 0.05) * span) / 0.9,
  };
}

/**
 * A round step near span / 4: 1, 2, 2.5 or 5 times a power of ten, at
 * least `least`.
 * @param {number} span
 * @param {number} least
 */
export function roundStep(span, least = 0) {
  const rough = span / 4;
  if (!(rough > 0) || !Number.isFinite(rough)) return Math.max(least, 1);
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= rough) ?? 10 * power;
  return Math.max(least, step);
}

/**
 * The scale of a quantity that cannot be negative (depth, time, speed): from
 * 0 up to the first multiple of a round step at or above the maximum, with a
 * grid line at each multiple, so no label reads below zero.
 * @param {ChartKind} kind
 * @param {number} max
 * @param {number} plotHeight
 */
function countScale(kind, max, plotHeight) {
  const top = Math.max(max, 0);
  // Depths are whole plies: a step below 1 would label one depth twice.
  const step = roundStep(top, kind === "depth" ? 1 : 0);
  const hi = top > 0 ? Math.ceil(top / step - 1e-9) * step : step;
  const scale = verticalScale(0, Math.max(hi, step), plotHeight);
  const values = [];
  for (let k = 0; k * step <= scale.hi * (1 + 1e-12) && k <= 8; k++) values.push(k * step);
  return {scale, values};
}

// Pawn values worth a label on a wide evaluation chart.
const EVAL_TICKS = [1, 2, 5, 10, 0.5, 3, 20];
// Grid labels closer than this (drawing units) would overlap.
const LABEL_GAP = 14;

/**
 * The evaluation chart's grid: round pawn values inside the scale, each at
 * least a label's height from those already kept, taken in order: zero, the
 * mate rails, the multiples of a round step over the range's pawns, and when
 * these leave fewer than four lines (a wide range, where the compressed
 * scale crowds the multiples towards the rails) the ladder of EVAL_TICKS.
 * @param {{lo: number, hi: number, y: (v: number) => number}} scale
 */
function evalGrid(scale) {
  /** @param {number} pawns */
  const at = (pawns) => evalScale({cp: pawns * 100}) ?? 0;
  const candidates = [0, 10, -10];
  const lo = scalePawns(scale.lo);
  const hi = scalePawns(scale.hi);
  const step = roundStep(hi - lo);
  // The ends themselves may come back a hair off a round value.
  const slack = step * 1e-6;
  for (let k = Math.ceil((lo - slack) / step); k * step <= hi + slack && candidates.length < 40; k++)
    candidates.push(at(k * step));
  /** @type {number[]} */
  const kept = [];
  /** @param {number} v */
  const keep = (v) => {
    if (v < scale.lo - 1e-6 || v > scale.hi + 1e-6) return;
    if (kept.every((k) => Math.abs(scale.y(k) - scale.y(v)) >= LABEL_GAP)) kept.push(v);
  };
  candidates.forEach(keep);
  if (kept.length < 4)
    for (const pawns of EVAL_TICKS) [at(pawns), at(-pawns)].forEach(keep);
  return kept.sort((a, b) => b - a);
}

/**
 * @typedef {object} ChartAxis  a chart's vertical axis over the plot's height
 * @property {number} lo  the value at 95% of the height
 * @property {number} hi  the value at 5% of the height
 * @property {(v: number) => number} y  a value's height from the plot's top
 * @property {{value: number, y: number, text: string}[]} grid  lines on round values, from top to bottom, with their labels
 * @property {number | null} zero  the evaluation's zero line's height, when its range crosses zero
 */

/**
 * The vertical axis of a chart whose values run from `min` to `max` on a
 * plot `plotHeight` high (in the units its labels are sized in): the scale,
 * the grid lines on round values with their labels, and the zero line of an
 * evaluation that crosses zero. A count (depth, time, speed) starts at 0, so
 * no label reads below zero, and a depth steps by whole plies; evaluations
 * are on the compressed scale of evalScale. The Focus view and the
 * spectator page draw their charts on this one axis.
 * @param {ChartKind} kind
 * @param {number} min
 * @param {number} max
 * @param {number} plotHeight
 * @returns {ChartAxis}
 */
export function chartAxis(kind, min, max, plotHeight) {
  /** @type {{y: (v: number) => number, lo: number, hi: number}} */
  let scale;
  /** @type {number[]} */
  let values;
  if (kind === "eval") {
    scale = verticalScale(min, max, plotHeight);
    values = evalGrid(scale);
  } else {
    ({scale, values} = countScale(kind, max, plotHeight));
    values.reverse();
  }
  return {
    lo: scale.lo,
    hi: scale.hi,
    y: scale.y,
    grid: values.map((value) => ({value, y: scale.y(value), text: axisLabel(kind, value)})),
    zero: kind === "eval" && scale.lo < 0 && scale.hi > 0 ? scale.y(0) : null,
  };
}

/**
 * The move-number labels under the plot: every s plies, s = max(2, 2 × ⌈n/16⌉),
 * ply i labelled ⌊i/2⌋ + 1.
 * @param {number} n
 * @returns {{x: number, text: string}[]}
 */
export function moveTicks(n) {
  if (n < 1) return [];
  const s = Math.max(2, 2 * Math.ceil(n / 16));
  const ticks = [];
  for (let i = 0; i < n; i += s) ticks.push({x: plyX(i, n), text: String(Math.floor(i / 2) + 1)});
  return ticks;
}

/**
 * @typedef {object} ChartModel  everything a chart draws, in drawing units
 * @property {ChartKind} kind
 * @property {number} height  the whole drawing (plot and axis band)
 * @property {number} plotHeight
 * @property {number} plies  the series' length
 * @property {{y: number, text: string}[]} grid  lines on round values, from top to bottom
 * @property {number | null} zero  the evaluation's zero line's y, when its range crosses zero
 * @property {{x: number, text: string}[]} ticks
 * @property {{side: Side, points: {x: number, y: number}[], tail: string}[]} lines  White's, then Black's
 * @property {{side: Side, points: {x: number, y: number}[]}[]} dashed  the selective depths
 */

/**
 * The chart of one kind over a series, or null when the series gives it no
 * value at all (the chart then shows its empty text).
 * @param {ChartKind} kind
 * @param {EvalPoint[]} series
 * @returns {ChartModel | null}
 */
export function chartModel(kind, series) {
  const height = CHARTS[kind].height;
  const plotHeight = height - AXIS_BAND;
  const n = series.length;
  /** @type {Record<Side, Point[]>} */
  const values = {white: [], black: []};
  /** @type {Record<Side, Point[]>} */
  const sel = {white: [], black: []};
  series.forEach((point, i) => {
    const side = point.side === "black" ? "black" : "white";
    const v = chartValue(kind, point);
    if (v !== null && Number.isFinite(v)) values[side].push({i, v});
    if (kind === "depth") {
      const s = toNumber(point.seldepth);
      if (s !== null) sel[side].push({i, v: s});
    }
  });
  const all = [...values.white, ...values.black];
  if (all.length === 0) return null;
  const selAll = [...sel.white, ...sel.black];
  let min = Infinity;
  let max = -Infinity;
  for (const {v} of [...all, ...selAll]) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const axis = chartAxis(kind, min, max, plotHeight);
  /** @param {Point} p */
  const place = (p) => ({x: plyX(p.i, n), y: axis.y(p.v)});
  const grid = axis.grid.map(({y, text}) => ({y, text}));
  /** @type {Side[]} */
  const sides = ["white", "black"];
  return {
    kind,
    height,
    plotHeight,
    plies: n,
    grid,
    zero: axis.zero,
    ticks: moveTicks(n),
    lines: sides.filter((side) => values[side].length > 0)
               .map((side) => ({side, points: decimate(values[side]).map(place), tail: side === "white" ? "W" : "B"})),
    dashed:
        sides.filter((side) => sel[side].length >= 2).map((side) => ({side, points: decimate(sel[side]).map(place)})),
  };
}

/** @param {string} side */
function sideName(side) {
  return side === "black" ? "Black" : "White";
}

/**
 * The latest entry of the series that gives a chart a value.
 * @param {ChartKind} kind
 * @param {EvalPoint[]} series
 */
function latest(kind, series) {
  for (let i = series.length - 1; i >= 0; i--) {
    if (chartValue(kind, series[i]) !== null) return series[i];
  }
  return null;
}

/**
 * The chart's description for assistive technology.
 * @param {ChartKind} kind
 * @param {unknown} game  the game number
 * @param {EvalPoint[]} series
 * @param {(ms: unknown) => string} clockText  the Live page's clock text
 */
export function chartDescription(kind, game, series, clockText) {
  const label = CHARTS[kind].label;
  if (series.length === 0) return `${label} chart for game ${game}; no move data yet.`;
  const last = latest(kind, series);
  let detail;
  if (kind === "eval") {
    if (last && typeof last.mate === "number")
      detail = `latest evaluation mate in ${last.mate} reported by ${sideName(last.side)}`;
    else if (last && typeof last.cp === "number") {
      // From White's side, as the chart draws it.
      const pawns = ((last.side === "black" ? -last.cp : last.cp) / 100).toFixed(2);
      detail = `latest evaluation ${pawns} pawns from White's side, reported by ${sideName(last.side)}`;
    } else detail = "latest evaluation unavailable";
  } else if (kind === "depth") {
    detail = last ? `latest depth ${String(last.depth)}` : "latest depth unavailable";
  } else if (kind === "time") {
    detail = `latest move time ${clockText(last ? last.ms : null)}`;
  } else {
    const nps = last ? nodesPerSecond(last.nodes, last.ms) : null;
    detail = nps === null ? "latest speed unavailable" : `latest speed ${largeCount(nps)} nodes per second`;
  }
  return `${label} chart for game ${game}, ${series.length} plies; ${detail}.`;
}
