// How fast the Live page applies a poll with 64 games in flight, and whether
// its memory stays flat over 10,000 polls. The real page on the real bridge
// in Debian's chromium; the benchmark's browser answers the page's
// `snapshot` calls with a synthetic run that moves on at every poll (as
// tests/gui/e2e/live_snapshots.test.mjs does), so every poll redraws.
//
// Run (after `cmake --build build --target thandrosil-bridge`):
//   node --experimental-websocket bench/gui/live_page_bench.mjs [polls]
// or `cmake --build build --target live_page_bench`.
//
// Figures, per view (Boards, List):
// - redraw: the animation-frame callback that draws the page after a
//   snapshot arrived (median, 95th percentile);
// - poll: that redraw plus the page's handling of the snapshot's message
//   (reading the JSON, the render signature), median;
// - main thread per poll: the browser's own task time (script, style,
//   layout, paint) over all polls divided by their number;
// - memory: DOM nodes, documents and event listeners (CDP's DOM counters)
//   and the JS heap after a forced collection, early and after every poll.
import path from "node:path";

import {Stage} from "../../tests/gui/bridge/support.mjs";
import {stringifyJson} from "../../tests/gui/e2e/app_support.mjs";
import {InjectedApp, syntheticSnapshot} from "../../tests/gui/e2e/live_support.mjs";

const POLLS = Number(process.argv[2] ?? 10000);
const GAMES = 64;
const TIMED = 500;

// The page's timers and frames, timed from inside: the timed poll's waits
// (400 and 1500 ms) shortened to 1 ms so polls follow each other at once.
const INIT = `(() => {
  const bench = (window.__bench = { frames: [], messages: [] });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const s = performance.now();
    cb(t);
    bench.frames.push(performance.now() - s);
  });
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, fn, opts) {
    if (type !== "message") return add.call(this, type, fn, opts);
    return add.call(this, type, async (event) => {
      const s = performance.now();
      fn.call(this, event);
      // The snapshot's promise settles in the microtasks after the handler.
      await null; await null; await null; await null;
      bench.messages.push(performance.now() - s);
    }, opts);
  };
  const later = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 400 || ms === 1500 ? 1 : ms, ...rest);
})();`;

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function counters(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const dom = await cdp.send("Memory.getDOMCounters");
  const heap = await cdp.send("Runtime.getHeapUsage");
  return {
    nodes: dom.nodes,
    documents: dom.documents,
    listeners: dom.jsEventListeners,
    heapKiB: Math.round(heap.usedSize / 1024)
  };
}

async function waitPolls(app, n) {
  const target = app.snapshots + n;
  while (app.snapshots < target) await new Promise((resolve) => setTimeout(resolve, 20));
}

const stage = new Stage();
let tick = 0;
const app =
    await InjectedApp.open(stage, () => syntheticSnapshot(GAMES, tick++, {selected: 1, incidents: 8}), {init: INIT});
try {
  const {page} = app;
  const size = stringifyJson(syntheticSnapshot(GAMES, 0, {selected: 1, incidents: 8})).length;
  await page.getByRole("button", {name: "Create tournament"}).click();
  await page.locator("#tab-live").click();
  await page.locator(".live-board-card").first().waitFor();
  const cdp = await app.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  console.log(`snapshot: ${GAMES} games in flight, ${(size / 1024).toFixed(1)} KiB of JSON (the selected game with ${
      60}+ moves)`);

  for (const [view, label] of [["grid", "Boards"], ["list", "List"]]) {
    await page.getByRole("button", {name: label, exact: true}).click();
    await waitPolls(app, 50);
    await page.evaluate(() => {
      window.__bench.frames = [];
      window.__bench.messages = [];
    });
    const before = await cdp.send("Performance.getMetrics");
    const polled = app.snapshots;
    await waitPolls(app, TIMED);
    const after = await cdp.send("Performance.getMetrics");
    const {frames, messages} = await page.evaluate(() => window.__bench);
    const count = app.snapshots - polled;
    const per = (name) =>
        ((after.metrics.find((x) => x.name === name).value - before.metrics.find((x) => x.name === name).value) *
         1000) /
        count;
    const perPoll = per("TaskDuration");
    const parts = `script ${per("ScriptDuration").toFixed(2)}, style ${per("RecalcStyleDuration").toFixed(2)}, layout ${
        per("LayoutDuration").toFixed(2)} ms`;
    const n = Math.min(frames.length, messages.length);
    const polls = Array.from({length: n}, (_, i) => frames[i] + messages[i]);
    console.log(
        `${label}: redraw median ${quantile(frames, 0.5).toFixed(2)} ms, p95 ${quantile(frames, 0.95).toFixed(2)} ms;` +
        ` poll (message + redraw) median ${quantile(polls, 0.5).toFixed(2)} ms; main thread ${
            perPoll.toFixed(2)} ms per poll (${parts}) over ${count} polls`);
    if (view === "grid") console.log(`  boards drawn: ${await page.locator(".live-board-card").count()}`);
    else console.log(`  list rows: ${await page.locator(".live-table tbody tr[data-game]").count()}`);
  }

  // Memory over the whole run of polls, in the heavier List view.
  const early = await counters(cdp);
  console.log(`memory at the start: nodes ${early.nodes}, documents ${early.documents}, listeners ${
      early.listeners}, JS heap ${early.heapKiB} KiB`);
  const start = app.snapshots;
  const t0 = Date.now();
  while (app.snapshots - start < POLLS) {
    await waitPolls(app, Math.min(2000, POLLS - (app.snapshots - start)));
    const c = await counters(cdp);
    console.log(`  after ${app.snapshots - start} polls (${((Date.now() - t0) / 1000).toFixed(0)} s): nodes ${
        c.nodes}, documents ${c.documents}, listeners ${c.listeners}, JS heap ${c.heapKiB} KiB`);
  }
  const late = await counters(cdp);
  console.log(
      `memory after ${POLLS} polls (${((Date.now() - t0) / 1000).toFixed(0)} s): ` +
      `nodes ${early.nodes} → ${late.nodes}, documents ${early.documents} → ${late.documents}, ` +
      `listeners ${early.listeners} → ${late.listeners}, JS heap ${early.heapKiB} → ${late.heapKiB} KiB`);
  if (app.pageErrors.length > 0) console.log(`page errors: ${app.pageErrors.join(" | ")}`);
} finally {
  await app.close();
  stage.remove();
}
