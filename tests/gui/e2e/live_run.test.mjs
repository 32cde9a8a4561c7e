// The Live page over a real run: a round robin of four pellmora engines,
// twelve games in flight at once from an EPD opening with Black to move.
// What the operator sees and does: the boards moving across polls, every
// filter, sort and view of the toolbar, the list keeping its rows and the
// keyboard focus, the inspector's tabs, Copy FEN and Copy PGN (the PGN read
// back by pgn-extract), the two-click operator actions, and pause, resume
// and stop from the header. Screenshots of both views in both themes.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {existsSync, mkdirSync, readFileSync, writeFileSync} from "node:fs";
import path from "node:path";

import {App, PELLMORA, SHOTS, Stage, call, missing} from "./app_support.mjs";
import {countText, openLive, runConfig, startRun, until} from "./live_support.mjs";

const PGN_EXTRACT = "/usr/games/pgn-extract";
const skip = missing(PGN_EXTRACT);
// After 1. e4: every game starts with Black to move on move 1.
const BLACK_TO_MOVE = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -";

let stage;
let app;
let page;

before(async () => {
  if (skip) return;
  stage = new Stage();
  app = await App.open(stage);
  page = app.page;
  await app.context.grantPermissions(["clipboard-read", "clipboard-write"], {origin: new URL(app.bridge.url).origin});
  writeFileSync(stage.file("black.epd"), `${BLACK_TO_MOVE} id "after e4";\n`);
  // Slow moves keep all twelve games in flight for the whole file.
  const engines = ["Amber", "Birch", "Cedar", "Delta"].map(
      (name, i) => [name, PELLMORA, ["--name", name, "--seed", String(i + 7), "--delay-ms", "3000"]]);
  const cfg = runConfig(stage, {
    engines,
    games: 2,
    concurrency: 12,
    tc: "900+0",
    event: "Twelve boards",
    extra: {
      openings: {
        file: stage.file("black.epd"),
        format: "epd",
        order: "sequential",
        plies: 1024,
        start: 1,
        policy: "default",
        exhaustion: "wrap"
      }
    },
  });
  await openLive(app);
  await startRun(app, cfg);
});

after(async () => {
  await app?.close();
  stage?.remove();
});

/** The snapshot of the run, taken beside the page. */
function snapshot() {
  return call(app.bridge, "snapshot", {selectedGame: null});
}

/** The cards' titles in page order. */
function cardTitles() {
  return page.locator(".live-board-card .live-board-title").allTextContents();
}

/** Sets a toolbar select by its accessible name. */
async function choose(label, value) {
  await page.getByLabel(label, {exact: true}).selectOption(value);
}

async function openFilters() {
  if (await page.locator(".live-filters-btn").getAttribute("aria-expanded") !== "true")
    await page.locator(".live-filters-btn").click();
}

test("twelve games in flight: eight boards, which move from poll to poll", {skip}, async () => {
  await countText(page, /^12 games · first 8 boards shown$/);
  assert.equal(await page.locator(".live-board-card").count(), 8);
  // A card's board, clocks and last move change across polls while the card element stays.
  const card = page.locator(".live-board-card").first();
  await card.evaluate((el) => {
    el.dataset.mark = "kept";
  });
  const before = await card.locator(".board").getAttribute("aria-label");
  await until(page, (was) => {
    const c = document.querySelector(".live-board-card");
    const label = c?.querySelector(".board")?.getAttribute("aria-label") ?? "";
    const clocks = [...(c?.querySelectorAll(".live-board-clock") ?? [])].map((n) => n.textContent);
    return c?.dataset.mark === "kept" && label !== was && / Last move [a-h][1-8][a-h][1-8]/.test(label) &&
        clocks.every((t) => t !== "—");
  }, before);
  const drawn = await card.evaluate(
      (el) => ({
        lit: [...el.querySelectorAll(".board-hi")].filter((r) => r.getAttribute("visibility") === "visible").length,
        pieces: el.querySelectorAll("use").length,
        clocks: [...el.querySelectorAll(".live-board-clock")].map((c) => c.textContent),
        evals: [...el.querySelectorAll(".live-board-eval")].map((c) => c.textContent),
      }));
  assert.equal(drawn.lit, 2);
  assert.ok(drawn.pieces >= 20 && drawn.pieces <= 32, `pieces drawn: ${drawn.pieces}`);
  for (const clock of drawn.clocks) assert.match(clock, /^\d+:\d\d$/);
  assert.ok(drawn.evals.some((e) => /^[+-]?\d+\.\d\d\/\d+$/.test(e)), `evaluations: ${drawn.evals}`);
  app.noPageErrors();
});

/**
 * Waits until the page's `read()` equals what `expect(snapshot)` gives for a
 * fresh snapshot taken beside it: games may end (and leave the list) while
 * the test runs, and both sides settle on the same games soon after.
 */
async function agree(read, expect, what) {
  const deadline = Date.now() + 60_000;
  let last;
  for (;;) {
    const snap = await snapshot();
    const wanted = expect(snap.live);
    const seen = await read();
    if (JSON.stringify(seen) === JSON.stringify(wanted)) return wanted;
    last = `${what}: page ${JSON.stringify(seen)}, snapshot ${JSON.stringify(wanted)}`;
    if (Date.now() > deadline) assert.fail(last);
  }
}

const counted = (filter) => (games) => {
  const n = games.filter(filter).length;
  return n === games.length ? `${n} game${n === 1 ? "" : "s"}${n > 8 ? " · first 8 boards shown" : ""}` :
      n > 8 ? `${n} games · first 8 boards shown` :
              `${n} of ${games.length} games`;
};
const pageCount = () => page.locator(".live-count").textContent();
const titlesOf = (games) => games.slice(0, 8).map((g) => `#${g.game} · round ${g.round}`);

test("every filter and sort of the toolbar over the twelve games", {skip}, async () => {
  const plays = (name) => (g) => g.white === name || g.black === name;
  await choose("Filter live games by engine", "Amber");
  await agree(pageCount, counted(plays("Amber")), "engine filter");
  await choose("Filter live games by engine", "");

  await page.getByLabel("Search live games").fill("cedar");
  await agree(pageCount, counted(plays("Cedar")), "search by engine");
  await page.getByLabel("Search live games").fill("11");
  await agree(pageCount, counted((g) => String(g.game).includes("11")), "search by number");
  await agree(cardTitles, (games) => titlesOf(games.filter((g) => String(g.game).includes("11"))), "searched cards");
  await page.getByLabel("Search live games").fill("");

  await openFilters();
  const filters = page.locator(".live-pop[aria-label=Filters]");
  const round = (await snapshot()).live[0].round;
  await filters.getByLabel("Round").fill(String(round));
  await agree(pageCount, counted((g) => g.round === round), "round filter");
  assert.equal(await page.locator(".live-filter-badge").textContent(), "1");
  await filters.getByLabel("Round").fill("");
  await filters.getByLabel("Status").selectOption("active");
  await agree(pageCount, counted((g) => !g.finished), "active games");
  await filters.getByLabel("Status").selectOption("finished");
  await agree(pageCount, counted((g) => g.finished), "finished games");
  await filters.getByLabel("Status").selectOption("");
  await filters.getByLabel("Opening").fill("#1");
  await agree(pageCount, counted((g) => (g.opening ?? "").includes("#1")), "opening filter");
  await filters.getByLabel("Opening").fill("no such opening");
  await until(
      page, () => document.querySelector(".live-empty")?.textContent === "No live games match the current filters.");
  await filters.getByLabel("Opening").fill("");
  // No incidents and long clocks: these pass nothing here.
  for (const box of ["Warning", "Stalled", "Time trouble"]) {
    await filters.getByLabel(box).check();
    await agree(pageCount, counted(() => false), box);
    await filters.getByLabel(box).uncheck();
  }
  const magnitude = (e) =>
      (!e                             ? 0 :
           typeof e.mate === "number" ? 1000 - Math.min(999, Math.abs(e.mate)) :
                                        Math.abs(e.score_cp ?? 0));
  await filters.getByLabel("Decisive evaluation").check();
  await agree(
      pageCount, counted((g) => Math.max(magnitude(g.white_eval), magnitude(g.black_eval)) >= 300),
      "decisive evaluations");
  await filters.getByLabel("Status").selectOption("active");
  await until(
      page,
      () => document.querySelector(".live-pop[aria-label=Filters] .live-pop-head")?.textContent === "2 active filters");
  await filters.getByRole("button", {name: "Clear filters"}).click();
  await agree(pageCount, counted(() => true), "cleared filters");
  await until(
      page,
      () =>
          document.querySelector(".live-pop[aria-label=Filters] .live-pop-head")?.textContent === "No active filters");
  await page.keyboard.press("Escape");

  // Sort orders, ties by game number.
  const sorted = (key, descending = false) => (games) => titlesOf(games.slice().sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    if (ka !== kb) return (typeof ka === "string" ? ka.localeCompare(kb) : ka - kb) * (descending ? -1 : 1);
    return a.game - b.game;
  }));
  const lowest = (g) => Math.min(g.white_clock_ms ?? Infinity, g.black_clock_ms ?? Infinity);
  const orders = [
    ["round", sorted((g) => g.round)],
    ["engine", sorted((g) => [g.white, g.black].sort()[0])],
    ["clock", sorted(lowest)],
    ["recent", sorted((g) => g.ply, true)],
    ["game", sorted((g) => g.game)],
  ];
  for (const [order, expect] of orders) {
    await choose("Sort live games", order);
    await agree(cardTitles, expect, `sort by ${order}`);
  }
  await choose("Live layout density", "compact");
  await until(page, () => document.querySelector(".live-engine-view")?.dataset.density === "compact");
  await choose("Live layout density", "comfortable");
  app.noPageErrors();
});

test("the board colours and piece style of the View menu redraw every board and stay chosen", {skip}, async () => {
  await page.getByRole("button", {name: "View", exact: true}).click();
  await page.getByLabel("Board colors").selectOption("green");
  await page.getByLabel("Piece style").selectOption("text");
  await until(
      page,
      () => document.querySelectorAll(".live-board-card .board-glyph").length > 100 &&
          document.querySelectorAll(".live-board-card use").length === 0);
  const fill = await page.locator(".live-board-card .board-dark").first().evaluate((r) => getComputedStyle(r).fill);
  assert.equal(fill, "rgb(119, 149, 86)");
  await page.keyboard.press("Escape");
  // The page holds its unload back while the run is active: leave anyway.
  app.plan({accept: true});
  await page.reload();
  await app.answered();
  await page.locator("#tab-live").click();
  await page.locator(".live-board-card .board-glyph").first().waitFor();
  assert.equal(await page.evaluate(() => document.body.dataset.board), "green");
  await page.getByRole("button", {name: "View", exact: true}).click();
  await page.getByLabel("Piece style").selectOption("svg");
  await page.getByLabel("Board colors").selectOption("brown");
  await page.keyboard.press("Escape");
  await until(page, () => document.querySelectorAll(".live-board-card use").length > 100);
});

test("the list keeps its rows and the keyboard focus across polls; Enter opens Focus", {skip}, async () => {
  await page.getByRole("button", {name: "List", exact: true}).click();
  const rows = page.locator(".live-table tbody tr[data-game]");
  await agree(() => rows.count(), (games) => games.length, "list rows");
  await rows.evaluateAll((all) => all.forEach((r, i) => {
    r.dataset.mark = String(i);
  }));
  const third = rows.nth(2);
  await third.focus();
  const game = await third.getAttribute("data-game");
  const ply = await third.locator("td").nth(6).textContent();
  // Wait for the focused row's move number to change: polls rewrote it in place.
  await until(page, ([g, was]) => {
    const row = document.activeElement;
    return row?.dataset?.game === g && row.dataset.mark === "2" && row.children[6].textContent !== was;
  }, [game, ply]);
  // The same row elements, in the same order (a game that ended may have left).
  const marks = await rows.evaluateAll((all) => all.map((r) => Number(r.dataset.mark ?? -1)));
  assert.ok(marks.every((m, i) => m >= 0 && (i === 0 || m > marks[i - 1])), `row marks ${marks}`);
  await page.keyboard.press(" ");
  await until(page, (g) => document.querySelector(`tr[data-game="${g}"]`)?.classList.contains("live-selected"), game);
  assert.equal(await page.getByLabel("Selected game").inputValue(), game);
  await page.keyboard.press("Enter");
  await until(page, () => document.querySelector("button[data-view=focus]")?.getAttribute("aria-pressed") === "true");
  await page.getByRole("button", {name: "Boards", exact: true}).click();
  await until(
      page,
      (g) => document.querySelector(`.live-board-card[data-game="${g}"]`)?.classList.contains("live-selected") ?? true,
      game);
});

test("the inspector's tabs, Copy FEN, and a Copy PGN that pgn-extract replays", {skip}, async () => {
  const firstCard = page.locator(".live-board-card").first();
  const game = Number(await firstCard.getAttribute("data-game"));
  await page.getByLabel("Selected game").selectOption(String(game));
  const tab = page.getByRole("tab", {name: "Overview"});
  await tab.click();
  await until(
      page, () => document.querySelector("#live-panel-overview .live-facts")?.textContent.includes("Twelve boards"));
  assert.match(await page.locator("#live-panel-overview .live-facts").first().textContent(), /Games\d+ \/ 12/);
  // Arrow keys move between the tabs with wrap-around; the focus follows.
  await page.keyboard.press("ArrowLeft");
  await until(
      page,
      () => document.activeElement?.textContent === "Actions" && !document.querySelector("#live-panel-actions").hidden);
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  await until(page, () => document.activeElement?.textContent === "Search");
  assert.match(
      await page.locator("#live-panel-search .live-context").textContent(),
      new RegExp(`^Game #${game} · \\w+ vs \\w+$`));
  await page.getByRole("tab", {name: "Metadata"}).click();
  await until(page, (g) => document.querySelector("#live-panel-metadata")?.textContent.includes(`Game#${g}`), game);
  await page.getByRole("tab", {name: "Diagnostics"}).click();
  assert.equal(
      await page.locator("#live-panel-diagnostics > p").textContent(),
      "No diagnostic incident is attached to the selected game.");

  await page.getByRole("tab", {name: "Actions"}).click();
  await page.getByRole("button", {name: "Copy FEN"}).click();
  await app.toast(`FEN for game #${game} copied.`);
  const fen = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(fen, /^[1-8pnbrqkPNBRQK/]+ [wb] /);

  await page.getByRole("button", {name: "Copy PGN"}).click();
  await app.toast(`PGN for game #${game} copied.`);
  const pgn = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(
      pgn,
      /\[SetUp "1"\]\n\[FEN "rnbqkbnr\/pppppppp\/8\/8\/4P3\/8\/PPPP1PPP\/RNBQKBNR b KQkq - 0 1"\]\n\n1\.\.\. \S+ 2\. /);
  const file = stage.file("copied.pgn");
  writeFileSync(file, pgn);
  const out = stage.file("replayed.pgn");
  const report = execFileSync(PGN_EXTRACT, [file, "-o", out], {encoding: "utf8", stdio: ["ignore", "pipe", "pipe"]});
  const replayed = readFileSync(out, "utf8");
  assert.doesNotMatch(replayed + report, /Failed to make move/);
  const moves = pgn.split("\n\n")[1].trim();
  assert.ok(replayed.replace(/\s+/g, " ").includes(moves.replace(/\s+/g, " ")), `pgn-extract kept ${replayed}`);
});

test("operator actions need a reason and a second click within three seconds", {skip}, async () => {
  await page.getByRole("tab", {name: "Actions"}).click();
  await page.locator(".live-operator > summary").click();
  const override = page.locator("button[data-op=override]");
  const voidButton = page.locator("button[data-op=void]");
  assert.equal(await voidButton.isDisabled(), true);
  await page.getByLabel("Reason (required — recorded in the log)", {exact: true}).fill("flaky hardware");
  const target = await page.locator(".live-op-game").inputValue();
  await override.click();
  assert.match(await override.textContent(), new RegExp(`^Confirm game #${target} → 1-0$`));
  // Arming the other button disarms the first.
  await voidButton.click();
  assert.equal(await override.textContent(), "Override");
  assert.equal(await voidButton.textContent(), `Confirm void game #${target} and replay`);
  // Left alone, it disarms by itself.
  await until(page, () => document.querySelector("button[data-op=void]")?.textContent === "Void & replay");
  // Escape disarms too.
  await voidButton.click();
  await page.keyboard.press("Escape");
  assert.equal(await voidButton.textContent(), "Void & replay");
  // The confirming click as one gesture, so a loaded machine cannot stretch
  // the gap between the two clicks past the three seconds. The game is the
  // one chosen at that moment: the list of games in play may have changed.
  await voidButton.dblclick();
  await app.toast(/^Game #\d+ voided\.$/);
  assert.equal(await voidButton.textContent(), "Void & replay");
  // The reason went with the action: the next one asks for its own.
  const reason = page.getByLabel("Reason (required — recorded in the log)", {exact: true});
  assert.equal(await reason.inputValue(), "");
  await reason.fill("flaky hardware");
  // The confirming click acts on what the armed label names, even when the
  // lists changed under it; both clicks in one step, as above.
  const named = await page.evaluate(() => {
    const button = document.querySelector("button[data-op=override]");
    const result = document.querySelector(".live-op-result");
    result.value = "1-0";
    button.click();
    const label = button.textContent;
    result.value = "0-1";
    result.dispatchEvent(new Event("change", {bubbles: true}));
    button.click();
    return label;
  });
  const [, overridden] = named.match(/^Confirm game #(\d+) → 1-0$/) ?? [];
  assert.ok(overridden, named);
  await app.toast(`Game #${overridden} set to 1-0.`);
  app.noPageErrors();
});

test("screenshots of both views in the light and dark themes", {skip}, async () => {
  mkdirSync(SHOTS, {recursive: true});
  for (const theme of ["light", "dark"]) {
    await page.locator("#settings-btn").click();
    await page.getByLabel("App theme").selectOption(theme);
    await page.keyboard.press("Escape");
    for (const [view, name] of [["grid", "Boards"], ["list", "List"]]) {
      await page.getByRole("button", {name, exact: true}).click();
      await page.locator(view === "grid" ? ".live-grid .board" : ".live-table tbody tr[data-game]").first().waitFor();
      await page.screenshot({path: path.join(SHOTS, `live-${view}-${theme}.png`)});
    }
  }
  await page.getByRole("button", {name: "Boards", exact: true}).click();
  assert.ok(existsSync(path.join(SHOTS, "live-list-dark.png")));
});

test("pause, resume and stop from the header", {skip}, async () => {
  await page.locator("#run-pause").click();
  await until(page, () => document.querySelector(".live-health-value")?.textContent === "Paused");
  await app.chip("paused");
  await page.locator("#run-resume").click();
  await app.chip("running");
  await until(page, () => document.querySelector(".live-health-value")?.textContent !== "Paused");
  await page.locator("#run-stop").click();
  await app.chip("stopping");
  await until(page, () => document.querySelector(".live-health-value")?.textContent === "Pausing");
  app.noPageErrors();
});
