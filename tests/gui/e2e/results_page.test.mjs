// The Results page and the game review in Debian's chromium through the
// loopback bridge, over real runs of pellmora: a three-engine round robin in
// which one engine crashes and one loses on time, every game starting from a
// position with Black to move; and a two-engine match under SPRT, reviewed
// while it plays. What a user sees: the verdict, the tiles, the summaries on
// the clipboard, the CSV through the save dialog, standings with form and
// the fault links, the crosstable, statistics, and the review's board,
// slider, autoplay, keys and focus trap. Screenshots of both themes and of
// the review.
import assert from "node:assert/strict";
import {mkdirSync, readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {after, before, test} from "node:test";

import {App, PELLMORA, SHOTS, Stage, call, missing} from "./app_support.mjs";
import {clipboard, gameRows, playRun, pellmora, poll, textOf} from "./results_support.mjs";

const skip = missing();
const MARKUP = "<b>Alpha</b> | one";
// Black to move at move 9: every game's first move is numbered "9…".
const BLACK_TO_MOVE = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 5 9";

let stage;
let app;
let folder;

before(async () => {
  if (skip) return;
  stage = new Stage();
  writeFileSync(stage.file("black.epd"), `${BLACK_TO_MOVE.split(" ").slice(0, 4).join(" ")} hmvc 5; fmvn 9;\n`);
  app = await App.open(stage);
  await app.context.grantPermissions(["clipboard-read", "clipboard-write"], {origin: new URL(app.bridge.url).origin});
  await app.create();
  // Before any game the page has its snapshot but no verdict: no banner at all.
  await app.page.locator("#tab-results").click();
  await textOf(app.page, ".results-tile:first-child .results-tile-value", "0");
  assert.equal(await app.page.locator(".results-verdict").isVisible(), false);
  folder = await playRun(app, {
    event: "Club <i>night</i>",
    format: "round-robin",
    games: 1,
    concurrency: 1,
    maxmoves: 30,
    openings: {file: stage.file("black.epd")},
    engine: [
      pellmora(MARKUP, 1, ["--crash-at-ply", "6"]),
      // Each move takes longer than its whole clock.
      pellmora("Beta", 2, ["--delay-ms", "900"], {tc: "0.3+0", timemargin: 0}),
      pellmora("Gamma", 3),
    ],
    each: {tc: "60+1", timemargin: 500},
    output: {pgn: "games.pgn", "rating-interval": 1},
  });
});

after(async () => {
  await app?.close();
  stage?.remove();
});

test("a finished round robin: verdict, tiles, standings with form and fault links, crosstable", {skip}, async () => {
  const {page} = app;
  await page.keyboard.press("3");
  const headline = await textOf(page, ".results-headline", /^Winner: /);
  const snapshot = await call(app.bridge, "snapshot");
  assert.equal(headline, `Winner: ${snapshot.standings[0].name}`);
  assert.equal(await page.getAttribute(".results-verdict", "data-style"), "success");
  const top = snapshot.standings[0];
  const cause = snapshot.stop_cause ? ` · ${snapshot.stop_cause}` : "";
  await textOf(page, ".results-detail", `${top.points.toFixed(1)} / ${top.games} · 3 games played${cause}`);
  const tiles =
      await page.$$eval(".results-tile", (all) => all.map((t) => [t.firstChild.textContent, t.lastChild.textContent]));
  // A round robin has no score of one engine against another: no Score tile.
  assert.deepEqual(tiles, [
    ["Games", "3"], ["Format", "round-robin"], ["Seed", String(snapshot.seed)],
    ["Stop cause", snapshot.stop_cause ?? "completed"]
  ]);
  assert.equal(await page.getAttribute(".results-tiles", "aria-label"), headline);

  // The name with markup reads as written, and made no element.
  const names = await page.$$eval(".results-standings tbody .results-name", (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(names.toSorted(), [MARKUP, "Beta", "Gamma"].toSorted());
  assert.equal(await page.locator("#page-results b, #page-results i").count(), 0);

  // Recent form: each engine played two games.
  const forms = await page.$$eval(".results-form", (all) => all.map((f) => f.getAttribute("aria-label")));
  assert.equal(forms.length, 3);
  for (const label of forms) assert.match(label, /^Recent form [WDL], [WDL]$/);

  // Beta lost both its games on time; the time-loss link lists exactly those.
  const row = (name) => page.locator(".results-standings tbody tr", {has: page.getByText(name, {exact: true})});
  assert.deepEqual(await row("Beta").locator(".results-link").allTextContents(), ["2", "0", "0"]);
  assert.deepEqual(await row(MARKUP).locator(".results-link").allTextContents(), ["0", "1", "0"]);
  await page.locator("#page-results").getByRole("button", {name: "Filter Beta time losses"}).click();
  await textOf(page, ".results-games-summary", "1–2 of 2 games");
  for (const cells of await gameRows(page)) assert.match(cells[5], /^(White|Black) loses on time$/);
  assert.equal(
      await page.locator("#page-results").getByLabel("Termination", {exact: true}).inputValue(), "time_forfeit");
  assert.equal(await page.locator("#page-results").getByLabel("Engine", {exact: true}).inputValue(), "Beta");
  assert.equal(await page.getByText("Technical results only").locator("..").locator("input").isChecked(), true);

  // Gamma's time losses are none, though Beta lost on time against it.
  assert.deepEqual(await row("Gamma").locator(".results-link").allTextContents(), ["0", "0", "0"]);
  await page.locator("#page-results").getByRole("button", {name: "Filter Gamma time losses"}).click();
  await textOf(page, ".results-games-summary", "0 games");

  await page.locator("#page-results").getByRole("button", {name: `Filter ${MARKUP} crashes`}).click();
  await textOf(page, ".results-games-summary", "1–1 of 1 games");
  assert.match((await gameRows(page))[0][5], /connection terminates$/);
  await page.locator("#page-results").getByRole("button", {name: "Filter Gamma illegal moves"}).click();
  await textOf(page, ".results-games tbody", "No completed games match these filters.");
  await textOf(page, ".results-games-summary", "0 games");

  // A click on a standings row sets only the Engine filter.
  await page.locator("#page-results").getByRole("button", {name: "Clear", exact: true}).click();
  await textOf(page, ".results-games-summary", "1–3 of 3 games");
  await row("Gamma").locator(".results-name").click();
  await textOf(page, ".results-games-summary", "1–2 of 2 games");
  for (const cells of await gameRows(page)) assert.ok(cells[2] === "Gamma" || cells[3] === "Gamma", String(cells));

  // The crosstable: one game per pairing, and the diagonal.
  const cross = page.locator(".results-cross");
  assert.equal(await cross.locator("thead th").allTextContents().then((t) => t.join(",")), "Engine,(1),(2),(3)");
  assert.equal(await cross.locator(".results-diagonal").count(), 3);
  const cells = await cross.locator(".results-link").allTextContents();
  assert.equal(cells.length, 6);
  for (const text of cells) assert.match(text, /^\+[01] -[01] =[01]$/);
  await page.locator("#page-results").getByRole("button", {name: `Show games between Beta and ${MARKUP}`}).click();
  await textOf(page, ".results-games-summary", "1–1 of 1 games");
  const [pairing] = await gameRows(page);
  assert.deepEqual([pairing[2], pairing[3]].toSorted(), [MARKUP, "Beta"].toSorted());
  assert.equal(await page.locator("#page-results").getByLabel("Opponent", {exact: true}).inputValue(), MARKUP);
  app.noPageErrors();
});

test("the summaries on the clipboard and the CSV through the save dialog", {skip}, async () => {
  const {page} = app;
  await page.locator("#page-results").getByRole("button", {name: "Copy plain text"}).click();
  await app.toast("Plain-text results copied.");
  const plain = (await clipboard(page)).split("\n");
  assert.match(plain[0], /^Thandrosil \S+ · \S+$/);
  assert.equal(plain[1], "Club <i>night</i>");
  assert.match(plain[2], /^Format: round-robin · Seed: \d+$/);
  assert.equal(plain[3], "Stop cause: completed");
  assert.match(plain[4], /^Winner: /);
  assert.equal(plain[6], "");
  assert.equal(plain[7], "# Engine                Pts     G    W    L    D     Elo  Tie-breaks");
  assert.equal(plain.length, 11);
  assert.ok(plain.some((l) => l.slice(3, 23) === "<b>Alpha</b> | one  "), plain.join("\n"));

  await page.locator("#page-results").getByRole("button", {name: "Copy Markdown"}).click();
  await app.toast("Markdown results copied.");
  const markdown = (await clipboard(page)).split("\n");
  assert.equal(markdown[0], "# Club <i>night</i>");
  assert.deepEqual(markdown.filter((l) => l.startsWith("- Score")), [], "a round robin has no pairing score");
  assert.ok(markdown.some((l) => l.includes("| <b>Alpha</b> \\| one |")), markdown.join("\n"));
  assert.match(
      markdown.find((l) => l.startsWith("| # |")), /^\| # \| Engine \| Points \| .*\| Games \| W \| L \| D \| Elo \|$/);

  await page.locator("#page-results").getByRole("button", {name: "Copy summary"}).click();
  await app.toast("Summary copied.");
  assert.deepEqual((await clipboard(page)).split("\n"), plain);

  const target = stage.file("results.csv");
  await app.dialog(target);
  await page.locator("#page-results").getByRole("button", {name: "Export CSV…"}).click();
  await app.toast("Results CSV exported.");
  const csv = readFileSync(target, "utf8");
  assert.match(
      csv, /^standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal,/m);
  assert.ok(csv.includes("Beta"), csv);
  app.noPageErrors();
});

test(
    "the review of a game from a position with Black to move: board, moves, keys, autoplay, focus", {skip},
    async () => {
      const {page} = app;
      await page.locator("#page-results").getByRole("button", {name: "Clear", exact: true}).click();
      await textOf(page, ".results-games-summary", "1–3 of 3 games");
      // The game with the most moves.
      const rows = await gameRows(page);
      const longest = rows.reduce((best, r, i) => (Number(r[6]) > Number(rows[best][6]) ? i : best), 0);
      const row = page.locator(".results-games tbody tr").nth(longest);
      const number = Number(rows[longest][0].slice(1));
      const record = await call(app.bridge, "game_review", {game: number});
      const n = record.plies.length;
      assert.ok(n >= 2, `game ${number} has ${n} plies`);
      await row.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", {name: /^Game /});
      await dialog.waitFor();
      assert.equal(
          await dialog.locator(".review-title").textContent(),
          `Game ${number} · round ${record.round} — ${record.white} vs ${record.black}`);
      assert.equal(await dialog.locator(".review-result").textContent(), `${record.result} ${record.reason}`);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Close");

      // In a small window the board gives way and the controls stay above the fold.
      await page.setViewportSize({width: 1024, height: 640});
      await page.waitForFunction(() => window.innerHeight === 640);
      const below = await dialog.evaluate(
          (d) => [".review-slider", ".review-controls", ".review-info"].filter(
              (s) => d.querySelector(s).getBoundingClientRect().bottom > window.innerHeight));
      mkdirSync(SHOTS, {recursive: true});
      await page.screenshot({path: path.join(SHOTS, "review-1024x640.png")});
      await page.setViewportSize(app.viewport);
      assert.deepEqual(below, []);

      // At the end; the move list counts from "9…".
      const numbers = await dialog.locator(".review-move-number").allTextContents();
      assert.equal(numbers[0], "9…");
      assert.equal(numbers[1], "10.");
      const slider = dialog.getByLabel("Position in the game", {exact: true});
      assert.equal(await slider.inputValue(), String(n));
      assert.equal(await dialog.getByRole("button", {name: "Next move (→)"}).isDisabled(), true);
      const last = record.plies[n - 1];
      const mover = last.side === "white" ? record.white : record.black;
      assert.equal(await dialog.locator(".review-info b").textContent(), last.san);
      assert.match(
          await dialog.locator(".review-info").textContent(), new RegExp(`^${escape(last.san)} · ${escape(mover)} · `));
      assert.equal(await dialog.locator(".review-ply.current").textContent(), last.san);

      // Keys step, go to the ends and flip.
      await page.keyboard.press("ArrowLeft");
      assert.equal(await slider.inputValue(), String(n - 1));
      await page.keyboard.press("Home");
      await textOf(page, ".review-info", "Opening position");
      assert.equal(
          await dialog.locator("svg.board").getAttribute("aria-label"),
          `Game ${number}: ${record.white} versus ${record.black}. Opening position.`);
      assert.equal(await dialog.getByRole("button", {name: "Opening position (Home)"}).isDisabled(), true);
      assert.equal(await dialog.getByRole("button", {name: "Previous move (←)"}).isDisabled(), true);
      await page.keyboard.press("ArrowRight");
      assert.equal(
          await dialog.locator("svg.board").getAttribute("aria-label"),
          `Game ${number}: ${record.white} versus ${record.black}. Black played ${record.plies[0].san}.`);
      const corner = () => dialog.locator("svg.board .board-coords text").allTextContents();
      const unflipped = await corner();
      await page.keyboard.press("f");
      await poll(async () => JSON.stringify(await corner()) !== JSON.stringify(unflipped), "the flipped coordinates");
      await page.keyboard.press("F");
      await poll(
          async () => JSON.stringify(await corner()) === JSON.stringify(unflipped), "the board back from White's side");
      // A click on a move goes to the position after it.
      await dialog.locator(".review-ply").nth(2).click();
      assert.equal(await slider.inputValue(), "3");
      await page.keyboard.press("End");
      assert.equal(await slider.inputValue(), String(n));

      // Auto from the end starts again at the opening position, one ply every 700 ms:
      // the times the dialog changed, taken as it changed, from the press on.
      await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__changes = [];
        // The press's own time, taken before the dialog handles it: the
        // interval starts within that click. The first change seen may be
        // written down later, when a busy machine delays the page.
        document.addEventListener("click", () => {
          w.__pressedAt = performance.now();
        }, {capture: true, once: true});
        const info = document.querySelector(".review-info");
        const auto = document.querySelector(".review-auto");
        new MutationObserver(
            () => w.__changes.push({at: performance.now(), info: info.textContent, auto: auto.textContent}))
            .observe(document.querySelector(".review"), {subtree: true, childList: true, characterData: true});
      });
      const auto = dialog.locator(".review-auto");
      assert.equal(await auto.getAttribute("title"), "Play the game through (Space)");
      await auto.click();
      assert.equal(await auto.textContent(), "Stop");
      assert.equal(await auto.getAttribute("aria-pressed"), "true");
      const changes = await poll(async () => {
        const all = await page.evaluate(() => /** @type {any} */ (window).__changes);
        const pressed = all.findIndex((c) => c.auto === "Stop");
        const steps =
            pressed < 0 ? [] : all.slice(pressed).filter((c, i, list) => i > 0 && c.info !== list[i - 1].info);
        return steps.length >= 2 ? {pressed: all[pressed], steps} : null;
      }, "two plies played through");
      const pressedAt = await page.evaluate(() => /** @type {any} */ (window).__pressedAt);
      assert.equal(changes.pressed.info, "Opening position");
      // A timer comes late on a busy machine, never early.
      changes.steps.slice(0, 2).forEach((step, k) => {
        assert.ok(step.at - pressedAt >= 700 * (k + 1) - 5, `ply ${k + 1} at ${Math.round(step.at - pressedAt)} ms`);
      });
      assert.match(changes.steps[0].info, new RegExp(`^${escape(record.plies[0].san)} · `));
      // Space toggles it (it may have reached the end by itself on a slow
      // machine); any other navigation stops it.
      const playing = await auto.textContent();
      await page.keyboard.press(" ");
      assert.equal(await auto.textContent(), playing === "Stop" ? "Auto" : "Stop");
      if ((await auto.textContent()) === "Auto") await page.keyboard.press(" ");
      assert.equal(await auto.textContent(), "Stop");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await auto.textContent(), "Auto");
      assert.equal(await auto.getAttribute("aria-pressed"), "false");

      // Tab and Shift+Tab stay in the dialog.
      await dialog.getByRole("button", {name: "Close"}).focus();
      for (let k = 0; k < 12; k += 1) {
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => !!document.activeElement?.closest(".review")), true, `Tab ${k + 1}`);
      }
      await dialog.getByRole("button", {name: "Flip"}).focus();
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest(".review")), true);

      // The page's own keys do nothing meanwhile: "1" keeps the Results page.
      await page.keyboard.press("1");
      assert.equal(await page.locator("#page-results").isVisible(), true);

      await mkdirSync(SHOTS, {recursive: true});
      await page.keyboard.press("End");
      await page.screenshot({path: path.join(SHOTS, "results-review.png")});

      // Escape closes and gives the focus back to the row.
      await page.keyboard.press("Escape");
      await dialog.waitFor({state: "hidden"});
      assert.equal(await page.evaluate(() => document.activeElement?.closest("tr")?.dataset.game), String(number));

      // A click on the dimmed area closes it too.
      await row.click();
      await dialog.waitFor();
      await page.mouse.click(5, 5);
      await dialog.waitFor({state: "hidden"});
      app.noPageErrors();
    });

test("screenshots of the Results page in the dark and light themes", {skip}, async () => {
  const {page} = app;
  await closeReviewLeftOpen(page);
  mkdirSync(SHOTS, {recursive: true});
  for (const theme of ["dark", "light"]) {
    await page.locator("#settings-btn").click();
    await page.getByLabel("App theme", {exact: true}).selectOption(theme);
    await page.keyboard.press("Escape");
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    // The page scrolls inside its own box: a window tall enough shows all of it.
    await page.setViewportSize({width: 1400, height: 2000});
    await page.evaluate(() => document.querySelector("#page-results").scrollTo(0, 0));
    await page.screenshot({path: path.join(SHOTS, `results-${theme}.png`)});
    await page.setViewportSize(app.viewport);
  }
  // The review draws its board in the piece style chosen on the Live page.
  await pieceStyle(page, "text");
  // A narrow window stacks the board over the move list.
  await page.setViewportSize({width: 820, height: 1000});
  await page.locator(".results-games tbody tr").first().click();
  await page.locator("#review").waitFor();
  await page.locator("#review .review-board .board-glyph").first().waitFor();
  assert.equal(await page.locator("#review .review-board use").count(), 0);
  await page.screenshot({path: path.join(SHOTS, "results-review-narrow.png")});
  const [board, moves] =
      await Promise.all([".review-board", ".review-moves"].map((sel) => page.locator(sel).boundingBox()));
  assert.ok(moves.y >= board.y + board.height, "the moves sit below the board");
  await page.keyboard.press("Escape");
  await page.locator("#review").waitFor({state: "hidden"});
  await page.setViewportSize(app.viewport);
  await pieceStyle(page, "svg");
  app.noPageErrors();
});

/** Chooses the boards' piece style in the Live page's View menu and comes back to Results. */
async function pieceStyle(page, style) {
  await page.locator("#tab-live").click();
  await page.getByRole("button", {name: "View", exact: true}).click();
  await page.getByLabel("Piece style").selectOption(style);
  await page.keyboard.press("Escape");
  await page.locator("#tab-results").click();
}

test("a match under SPRT: reviewed while it plays, then its verdict and pentanomial statistics", {skip}, async () => {
  const {page} = app;
  await closeReviewLeftOpen(page);
  await call(app.bridge, "start_tournament", {
    cfg: {
      event: "Patch test",
      format: "match",
      games: 2,
      repeat: true,
      concurrency: 1,
      maxmoves: 30,
      // Moves slow enough that a game found early is still in play when its
      // review opens, on a loaded machine too.
      engine: [pellmora("Dev", 11, ["--delay-ms", "150"]), pellmora("Base", 12, ["--delay-ms", "150"])],
      each: {tc: "60+1", timemargin: 500},
      sprt: {elo0: 0, elo1: 5, "max-games": 4},
    },
  });
  // "r" on the Live page: the game in play, with the moves made so far.
  await page.locator("#tab-live").click();
  const live = await poll(async () => {
    const s = await call(app.bridge, "snapshot");
    // Early in its game, so that it is still in play when the review opens.
    const g = s.live.find((x) => !x.finished && x.ply >= 2 && x.ply <= 12);
    return g ? g : null;
  }, "a game in play");
  await page.locator(`#page-live .live-board-card[data-game="${live.game}"]`).click();
  await page.keyboard.press("r");
  const dialog = page.getByRole("dialog", {name: /^Game /});
  await dialog.waitFor();
  assert.equal(await dialog.locator(".review-result").textContent(), "in progress");
  const first = Number(await dialog.getByLabel("Position in the game", {exact: true}).getAttribute("max"));
  assert.ok(first >= 2, `${first} plies`);
  // Never polled: the same length until it is opened again.
  await poll(async () => {
    const s = await call(app.bridge, "snapshot", {selectedGame: live.game});
    return s.live.find((x) => x.game === live.game)?.ply > first + 2 || s.finished;
  }, "more moves");
  assert.equal(Number(await dialog.getByLabel("Position in the game", {exact: true}).getAttribute("max")), first);
  await page.keyboard.press("Escape");
  await page.keyboard.press("r");
  await poll(
      async () => Number(await dialog.getByLabel("Position in the game", {exact: true}).getAttribute("max")) > first,
      "the moves since");
  await page.keyboard.press("Escape");

  await poll(async () => (await call(app.bridge, "snapshot")).finished === true, "the end of the match");
  await page.keyboard.press("3");
  // The page learns of the end at its own next poll.
  await textOf(page, ".results-headline", "Inconclusive — no bound reached");
  const detail = await textOf(page, ".results-detail", /, LLR /);
  // The SPRT's figures over its two pairs, the games' over all four.
  assert.match(
      detail,
      /^SPRT: no verdict after 4 games, pentanomial \[\d, \d, \d, \d, \d\] over 2 pairs, ([+-]\d+\.\d\d( ± \d+\.\d\d)?|[+−]∞) Elo, LLR -?\d+\.\d\d ∈ \[-2\.94, 2\.94\] · 4 games: \d–\d–\d \(W–L–D\), \d+\.\d%$/);
  assert.equal(await page.getAttribute(".results-verdict", "data-style"), "neutral");
  const stats = Object.fromEntries(await page.$$eval(
      ".results-stats dt", (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  assert.equal(stats["Completed games"], "4");
  const penta =
      stats["SPRT pentanomial"].match(/^LL (\d) · LD (\d) · DD\/WL (\d) · WD (\d) · WW (\d) over 2 pairs$/);
  assert.ok(penta, stats["SPRT pentanomial"]);
  assert.equal(penta.slice(1).map(Number).reduce((a, b) => a + b), 2);
  assert.match(stats["SPRT LLR"], /^-?\d+\.\d\d \(-2\.94, 2\.94\)$/);
  assert.match(stats.Score, /^\d - \d - \d \(\d+\.\d%\) in 4 games$/);
  // The normalized Elo carries the interval the program computed, as the Elo does.
  const {stats: computed} = await call(app.bridge, "snapshot");
  if (computed.paired && Number.isFinite(computed.nelo) && Number.isFinite(computed.nelo_error)) {
    assert.equal(
        stats["SPRT normalized Elo"],
        `${computed.nelo >= 0 ? "+" : ""}${computed.nelo.toFixed(2)} ± ${computed.nelo_error.toFixed(2)}`);
  }
  assert.equal(stats["Stop cause"], "max-games");
  assert.match(await page.locator(".results-tile").nth(3).locator(".results-tile-value").textContent(), /^\d+\.\d%$/);
  app.noPageErrors();
});

// Four games at once past an SPRT's verdict: the page labels the SPRT's
// figures, over the pairs it counted up to its verdict, apart from every
// finished game's, and names the games played out after it; the same live
// and once the run is opened again from its folder.
test("an SPRT decided with games in play shows its figures apart from the games'", {skip}, async () => {
  const {page} = app;
  await closeReviewLeftOpen(page);
  const dir = await playRun(app, {
    event: "Quick verdict",
    format: "match",
    games: 2,
    repeat: true,
    concurrency: 4,
    seed: 5,
    maxmoves: 60,
    engine: [pellmora("Sensible", 1), pellmora("Random", 2, ["--random"])],
    each: {tc: "60+1"},
    sprt: {elo0: 0, elo1: 300, alpha: 0.2, beta: 0.2, "max-games": 400},
  });
  const s = await call(app.bridge, "snapshot");
  assert.match(s.stop_cause, /^sprt-h[01]$/);
  const accepted = `${s.stop_cause === "sprt-h1" ? "H1" : "H0"} accepted after ${s.sprt.games} games`;
  const pairs = s.pentanomial.reduce((a, b) => a + b, 0);
  const after = s.completed - s.sprt.games;
  const games = `${s.completed} games: ${s.wins}–${s.losses}–${s.draws} (W–L–D), `;
  const playedOut = `${after} more game${after === 1 ? "" : "s"} played out after the verdict`;
  const shown = async () => {
    await page.keyboard.press("3");
    const detail = await textOf(page, ".results-detail", new RegExp(`^SPRT: ${accepted}, `));
    assert.ok(detail.includes(`, pentanomial [${s.pentanomial.join(", ")}] over ${pairs} pairs, `), detail);
    assert.ok(detail.includes(` · ${games}`), detail);
    assert.ok(detail.endsWith(` · ${playedOut}`), detail);
    const stats = Object.fromEntries(await page.$$eval(
        ".results-stats dt", (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    assert.equal(stats["SPRT verdict"], accepted);
    assert.equal(stats["After the verdict"], playedOut);
    assert.match(
        stats.Score, new RegExp(`^${s.wins} - ${s.losses} - ${s.draws} \\(\\d+\\.\\d%\\) in ${s.completed} games$`));
    assert.match(stats["SPRT pentanomial"], new RegExp(` over ${pairs} pairs$`));
    return detail;
  };
  const live = await shown();
  await page.locator(".results-verdict").screenshot({path: path.join(SHOTS, "results-sprt-verdict.png")});
  await page.locator(".results-stats").screenshot({path: path.join(SHOTS, "results-sprt-statistics.png")});
  await page.keyboard.press("2");
  const overview = page.locator("#live-panel-overview .live-facts").first();
  await poll(async () => (await overview.textContent()).includes(playedOut), "the Live page's SPRT rows");
  const facts = await overview.textContent();
  assert.ok(facts.includes(`SPRT verdict${accepted}`), facts);
  assert.ok(facts.includes(`SPRT Ptnml(0-2)[${s.pentanomial.join(", ")}] over ${pairs} pairs`), facts);
  await page.locator("#live-panel-overview").screenshot({path: path.join(SHOTS, "live-sprt-overview.png")});

  const opened = await call(app.bridge, "open_tournament", {dir});
  assert.equal(opened.completed, s.completed);
  assert.equal(await shown(), live);
  app.noPageErrors();
});

test("Duplicate setup and Run again go back through the setup with a fresh automatic folder", {skip}, async () => {
  const {page} = app;
  await closeReviewLeftOpen(page);
  const fixed = stage.file("fixed-out");
  const toml = stage.file("again.toml");
  writeFileSync(toml, [
    "event = \"Again\"",
    "format = \"match\"",
    "games = 2",
    "maxmoves = 20",
    ...[["A", 1], ["B", 2]].flatMap(
        ([name, seed]) => ["[[engine]]", `name = "${name}"`, `cmd = "${PELLMORA}"`, `args = ["--seed", "${seed}"]`]),
    "[each]",
    "tc = \"60+1\"",
    "[output]",
    `dir = "${fixed}"`,
    "",
  ].join("\n"));
  await app.dialog(toml);
  await page.keyboard.press("Control+o");
  await app.toast(`Opened ${toml}.`);
  await app.title("Thandrosil");

  // Run again starts the setup with its Output directory emptied.
  await page.locator("#tab-results").click();
  await page.locator("#page-results").getByRole("button", {name: "Run again"}).click();
  const started = await app.toast(/^Tournament files: /);
  const folder = started.slice("Tournament files: ".length);
  assert.notEqual(folder, fixed);
  assert.equal(path.dirname(folder), stage.tournaments);
  await poll(async () => {
    const s = await call(app.bridge, "snapshot");
    return s.finished === true && s.run_dir === folder;
  }, "the end of the run started again");
  await page.locator("#page-results").waitFor();
  await textOf(page, ".results-headline", /leads the match$|^Match level$/);
  assert.equal(await app.control("Output directory").inputValue(), "");

  // Duplicating drops a folder the setup names (typed into its folded field).
  await app.control("Output directory").evaluate((field, dir) => {
    field.value = dir;
    field.dispatchEvent(new Event("input", {bubbles: true}));
  }, fixed);
  await app.title("• Thandrosil");
  await page.locator("#page-results").getByRole("button", {name: "Duplicate setup"}).click();
  await app.toast("Duplicated setup with a fresh automatic output folder.");
  await page.locator("#page-setup").waitFor();
  await app.holds("f-outDir", "");
  assert.equal(await app.control("Output directory").inputValue(), "");
  assert.equal(await app.control("Event name").inputValue(), "Again");
  await app.title("• Thandrosil");
  app.noPageErrors();
});

/** Closes a review an earlier failed test left open, so the next starts clean. */
async function closeReviewLeftOpen(page) {
  if (await page.locator("#review").isVisible()) {
    await page.keyboard.press("Escape");
    await page.locator("#review").waitFor({state: "hidden"});
  }
}

/** A text as a literal piece of a RegExp. */
function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
