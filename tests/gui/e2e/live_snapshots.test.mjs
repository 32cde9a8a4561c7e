// The Live page fed snapshots of our own through the real page on the real
// bridge (the test's browser answers the page's `snapshot` calls; every
// other command reaches the bridge): what a real run will not show on
// demand. Bad input draws without an exception and shows outside text
// literally; a selected game that leaves the live list lingers for ten
// seconds with its result; the narrow window's drawer keeps the focus; the
// divider's keys and "Reset layout" store and forget the split.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";

import {poll} from "../bridge/support.mjs";
import {mkdirSync} from "node:fs";
import path from "node:path";

import {SHOTS, Stage, missing} from "./app_support.mjs";
import {InjectedApp, syntheticSnapshot, until} from "./live_support.mjs";

const skip = missing();
const NO_CLOCK = 18446744073709551615n;

let stage;
let app;
let page;
// What the next `snapshot` call answers, and the selections the page asked for.
let next = () => syntheticSnapshot(6);
const asked = [];

before(async () => {
  if (skip) return;
  stage = new Stage();
  app = await InjectedApp.open(stage, (args) => {
    asked.push(args.selectedGame ?? null);
    return next(args);
  });
  page = app.page;
  await page.getByRole("button", {name: "Create tournament"}).click();
  await page.locator("#tab-live").click();
  await page.locator(".live-board-card").first().waitFor();
});

after(async () => {
  await app?.close();
  stage?.remove();
});

/** The page's script errors, and its logged drawing failures. */
function noErrors() {
  assert.deepEqual(app.pageErrors, []);
}

test("bad input draws without an exception and outside text stays text", {skip}, async () => {
  const markup = "<img src=x onerror=\"window.__owned=1\">";
  const bad = syntheticSnapshot(3, 1, {incidents: 500});
  bad.event_name = `Run ${markup}`;
  bad.live[0].white = `${markup}\u0007\u202eName`;
  bad.live[0].white_clock_ms = NO_CLOCK;
  bad.live[0].black_clock_ms = NO_CLOCK;
  bad.live[0].white_eval = {score_cp: 12, depth: 3, pv: `e2e4 ${markup}`};
  // A game without a number, one with fields of the wrong kinds, and a record that is no object.
  bad.live.push({white: "Ghost", black: "Ghost"});
  bad.live.push({
    game: 77,
    round: "x",
    white: 5,
    black: null,
    fen: 42,
    ply: "y",
    turn: 3,
    last_move: {},
    white_eval: "bad",
    finished: "no"
  });
  bad.live.push(null);
  bad.errors = [`engine said ${markup}\u0000`, "second\nline"];
  bad.notes = [markup];
  bad.incidents[0].summary = markup;
  bad.incidents[0].recent_events = [{seq: NO_CLOCK, t_ms: NO_CLOCK, kind: markup, detail: "\u0001"}];
  bad.standings[0].name = markup;
  bad.recent[0].white = markup;
  next = () => bad;
  await until(page, () => document.querySelector(".live-board-card[data-game='77']") !== null);
  const first = page.locator(".live-board-card[data-game='1']");
  assert.equal(await first.locator(".live-board-white .live-board-name").textContent(), `${markup}\u0007\u202eName`);
  assert.deepEqual(
      await first.locator(".live-board-clock").allTextContents(), ["307445734561825:51", "307445734561825:51"]);
  assert.equal(
      await page.locator("#alerts-btn").getAttribute("aria-label"),
      "Alert Center, 0 critical and 500 warning incidents");
  await page.locator("#alerts-btn").click();
  await until(page, () => document.querySelectorAll(".alerts-entry").length === 500);
  await page.keyboard.press("Escape");
  const overview = await page.locator("#live-panel-overview").textContent();
  assert.ok(overview.includes(`engine said ${markup}`) && overview.includes(markup));
  assert.ok((await page.locator(".live-finished").textContent()).includes(markup));
  await page.getByRole("button", {name: "List", exact: true}).click();
  await until(page, () => document.querySelector(".live-table tr[data-game='77']") !== null);
  assert.equal(await page.locator(".live-table tr[data-game='1'] td").nth(3).textContent(), "307445734561825:51");
  assert.equal(await page.locator("img, .live-engine-view b, #alerts-pop b").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.getByRole("button", {name: "Boards", exact: true}).click();
  noErrors();
});

test("a selected game that left the live list stays navigable ten seconds with its result", {skip}, async () => {
  const base = syntheticSnapshot(4, 2);
  next = () => base;
  await page.getByLabel("Selected game").selectOption("3");
  // The selection asks for a snapshot that carries game 3's details.
  await until(
      page, () => document.querySelector(".live-board-card[data-game='3']")?.classList.contains("live-selected"));
  assert.equal(asked.at(-1), 3);
  const after = syntheticSnapshot(4, 3);
  after.live = after.live.filter((g) => g.game !== 3);
  after.recent.push(
      {game: 3, round: 2, white: "Engine D", black: "Engine E", result: "0-1", reason: "time forfeit", plies: 61});
  next = () => after;
  const left = Date.now();
  await until(
      page,
      () => document.querySelector(".live-board-card[data-game='3'] .live-board-state")?.textContent ===
          "0-1 time forfeit");
  assert.equal(await page.locator(".live-count").textContent(), "4 games");
  assert.ok(
      await page.locator(".live-board-card[data-game='3']").evaluate((c) => c.classList.contains("live-selected")));
  // Then the first navigable game is selected, with a fresh snapshot for it.
  await until(
      page, () => document.querySelector(".live-board-card[data-game='1']")?.classList.contains("live-selected"));
  assert.ok(Date.now() - left >= 9000, `the game lingered ${Date.now() - left} ms`);
  await until(page, () => document.querySelector(".live-count")?.textContent === "3 games");
  assert.equal(await page.getByLabel("Selected game").inputValue(), "1");
  await poll(() => asked.includes(1), "a snapshot asked for game 1");
  noErrors();
});

test(
    "an operator action acts on the game the heading names, and only a deliberate press confirms it", {skip},
    async () => {
      app.answers.void_game = () => null;
      const calls = () =>
          app.calls.filter((c) => c.cmd === "void_game").map((c) => [Number(c.args.game), c.args.reason]);
      const base = syntheticSnapshot(4, 0, {selected: 2});
      next = () => base;
      await page.getByLabel("Selected game").selectOption("2");
      await page.getByRole("tab", {name: "Actions"}).click();
      if (!(await page.locator(".live-operator").evaluate((d) => d.open))) {
        await page.locator(".live-operator > summary").click();
      }
      const heading = page.locator("#live-panel-actions .live-context");
      const reason = page.getByLabel("Reason (required — recorded in the log)", {exact: true});
      const voidButton = page.locator("button[data-op=void]");
      await until(
          page, () => document.querySelector("#live-panel-actions .live-context")?.textContent?.startsWith("Game #2 "));
      assert.equal(await page.locator(".live-op-game").inputValue(), "2");

      // Armed for game 2, then game 3 chosen and a new reason typed: the next press only arms game 3.
      await reason.fill("dbl 2");
      await voidButton.click();
      assert.equal(await voidButton.textContent(), "Confirm void game #2 and replay");
      await page.locator(".live-op-game").selectOption("3");
      await until(
          page, () => document.querySelector("#live-panel-actions .live-context")?.textContent?.startsWith("Game #3 "));
      assert.equal(await voidButton.textContent(), "Void & replay");
      assert.equal(
          await page.locator(".live-op-notice").textContent(),
          "Game #3 is selected now: the void of game #2 was cancelled.");
      await reason.fill("dbl 3");
      await voidButton.click();
      assert.equal(await voidButton.textContent(), "Confirm void game #3 and replay");
      assert.deepEqual(calls(), []);

      // The focus stays in the reason: a space typed there writes on and disarms.
      await reason.click();
      await page.keyboard.type("x");
      await voidButton.click();
      assert.equal(
          await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
          "Reason (required — recorded in the log)");
      await page.keyboard.type(" es");
      assert.equal(await reason.inputValue(), "dbl 3x es");
      assert.equal(await voidButton.textContent(), "Void & replay");
      assert.deepEqual(calls(), []);

      // A double-click where the button was confirms, with the reason shown, and the reason is cleared.
      const box = await voidButton.boundingBox();
      await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
      await poll(() => calls().length > 0, "the void asked for");
      assert.deepEqual(calls(), [[3, "dbl 3x es"]]);
      assert.equal(await reason.inputValue(), "");
      assert.ok(await voidButton.isDisabled());

      // Armed, the game ends: disarmed, said so, and no game action left for it.
      await reason.fill("late");
      await voidButton.click();
      const ended = syntheticSnapshot(4, 0, {selected: 3});
      ended.live[2] = {...ended.live[2], finished: true, result: "1-0", reason: "White mates"};
      next = () => ended;
      await until(
          page,
          () => document.querySelector(".live-op-notice")?.textContent ===
              "Game #3 is no longer in play: its void was cancelled.");
      assert.equal(await voidButton.textContent(), "Void & replay");
      assert.ok(await voidButton.isDisabled());
      assert.equal(await heading.textContent(), `Game #3 · ${ended.live[2].white} vs ${ended.live[2].black}`);
      mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, "live-operator-ended.png")});
      assert.deepEqual(calls(), [[3, "dbl 3x es"]]);
      delete app.answers.void_game;
      await page.locator(".live-operator > summary").click();
      await page.getByRole("tab", {name: "Overview"}).click();
      noErrors();
    });

test("the divider's keys store the split; Reset layout forgets it", {skip}, async () => {
  next = () => syntheticSnapshot(2, 0);
  const divider = page.getByRole("separator", {name: "Resize Live columns"});
  await divider.focus();
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Shift+ArrowRight");
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("arb-live-layout")));
  assert.ok(Math.abs(stored.split - 0.75) < 1e-9, JSON.stringify(stored));
  await page.keyboard.press("End");
  const widest = JSON.parse(await page.evaluate(() => localStorage.getItem("arb-live-layout"))).split;
  assert.ok(Math.abs(widest - (1400 - 312) / 1400) < 0.02, String(widest));
  const grip = page.getByRole("separator", {name: "Resize Finished games"});
  await grip.focus();
  await page.keyboard.press("Home");
  assert.deepEqual(
      JSON.parse(await page.evaluate(() => localStorage.getItem("arb-live-layout"))).heights, {finished: 130});
  await page.getByRole("button", {name: "View", exact: true}).click();
  await page.getByRole("button", {name: "Reset layout"}).click();
  await until(page, () => document.querySelector("#toasts .toast")?.textContent === "Live layout reset.");
  assert.equal(await page.evaluate(() => localStorage.getItem("arb-live-layout")), null);
  await page.keyboard.press("Escape");
  noErrors();
});

test("on a narrow window the inspector is a drawer that keeps and returns the focus", {skip}, async () => {
  await page.setViewportSize({width: 900, height: 800});
  const button = page.getByRole("button", {name: "Inspector", exact: true});
  await button.click();
  const close = page.getByRole("button", {name: "Close inspector"});
  await until(page, () => document.activeElement?.getAttribute("aria-label") === "Close inspector");
  // Tab and Shift+Tab stay inside the drawer.
  for (let i = 0; i < 40; i += 1) {
    await page.keyboard.press("Tab");
    assert.ok(
        await page.evaluate(() => document.querySelector("#live-side").contains(document.activeElement)),
        `Tab ${i} left the drawer`);
  }
  await close.focus();
  await page.keyboard.press("Shift+Tab");
  assert.ok(await page.evaluate(() => document.querySelector("#live-side").contains(document.activeElement)));
  await page.keyboard.press("Escape");
  await until(page, () => !document.querySelector("#live-side").classList.contains("live-drawer-open"));
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Inspector");
  // Escape inside the drawer disarms an armed operator action as it closes the drawer.
  await button.click();
  await page.getByRole("tab", {name: "Actions"}).click();
  await page.locator(".live-operator > summary").click();
  await page.getByLabel("Reason (required — recorded in the log)", {exact: true}).fill("checking");
  const labels = await page.evaluate(() => {
    const override = document.querySelector("button[data-op=override]");
    override.click();
    const armed = override.textContent;
    override.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true}));
    return [armed, override.textContent];
  });
  assert.match(labels[0], /^Confirm game #\d+ → 1-0$/);
  assert.equal(labels[1], "Override");
  await until(page, () => !document.querySelector("#live-side").classList.contains("live-drawer-open"));
  // The backdrop closes it too; growing wide closes it where the focus is.
  await button.click();
  await page.locator(".live-backdrop").click({position: {x: 20, y: 400}});
  await until(page, () => !document.querySelector("#live-side").classList.contains("live-drawer-open"));
  await button.click();
  await page.getByRole("tab", {name: "Metadata"}).focus();
  await page.setViewportSize({width: 1400, height: 900});
  await until(page, () => !document.querySelector("#live-side").classList.contains("live-drawer-open"));
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Metadata");
  noErrors();
});

test(
    "Focus reads every evaluation from White's side and says so, its grid labels sit on their lines, and the " +
        "standings say after how many games they stand",
    {skip}, async () => {
      await page.setViewportSize({width: 1400, height: 900});
      const snap = syntheticSnapshot(2);
      const game = snap.live[0];
      // Black's engine is losing by 9.60 in its own words: White is 9.60 up.
      game.white_eval = {score_cp: 740, depth: 8, seldepth: 9, nodes: 14, time_ms: 120};
      game.black_eval = {score_cp: -960, depth: 8, seldepth: 9, nodes: 14, time_ms: 120};
      game.series = game.sans.map(
          (_, j) => ({side: j % 2 ? "black" : "white", cp: j % 2 ? -960 : 740, depth: 8, nodes: 14, ms: 120}));
      // 38 of 40 games finished; the table last stood after 30.
      snap.completed = 38;
      snap.planned_games = 40;
      snap.standings = snap.standings.slice(0, 2).map((row) => ({...row, games: 30}));
      next = () => snap;
      await page.getByRole("tab", {name: "Overview"}).click();
      await until(
          page,
          () => document.querySelector(".live-standings-note")?.textContent ===
              "After 30 of 40 games · 8 more finished, not yet counted");

      await page.getByRole("button", {name: "Focus", exact: true}).click();
      await page.locator(".focus-card").waitFor({state: "visible"});
      await until(page, () => document.querySelector(".focus-player-eval")?.textContent === "+9.60/8");
      assert.deepEqual(await page.locator(".focus-player-eval").allTextContents(), ["+9.60/8", "+7.40/8"]);
      assert.equal(
          await page.locator(".focus-pane[data-pane=engine] .esum-row-eval .esum-black").textContent(), "+9.60");
      assert.equal(await page.locator(".focus-head-pov").textContent(), "Evals: White's view");
      assert.match(await page.locator(".focus-head-pov").getAttribute("title"), /from White's side/);
      const analysis = page.locator(".focus-pane[data-pane=analysis]");
      await analysis.getByRole("button", {name: "PV", exact: true}).click();
      assert.match(await page.locator(".focus-pv-black .focus-pv-meta").textContent(), /^d8 \+9\.60 /);

      // Every grid label of every chart is centred on its line, the top one as the others.
      for (const [label, panel] of [["Eval", "eval"], ["Depth", "depth"], ["Time", "time"], ["NPS", "speed"]]) {
        await analysis.getByRole("button", {name: label, exact: true}).click();
        const svg = page.locator(`.focus-panel[data-panel="${panel}"] svg`);
        await svg.locator(".focus-chart-grid").first().waitFor({state: "attached"});
        const offsets = await svg.evaluate((drawing) => {
          const lines = [...drawing.querySelectorAll(".focus-chart-grid")].map((l) => Number(l.getAttribute("y1")));
          const labels = [...drawing.querySelectorAll("text.focus-chart-label:not([text-anchor])")];
          return labels.map((t, i) => {
            const box = t.getBBox();
            return {text: t.textContent, offset: box.y + box.height / 2 - lines[i], top: box.y};
          });
        });
        assert.ok(offsets.length >= 2, `${label}: ${JSON.stringify(offsets)}`);
        for (const o of offsets) {
          assert.ok(Math.abs(o.offset) <= 2, `${label} ${o.text}: ${o.offset.toFixed(1)} px off its line`);
          assert.ok(o.top >= 0, `${label} ${o.text} is cut at the top`);
        }
      }
      await page.getByRole("button", {name: "Boards", exact: true}).click();
      await page.locator(".live-board-card").first().waitFor();
      // The Boards view keeps each engine's own score and says so.
      assert.match(await page.locator(".live-board-eval").first().getAttribute("title"), /own score/);
      noErrors();
    });
