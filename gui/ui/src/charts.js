// @ts-check
// The Focus view's charts as SVG, drawn from the models of charts_logic.js.
// The model is laid out on a drawing 640 units wide; here it is stretched to
// the pixels the chart has, point by point, so the dots stay round and the
// labels keep their size however wide the pane is.

import {AXIS_BAND, chartModel, CHARTS, PLOT_LEFT, PLOT_RIGHT, WIDTH} from "./charts_logic.js";

/** @typedef {import("./charts_logic.js").ChartKind} ChartKind */
/** @typedef {import("./charts_logic.js").EvalPoint} EvalPoint */

const NS = "http://www.w3.org/2000/svg";
const DOT = 2.6;
// Half a grid label's height (its font is 10 px).
const LABEL_HALF = 6;

/**
 * @template {keyof SVGElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, string | number>} [attrs]
 * @param {string} [text]
 * @returns {SVGElementTagNameMap[K]}
 */
function svgEl(tag, attrs = {}, text) {
  const node = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = text;
  return node;
}

/** @param {number} v */
function r2(v) {
  return Math.round(v * 100) / 100;
}

/**
 * The chart's natural height in pixels: its drawing's height, at least 80.
 * @param {ChartKind} kind
 */
export function naturalHeight(kind) {
  return Math.max(80, CHARTS[kind].height);
}

/**
 * Draws a chart into `host` (replacing what it held): the plot on the chart
 * background, grid lines on round values with their labels, the zero line, the move
 * numbers, White's and Black's lines with their dots and tail labels, and
 * the selective depths dashed. Without data the host shows the chart's
 * empty text instead.
 * @param {Element} host
 * @param {ChartKind} kind
 * @param {EvalPoint[]} series
 * @param {{width: number, height?: number, label: string}} size  pixels; the height defaults to the natural one
 * @returns {SVGSVGElement | null}  the drawing, or null when it shows the empty text
 */
export function drawChart(host, kind, series, size) {
  const model = chartModel(kind, series);
  if (!model) {
    const empty = document.createElement("p");
    empty.className = "focus-chart-empty";
    empty.textContent = CHARTS[kind].empty;
    const svg = svgEl("svg", {class: "focus-chart-svg", role: "img", "aria-label": size.label, width: 0, height: 0});
    host.replaceChildren(empty, svg);
    return null;
  }
  const width = Math.max(120, Math.round(size.width));
  const height = Math.max(40, Math.round(size.height ?? naturalHeight(kind)));
  const sx = width / WIDTH;
  // The axis band keeps its 16 px; the plot takes the rest.
  const plot = height - AXIS_BAND;
  const sy = plot / model.plotHeight;
  /** @param {number} x */
  const X = (x) => r2(x * sx);
  /** @param {number} y */
  const Y = (y) => r2(y * sy);
  const svg = svgEl("svg", {
    class: `focus-chart-svg focus-chart-${kind}`,
    role: "img",
    "aria-label": size.label,
    width,
    height,
    viewBox: `0 0 ${width} ${height}`,
  });
  svg.append(svgEl(
      "rect", {class: "focus-chart-bg", x: X(PLOT_LEFT), y: 0, width: X(PLOT_RIGHT) - X(PLOT_LEFT), height: plot}));
  for (const line of model.grid) {
    const y = Y(line.y);
    svg.append(svgEl("line", {class: "focus-chart-grid", x1: X(PLOT_LEFT), x2: X(PLOT_RIGHT), y1: y, y2: y}));
    // Every label is centred on its line, left of the plot, the top one as
    // the others; only a chart too low for it keeps a label inside its edges.
    const labelY = Math.min(Math.max(y, LABEL_HALF), Math.max(LABEL_HALF, plot - LABEL_HALF));
    svg.append(
        svgEl("text", {class: "focus-chart-label", x: 2, y: r2(labelY), "dominant-baseline": "central"}, line.text));
  }
  if (model.zero !== null) {
    const y = Y(model.zero);
    svg.append(svgEl("line", {class: "focus-chart-zero", x1: X(PLOT_LEFT), x2: X(PLOT_RIGHT), y1: y, y2: y}));
  }
  for (const tick of model.ticks) {
    svg.append(
        svgEl("text", {class: "focus-chart-label", x: X(tick.x), y: plot + 12, "text-anchor": "middle"}, tick.text));
  }
  for (const dash of model.dashed) {
    const d = dash.points.map((p, i) => `${i === 0 ? "M" : "L"}${X(p.x)} ${Y(p.y)}`).join("");
    svg.append(svgEl("path", {class: `focus-chart-sel focus-chart-${dash.side}`, d}));
  }
  // Two lines ending close together keep their tail labels apart.
  let lastTail = -Infinity;
  for (const line of model.lines) {
    const g = svgEl("g", {class: `focus-chart-line focus-chart-${line.side}`, "data-side": line.side});
    if (line.points.length > 1) {
      g.append(svgEl("path", {
        class: "focus-chart-path",
        d: line.points.map((p, i) => `${i === 0 ? "M" : "L"}${X(p.x)} ${Y(p.y)}`).join("")
      }));
    }
    for (const p of line.points) g.append(svgEl("circle", {class: "focus-chart-dot", cx: X(p.x), cy: Y(p.y), r: DOT}));
    const last = line.points[line.points.length - 1];
    // The tail label goes right of the last dot, or left of it at the plot's end.
    const atEnd = X(last.x) > X(PLOT_RIGHT) - 12;
    let tailY = Math.max(10, Y(last.y) - 4);
    if (Math.abs(tailY - lastTail) < 10) tailY = lastTail + (lastTail + 10 <= plot ? 10 : -10);
    lastTail = tailY;
    g.append(svgEl(
        "text", {
          class: "focus-chart-tail",
          x: X(last.x) + (atEnd ? -6 : 6),
          y: tailY,
          "text-anchor": atEnd ? "end" : "start",
        },
        line.tail));
    svg.append(g);
  }
  host.replaceChildren(svg);
  return svg;
}
