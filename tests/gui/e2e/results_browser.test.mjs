// The Results page's completed-games browser in Debian's chromium through
// the loopback bridge, over a recorded run of 10,000 games: the folder of a
// real two-game pellmora run, its log then rewritten by writeLongRun into
// 10,000 games (cheap: only the last five keep their moves) and opened
// read-only. The pager, the filters with their 120 ms debounce, "Clear",
// and an answer to an older request that arrives last being dropped.
import assert from "node:assert/strict";
import {after, before, test} from "node:test";

import {App, Stage, call, missing} from "./app_support.mjs";
import {
  gameRows,
  gamesRequests,
  pellmora,
  playRun,
  poll,
  textOf,
  watchGames,
  writeLongRun
} from "./results_support.mjs";

const skip = missing();
const GAMES = 10_000;
// Games won by an illegal move: every 25th game that is not a draw (every third).
const ILLEGAL = 400 - 133;

let stage;
let app;

before(async () => {
  if (skip) return;
  stage = new Stage();
  app = await App.open(stage);
  await watchGames(app.page);
  await app.page.reload();
  await app.create();
  const folder = await playRun(app, {
    event: "Long run",
    format: "match",
    games: 2,
    concurrency: 1,
    maxmoves: 20,
    engine: [pellmora("A", 1), pellmora("B", 2)],
    each: {tc: "60+1"},
  });
  writeLongRun(folder, GAMES);
  const opened = await call(app.bridge, "open_tournament", {dir: folder});
  assert.equal(opened.completed, GAMES);
  // The Results page shows the opened run once the page's poll has it.
  await app.page.keyboard.press("1");
  await textOf(app.page, ".results-tile:first-child .results-tile-value", String(GAMES));
  await app.page.keyboard.press("3");
  await textOf(app.page, ".results-games-summary", `1–50 of ${GAMES} games`);
});

after(async () => {
  await app?.close();
  stage?.remove();
});

test("the pager walks 10,000 games and a filtered list to its end", {skip}, async () => {
  const {page} = app;
  const previous = page.locator("#page-results").getByRole("button", {name: "Previous", exact: true});
  const next = page.locator("#page-results").getByRole("button", {name: "Next", exact: true});
  assert.equal(await previous.isDisabled(), true);
  assert.equal((await gameRows(page))[0][0], "#1");
  await next.click();
  await textOf(page, ".results-games-summary", `51–100 of ${GAMES} games`);
  await textOf(page, ".results-page-text", "Page 2");
  const rows = await gameRows(page);
  assert.equal(rows.length, 50);
  assert.deepEqual(rows[0].slice(0, 6), ["#51", "1", "A", "B", "1/2-1/2", "Draw by 3-fold repetition"]);
  assert.deepEqual(rows[1].slice(0, 6), ["#52", "1", "B", "A", "1-0", "White mates"]);
  await previous.click();
  await textOf(page, ".results-page-text", "Page 1");
  assert.equal(await previous.isDisabled(), true);

  // Round 1 holds games 1 to 120: page 3 is the last.
  await page.locator("#page-results").getByLabel("Round", {exact: true}).fill("1");
  await textOf(page, ".results-games-summary", "1–50 of 120 games");
  await next.click();
  await textOf(page, ".results-games-summary", "51–100 of 120 games");
  await next.click();
  await textOf(page, ".results-games-summary", "101–120 of 120 games");
  await textOf(page, ".results-page-text", "Page 3");
  assert.equal(await next.isDisabled(), true);
  assert.equal((await gameRows(page)).length, 20);

  // Any filter change goes back to page 1.
  await page.locator("#page-results").getByLabel("Result", {exact: true}).selectOption("1/2-1/2");
  await textOf(page, ".results-games-summary", "1–40 of 40 games");
  await textOf(page, ".results-page-text", "Page 1");
  for (const cells of await gameRows(page)) assert.equal(cells[4], "1/2-1/2");
  assert.equal(
      await page.locator("#page-results").getByLabel("Result", {exact: true}).locator("option:checked").textContent(),
      "½-½");

  await page.locator("#page-results").getByRole("button", {name: "Clear", exact: true}).click();
  await textOf(page, ".results-games-summary", `1–50 of ${GAMES} games`);
  assert.equal(await page.locator("#page-results").getByLabel("Round", {exact: true}).inputValue(), "");
  assert.equal(await page.locator("#page-results").getByLabel("Result", {exact: true}).inputValue(), "");
  app.noPageErrors();
});

test("typing into Termination sends one query for page 1, 120 ms after the last key", {skip}, async () => {
  const {page} = app;
  await page.locator("#page-results").getByRole("button", {name: "Next", exact: true}).click();
  await textOf(page, ".results-page-text", "Page 2");
  const before = (await gamesRequests(page)).length;
  // Typed in one go, the keys are far closer together than 120 ms.
  const lastKey = await page.evaluate(() => {
    const field = document.querySelector("[data-filter=\"termination\"]");
    for (const c of "illegal") {
      field.value += c;
      field.dispatchEvent(new InputEvent("input", {bubbles: true, data: c}));
    }
    return performance.now();
  });
  await textOf(page, ".results-games-summary", `1–50 of ${ILLEGAL} games`);
  const sent = (await gamesRequests(page)).slice(before);
  assert.equal(sent.length, 1, JSON.stringify(sent));
  assert.equal(sent[0].filters.termination, "illegal");
  assert.equal(sent[0].filters.page, 1);
  assert.equal(sent[0].filters.page_size, 50);
  assert.ok(sent[0].at - lastKey >= 115, `sent ${Math.round(sent[0].at - lastKey)} ms after the last key`);
  for (const cells of await gameRows(page)) assert.equal(cells[5], "Black made an illegal move");

  // Typed by the keyboard, the list ends at the same filter.
  await page.locator("#page-results").getByLabel("Termination", {exact: true}).fill("");
  await textOf(page, ".results-games-summary", `1–50 of ${GAMES} games`);
  await page.locator("#page-results").getByLabel("Termination", {exact: true}).pressSequentially("  Illegal  ");
  // On a busy machine a pause between two keys may outlast the debounce, so
  // "Ill" is asked for (and matches the same games) before the whole word.
  await poll(
      async () => (await gamesRequests(page)).at(-1).filters.termination === "Illegal", "the typed word's query");
  await textOf(page, ".results-games-summary", `1–50 of ${ILLEGAL} games`);
  assert.equal((await gamesRequests(page)).at(-1).filters.termination, "Illegal");
  await page.locator("#page-results").getByLabel("Technical results only", {exact: true}).check();
  await poll(async () => (await gamesRequests(page)).at(-1).filters.technical === true, "the technical query");
  await textOf(page, ".results-games-summary", `1–50 of ${ILLEGAL} games`);
  await page.locator("#page-results").getByRole("button", {name: "Clear", exact: true}).click();
  await textOf(page, ".results-games-summary", `1–50 of ${GAMES} games`);
  app.noPageErrors();
});

test("an answer to an older request that arrives last is dropped", {skip}, async () => {
  const {page} = app;
  // The answer for White-only draws is held back until the next filter's answer is drawn.
  await page.evaluate(() => {
    /** @type {any} */ (window).__holdNext = true;
  });
  await page.locator("#page-results").getByLabel("Result", {exact: true}).selectOption("1/2-1/2");
  await poll(async () => (await gamesRequests(page)).at(-1).filters.result === "1/2-1/2", "the held request");
  await textOf(page, ".results-games-summary", "Loading…");
  await page.locator("#page-results").getByLabel("Result", {exact: true}).selectOption("0-1");
  await textOf(page, ".results-games-summary", "0 games");
  // The draws are handed to the page now, within this call, and not drawn.
  await page.evaluate(() => /** @type {any} */ (window).__release());
  assert.equal(await page.locator(".results-games-summary").textContent(), "0 games");
  assert.equal(await page.locator(".results-games tbody").textContent(), "No completed games match these filters.");
  await page.locator("#page-results").getByRole("button", {name: "Clear", exact: true}).click();
  await textOf(page, ".results-games-summary", `1–50 of ${GAMES} games`);

  // The review of a game of the recorded run, from its log.
  await page.locator("#page-results").getByRole("button", {name: "Next", exact: true}).click();
  await textOf(page, ".results-page-text", "Page 2");
  await page.locator(".results-games tbody tr").nth(1).click();
  const dialog = page.getByRole("dialog", {name: /^Game 52 /});
  await dialog.waitFor();
  assert.equal(await dialog.locator(".review-result").textContent(), "1-0 White mates");
  await page.keyboard.press("Escape");
  await dialog.waitFor({state: "hidden"});
  app.noPageErrors();
});
