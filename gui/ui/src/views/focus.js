// @ts-check
// The Focus view of the Live page: the selected game in a workspace of three
// panes (board with move list, engine summary, analysis with the charts and
// the principal variations) laid out by a tree of two-way splits that the
// operator rearranges by pointer or keyboard and resizes by its splitters.
//
// The three panes are built once and only moved between split containers
// when the tree changes, so their contents, focus and scroll positions
// survive both polling and rearranging. While a pane or a splitter is being
// dragged, polling leaves the workspace alone so the drag keeps its pointer.

import {drawBoard} from "../board.js";
import {liveBoardLabel} from "../board_logic.js";
import {drawChart, naturalHeight} from "../charts.js";
import {chartDescription} from "../charts_logic.js";
import {el, setHidden, setText} from "../dom.js";
import {boardLineEval, pvIndex, pvMeta} from "../engine_summary_logic.js";
import {
  clampRatio,
  dragRatio,
  forgetLayout,
  keyboardMove,
  keyRatio,
  loadLayout,
  minimumHeight,
  movePane,
  nearestSide,
  PANE_KEYS,
  PANE_TITLES,
  PANEL_KEY,
  PANELS,
  presetOf,
  PRESETS,
  presetStateText,
  presetTree,
  saveLayout,
  splitAt,
  SPLITTER,
  storedPanel,
  withRatio,
  workspaceHeight,
} from "../focus_layout.js";
import {clockText, liveMoveTokens} from "../format.js";
import {cardHead} from "../live_logic.js";
import {writeItem} from "../prefs.js";
import {storage} from "../store.js";
import {renderEngineSummary} from "./engine_summary.js";

/** @typedef {import("../focus_layout.js").LayoutNode} LayoutNode */
/** @typedef {import("../focus_layout.js").PaneKey} PaneKey */
/** @typedef {import("../focus_layout.js").PanelName} PanelName */
/** @typedef {import("../focus_layout.js").Side} Side */
/** @typedef {import("../charts_logic.js").ChartKind} ChartKind */
/** @typedef {import("../charts_logic.js").EvalPoint} EvalPoint */
/** @typedef {import("../store.js").State} State */

/**
 * A live game as the snapshot carries it (the keys the view reads).
 * @typedef {object} LiveGame
 * @property {number | bigint} game
 * @property {number} [round]
 * @property {string} white
 * @property {string} black
 * @property {string} [fen]
 * @property {number} [ply]
 * @property {string} [turn]
 * @property {string[]} [sans]
 * @property {EvalPoint[]} [series]
 * @property {string | null} [last_move]
 * @property {unknown} [white_clock_ms]
 * @property {unknown} [black_clock_ms]
 * @property {any} [white_eval]
 * @property {any} [black_eval]
 * @property {{tokens: string[], fens: string[], ucis: string[]} | null} [white_pv]
 * @property {{tokens: string[], fens: string[], ucis: string[]} | null} [black_pv]
 * @property {boolean} [finished]
 * @property {string | null} [result]
 * @property {string | null} [reason]
 */

/**
 * What the Live page lends the view.
 * @typedef {object} FocusActions
 * @property {(game: number | bigint) => void} review  opens the game review of a game number
 * @property {(state: State) => LiveGame | null} [selectedGame]  the selected navigable game
 * @property {() => "svg" | "text"} [pieces]  the piece style
 * @property {() => boolean} [compact]  the Live density is "Compact"
 */

// Clicks on the card right after a pane drag are the drag's own release.
const CLICK_QUIET_MS = 250;
// The card's note on the side its evaluations are seen from.
const POV_TEXT = "Evals: White's view";

/** @type {FocusActions} */
let actions = {review: () => {}};
/** @type {HTMLElement | null} */
let root = null;
/** @type {HTMLElement | null} */
let workspace = null;
let tree = loadLayout(storage());
let panel = storedPanel(storage());
/** @type {PaneKey | null} */
let pending = null;
/** @type {State | null} */
let lastState = null;
/** @type {LiveGame | null} */
let shownGame = null;
let shapeKey = "";
let ignoreClicksUntil = 0;

/** @type {{source: PaneKey, pointer: number, target: PaneKey | null, side: Side | null} | null} */
let paneDrag = null;
/** @type {{path: string, pointer: number, split: HTMLElement} | null} */
let splitDrag = null;

/**
 * @typedef {object} Pane
 * @property {HTMLElement} section
 * @property {HTMLButtonElement} handle
 * @property {HTMLElement} body
 * @property {HTMLElement} drop
 */
/** @type {Record<PaneKey, Pane> | null} */
let panes = null;

// The board pane's parts.
/** @type {{head: HTMLElement, title: HTMLElement, status: HTMLElement, black: PlayerLine, board: HTMLElement, white: PlayerLine, moves: HTMLElement, movesKey: string} | null} */
let boardPane = null;
/** @typedef {{root: HTMLElement, name: HTMLElement, eval: HTMLElement, clock: HTMLElement}} PlayerLine */

// The analytics block's parts and the key of what it was last built for.
/** @type {{root: HTMLElement, pills: HTMLButtonElement[], panels: Record<PanelName, HTMLElement>, key: string, pv: {white: number | null, black: number | null}} | null} */
let analytics = null;

// The preset list of the View menu and its state text.
/** @type {{select: HTMLSelectElement, custom: HTMLOptionElement, text: HTMLElement} | null} */
let presetList = null;

/** A pane or splitter is being dragged: the Live page must not rebuild the board area. */
export function focusDragging() {
  return paneDrag !== null || splitDrag !== null;
}

// ---- Mounting ----

/** @param {PaneKey} key @returns {Pane} */
function buildPane(key) {
  const title = PANE_TITLES[key];
  const handle = el("button", {
    type: "button",
    class: "focus-handle",
    "data-pane": key,
    text: "⠿",
    "aria-label": `Move ${title} pane`,
    title: `Move ${title} pane. Drag onto the left, right, top, or bottom of another pane.`,
  });
  const body = el("div", {class: "focus-pane-body"});
  const drop = el("div", {class: "focus-drop", "aria-hidden": "true", hidden: true});
  const section = el(
      "section", {class: "focus-pane", "data-pane": key, "aria-label": title},
      el("div", {class: "focus-pane-head"}, handle, el("span", {class: "focus-pane-title", text: title})), body, drop);
  return {section, handle, body, drop};
}

/** @returns {PlayerLine} */
function playerLine() {
  const name = el("span", {class: "focus-player-name"});
  const ev = el("span", {class: "focus-player-eval"});
  const clock = el("span", {class: "focus-player-clock"});
  return {root: el("div", {class: "focus-player"}, name, ev, clock), name, eval: ev, clock};
}

/**
 * Mounts the Focus view into its container on the Live page.
 * @param {HTMLElement} host
 * @param {FocusActions} given
 */
export function mountFocus(host, given) {
  actions = given;
  workspace = el("div", {class: "focus-work"});
  root = el("div", {class: "focus-card", hidden: true}, workspace);
  host.replaceChildren(root);
  panes = {board: buildPane("board"), engine: buildPane("engine"), analysis: buildPane("analysis")};

  const title = el("span", {class: "focus-head-title"});
  const status = el("span", {class: "focus-head-status"});
  const review =
      el("button", {type: "button", class: "btn small", text: "Review", title: "Walk this game move by move"});
  review.addEventListener("click", () => {
    if (shownGame) actions.review(shownGame.game);
  });
  // Every evaluation of the card (board lines, engine summary, chart,
  // variations) reads from White's side; Black's own report is turned round.
  const pov = el("span", {
    class: "focus-head-pov",
    text: POV_TEXT,
    title: "Every evaluation in this view is from White's side: + favours White, − favours Black.",
  });
  const head = el("div", {class: "focus-head"}, title, status, pov, review);
  const black = playerLine();
  const white = playerLine();
  const board = el("div", {class: "focus-board"});
  // The move list keeps its place from the first ply on and scrolls, so a
  // long game never takes the board's room.
  const moves = el("div", {class: "focus-moves"});
  panes.board.body.append(head, black.root, board, white.root, moves);
  boardPane = {head, title, status, black, board, white, moves, movesKey: ""};

  panes.engine.body.append(el("div", {class: "focus-esum"}));
  mountAnalytics(panes.analysis.body);

  workspace.addEventListener("pointerdown", onPointerDown);
  workspace.addEventListener("pointermove", onPointerMove);
  workspace.addEventListener("pointerup", onPointerUp);
  workspace.addEventListener("pointercancel", onPointerCancel);
  workspace.addEventListener("lostpointercapture", onPointerCancel);
  workspace.addEventListener("keydown", onKeyDown);
  root.addEventListener("click", onCardClick);
  new ResizeObserver(() => {
    if (!focusDragging()) fit();
  }).observe(workspace);
  window.addEventListener("resize", () => {
    if (!focusDragging() && lastState) renderFocus(lastState);
  });
}

/**
 * Fills the View menu's container with the Focus preset list and its state text.
 * @param {HTMLElement} host
 */
export function mountFocusPresets(host) {
  const custom = el("option", {value: "custom", text: "Custom", disabled: true});
  const select =
      el("select", {class: "focus-preset-select", "aria-label": "Focus preset"},
         ...PRESETS.map((p) => el("option", {value: p.name, text: p.label})), custom);
  const text = el("span", {class: "focus-preset-state"});
  select.addEventListener("change", () => {
    const chosen = PRESETS.find((p) => p.name === select.value);
    if (chosen) choosePreset(chosen.name);
  });
  host.replaceChildren(el("label", {class: "focus-preset"}, el("span", {text: "Focus preset"}), select), text);
  presetList = {select, custom, text};
  renderPresetList();
}

function renderPresetList() {
  if (!presetList) return;
  const name = presetOf(tree);
  const value = name ?? "custom";
  if (presetList.select.value !== value) presetList.select.value = value;
  setText(presetList.text, presetStateText(tree));
  presetList.text.classList.toggle("focus-preset-custom", name === null);
}

/**
 * Replaces the layout by a preset.
 * @param {import("../focus_layout.js").PresetName} name
 */
export function choosePreset(name) {
  pending = null;
  changeTree(presetTree(name));
}

/** Returns to the balanced preset and forgets every stored form of the layout. */
export function resetFocusLayout() {
  pending = null;
  tree = presetTree("balanced");
  forgetLayout(storage());
  redraw();
}

/**
 * Takes a new tree: stored at once, then drawn.
 * @param {LayoutNode} next
 */
function changeTree(next) {
  tree = next;
  saveLayout(storage(), tree);
  redraw();
}

function redraw() {
  renderPresetList();
  if (lastState) renderFocus(lastState);
}

// ---- Drawing ----

/**
 * The selected game, from the Live page when it lends its choice.
 * @param {State} state
 * @returns {LiveGame | null}
 */
function selectedGame(state) {
  if (actions.selectedGame) return actions.selectedGame(state);
  const live = Array.isArray(state.snapshot?.live) ?
      /** @type {LiveGame[]} */ (/** @type {unknown} */ (state.snapshot?.live)) :
      [];
  if (state.selectedGame === null) return live[0] ?? null;
  return live.find((g) => String(g.game) === String(state.selectedGame)) ?? null;
}

/**
 * Draws the Focus view for the state's selected game.
 * @param {State} state
 */
export function renderFocus(state) {
  lastState = state;
  if (!root || !workspace || !panes) return;
  renderPresetList();
  if (focusDragging()) return;
  const game = selectedGame(state);
  shownGame = game;
  setHidden(root, !game);
  if (!game) return;
  layout();
  drawBoardPane(game);
  const esum = panes.engine.body.firstElementChild;
  if (esum) renderEngineSummary(esum, game, /** @type {any} */ (state.snapshot));
  drawAnalytics(game);
  for (const key of PANE_KEYS) panes[key].section.classList.toggle("focus-pane-pending", pending === key);
  fit();
}

function compactDensity() {
  return actions.compact ? actions.compact() : false;
}

/** Puts the panes into split containers that follow the tree. */
function layout() {
  if (!workspace || !panes) return;
  const compact = compactDensity();
  const minimum = minimumHeight(tree, {compact, pv: panel === "pv"});
  workspace.style.height = `${workspaceHeight(minimum, window.innerHeight, compact)}px`;
  workspace.style.minHeight = `${minimum}px`;
  const shape = JSON.stringify(tree, (key, value) => (key === "ratio" ? undefined : value));
  if (shape !== shapeKey) {
    shapeKey = shape;
    const allPanes = panes;
    const scrolls = PANE_KEYS.map((key) => allPanes[key].body.scrollTop);
    const focused = document.activeElement;
    workspace.replaceChildren(nodeElement(tree, ""));
    PANE_KEYS.forEach((key, i) => {
      allPanes[key].body.scrollTop = scrolls[i];
    });
    // Moving an element out of the page and back drops its focus.
    if (focused instanceof HTMLElement && focused !== document.activeElement && workspace.contains(focused)) {
      focused.focus({preventScroll: true});
    }
  }
  for (const split of workspace.querySelectorAll(".focus-split")) {
    const node = splitAt(tree, /** @type {HTMLElement} */ (split).dataset.path ?? "");
    if (node) applyRatio(/** @type {HTMLElement} */ (split), node.axis, node.ratio);
  }
}

/**
 * @param {LayoutNode} node
 * @param {string} path
 * @returns {HTMLElement}
 */
function nodeElement(node, path) {
  if (!panes) throw new Error("the Focus view is not mounted");
  if (node.type === "pane") return panes[node.key].section;
  const across = node.axis === "x";
  const splitter = el("div", {
    class: "focus-splitter",
    role: "separator",
    tabindex: 0,
    "data-path": path,
    "aria-orientation": across ? "vertical" : "horizontal",
    "aria-label": across ? "Resize side-by-side Focus panes" : "Resize stacked Focus panes",
    title: across ? "Drag this edge left or right." : "Drag this edge up or down.",
    "aria-valuemin": 0,
    "aria-valuemax": 100,
  });
  return el(
      "div", {class: `focus-split focus-split-${node.axis}`, "data-path": path, "data-axis": node.axis},
      nodeElement(node.a, `${path}a`), splitter, nodeElement(node.b, `${path}b`));
}

/**
 * @param {HTMLElement} split
 * @param {"x" | "y"} axis
 * @param {number} ratio
 */
function applyRatio(split, axis, ratio) {
  const template = `minmax(0, ${ratio}fr) ${SPLITTER}px minmax(0, ${1 - ratio}fr)`;
  if (axis === "x") split.style.gridTemplateColumns = template;
  else split.style.gridTemplateRows = template;
  const splitter = split.querySelector(":scope > .focus-splitter");
  splitter?.setAttribute("aria-valuenow", String(Math.round(ratio * 100)));
}

/**
 * @param {PlayerLine} line
 * @param {string} name
 * @param {any} info
 * @param {"white" | "black"} side
 * @param {unknown} clock
 */
function drawPlayer(line, name, info, side, clock) {
  setText(line.name, name);
  setText(line.eval, boardLineEval(info, side));
  setText(line.clock, clockText(clock));
}

/** @param {LiveGame} game */
function drawBoardPane(game) {
  if (!boardPane) return;
  // The head and the board's description read as on the Live page's cards.
  const head = cardHead(/** @type {any} */ (game));
  setText(boardPane.title, head.title);
  setText(boardPane.status, head.state);
  drawPlayer(boardPane.black, game.black, game.black_eval, "black", game.black_clock_ms);
  drawPlayer(boardPane.white, game.white, game.white_eval, "white", game.white_clock_ms);
  drawBoard(boardPane.board, {
    fen: game.fen,
    lastMove: game.last_move ?? null,
    pieces: actions.pieces ? actions.pieces() : "svg",
    label: liveBoardLabel(game),
  });
  const sans = Array.isArray(game.sans) ? game.sans : [];
  const series = Array.isArray(game.series) ? game.series : [];
  const key = `${game.game}|${sans.length}|${series.length}|${game.fen ?? ""}`;
  if (key !== boardPane.movesKey) {
    boardPane.movesKey = key;
    const tokens = liveMoveTokens(game);
    boardPane.moves.replaceChildren(...tokens.map(
        (t) =>
            el("span", {class: t.book ? "focus-move focus-move-book" : "focus-move"},
               t.number === "" ? null : el("span", {class: "focus-move-number", text: t.number}), t.san)));
    boardPane.moves.scrollTop = boardPane.moves.scrollHeight;
  }
}

// ---- Analytics ----

/** @param {HTMLElement} host */
function mountAnalytics(host) {
  const pills = PANELS.map((p) => el("button", {
                             type: "button",
                             class: "focus-pill",
                             "data-panel": p.name,
                             text: p.label,
                             "aria-pressed": "false",
                           }));
  /** @type {Record<PanelName, HTMLElement>} */
  const panels = {
    eval: el("div", {class: "focus-panel focus-chart", "data-panel": "eval", hidden: true}),
    depth: el("div", {class: "focus-panel focus-chart", "data-panel": "depth", hidden: true}),
    time: el("div", {class: "focus-panel focus-chart", "data-panel": "time", hidden: true}),
    speed: el("div", {class: "focus-panel focus-chart", "data-panel": "speed", hidden: true}),
    pv: el("div", {class: "focus-panel focus-pv", "data-panel": "pv", role: "region", hidden: true}),
  };
  const block =
      el("div", {class: "focus-analytics"},
         el("div", {class: "focus-pills", role: "group", "aria-label": "Analysis panel"}, ...pills),
         ...Object.values(panels));
  block.addEventListener("click", (event) => {
    // Clicks inside the block never reach the card (no pending pane move lands here).
    event.stopPropagation();
    const target = /** @type {HTMLElement} */ (event.target);
    const pill = target.closest(".focus-pill");
    if (pill instanceof HTMLElement) {
      const chosen = PANELS.find((p) => p.name === pill.dataset.panel);
      if (chosen && chosen.name !== panel) {
        panel = chosen.name;
        writeItem(storage(), PANEL_KEY, panel);
        redraw();
      }
      return;
    }
    const step = target.closest("[data-pv-step]");
    const jump = target.closest("[data-pv-index]");
    const sideBlock = target.closest("[data-pv-side]");
    if (!(sideBlock instanceof HTMLElement) || !analytics || !shownGame) return;
    const side = sideBlock.dataset.pvSide === "black" ? "black" : "white";
    const line = shownGame[side === "white" ? "white_pv" : "black_pv"];
    const length = line && Array.isArray(line.tokens) ? line.tokens.length : 0;
    const now = pvIndex(analytics.pv[side], length);
    if (step instanceof HTMLElement) analytics.pv[side] = pvIndex(now + Number(step.dataset.pvStep), length);
    else if (jump instanceof HTMLElement) analytics.pv[side] = pvIndex(Number(jump.dataset.pvIndex), length);
    else return;
    drawPvSide(sideBlock, shownGame, side);
  });
  host.append(block);
  analytics = {root: block, pills, panels, key: "", pv: {white: null, black: null}};
}

/** @param {LiveGame} game */
function drawAnalytics(game) {
  if (!analytics) return;
  const series = Array.isArray(game.series) ? game.series : [];
  for (const pill of analytics.pills) {
    const on = pill.dataset.panel === panel;
    if (pill.getAttribute("aria-pressed") !== String(on)) pill.setAttribute("aria-pressed", String(on));
  }
  const key = `${game.game}|${series.length}|${game.finished === true}|${panel}`;
  if (key === analytics.key) return;
  const sameGame = analytics.key.split("|")[0] === String(game.game);
  const newData =
      !sameGame || analytics.key.split("|").slice(1, 3).join("|") !== `${series.length}|${game.finished === true}`;
  analytics.key = key;
  // A rebuild for new data puts both lines back to their last move.
  if (newData) analytics.pv = {white: null, black: null};
  for (const p of PANELS) {
    const host = analytics.panels[p.name];
    const chosen = p.name === panel;
    setHidden(host, !chosen);
    if (!chosen) host.replaceChildren();
  }
  if (panel === "pv") {
    const host = analytics.panels.pv;
    host.setAttribute("aria-label", `Principal variations for game ${game.game}.`);
    /** @type {("white" | "black")[]} */
    const sides = ["white", "black"];
    host.replaceChildren(...sides.map((side) => {
      const block = el("div", {class: `focus-pv-side focus-pv-${side}`, "data-pv-side": side});
      drawPvSide(block, game, side);
      return block;
    }));
  } else {
    drawPanelChart(game);
  }
}

/**
 * Draws the chosen chart at its width and `height` (the natural one by default).
 * @param {LiveGame} game
 * @param {number} [height]
 */
function drawPanelChart(game, height) {
  if (!analytics || panel === "pv") return;
  const kind = /** @type {ChartKind} */ (panel);
  const host = analytics.panels[kind];
  const series = Array.isArray(game.series) ? game.series : [];
  const width = host.clientWidth || analytics.root.clientWidth || 640;
  drawChart(host, kind, series, {width, height, label: chartDescription(kind, game.game, series, clockText)});
}

/**
 * One side's principal-variation block: the engine, the meta line, and the
 * line with its position, mini board and moves.
 * @param {HTMLElement} block
 * @param {LiveGame} game
 * @param {"white" | "black"} side
 */
function drawPvSide(block, game, side) {
  if (!analytics) return;
  const line = game[side === "white" ? "white_pv" : "black_pv"];
  const info = game[side === "white" ? "white_eval" : "black_eval"];
  const name = el("div", {class: "focus-pv-name", text: side === "white" ? game.white : game.black});
  const meta = el("div", {class: "focus-pv-meta", text: pvMeta(info, side)});
  const tokens = line && Array.isArray(line.tokens) ? line.tokens : [];
  if (tokens.length === 0) {
    block.replaceChildren(name, meta, el("p", {class: "focus-pv-none", text: "No line yet."}));
    return;
  }
  const k = pvIndex(analytics.pv[side], tokens.length);
  const fens = line && Array.isArray(line.fens) ? line.fens : [];
  const ucis = line && Array.isArray(line.ucis) ? line.ucis : [];
  const nav =
      el("div", {class: "focus-pv-nav"}, el("button", {
           type: "button",
           class: "btn small",
           "data-pv-step": -1,
           text: "◀",
           title: "Back along the line",
           disabled: k <= 1
         }),
         el("span", {class: "focus-pv-count", text: `${k}/${tokens.length}`}), el("button", {
           type: "button",
           class: "btn small",
           "data-pv-step": 1,
           text: "▶",
           title: "Forward along the line",
           disabled: k >= tokens.length
         }));
  const board = el("div", {class: "focus-pv-board"});
  drawBoard(board, {
    fen: fens[k - 1] ?? null,
    lastMove: ucis[k - 1] ?? null,
    pieces: actions.pieces ? actions.pieces() : "svg",
    label: `${side === "white" ? "White" : "Black"} line after ${tokens[k - 1]}`,
  });
  const moves =
      el("div", {class: "focus-pv-moves"},
         ...tokens.map((token, i) => el("button", {
                         type: "button",
                         class: i + 1 === k ? "focus-pv-move focus-pv-current" : "focus-pv-move",
                         "data-pv-index": i + 1,
                         text: token,
                         "aria-current": i + 1 === k ? "true" : null,
                       })));
  // The focus stays on the button that was pressed, now in the new block.
  const active = document.activeElement;
  const refocus = active instanceof HTMLElement && block.contains(active) ?
      (active.dataset.pvStep ? `[data-pv-step="${active.dataset.pvStep}"]` : null) :
                               null;
  block.replaceChildren(name, meta, nav, board, moves);
  if (refocus) /** @type {HTMLElement | null} */
    (block.querySelector(refocus))?.focus();
}

// ---- Fitting ----

/** Sizes the panes' contents to the room the layout gives them. */
function fit() {
  if (!panes || !boardPane || !analytics || !root || root.hidden) return;
  for (const key of PANE_KEYS) {
    const {section, body} = panes[key];
    const h = body.clientHeight;
    section.classList.toggle("focus-pane-compact", h < 340);
    section.classList.toggle("focus-pane-tight", h < 270);
  }
  const body = panes.board.body;
  let size = Math.min(460, Math.max(96, body.clientWidth - 4));
  const board = boardPane.board;
  board.style.width = `${size}px`;
  board.style.height = `${size}px`;
  if (body.scrollHeight > body.clientHeight + 1) {
    const rest = body.scrollHeight - board.offsetHeight;
    size = Math.min(size, Math.max(96, body.clientHeight - rest - 8));
    board.style.width = `${size}px`;
    board.style.height = `${size}px`;
  }
  if (panel !== "pv" && shownGame) {
    const kind = /** @type {ChartKind} */ (panel);
    const host = analytics.panels[kind];
    const natural = naturalHeight(kind);
    const aBody = panes.analysis.body;
    const svg = host.querySelector("svg");
    const width = host.clientWidth;
    const drawnWidth = svg ? Number(svg.getAttribute("width")) : 0;
    // Whether the content scrolls is asked of the chart at its natural
    // height: asked of the fitted chart, the content fits, so the next
    // redraw would give the natural height back and the chart would change
    // size on every poll. So the rest of the content is measured on its
    // own: the block less the chart, and the body's padding.
    const pad = getComputedStyle(aBody);
    const content = analytics.root.offsetHeight + parseFloat(pad.paddingTop) + parseFloat(pad.paddingBottom);
    const rest = content - host.offsetHeight;
    let height = natural;
    if (rest + natural > aBody.clientHeight + 1)
      height = Math.max(72, Math.min(natural, aBody.clientHeight - rest - 4));
    const drawnHeight = svg ? Number(svg.getAttribute("height")) : 0;
    if (svg && drawnWidth !== 0 &&
        (Math.abs(drawnWidth - Math.max(120, Math.round(width))) > 1 || drawnHeight !== Math.round(height))) {
      drawPanelChart(shownGame, height);
    }
  }
}

// ---- Pointer and keyboard ----

/**
 * The pane under a point, other than `except`.
 * @param {number} x
 * @param {number} y
 * @param {PaneKey | null} except
 * @returns {{key: PaneKey, side: Side} | null}
 */
function paneAt(x, y, except) {
  const hit = document.elementFromPoint(x, y);
  const section = hit instanceof Element ? hit.closest(".focus-pane") : null;
  if (!(section instanceof HTMLElement) || !workspace?.contains(section)) return null;
  const key = /** @type {PaneKey} */ (section.dataset.pane);
  if (key === except) return null;
  const rect = section.getBoundingClientRect();
  return {key, side: nearestSide(x - rect.left, y - rect.top, rect.width, rect.height)};
}

/** @param {PaneKey | null} key @param {Side | null} side */
function showDrop(key, side) {
  if (!panes) return;
  for (const k of PANE_KEYS) {
    const drop = panes[k].drop;
    const on = k === key && side !== null;
    setHidden(drop, !on);
    if (on) {
      drop.dataset.side = /** @type {string} */ (side);
      setText(drop, `Place ${side}`);
    }
  }
}

/** @param {PointerEvent} event */
function onPointerDown(event) {
  if (event.button !== 0 || !event.isPrimary || focusDragging()) return;
  const target = /** @type {HTMLElement} */ (event.target);
  const handle = target.closest(".focus-handle");
  const splitter = target.closest(".focus-splitter");
  if (handle instanceof HTMLElement) {
    paneDrag =
        {source: /** @type {PaneKey} */ (handle.dataset.pane), pointer: event.pointerId, target: null, side: null};
    handle.setPointerCapture(event.pointerId);
    root?.classList.add("focus-dragging");
    event.preventDefault();
  } else if (splitter instanceof HTMLElement && splitter.parentElement) {
    splitDrag = {path: splitter.dataset.path ?? "", pointer: event.pointerId, split: splitter.parentElement};
    splitter.setPointerCapture(event.pointerId);
    root?.classList.add("focus-resizing");
    event.preventDefault();
  }
}

/** @param {PointerEvent} event */
function onPointerMove(event) {
  if (paneDrag && event.pointerId === paneDrag.pointer) {
    const hit = paneAt(event.clientX, event.clientY, paneDrag.source);
    paneDrag.target = hit ? hit.key : null;
    paneDrag.side = hit ? hit.side : null;
    showDrop(paneDrag.target, paneDrag.side);
  } else if (splitDrag && event.pointerId === splitDrag.pointer) {
    const node = splitAt(tree, splitDrag.path);
    if (!node) return;
    const rect = splitDrag.split.getBoundingClientRect();
    const across = node.axis === "x";
    const span = across ? rect.width : rect.height;
    const ratio = clampRatio(
        dragRatio(across ? event.clientX : event.clientY, across ? rect.left : rect.top, span), span, node.axis);
    tree = withRatio(tree, splitDrag.path, ratio);
    applyRatio(splitDrag.split, node.axis, ratio);
  }
}

/** @param {PointerEvent} event */
function onPointerUp(event) {
  if (paneDrag && event.pointerId === paneDrag.pointer) {
    const {source} = paneDrag;
    const hit = paneAt(event.clientX, event.clientY, source) ??
        (paneDrag.target && paneDrag.side ? {key: paneDrag.target, side: paneDrag.side} : null);
    endPaneDrag();
    ignoreClicksUntil = performance.now() + CLICK_QUIET_MS;
    if (hit) {
      const moved = movePane(tree, source, hit.key, hit.side);
      pending = null;
      if (moved) changeTree(moved);
      else redraw();
    } else {
      pending = source;
      redraw();
    }
  } else if (splitDrag && event.pointerId === splitDrag.pointer) {
    endSplitDrag();
  }
}

/** @param {PointerEvent} event */
function onPointerCancel(event) {
  if (paneDrag && event.pointerId === paneDrag.pointer) {
    // A cancelled drag does nothing.
    endPaneDrag();
    redraw();
  } else if (splitDrag && event.pointerId === splitDrag.pointer) {
    endSplitDrag();
  }
}

function endPaneDrag() {
  paneDrag = null;
  showDrop(null, null);
  root?.classList.remove("focus-dragging");
}

function endSplitDrag() {
  splitDrag = null;
  root?.classList.remove("focus-resizing");
  saveLayout(storage(), tree);
  redraw();
}

/** @param {MouseEvent} event */
function onCardClick(event) {
  if (performance.now() < ignoreClicksUntil || pending === null) return;
  const hit = paneAt(event.clientX, event.clientY, null);
  if (!hit) return;
  if (hit.key === pending) {
    pending = null;
    redraw();
    return;
  }
  const source = pending;
  pending = null;
  const moved = movePane(tree, source, hit.key, hit.side);
  if (moved) changeTree(moved);
  else redraw();
}

/** @param {KeyboardEvent} event */
function onKeyDown(event) {
  const target = /** @type {HTMLElement} */ (event.target);
  if (target.classList.contains("focus-handle")) {
    const key = /** @type {PaneKey} */ (target.dataset.pane);
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      pending = pending === key ? null : key;
      redraw();
      return;
    }
    const move = keyboardMove(tree, key, event.key);
    if (!move) return;
    event.preventDefault();
    const moved = movePane(tree, key, move.target, move.side);
    pending = null;
    if (moved) changeTree(moved);
    target.focus({preventScroll: true});
    return;
  }
  if (target.classList.contains("focus-splitter") && target.parentElement) {
    const path = target.dataset.path ?? "";
    const node = splitAt(tree, path);
    if (!node) return;
    const wanted = keyRatio(node.ratio, node.axis, event.key, event.shiftKey);
    if (wanted === null) return;
    event.preventDefault();
    const rect = target.parentElement.getBoundingClientRect();
    const ratio = clampRatio(wanted, node.axis === "x" ? rect.width : rect.height, node.axis);
    changeTree(withRatio(tree, path, ratio));
  }
}
