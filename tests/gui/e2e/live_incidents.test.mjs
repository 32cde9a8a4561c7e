// The Live page over runs that misbehave and over a Debian engine: a pellmora
// that crashes at its third move, named with markup, raises an Alert Center
// incident whose entry leads to the Diagnostics with the engine's transcript
// excerpt; then Stockfish at a short time control fills the boards with its
// evaluations and puts the games into time trouble.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync} from "node:fs";

import {poll} from "../bridge/support.mjs";
import {App, PELLMORA, STOCKFISH, Stage, call, missing} from "./app_support.mjs";
import {openLive, runConfig, startRun, until} from "./live_support.mjs";

const skip = missing(STOCKFISH);
const MARKUP = `<img src=x onerror="window.__owned=1"><b>Crash</b> & "co"`;

let stage;
let app;
let page;

before(async () => {
  if (skip) return;
  stage = new Stage();
  app = await App.open(stage);
  page = app.page;
  await openLive(app);
});

after(async () => {
  await app?.close();
  stage?.remove();
});

/** Waits for the run beside the page to end. */
function finished() {
  return poll(async () => {
    const snap = await call(app.bridge, "snapshot", {selectedGame: null});
    return snap.finished && !snap.running ? snap : null;
  }, "the end of the run", 120_000);
}

test("a crashing engine's incident: the Alert Center, its Diagnostics and the transcript excerpt", {skip}, async () => {
  const cfg = runConfig(stage, {
    engines:
        [[MARKUP, PELLMORA, ["--crash-at-ply", "3", "--delay-ms", "20"]], ["Steady", PELLMORA, ["--delay-ms", "20"]]],
    format: "match",
    games: 2,
    concurrency: 1,
    tc: "30+0.5",
    event: "Crash run",
    debug: true,
  });
  await startRun(app, cfg);
  await until(
      page,
      () => /critical and [1-9]\d* warning incidents|[1-9]\d* critical/.test(
          document.querySelector("#alerts-btn")?.getAttribute("aria-label") ?? ""));
  assert.equal(await page.locator("#alerts-btn").evaluate((b) => b.classList.contains("alerts-marked")), true);
  await finished();
  const snap = await call(app.bridge, "snapshot", {selectedGame: null});
  const incident = snap.incidents.find((i) => i.code === "process-crash");
  assert.ok(incident, `incidents: ${JSON.stringify(snap.incidents.map((i) => i.code))}`);

  await page.locator("#alerts-btn").click();
  const entry = page.locator(`.alerts-entry[data-incident="${incident.id}"]`);
  await entry.waitFor();
  assert.match(await page.locator(".alerts-summary").textContent(), /^\d+ critical · \d+ warning$/);
  assert.ok((await entry.locator(".alerts-entry-line").textContent()).startsWith(MARKUP));
  // Choosing it: the Live page's Diagnostics for that incident, the popover closed.
  await page.locator("#tab-setup").click();
  await page.locator("#alerts-btn").click();
  await entry.click();
  await page.locator("#alerts-pop").waitFor({state: "hidden"});
  await page.locator("#live-panel-diagnostics").waitFor();
  assert.equal(await page.locator("#tab-live").getAttribute("aria-selected"), "true");
  const facts = await page.locator("#live-panel-diagnostics .live-facts").textContent();
  assert.ok(facts.includes("Codeprocess-crash"), facts);
  assert.ok(facts.includes(`Engine${MARKUP}`), facts);
  assert.equal(await page.locator("#live-panel-diagnostics .live-diag-summary").textContent(), incident.summary);

  await page.getByRole("button", {name: "Load transcript excerpt"}).click();
  await until(page, () => /\buci\b/.test(document.querySelector(".live-transcript")?.textContent ?? ""));
  await page.getByRole("button", {name: "Reveal transcript"}).click();
  // The stand-in file manager creates its record before it writes the line.
  await poll(
      () => existsSync(stage.opened) && /transcripts/.test(readFileSync(stage.opened, "utf8")),
      "the file manager's call");

  await page.getByRole("button", {name: "Operator actions", exact: true}).click();
  await until(
      page,
      () => document.activeElement?.id === "live-tab-actions" && !document.querySelector("#live-panel-actions").hidden);

  // The markup in the name stays text wherever the name is shown.
  await page.locator("#alerts-btn").click();
  assert.equal(await page.locator(".alerts-entry img, .alerts-entry b, .live-side img").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.keyboard.press("Escape");
  app.noPageErrors();
});

test("Stockfish at a short time control: evaluations with depth, clocks in seconds, time trouble", {skip}, async () => {
  const cfg = runConfig(stage, {
    engines: [["Stockfish", STOCKFISH], ["Pellmora", PELLMORA, ["--delay-ms", "200"]]],
    format: "match",
    games: 2,
    concurrency: 2,
    tc: "8+0.1",
    event: "Stockfish run",
  });
  await startRun(app, cfg);
  await page.locator("#tab-live").click();
  await page.getByRole("button", {name: "Boards", exact: true}).click();
  // Stockfish's line on some board: a searched evaluation and a clock below a minute.
  await until(
      page,
      () => [...document.querySelectorAll(".live-board-line")].some(
          (line) => line.querySelector(".live-board-name")?.textContent === "Stockfish" &&
              /^([+-]?\d+\.\d\d\/([2-9]|\d\d+)|#-?\d+)$/.test(
                  line.querySelector(".live-board-eval")?.textContent ?? "") &&
              /^\d\.\ds$/.test(line.querySelector(".live-board-clock")?.textContent ?? "")));
  await page.locator(".live-filters-btn").click();
  await page.locator(".live-pop[aria-label=Filters]").getByLabel("Time trouble").check();
  await page.keyboard.press("Escape");
  await until(page, () => document.querySelectorAll(".live-board-card").length >= 1);
  await page.getByRole("button", {name: "List", exact: true}).click();
  await until(
      page,
      () => [...document.querySelectorAll(".live-table tbody tr[data-game] td:last-child")].some(
          (td) => td.textContent === "Time trouble"));
  await page.locator(".live-filters-btn").click();
  await page.locator(".live-pop[aria-label=Filters]").getByRole("button", {name: "Clear filters"}).click();
  await page.keyboard.press("Escape");
  await page.getByRole("button", {name: "Boards", exact: true}).click();
  app.noPageErrors();
});
