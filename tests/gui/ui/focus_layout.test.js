// The Focus workspace's layout tree: presets, moves, splitters, heights and
// the stored form with its migrations.
import assert from "node:assert/strict";
import {test} from "node:test";

import * as layout from "../../../gui/ui/src/focus_layout.js";

const P = (key) => ({type: "pane", key});
const S = (axis, ratio, a, b) => ({type: "split", axis, ratio, a, b});

/** A storage over a Map, as the page's localStorage behaves. */
function memory(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

test("presets have the stack ratios of the panes' preferred heights", () => {
  assert.deepEqual(layout.presetTree("balanced"), S("x", 0.52, P("board"), S("y", 0.356, P("engine"), P("analysis"))));
  assert.deepEqual(
      layout.presetTree("board-first"), S("x", 0.68, P("board"), S("y", 0.356, P("engine"), P("analysis"))));
  assert.deepEqual(
      layout.presetTree("analysis-first"), S("x", 0.56, P("analysis"), S("y", 0.753, P("board"), P("engine"))));
  assert.deepEqual(layout.presetTree("compact"), S("y", 0.48, P("board"), S("x", 0.5, P("engine"), P("analysis"))));
  for (const {name, label} of layout.PRESETS) {
    assert.equal(layout.presetOf(layout.presetTree(name)), name);
    assert.equal(layout.presetStateText(layout.presetTree(name)), `${label} preset`);
  }
  // A splitter moved a little is no preset any more; moved back by the keys it is again.
  const moved = layout.withRatio(layout.presetTree("balanced"), "", 0.545);
  assert.equal(layout.presetOf(moved), null);
  assert.equal(layout.presetStateText(moved), "Custom layout");
  const back = layout.withRatio(moved, "", 0.52 + 0.025 - 0.025);
  assert.equal(layout.presetOf(layout.withRatio(back, "b", 0.356 + 0.08 - 0.08)), "balanced");
});

test("moving a pane", () => {
  const balanced = layout.presetTree("balanced");
  // The engine pane to the left of the board.
  assert.deepEqual(
      layout.movePane(balanced, "engine", "board", "left"),
      S("x", 0.52, S("x", 0.5, P("engine"), P("board")), P("analysis")),
  );
  const cases = [
    ["board", "analysis", "down", S("y", 0.356, P("engine"), S("y", 0.5, P("analysis"), P("board")))],
    ["analysis", "engine", "up", S("x", 0.52, P("board"), S("y", 0.5, P("analysis"), P("engine")))],
    ["analysis", "board", "right", S("x", 0.52, S("x", 0.5, P("board"), P("analysis")), P("engine"))],
  ];
  for (const [source, target, side, expected] of cases) {
    const moved = layout.movePane(balanced, source, target, side);
    assert.deepEqual(moved, expected, `${source} ${side} of ${target}`);
    assert.ok(layout.validTree(moved));
  }
  // Refused moves leave nothing to apply, and the tree given is never changed.
  const before = JSON.stringify(balanced);
  for (const [source, target, side] of [
           ["board", "board", "left"],
           ["board", "engine", "middle"],
           ["clock", "engine", "left"],
           ["board", "clock", "up"],
           ["__proto__", "board", "left"],
  ]) {
    assert.equal(layout.movePane(balanced, source, target, side), null, `${source} ${side} of ${target}`);
  }
  assert.equal(JSON.stringify(balanced), before);
});

test("arrow keys on a handle move beside the neighbouring pane, wrapping around", () => {
  const balanced = layout.presetTree("balanced");
  assert.deepEqual(layout.paneOrder(balanced), ["board", "engine", "analysis"]);
  const cases = [
    ["board", "ArrowLeft", {target: "analysis", side: "left"}],
    ["board", "ArrowDown", {target: "engine", side: "down"}],
    ["analysis", "ArrowRight", {target: "board", side: "right"}],
    ["engine", "ArrowUp", {target: "board", side: "up"}],
    ["engine", "Enter", null],
  ];
  for (const [key, arrow, expected] of cases)
    assert.deepEqual(layout.keyboardMove(balanced, key, arrow), expected, `${key} ${arrow}`);
  const {target, side} = layout.keyboardMove(balanced, "analysis", "ArrowRight");
  assert.deepEqual(
      layout.movePane(balanced, "analysis", target, side),
      S("x", 0.52, S("x", 0.5, P("board"), P("analysis")), P("engine")));
});

test("the nearest side of a pane is relative to its width and height", () => {
  const cases = [
    [[10, 50, 400, 100], "left"],
    [[390, 50, 400, 100], "right"],
    [[200, 5, 400, 100], "up"],
    [[200, 97, 400, 100], "down"],
    // 40 px from the left of a wide pane is nearer, relatively, than 20 px from the top of a short one.
    [[120, 20, 800, 100], "left"],
    [[200, 20, 800, 100], "up"],
  ];
  for (const [args, side] of cases) assert.equal(layout.nearestSide(...args), side, args.join(","));
});

test("splitter ratios", () => {
  // A 300 px wide split stops at m = min(0.45, 140 / 290) from either edge.
  assert.equal(layout.clampRatio(0, 300, "x"), 0.45);
  assert.equal(layout.clampRatio(layout.dragRatio(1000, 0, 300), 300, "x"), 0.55);
  // Wider, the edge is 140 px side by side and 110 px stacked.
  assert.equal(layout.clampRatio(0.01, 1010, "x"), 0.14);
  assert.equal(layout.clampRatio(0.99, 1010, "x"), 0.86);
  assert.equal(layout.clampRatio(0.01, 1010, "y"), 0.11);
  assert.equal(layout.clampRatio(0.6, 1010, "y"), 0.6);
  assert.equal(layout.clampRatio(0.3, 200, "y"), 0.45);
  assert.equal(layout.clampRatio(0.3, 5, "x"), 0.45);
  assert.equal(layout.dragRatio(255, 100, 300), 150 / 290);
  const keys = [
    [0.5, "x", "ArrowRight", false, 0.525],
    [0.5, "x", "ArrowLeft", true, 0.42],
    [0.5, "y", "ArrowDown", false, 0.525],
    [0.5, "y", "ArrowUp", true, 0.42],
    [0.5, "x", "Home", false, 0.1],
    [0.5, "y", "End", true, 0.9],
    [0.5, "x", "ArrowUp", false, null],
    [0.5, "y", "ArrowLeft", false, null],
    [0.5, "x", "a", false, null],
  ];
  for (const [ratio, axis, key, shift, expected] of keys) {
    const got = layout.keyRatio(ratio, axis, key, shift);
    if (expected === null) assert.equal(got, null, `${axis} ${key}`);
    else assert.ok(Math.abs(got - expected) < 1e-12, `${axis} ${key}${shift ? "+Shift" : ""}: ${got}`);
  }
  // Ratios of nested splits are set by path.
  const tree = layout.withRatio(layout.presetTree("compact"), "b", 0.7);
  assert.equal(layout.splitAt(tree, "b").ratio, 0.7);
  assert.equal(layout.splitAt(tree, "").ratio, 0.48);
  assert.equal(layout.splitAt(tree, "a"), null);
});

test("the workspace's minimum height", () => {
  const cases = [
    // balanced: max(board 640, engine 210 + 10 + analysis)
    ["balanced", {}, 640],
    ["balanced", {pv: true}, 640],
    ["balanced", {compact: true}, 540],
    // analysis-first: max(analysis, 640 + 10 + 210)
    ["analysis-first", {}, 860],
    ["analysis-first", {compact: true}, 740],
    // compact: board + 10 + max(engine, analysis); the PV panel raises the analysis pane from 280 to 380.
    ["compact", {}, 640 + 10 + 280],
    ["compact", {pv: true}, 640 + 10 + 380],
    ["compact", {compact: true}, 540 + 10 + 240],
    ["compact", {compact: true, pv: true}, 540 + 10 + 320],
  ];
  for (const [name, how, expected] of cases) {
    assert.equal(layout.minimumHeight(layout.presetTree(name), how), expected, `${name} ${JSON.stringify(how)}`);
  }
  const stacked = S("y", 0.5, P("analysis"), S("y", 0.5, P("engine"), P("board")));
  assert.equal(layout.minimumHeight(stacked, {pv: true}), 380 + 10 + 210 + 10 + 640);
  assert.equal(layout.workspaceHeight(640, 1000, false), 820);
  assert.equal(layout.workspaceHeight(640, 700, false), 640);
  assert.equal(layout.workspaceHeight(640, 2000, true), 640);
});

test("a stored tree is normalised, or refused for the balanced preset", () => {
  const balanced = layout.presetTree("balanced");
  const load = (value) =>
      layout.loadLayout(memory({[layout.LAYOUT_KEY]: typeof value === "string" ? value : JSON.stringify(value)}));
  const custom = S("y", 0.3, P("analysis"), S("x", 0.6, P("engine"), P("board")));
  assert.deepEqual(load(custom), custom);
  // Ratios clamped into [0.1, 0.9], a missing or non-numeric one 0.5.
  assert.deepEqual(
      load(S("y", 0.95, P("analysis"), S("x", 0.01, P("engine"), P("board")))),
      S("y", 0.9, P("analysis"), S("x", 0.1, P("engine"), P("board"))));
  assert.deepEqual(
      load({
        type: "split",
        axis: "x",
        a: P("engine"),
        b: {type: "split", axis: "y", ratio: "0.7", a: P("board"), b: P("analysis")}
      }),
      S("x", 0.5, P("engine"), S("y", 0.5, P("board"), P("analysis"))));
  // Extra keys are dropped.
  assert.deepEqual(load({...custom, colour: "red", a: {...P("analysis"), size: 3}}), custom);
  const refused = [
    "not json",
    "null",
    "[]",
    "5",
    S("x", 0.5, P("board"), S("y", 0.5, P("engine"), P("engine"))),    // a pane twice
    S("x", 0.5, P("board"), P("engine")),                              // a pane missing
    S("z", 0.5, P("board"), S("y", 0.5, P("engine"), P("analysis"))),  // no such axis
    S("x", 0.5, P("board"), S("y", 0.5, P("engine"), P("clock"))),     // no such pane
    {type: "split", axis: "x", ratio: 0.5, a: P("board")},             // one child
    P("board"),
  ];
  for (const value of refused)
    assert.deepEqual(load(value), balanced, typeof value === "string" ? value : JSON.stringify(value));
  // Six levels are read; a seventh is refused.
  let nested = P("board");
  for (let i = 0; i < 5; i++) nested = S("x", 0.5, nested, P("board"));
  assert.notEqual(layout.normalizeTree(nested), null);
  assert.equal(layout.normalizeTree(S("x", 0.5, nested, P("board"))), null);
});

test("older stored forms become the current ones", () => {
  // The presets as stored before their stacks were sized: a stack ratio of 0.5.
  for (const [name, stored] of [
           ["balanced", S("x", 0.52, P("board"), S("y", 0.5, P("engine"), P("analysis")))],
           ["board-first", S("x", 0.68, P("board"), S("y", 0.5, P("engine"), P("analysis")))],
           ["analysis-first", S("x", 0.56, P("analysis"), S("y", 0.5, P("board"), P("engine")))],
  ]) {
    assert.deepEqual(
        layout.loadLayout(memory({[layout.LAYOUT_KEY]: JSON.stringify(stored)})), layout.presetTree(name), name);
  }
  // The same shape with another root ratio is the operator's own: kept.
  const own = S("x", 0.6, P("board"), S("y", 0.5, P("engine"), P("analysis")));
  assert.deepEqual(layout.loadLayout(memory({[layout.LAYOUT_KEY]: JSON.stringify(own)})), own);

  const cases = [
    [
      {[layout.OLD_PANES_KEY]: "[\"engine\",\"analysis\",\"board\"]"},
      S("x", 0.52, P("engine"), S("y", 0.373, P("analysis"), P("board")))
    ],
    [{[layout.OLD_GRID_KEY]: "{\"split\":0.7}"}, S("x", 0.7, P("board"), S("y", 0.356, P("engine"), P("analysis")))],
    [
      {[layout.OLD_GRID_KEY]: "{\"split\":0.95}", [layout.OLD_PANES_KEY]: "[\"analysis\",\"board\",\"engine\"]"},
      S("x", 0.8, P("analysis"), S("y", 0.753, P("board"), P("engine")))
    ],
    [{[layout.OLD_GRID_KEY]: "{\"split\":0.05}"}, S("x", 0.2, P("board"), S("y", 0.356, P("engine"), P("analysis")))],
    // An unusable stored tree does not stand in the way of the older keys.
    [
      {[layout.LAYOUT_KEY]: "{bad", [layout.OLD_GRID_KEY]: "{\"split\":0.3}"},
      S("x", 0.3, P("board"), S("y", 0.356, P("engine"), P("analysis")))
    ],
  ];
  for (const [entries, expected] of cases) {
    const storage = memory(entries);
    assert.deepEqual(layout.loadLayout(storage), expected, JSON.stringify(entries));
    // Stored at once, so the older keys are read this one time.
    assert.deepEqual(JSON.parse(storage.getItem(layout.LAYOUT_KEY)), expected);
  }
  // Older keys that name no layout are ignored.
  for (const entries
           of [{[layout.OLD_PANES_KEY]: "[\"board\",\"board\",\"engine\"]"},
               {[layout.OLD_PANES_KEY]: "[\"board\",\"engine\"]"},
               {[layout.OLD_PANES_KEY]: "oops"},
               {[layout.OLD_GRID_KEY]: "{\"split\":\"wide\"}"},
               {[layout.OLD_GRID_KEY]: "null"},
  ]) {
    assert.deepEqual(layout.loadLayout(memory(entries)), layout.presetTree("balanced"), JSON.stringify(entries));
  }
});

test("the layout survives storing and is forgotten by a reset", () => {
  const storage = memory(
      {[layout.OLD_PANES_KEY]: "[]", [layout.OLD_GRID_KEY]: "{}", "arb-live-focus-pane-sizes": "{}", other: "x"});
  const tree = layout.movePane(layout.presetTree("compact"), "analysis", "board", "left");
  layout.saveLayout(storage, tree);
  assert.deepEqual(layout.loadLayout(storage), tree);
  layout.forgetLayout(storage);
  assert.deepEqual([...storage.map.keys()], ["other"]);
  assert.deepEqual(layout.loadLayout(storage), layout.presetTree("balanced"));
  // A storage that refuses everything still gives a layout.
  const broken = {
    getItem() {
      throw new Error("denied");
    },
    setItem() {
      throw new Error("full");
    },
    removeItem() {
      throw new Error("denied");
    }
  };
  assert.deepEqual(layout.loadLayout(broken), layout.presetTree("balanced"));
  layout.saveLayout(broken, tree);
  layout.forgetLayout(broken);
});

test("the analysis panel choice", () => {
  for (const [stored, expected] of [[null, "eval"], ["pv", "pv"], ["speed", "speed"], ["nps", "eval"], ["", "eval"]]) {
    assert.equal(layout.storedPanel(memory(stored === null ? {} : {"arb-panel": stored})), expected, String(stored));
  }
  assert.deepEqual(layout.PANELS.map((p) => p.label), ["Eval", "Depth", "Time", "NPS", "PV"]);
});
