// @ts-check
// The Focus workspace's layout: a tree of two-way splits over the three
// panes (board, engine summary, analysis), its presets, the moves that
// rearrange it, the splitters' ratios, the heights it needs, and its stored
// form with the migration of the two older stored forms.
//
// Pure module, no DOM: trees are plain objects and are never changed in
// place (every operation returns a new tree), and the storage is passed in.

import {readItem, writeItem} from "./prefs.js";

/** @typedef {import("./prefs.js").Storage} Storage */

/** @typedef {"board" | "engine" | "analysis"} PaneKey */
/** @typedef {"x" | "y"} Axis */
/** @typedef {"left" | "right" | "up" | "down"} Side */
/** @typedef {{type: "pane", key: PaneKey}} PaneNode */
/** @typedef {{type: "split", axis: Axis, ratio: number, a: LayoutNode, b: LayoutNode}} SplitNode */
/** @typedef {PaneNode | SplitNode} LayoutNode */
/** @typedef {"balanced" | "board-first" | "analysis-first" | "compact"} PresetName */
/** @typedef {string} SplitPath  a split's place in the tree: the child letters from the root ("" is the root) */

export const PANE_KEYS = /** @type {const} */ (["board", "engine", "analysis"]);
export const PANE_TITLES = {
  board: "Board",
  engine: "Engine summary",
  analysis: "Analysis"
};
export const SIDES = /** @type {const} */ (["left", "right", "up", "down"]);

export const LAYOUT_KEY = "arb-live-focus-layout-v2";
export const OLD_PANES_KEY = "arb-live-focus-panes";
export const OLD_GRID_KEY = "arb-live-focus-grid";
// Not read any more, but "Reset layout" forgets it with the rest.
const OLD_SIZES_KEY = "arb-live-focus-pane-sizes";

// Stored trees nest no deeper than this; three panes need three levels, so
// anything deeper is a damaged value, refused before it costs a deep walk.
const MAX_DEPTH = 6;
// The gap between a split's two children, in pixels.
export const SPLITTER = 10;

const PREFERRED = {
  board: 640,
  engine: 210,
  analysis: 380
};
const PREFERRED_COMPACT = {
  board: 540,
  engine: 190,
  analysis: 320
};

/**
 * A pane's preferred height in pixels, comfortable or compact.
 * @param {string} key
 * @param {boolean} [compact]
 */
export function preferredHeight(key, compact = false) {
  const table = compact ? PREFERRED_COMPACT : PREFERRED;
  return Object.hasOwn(table, key) ? table[/** @type {PaneKey} */ (key)] : 320;
}

/**
 * The stack ratio of two stacked panes: the upper one's preferred height over
 * both, to three decimals (engine above analysis 0.356, board above engine
 * 0.753).
 * @param {PaneKey} upper
 * @param {PaneKey} lower
 */
export function stackRatio(upper, lower) {
  const top = preferredHeight(upper);
  return Math.round((top / (top + preferredHeight(lower))) * 1000) / 1000;
}

/** @param {PaneKey} key @returns {PaneNode} */
function pane(key) {
  return {type: "pane", key};
}

/**
 * @param {Axis} axis @param {number} ratio @param {LayoutNode} a @param {LayoutNode} b
 * @returns {SplitNode}
 */
function split(axis, ratio, a, b) {
  return {type: "split", axis, ratio, a, b};
}

/**
 * The balanced form over a pane order: the first pane beside a stack of the
 * other two.
 * @param {readonly PaneKey[]} order
 * @param {number} root
 * @param {number} [stack]  the stack ratio; by default from the preferred heights
 */
function balancedForm(order, root, stack) {
  const [first, upper, lower] = order;
  return split("x", root, pane(first), split("y", stack ?? stackRatio(upper, lower), pane(upper), pane(lower)));
}

/** @type {{name: PresetName, label: string}[]} */
export const PRESETS = [
  {name: "balanced", label: "Balanced"},
  {name: "board-first", label: "Board first"},
  {name: "analysis-first", label: "Analysis first"},
  {name: "compact", label: "Compact"},
];

/**
 * The tree of a preset (a fresh object each call).
 * @param {PresetName} name
 * @returns {LayoutNode}
 */
export function presetTree(name) {
  switch (name) {
    case "board-first":
      return balancedForm(["board", "engine", "analysis"], 0.68);
    case "analysis-first":
      return balancedForm(["analysis", "board", "engine"], 0.56);
    case "compact":
      return split("y", 0.48, pane("board"), split("x", 0.5, pane("engine"), pane("analysis")));
    default:
      return balancedForm(["board", "engine", "analysis"], 0.52);
  }
}

// The presets as they were stored before their stacks got the ratio of the
// panes' preferred heights; such a stored tree becomes the current preset.
/** @type {[PresetName, LayoutNode][]} */
const OLDER_PRESETS = [
  ["balanced", balancedForm(["board", "engine", "analysis"], 0.52, 0.5)],
  ["board-first", balancedForm(["board", "engine", "analysis"], 0.68, 0.5)],
  ["analysis-first", balancedForm(["analysis", "board", "engine"], 0.56, 0.5)],
];

/**
 * A ratio as stored trees keep it: within [0.1, 0.9], 0.5 when missing or
 * not a number.
 * @param {unknown} ratio
 */
function storedRatio(ratio) {
  if (typeof ratio !== "number" || !Number.isFinite(ratio)) return 0.5;
  return Math.min(0.9, Math.max(0.1, ratio));
}

/**
 * A tree read from anywhere, normalised: each split with an axis "x" or "y",
 * two valid children and its ratio clamped to [0.1, 0.9] (0.5 when
 * missing); null when anything is wrong or it nests deeper than 6 levels.
 * Whether each pane occurs once is `validTree`'s question.
 * @param {unknown} raw
 * @param {number} [depth]
 * @returns {LayoutNode | null}
 */
export function normalizeTree(raw, depth = 1) {
  if (depth > MAX_DEPTH || typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const node = /** @type {Record<string, unknown>} */ (raw);
  if (node.type === "pane") {
    return PANE_KEYS.includes(/** @type {PaneKey} */ (node.key)) ? pane(/** @type {PaneKey} */ (node.key)) : null;
  }
  if (node.type !== "split" || (node.axis !== "x" && node.axis !== "y")) return null;
  const a = normalizeTree(node.a, depth + 1);
  const b = a && normalizeTree(node.b, depth + 1);
  return a && b ? split(node.axis, storedRatio(node.ratio), a, b) : null;
}

/**
 * The panes from left to right (first children before second ones).
 * @param {LayoutNode} tree
 * @returns {PaneKey[]}
 */
export function paneOrder(tree) {
  return tree.type === "pane" ? [tree.key] : [...paneOrder(tree.a), ...paneOrder(tree.b)];
}

/**
 * The tree holds each of the three panes exactly once.
 * @param {LayoutNode | null} tree
 * @returns {tree is LayoutNode}
 */
export function validTree(tree) {
  if (!tree) return false;
  const order = paneOrder(tree);
  return order.length === PANE_KEYS.length && PANE_KEYS.every((key) => order.includes(key));
}

// Ratios that differ by less than this are the same: a splitter moved by the
// keys and back again lands on the same ratio up to rounding.
const RATIO_EPSILON = 1e-6;

/**
 * Two trees have the same shape, panes and ratios.
 * @param {LayoutNode} a
 * @param {LayoutNode} b
 * @returns {boolean}
 */
export function sameTree(a, b) {
  if (a.type === "pane") return b.type === "pane" && a.key === b.key;
  if (b.type === "pane") return false;
  return a.axis === b.axis && Math.abs(a.ratio - b.ratio) < RATIO_EPSILON && sameTree(a.a, b.a) && sameTree(a.b, b.b);
}

/**
 * The preset whose tree equals this one, else null ("Custom").
 * @param {LayoutNode} tree
 * @returns {PresetName | null}
 */
export function presetOf(tree) {
  const normal = normalizeTree(tree);
  if (!normal) return null;
  return PRESETS.find((p) => sameTree(presetTree(p.name), normal))?.name ?? null;
}

/**
 * The text beside the preset list: "{label} preset", or "Custom layout".
 * @param {LayoutNode} tree
 */
export function presetStateText(tree) {
  const name = presetOf(tree);
  const preset = PRESETS.find((p) => p.name === name);
  return preset ? `${preset.label} preset` : "Custom layout";
}

/**
 * The tree without a pane: its parent split gives way to the pane's sibling.
 * Null when the tree is that pane alone.
 * @param {LayoutNode} tree
 * @param {PaneKey} key
 * @returns {LayoutNode | null}
 */
function without(tree, key) {
  if (tree.type === "pane") return tree.key === key ? null : tree;
  const a = without(tree.a, key);
  const b = without(tree.b, key);
  if (!a) return b;
  if (!b) return a;
  return a === tree.a && b === tree.b ? tree : {...tree, a, b};
}

/**
 * @param {LayoutNode} tree
 * @param {PaneKey} target
 * @param {(node: PaneNode) => LayoutNode} replace
 * @returns {LayoutNode}
 */
function replacePane(tree, target, replace) {
  if (tree.type === "pane") return tree.key === target ? replace(tree) : tree;
  return {...tree, a: replacePane(tree.a, target, replace), b: replacePane(tree.b, target, replace)};
}

/**
 * Moves pane `source` next to pane `target` on `side`: the source leaves its
 * place (its parent split gives way to its sibling) and the target becomes a
 * 0.5 split of the two, side by side for left and right, stacked for up and
 * down, the source first for left and up. A move onto itself, with an
 * unknown pane or side, or that would not give a valid tree, gives null.
 * @param {LayoutNode} tree
 * @param {string} source
 * @param {string} target
 * @param {string} side
 * @returns {LayoutNode | null}
 */
export function movePane(tree, source, target, side) {
  if (source === target || !SIDES.includes(/** @type {Side} */ (side))) return null;
  const order = paneOrder(tree);
  if (!order.includes(/** @type {PaneKey} */ (source)) || !order.includes(/** @type {PaneKey} */ (target))) return null;
  const rest = without(tree, /** @type {PaneKey} */ (source));
  if (!rest) return null;
  const moved = pane(/** @type {PaneKey} */ (source));
  const axis = side === "left" || side === "right" ? "x" : "y";
  const first = side === "left" || side === "up";
  const next =
      replacePane(rest, /** @type {PaneKey} */ (target), (t) => split(axis, 0.5, first ? moved : t, first ? t : moved));
  return validTree(next) ? next : null;
}

/**
 * The move an arrow key on a pane's handle asks for: beside the previous
 * pane in the left-to-right order (left, up) or the next one (right, down),
 * wrapping around, on the side the key names. Null for any other key.
 * @param {LayoutNode} tree
 * @param {string} key  the pane
 * @param {string} arrow  "ArrowLeft", "ArrowRight", "ArrowUp" or "ArrowDown"
 * @returns {{target: PaneKey, side: Side} | null}
 */
export function keyboardMove(tree, key, arrow) {
  /** @type {Record<string, [Side, number]>} */
  const sides = {ArrowLeft: ["left", -1], ArrowUp: ["up", -1], ArrowRight: ["right", 1], ArrowDown: ["down", 1]};
  if (!Object.hasOwn(sides, arrow)) return null;
  const order = paneOrder(tree);
  const at = order.indexOf(/** @type {PaneKey} */ (key));
  if (at < 0) return null;
  const [side, step] = sides[arrow];
  return {target: order[(at + step + order.length) % order.length], side};
}

/**
 * The side of a pane nearest a point: the one whose edge is closest,
 * relative to the pane's width and height.
 * @param {number} x  the point, from the pane's left edge
 * @param {number} y  the point, from the pane's top edge
 * @param {number} width
 * @param {number} height
 * @returns {Side}
 */
export function nearestSide(x, y, width, height) {
  const w = Math.max(width, 1);
  const h = Math.max(height, 1);
  /** @type {[Side, number][]} */
  const edges = [["left", x / w], ["right", (width - x) / w], ["up", y / h], ["down", (height - y) / h]];
  let best = edges[0];
  for (const edge of edges)
    if (edge[1] < best[1]) best = edge;
  return best[0];
}

// ---- Splits ----

/**
 * The split at a path, or null.
 * @param {LayoutNode} tree
 * @param {SplitPath} path
 * @returns {SplitNode | null}
 */
export function splitAt(tree, path) {
  let node = tree;
  for (const step of path) {
    if (node.type !== "split") return null;
    node = step === "a" ? node.a : node.b;
  }
  return node.type === "split" ? node : null;
}

/**
 * The tree with the ratio of the split at `path` replaced.
 * @param {LayoutNode} tree
 * @param {SplitPath} path
 * @param {number} ratio
 * @returns {LayoutNode}
 */
export function withRatio(tree, path, ratio) {
  if (tree.type !== "split") return tree;
  if (path === "") return {...tree, ratio};
  const child = path[0] === "a" ? "a" : "b";
  return {...tree, [child]: withRatio(tree[child], path.slice(1), ratio)};
}

/**
 * A split's ratio kept within [m, 1 − m], m = min(0.45, p / (span − 10)),
 * p = 140 px side by side and 110 px stacked: each child keeps room to show
 * something however the splitter is pulled.
 * @param {number} ratio
 * @param {number} span  the split's width (x) or height (y) in pixels
 * @param {Axis} axis
 */
export function clampRatio(ratio, span, axis) {
  const room = span - SPLITTER;
  const m = room > 0 ? Math.min(0.45, (axis === "x" ? 140 : 110) / room) : 0.45;
  if (!Number.isFinite(ratio)) return 0.5;
  return Math.min(1 - m, Math.max(m, ratio));
}

/**
 * The ratio a splitter dragged to `pointer` gives (before clamping).
 * @param {number} pointer  the pointer's position along the axis
 * @param {number} start  the split's start along the axis
 * @param {number} span
 */
export function dragRatio(pointer, start, span) {
  return (pointer - start - SPLITTER / 2) / Math.max(span - SPLITTER, 1);
}

/**
 * The ratio a key on a focused splitter asks for (before clamping), or null
 * when the key does nothing there: the arrows along its axis step by 0.025
 * (0.08 with Shift), Home gives 0.1 and End 0.9.
 * @param {number} ratio
 * @param {Axis} axis
 * @param {string} key
 * @param {boolean} shift
 * @returns {number | null}
 */
export function keyRatio(ratio, axis, key, shift) {
  if (key === "Home") return 0.1;
  if (key === "End") return 0.9;
  const step = shift ? 0.08 : 0.025;
  const [less, more] = axis === "x" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key === less) return ratio - step;
  if (key === more) return ratio + step;
  return null;
}

// ---- Heights ----

/**
 * The height in pixels the workspace needs for this tree: a pane its
 * preferred height (the compact one in the compact density), the analysis
 * pane counting its full height only while the PV panel is shown; a stacked
 * split both children and the splitter, a side-by-side split the taller.
 * @param {LayoutNode} tree
 * @param {{compact?: boolean, pv?: boolean}} [how]
 * @returns {number}
 */
export function minimumHeight(tree, how = {}) {
  const compact = how.compact === true;
  if (tree.type === "pane") {
    if (tree.key === "analysis" && !how.pv) return compact ? 240 : 280;
    return preferredHeight(tree.key, compact);
  }
  const a = minimumHeight(tree.a, how);
  const b = minimumHeight(tree.b, how);
  return tree.axis === "y" ? a + SPLITTER + b : Math.max(a, b);
}

/**
 * The workspace's height: at least its minimum, filling the window less
 * 180 px; exactly the minimum in the compact density.
 * @param {number} minimum
 * @param {number} windowHeight
 * @param {boolean} compact
 */
export function workspaceHeight(minimum, windowHeight, compact) {
  return compact ? minimum : Math.max(minimum, windowHeight - 180);
}

// ---- Stored form ----

/**
 * @param {string | null} text
 * @returns {unknown}
 */
function parseStored(text) {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * The tree the older keys describe, or null when they describe none: the
 * pane order of "arb-live-focus-panes" and the `split` of
 * "arb-live-focus-grid" (clamped to [0.2, 0.8]) as the root of the balanced
 * form.
 * @param {Storage | null} storage
 * @returns {LayoutNode | null}
 */
function olderTree(storage) {
  const panes = parseStored(readItem(storage, OLD_PANES_KEY));
  const grid = parseStored(readItem(storage, OLD_GRID_KEY));
  const order = Array.isArray(panes) && panes.length === 3 && PANE_KEYS.every((k) => panes.includes(k)) ?
      /** @type {PaneKey[]} */ (panes) :
      null;
  const gridSplit = typeof grid === "object" && grid !== null &&
          typeof (/** @type {any} */ (grid).split) === "number" && Number.isFinite(/** @type {any} */ (grid).split) ?
      Math.min(0.8, Math.max(0.2, /** @type {any} */ (grid).split)) :
      null;
  if (!order && gridSplit === null) return null;
  return balancedForm(order ?? PANE_KEYS, gridSplit ?? 0.52);
}

/**
 * The layout to start with: the stored tree when it is usable (older preset
 * forms replaced by the current ones), else the tree of the older keys,
 * else the balanced preset. A tree taken from the older keys is stored at
 * once, so those are read only this one time.
 * @param {Storage | null} storage
 * @returns {LayoutNode}
 */
export function loadLayout(storage) {
  const stored = normalizeTree(parseStored(readItem(storage, LAYOUT_KEY)));
  if (validTree(stored)) {
    const older = OLDER_PRESETS.find(([, tree]) => sameTree(tree, stored));
    return older ? presetTree(older[0]) : stored;
  }
  const migrated = olderTree(storage);
  if (migrated) {
    saveLayout(storage, migrated);
    return migrated;
  }
  return presetTree("balanced");
}

/**
 * Stores the tree under "arb-live-focus-layout-v2".
 * @param {Storage | null} storage
 * @param {LayoutNode} tree
 */
export function saveLayout(storage, tree) {
  writeItem(storage, LAYOUT_KEY, JSON.stringify(tree));
}

/**
 * Forgets the stored layout and every older form of it.
 * @param {Storage | null} storage
 */
export function forgetLayout(storage) {
  for (const key of [LAYOUT_KEY, OLD_PANES_KEY, OLD_GRID_KEY, OLD_SIZES_KEY]) {
    try {
      storage?.removeItem(key);
    } catch {
      // Nothing stored to forget.
    }
  }
}

// ---- Analysis panel choice ----

export const PANEL_KEY = "arb-panel";
/** @typedef {"eval" | "depth" | "time" | "speed" | "pv"} PanelName */
/** @type {{name: PanelName, label: string}[]} */
export const PANELS = [
  {name: "eval", label: "Eval"},
  {name: "depth", label: "Depth"},
  {name: "time", label: "Time"},
  {name: "speed", label: "NPS"},
  {name: "pv", label: "PV"},
];

/**
 * The stored analysis panel, "eval" by default.
 * @param {Storage | null} storage
 * @returns {PanelName}
 */
export function storedPanel(storage) {
  const text = readItem(storage, PANEL_KEY);
  return PANELS.find((p) => p.name === text)?.name ?? "eval";
}
