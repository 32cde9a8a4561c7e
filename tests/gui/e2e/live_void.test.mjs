// Void & replay over a real run: two workers, four games of two slowed
// pellmoras, so a voided game's replay waits in the queue behind the others.
// The voided play leaves the Live list at once (the workers count stays
// right and Override no longer offers it), and an override sent for its
// number while the replay waits does not end the replay, which is played out.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {mkdirSync} from "node:fs";
import path from "node:path";

import {App, PELLMORA, SHOTS, Stage, call, missing} from "./app_support.mjs";
import {poll} from "../bridge/support.mjs";
import {countText, openLive, runConfig, startRun, until} from "./live_support.mjs";

const skip = missing();

let stage;
let app;
let page;

before(async () => {
  if (skip) return;
  stage = new Stage();
  app = await App.open(stage);
  page = app.page;
  // Slow moves: a game lasts long enough for the void and the override to
  // reach it and its queued replay.
  const engines = ["Amber", "Birch"].map(
      (name, i) => [name, PELLMORA, ["--name", name, "--seed", String(i + 3), "--delay-ms", "300"]]);
  const cfg = runConfig(
      stage,
      {engines, format: "match", games: 4, concurrency: 2, tc: "900+0", event: "Void check", extra: {maxmoves: 30}});
  await openLive(app);
  await startRun(app, cfg);
});

after(async () => {
  await app?.close();
  stage?.remove();
});

function snapshot() {
  return call(app.bridge, "snapshot", {selectedGame: null});
}

/** The numbers of the games the snapshot shows in play. */
async function inPlay() {
  return (await snapshot()).live.filter((g) => g.finished !== true).map((g) => Number(g.game)).sort((a, b) => a - b);
}

test(
    "a voided game leaves the Live list at once, and an override cannot land on its queued replay",
    {skip, timeout: 600_000}, async () => {
      // Game 1 has moved: void it from the inspector.
      await poll(
          async () => (await snapshot()).live.some((g) => Number(g.game) === 1 && Number(g.ply) > 0),
          "a move of game 1");
      await page.getByRole("tab", {name: "Actions"}).click();
      await page.locator(".live-operator > summary").click();
      await page.locator(".live-op-game").selectOption("1");
      await page.getByLabel("Reason (required — recorded in the log)", {exact: true}).fill("wrong opening");
      await page.locator("button[data-op=void]").dblclick();
      await app.toast("Game #1 voided.");

      // Its worker takes the next queued game; the voided play is not shown in
      // progress beside it, so the workers never read more than there are.
      const shown = await poll(async () => {
        const games = await inPlay();
        return games.includes(3) && !games.includes(1) ? games : null;
      }, "game 3 started in place of the voided game");
      assert.deepEqual(shown, [2, 3]);
      await until(
          page,
          () => document.querySelector(".live-health-cell:nth-child(3) .live-health-value")?.textContent === "2 / 2");
      await until(page, () => ![...document.querySelectorAll(".live-op-game option")].some((o) => o.value === "1"));
      // The board of the voided play does not stay behind as if in progress,
      // although it was the selected game.
      await countText(page, /^2 games$/);
      const titles = await page.locator(".live-board-card .live-board-title").allTextContents();
      assert.ok(!titles.some((t) => /^#1\b/.test(t)), titles.join(" | "));
      mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, "live-voided.png")});

      // An override for the number while the replay waits in the queue (a stale
      // page could still send it) answers, and touches nothing that is played.
      assert.ok(!(await inPlay()).includes(1), "the replay has not started yet");
      await call(app.bridge, "override_result", {game: 1, result: "0-1", reason: "late click"});

      // The run plays on to its end; game 1's replay is a whole game.
      await poll(async () => (await snapshot()).finished === true, "the end of the run", 300_000);
      const ended = (await snapshot()).recent.filter((g) => Number(g.game) === 1);
      assert.equal(ended.length, 1, JSON.stringify(ended));
      assert.notEqual(ended[0].reason, "Adjudicated by operator", JSON.stringify(ended[0]));
      assert.ok(Number(ended[0].plies) > 0, JSON.stringify(ended[0]));
      app.noPageErrors();
    });
