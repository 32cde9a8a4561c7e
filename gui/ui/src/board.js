// @ts-check
// A chess board drawn as SVG from a FEN. Each host keeps one SVG that later
// calls update in place: only the squares whose piece, highlight or
// coordinate changed are touched, so a board redrawn by every poll costs a
// few comparisons when nothing moved. Used by the Live boards, the Focus
// view, the human desk and the game review.
//
// The square colours come from the body's data-board (the "arb-board"
// preference) through CSS tokens; the piece symbols are embedded once in the
// page as an SVG sprite and referenced by name ("pc-wK" … "pc-bP").

import {coordinatesAt, highlightSquares, isDark, squareAt, squaresFromFen} from "./board_logic.js";

const NS = "http://www.w3.org/2000/svg";
const SQ = 48;
const SIZE = SQ * 8;
// Symbols fill 92% of their square.
const PIECE = SQ * 0.92;
const INSET = (SQ - PIECE) / 2;
const LIGHT_FILL = "#fffaf0";
const DARK_FILL = "#26313c";
const GLYPHS = /** @type {Record<string, string>} */ ({k: "♔", q: "♕", r: "♖", b: "♗", n: "♘", p: "♙"});

/**
 * @typedef {object} BoardOptions
 * @property {string | null | undefined} fen
 * @property {string | null} [lastMove]       UCI text; its first four characters light up two squares
 * @property {boolean} [flip]                  Black's view
 * @property {boolean} [coords]                file letters on the bottom row, rank digits on the left column
 * @property {"svg" | "text"} [pieces]         embedded symbols or text glyphs
 * @property {string} [label]                  the description announced for the board
 */

/**
 * @typedef {object} Drawn
 * @property {SVGSVGElement} svg
 * @property {SVGGElement[]} slots        one per drawing position
 * @property {string[]} shown             what each slot shows ("" or style + piece)
 * @property {SVGRectElement[]} lights    one per drawing position
 * @property {boolean[]} lit
 * @property {SVGGElement} coordLayer
 * @property {string} coordKey            flip and coords the coordinates were drawn for
 * @property {string} label
 */

/** @type {WeakMap<Element, Drawn>} */
const drawn = new WeakMap();

/**
 * @template {keyof SVGElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, string | number>} [attrs]
 * @returns {SVGElementTagNameMap[K]}
 */
function svgEl(tag, attrs = {}) {
  const node = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// Figures on a 48-unit square, each standing on the common plinth.
const PLINTH = "M9 43 H39 L36 37 H12 Z";
const FIGURES = /** @type {Record<string, string[]>} */ ({
  p: ["M18 37 H30 L27 24 H21 Z", "circle:24,17,6.5"],
  r: ["M15 37 H33 L31 20 H17 Z", "M13 20 H35 V10 H30.5 V14 H26.5 V10 H21.5 V14 H17.5 V10 H13 Z"],
  n: ["M14 37 H35 L34 22 L29 11 L25 7 L23 11 L16 15 L10 23 L13 27 L20 23 L22 25 Z"],
  b: ["M17 37 H31 L29 31 H19 Z", "M24 7 L31 17 L29 28 H19 L17 17 Z", "line:21,21,27,15", "circle:24,5.5,2"],
  q: [
    "M14 35 H34 L37 15 L30 25 L24 11 L18 25 L11 15 Z", "M14 35 H34 V32 H14 Z", "circle:11,13,2.6", "circle:24,9,2.6",
    "circle:37,13,2.6"
  ],
  k: ["M15 37 H33 L30 18 H18 Z", "M22 3 H26 V7 H30 V11 H26 V15 H22 V11 H18 V7 H22 Z"],
});

/** Puts the twelve piece symbols into the page once. */
function ensureSprite() {
  if (document.getElementById("pc-wK")) return;
  const sprite = svgEl("svg", {width: 0, height: 0, "aria-hidden": "true", class: "board-sprite"});
  const defs = svgEl("defs");
  for (const colour of ["w", "b"]) {
    const fill = colour === "w" ? LIGHT_FILL : DARK_FILL;
    const stroke = colour === "w" ? DARK_FILL : LIGHT_FILL;
    for (const [kind, parts] of Object.entries(FIGURES)) {
      const symbol = svgEl("symbol", {id: `pc-${colour}${kind.toUpperCase()}`, viewBox: `0 0 ${SQ} ${SQ}`});
      const g = svgEl("g", {
        fill,
        stroke,
        "stroke-width": 1.8,
        "stroke-linecap": "round",
        "stroke-linejoin": "round",
      });
      for (const part of [PLINTH, ...parts]) {
        if (part.startsWith("circle:")) {
          const [cx, cy, r] = part.slice(7).split(",");
          g.append(svgEl("circle", {cx, cy, r}));
        } else if (part.startsWith("line:")) {
          const [x1, y1, x2, y2] = part.slice(5).split(",");
          g.append(svgEl("line", {x1, y1, x2, y2, stroke: stroke === LIGHT_FILL ? LIGHT_FILL : DARK_FILL}));
        } else g.append(svgEl("path", {d: part}));
      }
      symbol.append(g);
      defs.append(symbol);
    }
  }
  sprite.append(defs);
  document.body.append(sprite);
}

/**
 * @param {Element} host
 * @returns {Drawn}
 */
function create(host) {
  ensureSprite();
  const svg =
      svgEl("svg", {class: "board", viewBox: `0 0 ${SIZE} ${SIZE}`, role: "img", preserveAspectRatio: "xMidYMid meet"});
  const squareLayer = svgEl("g");
  const lightLayer = svgEl("g");
  const coordLayer = svgEl("g", {class: "board-coords"});
  const pieceLayer = svgEl("g");
  /** @type {SVGRectElement[]} */
  const lights = [];
  /** @type {SVGGElement[]} */
  const slots = [];
  for (let p = 0; p < 64; p += 1) {
    const x = (p & 7) * SQ;
    const y = (p >> 3) * SQ;
    squareLayer.append(svgEl(
        "rect", {x, y, width: SQ, height: SQ, class: isDark(p) ? "board-sq board-dark" : "board-sq board-light"}));
    const light = svgEl("rect", {x, y, width: SQ, height: SQ, class: "board-hi", visibility: "hidden"});
    lightLayer.append(light);
    lights.push(light);
    const slot = svgEl("g", {transform: `translate(${x} ${y})`});
    pieceLayer.append(slot);
    slots.push(slot);
  }
  svg.append(squareLayer, lightLayer, coordLayer, pieceLayer);
  host.replaceChildren(svg);
  const d = {
    svg,
    slots,
    shown: new Array(64).fill(""),
    lights,
    lit: new Array(64).fill(false),
    coordLayer,
    coordKey: "",
    label: "",
  };
  drawn.set(host, d);
  return d;
}

/**
 * @param {string} piece  a FEN piece letter
 * @param {"svg" | "text"} style
 */
function pieceNode(piece, style) {
  const white = piece === piece.toUpperCase();
  if (style === "text") {
    const text = svgEl("text", {
      x: SQ / 2,
      y: SQ / 2,
      "text-anchor": "middle",
      "dominant-baseline": "central",
      class: white ? "board-glyph board-glyph-w" : "board-glyph board-glyph-b",
    });
    text.textContent = GLYPHS[piece.toLowerCase()];
    return text;
  }
  const use = svgEl("use", {x: INSET, y: INSET, width: PIECE, height: PIECE});
  use.setAttribute("href", `#pc-${white ? "w" : "b"}${piece.toUpperCase()}`);
  return use;
}

/**
 * @param {Drawn} d
 * @param {boolean} flip
 * @param {boolean} coords
 */
function drawCoordinates(d, flip, coords) {
  const key = coords ? (flip ? "flip" : "plain") : "";
  if (d.coordKey === key) return;
  d.coordKey = key;
  const nodes = [];
  if (coords) {
    for (let p = 0; p < 64; p += 1) {
      const {file, rank} = coordinatesAt(p, flip);
      // Written in the opposite square colour.
      const cls = isDark(p) ? "board-coord board-coord-on-dark" : "board-coord board-coord-on-light";
      const x = (p & 7) * SQ;
      const y = (p >> 3) * SQ;
      if (file !== null) {
        const t = svgEl("text", {x: x + SQ - 3, y: y + SQ - 4, "text-anchor": "end", class: cls});
        t.textContent = file;
        nodes.push(t);
      }
      if (rank !== null) {
        const t = svgEl("text", {x: x + 3, y: y + 12, class: cls});
        t.textContent = rank;
        nodes.push(t);
      }
    }
  }
  d.coordLayer.replaceChildren(...nodes);
}

/**
 * Draws (or updates) the board in `host`: one SVG per host, updated in place.
 * @param {Element} host
 * @param {BoardOptions} opts
 * @returns {SVGSVGElement}
 */
export function drawBoard(host, opts) {
  let d = drawn.get(host);
  if (!d || d.svg.parentNode !== host) d = create(host);
  const flip = opts.flip === true;
  const style = opts.pieces === "text" ? "text" : "svg";
  const squares = squaresFromFen(opts.fen);
  const lit = new Set(highlightSquares(opts.lastMove));
  for (let p = 0; p < 64; p += 1) {
    const square = squareAt(p, flip);
    const piece = squares[square];
    const want = piece === "" ? "" : `${style}:${piece}`;
    if (d.shown[p] !== want) {
      d.shown[p] = want;
      if (piece === "") d.slots[p].replaceChildren();
      else d.slots[p].replaceChildren(pieceNode(piece, style));
    }
    const on = lit.has(square);
    if (d.lit[p] !== on) {
      d.lit[p] = on;
      d.lights[p].setAttribute("visibility", on ? "visible" : "hidden");
    }
  }
  drawCoordinates(d, flip, opts.coords === true);
  const label = opts.label ?? "Chess board";
  if (d.label !== label) {
    d.label = label;
    d.svg.setAttribute("aria-label", label);
  }
  return d.svg;
}
