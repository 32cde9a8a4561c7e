// How long a keystroke in a Setup field takes to be drawn when the setup
// holds many engine cards. The real page on the real bridge in Debian's
// chromium: a configuration of N engines (commands that do not exist, so
// every probe fails at once and the cards stay as they are) is opened, then
// text is typed into the Event name field and into the last card's Name
// field, one key at a time.
//
// Run (after `cmake --build build --target thandrosil-bridge`):
//   node --experimental-websocket bench/gui/setup_typing_bench.mjs [engines] [keys] [random|in-step]
// or `cmake --build build --target setup_typing_bench`.
//
// When keys come: typing is not in step with the page's frames, so by
// default (random) each key is pressed at a random moment of the frame
// period after the previous one was drawn. In step (in-step) each key is
// pressed as soon as the previous one was drawn, which is just after a
// frame: it then waits a whole frame period for the next one, whatever the
// page does, and a figure below one period cannot be measured that way.
//
// Figures, per field: a keystroke from its keydown to the end of the
// animation frame that drew it (median, 90th and 95th percentile; it
// includes the wait for that frame, up to one frame's period), and that
// wait alone (keydown to the frame's first callback, median); the page's
// redraw in that frame (its animation-frame callbacks, median); and the
// browser's own main-thread time (script, style, layout, paint) per
// keystroke.
import {writeFileSync} from "node:fs";

import {App, Stage} from "../../tests/gui/e2e/app_support.mjs";

const ENGINES = Number(process.argv[2] ?? 200);
const KEYS = Number(process.argv[3] ?? 200);
const IN_STEP = process.argv[4] === "in-step";
// The frame period of a 60 Hz display.
const FRAME_MS = 1000 / 60;

// A keystroke's time: its keydown to the end of the next frame's callbacks.
const INIT = `(() => {
  const bench = (window.__bench = { pending: null, keys: [], redraws: [], waits: [] });
  document.addEventListener("keydown", () => { bench.pending ??= performance.now(); }, true);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    // The frame's first callback after the key ends its wait.
    if (bench.pending !== null && bench.waits.length === bench.keys.length) bench.waits.push(start - bench.pending);
    cb(t);
    if (bench.pending !== null) {
      bench.redraws.push(performance.now() - start);
      // Other callbacks of this frame run before the next task.
      setTimeout(() => {
        if (bench.pending === null) return;
        bench.keys.push(performance.now() - bench.pending);
        bench.pending = null;
      }, 0);
    }
  });
})();`;

function quantile(values, q) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const stage = new Stage();
const lines = ["event = \"Typing\"", "format = \"round-robin\"", "games = 2", "", "[each]", "tc = \"10+0.1\"", ""];
for (let i = 1; i <= ENGINES; i++) {
  lines.push("[[engine]]", `name = "Engine ${i}"`, `cmd = "/nonexistent/engine-${i}"`, `option = { Hash = ${i} }`, "");
}
const file = stage.file("many.toml");
writeFileSync(file, lines.join("\n"));

const app = await App.open(stage);
try {
  const {page} = app;
  await page.context().addInitScript(INIT);
  await page.reload();
  await app.create();
  await app.dialog(file);
  await page.getByRole("button", {name: "Load config…"}).click();
  await app.toast(`Opened ${file}.`);
  await app.cardTitle(ENGINES, /^✗ not a valid engine: /);
  const cdp = await app.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  console.log(`setup: ${ENGINES} engine cards, ${KEYS} keystrokes per field, ${
      IN_STEP ? "each pressed as the previous one was drawn" : "each at a random moment of a frame"}`);

  const fields = [
    ["Event name", page.locator("#f-event")],
    [`card ${ENGINES} Name`, page.locator(`#card-${ENGINES}-name`)],
  ];
  // The Event name's block unfolded, as a user who types there has it.
  await page.locator("summary", {hasText: "Event & reproducibility"}).evaluate((s) => {
    s.parentElement.open = true;
  });
  for (const [label, field] of fields) {
    await field.click();
    await field.press("End");
    await page.evaluate(() => {
      window.__bench.keys = [];
      window.__bench.redraws = [];
      window.__bench.waits = [];
      window.__bench.pending = null;
    });
    const before = await cdp.send("Performance.getMetrics");
    for (let i = 0; i < KEYS; i++) {
      if (!IN_STEP) await page.evaluate((ms) => new Promise((done) => setTimeout(done, ms)), Math.random() * FRAME_MS);
      await page.keyboard.press(i % 10 === 9 ? "Backspace" : "x");
      await page.waitForFunction((n) => window.__bench.keys.length > n, i);
    }
    const after = await cdp.send("Performance.getMetrics");
    const {keys, redraws, waits} = await page.evaluate(() => window.__bench);
    const per = (name) =>
        ((after.metrics.find((x) => x.name === name).value - before.metrics.find((x) => x.name === name).value) *
         1000) /
        KEYS;
    console.log(
        `${label}: keystroke to drawn median ${quantile(keys, 0.5).toFixed(1)} ms, p90 ${
            quantile(keys, 0.9).toFixed(1)} ms,` +
        ` p95 ${quantile(keys, 0.95).toFixed(1)} ms (the wait for the frame median ${
            quantile(waits, 0.5).toFixed(1)} ms); redraw median ${quantile(redraws, 0.5).toFixed(1)} ms; main thread ${
            per("TaskDuration").toFixed(1)} ms per keystroke` +
        ` (script ${per("ScriptDuration").toFixed(1)}, style ${per("RecalcStyleDuration").toFixed(1)}, layout ${
            per("LayoutDuration").toFixed(1)} ms)`);
  }
  if (app.pageErrors.length > 0) console.log(`page errors: ${app.pageErrors.join(" | ")}`);
} finally {
  await app.close();
  stage.remove();
}
