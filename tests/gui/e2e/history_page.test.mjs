// The History page in Debian's chromium through the loopback bridge, over a
// home whose tournaments folder holds runs played by `play` and a human
// tournament left mid-round: the table with each run's state (and a run
// whose log is broken, with its error), opening, revealing and resuming
// recorded runs, the Recent configs menu, and the comparison of two
// recorded runs with the verdicts its evidence gives.
import assert from "node:assert/strict";
import {existsSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {App, PATIENCE, SHOTS, Stage, missing} from "./app_support.mjs";
import {PLAY, corruptLog, humanRun, matchToml, playRun} from "./history_support.mjs";

const skip = missing(PLAY);

/** The table's rows as the user reads them, in page order. */
function rows(page) {
  return page.$$eval("#page-history tbody tr", (trs) => trs.map((tr) => {
    const cell = (i) => tr.children[i];
    return {
      dir: tr.dataset.dir,
      name: cell(0).querySelector(".history-event").textContent,
      folder: cell(0).querySelector(".history-folder").textContent,
      tooltip: cell(0).querySelector(".history-folder").title,
      error: cell(0).querySelector(".history-error")?.textContent ?? "",
      activity: cell(1).textContent,
      participants: cell(2).textContent,
      format: cell(3).textContent,
      progress: cell(4).textContent,
      status: cell(5).textContent,
      actions: [...cell(6).querySelectorAll("button")].map((b) => b.textContent),
    };
  }));
}

/** Waits until the table holds `count` rows (and `check` holds of them); gives them. */
async function rowsOnce(page, count, check = () => true) {
  await page.waitForFunction((n) => document.querySelectorAll("#page-history tbody tr").length === n, count);
  const deadline = Date.now() + PATIENCE;
  for (;;) {
    const found = await rows(page);
    if (found.length === count && check(found)) return found;
    if (Date.now() > deadline) assert.fail(`the history never read as expected: ${JSON.stringify(found)}`);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  }
}

/** Clicks a row's action button. */
function action(page, dir, name) {
  return page.locator(`#page-history tr[data-dir="${dir}"]`).getByRole("button", {name, exact: true}).click();
}

/** Waits for the file manager double to have been asked to show `target`. */
async function revealed(stage, target) {
  const deadline = Date.now() + PATIENCE;
  while (!(existsSync(stage.opened) && readFileSync(stage.opened, "utf8").split("\n").includes(`1:${target}`))) {
    if (Date.now() > deadline) assert.fail(`the file manager was never asked to show ${target}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test(
    "the history shows every recorded run with its state and opens, reveals and resumes them",
    {skip, timeout: 5 * PATIENCE}, async () => {
      const stage = new Stage();
      const root = stage.tournaments;
      let app;
      try {
        const finished = await playRun(stage, path.join(root, "finished"), matchToml({
                                         event: "Finished <b>match</b>",
                                         engines: [["<img src=x onerror=alert(1)>", 1], ["B", 2]],
                                         games: 2,
                                       }));
        // Cut off after its first game; 10 ms a move leaves the rest well in play.
        const unfinished = await playRun(
            stage, path.join(root, "unfinished"), matchToml({
              event: "Unfinished",
              engines: [["A", 1], ["B", 2]],
              games: 6,
              maxmoves: 40,
              delay: 10,
            }),
            {stopAfter: 1});
        const broken = await playRun(
            stage, path.join(root, "broken"), matchToml({event: "Broken", engines: [["A", 1], ["B", 2]], games: 2}));
        corruptLog(broken);
        const human = await humanRun(stage, "Club night");

        app = await App.open(stage);
        const page = app.page;
        await app.create();
        await page.keyboard.press("4");
        let table = await rowsOnce(page, 4);
        const byDir = Object.fromEntries(table.map((r) => [r.dir, r]));
        assert.deepEqual(Object.keys(byDir).sort(), [broken, finished, human, unfinished].sort());
        for (const row of table) {
          assert.equal(row.folder, row.dir);
          assert.equal(row.tooltip, row.dir);
          assert.match(row.activity, /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
        }
        // Names with markup read as written, and make no element.
        assert.deepEqual(byDir[finished], {
          ...byDir[finished],
          name: "Finished <b>match</b>",
          participants: "<img src=x onerror=alert(1)> vs B",
          format: "match",
          progress: "2 / 2",
          status: "finished",
          error: "",
          actions: ["Open", "Files"],
        });
        assert.equal(await page.locator("#page-history img, #page-history b").count(), 0);
        const cut = byDir[unfinished];
        assert.match(cut.progress, /^[12] \/ 6$/);
        assert.deepEqual([cut.status, cut.actions], ["unfinished", ["Open", "Resume", "Files"]]);
        assert.deepEqual(
            [byDir[human].name, byDir[human].participants, byDir[human].format, byDir[human].status],
            ["Club night", "Ann vs Bob vs Cid vs Dee", "swiss / FIDE Dutch 2026", "unfinished"]);
        // Its progress is its boards with a result: round 1's two, of the six its rounds can have.
        assert.equal(byDir[human].progress, "2 / 6 results");
        // The broken log's run is listed with its error beside the others.
        assert.equal(byDir[broken].name, "Broken");
        assert.match(byDir[broken].error, new RegExp(`^replaying ${broken}: log error: `));
        // The status badges: finished in the success colour, unfinished in the warning colour.
        const colours = await page.evaluate(() => {
          const css = getComputedStyle(document.documentElement);
          const probe = (token) => {
            const span = document.body.appendChild(document.createElement("span"));
            span.style.color = css.getPropertyValue(token);
            const colour = getComputedStyle(span).color;
            span.remove();
            return colour;
          };
          const badge = (status) =>
              getComputedStyle(document.querySelector(`.history-badge[data-status="${status}"]`)).color;
          return [badge("finished") === probe("--success"), badge("unfinished") === probe("--warning")];
        });
        assert.deepEqual(colours, [true, true]);
        await page.screenshot({path: path.join(SHOTS, "history-table.png"), fullPage: true});
        // In a narrow window the folders, which share their head, are cut there:
        // each run's own name stays whole.
        await page.setViewportSize({width: 1024, height: 640});
        await page.waitForFunction(
            () => [...document.querySelectorAll("#page-history .history-folder")].every((f) => f.clientWidth < 320));
        // Where the name's first and last letters are drawn, against the folder's box.
        const names = await page.$$eval("#page-history .history-folder", (all) => all.map((folder) => {
          const name = folder.title.slice(folder.title.lastIndexOf("/") + 1);
          const box = folder.getBoundingClientRect();
          const walker = document.createTreeWalker(folder, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const at = node.data.lastIndexOf(name);
            if (at < 0) continue;
            const range = document.createRange();
            const letter = (i) => {
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              return range.getBoundingClientRect();
            };
            return {
              name,
              whole: letter(at).left >= box.left - 0.5 && letter(at + name.length - 1).right <= box.right + 0.5
            };
          }
          return {name, whole: false};
        }));
        assert.deepEqual(
            names.map((n) => n.name).sort(), [broken, finished, human, unfinished].map((d) => path.basename(d)).sort());
        assert.deepEqual(names.filter((n) => !n.whole), []);
        await page.screenshot({path: path.join(SHOTS, "history-table-narrow.png"), fullPage: true});
        await page.setViewportSize(app.viewport);

        // Files: the file manager is asked for the run folder.
        await action(page, finished, "Files");
        await revealed(stage, finished);

        // A broken log fails to resume: its error as a toast, the page as it was.
        await action(page, broken, "Resume");
        await app.toast(new RegExp(`^replaying ${broken}: log error: `));
        assert.equal(await page.getAttribute("#tab-history", "aria-selected"), "true");

        // Open: the recorded run fills the setup and shows on the Results page.
        await action(page, finished, "Open");
        await app.toast("Opened 2 recorded game(s).");
        assert.equal(await page.getAttribute("#tab-results", "aria-selected"), "true");
        await app.holds("card-1-name", "<img src=x onerror=alert(1)>");
        assert.equal(
            await page.locator(".card").first().getByLabel("Name", {exact: true}).inputValue(),
            "<img src=x onerror=alert(1)>");
        await app.title("Thandrosil");

        // Resume: the cut-off run plays on to its end from the Live page.
        await page.keyboard.press("4");
        await rowsOnce(page, 4);
        const done = cut.progress.split(" ")[0];
        // With the setup changed, resuming asks first; declined, nothing happens.
        await page.locator("#tab-setup").click();
        await page.locator(".card").nth(1).getByLabel("Name", {exact: true}).fill("B renamed");
        await app.title("• Thandrosil");
        await page.locator("#tab-history").click();
        app.plan(
            {accept: false, expect: "This setup has unsaved changes.\n\nDiscard them and resume this tournament?"});
        await action(page, unfinished, "Resume");
        await app.answered();
        assert.equal(await page.getAttribute("#tab-history", "aria-selected"), "true");
        assert.equal(await page.locator(".card").nth(1).getByLabel("Name", {exact: true}).inputValue(), "B renamed");
        app.plan({expect: "This setup has unsaved changes.\n\nDiscard them and resume this tournament?"});
        await action(page, unfinished, "Resume");
        await app.answered();
        await app.toast(`Resuming ${done} finished game(s).`);
        assert.equal(await page.getAttribute("#tab-live", "aria-selected"), "true");
        await page.waitForFunction(() => document.body.dataset.run === "finished", null, {timeout: 3 * PATIENCE});
        await page.waitForFunction(
            () => document.querySelector("#tab-results")?.getAttribute("aria-selected") === "true");
        await page.keyboard.press("4");
        table = await rowsOnce(page, 4, (found) => found.find((r) => r.dir === unfinished)?.status === "finished");
        assert.deepEqual(table.find((r) => r.dir === unfinished), {
          ...cut,
          activity: table.find((r) => r.dir === unfinished).activity,
          progress: "6 / 6",
          status: "finished",
          actions: ["Open", "Files"],
        });

        // A store that can no longer be saved: "Refresh" says so, the table stays.
        // The refreshes asked for above save the store: the folder goes once they answered.
        await page.waitForFunction(() => !document.querySelector("#page-history .history-panel[aria-busy]"));
        rmSync(stage.dataFolder, {recursive: true, force: true});
        writeFileSync(stage.dataFolder, "not a folder");
        await page.getByRole("button", {name: "Refresh", exact: true}).click();
        await app.toast(new RegExp(`^Could not refresh tournament history: creating ${stage.dataFolder}: `));
        assert.equal((await rows(page)).length, 4);
        app.noPageErrors();
      } finally {
        await app?.close();
        stage.remove();
      }
    });

test("two recorded runs compare with the verdict their evidence gives", {skip, timeout: 5 * PATIENCE}, async () => {
  const stage = new Stage();
  const root = stage.tournaments;
  let app;
  try {
    const pair = [["A", 1], ["B", 2]];
    const baseToml = matchToml({event: "Baseline", engines: pair});
    const base = await playRun(stage, path.join(root, "base"), baseToml);
    const again = await playRun(stage, path.join(root, "again"), baseToml);
    // B plays random moves: A scores far more.
    const weaker = await playRun(
        stage, path.join(root, "weaker"), matchToml({event: "Baseline", engines: [["A", 1], ["B", 2, "--random"]]}));
    const faster = await playRun(
        stage, path.join(root, "faster"), matchToml({event: "Faster clock", engines: pair, tc: "5+0.05"}));

    app = await App.open(stage);
    const page = app.page;
    await app.create();

    // Recent configs: none yet; one after a configuration was opened, which opens again from the menu.
    await page.locator("#tournament-btn").click();
    assert.equal(await page.textContent("#recent-list"), "No recent configs.");
    const config = stage.file("base.toml");
    await app.dialog(config);
    await page.getByRole("menuitem", {name: "Open config…"}).click();
    await app.toast(`Opened ${config}.`);
    await page.locator("#tournament-btn").click();
    const recent = page.locator("#recent-list button");
    await recent.first().waitFor();
    assert.deepEqual(
        await recent.evaluateAll((items) => items.map((b) => [b.textContent, b.title])), [["base.toml", config]]);
    await recent.first().click();
    await app.toast(`Opened ${config}.`);

    await page.locator("#tournament-btn").click();
    await page.getByRole("menuitem", {name: "Tournament history"}).click();
    await rowsOnce(page, 4);
    const result = page.locator("#compare-result");
    const compare = async (baseline, current, anchor = "") => {
      // Reached by their labels, as assistive technology reaches them.
      await page.getByLabel("Baseline", {exact: true}).selectOption(baseline);
      await page.getByLabel("Current", {exact: true}).selectOption(current);
      await page.getByLabel("Anchor engine", {exact: true}).fill(anchor);
      const before = await result.evaluate((r) => r.textContent);
      await page.getByRole("button", {name: "Compare", exact: true}).click();
      // The area changes to the comparison in flight, then to its outcome.
      await page.waitForFunction((was) => {
        const text = document.querySelector("#compare-result")?.textContent ?? "";
        return text !== was && text !== "Comparing durable run evidence…";
      }, before);
      return result.evaluate(
          (r) => ({
            error: r.classList.contains("error"),
            lines: [...r.children].flatMap(
                (c) => (c.tagName === "UL" ? [...c.children].map((li) => `• ${li.textContent}`) : [c.textContent])),
          }));
    };

    const labels = await page.locator("#compare-baseline option").evaluateAll((o) => o.map((x) => x.textContent));
    assert.deepEqual(
        labels.sort(),
        ["Baseline · 10 / 10", "Baseline · 10 / 10", "Baseline · 10 / 10", "Choose a run…", "Faster clock · 10 / 10"]);
    await page.getByRole("button", {name: "Compare", exact: true}).click();
    await result.getByText("Choose both a baseline and a current run.").waitFor();
    assert.equal(await result.evaluate((r) => r.classList.contains("error")), true);

    // The same configuration played twice: the same games, nothing changed.
    let shown = await compare(base, again);
    assert.equal(shown.error, false);
    assert.equal(shown.lines[0], "No regression detected for A");
    assert.match(shown.lines[1], /^Baseline (\d+\.\d\d)% \(10 games\); current \1% \(10 games\)\.$/);
    assert.ok(
        shown.lines.some(
            (l) => /^• stable: score — independent-run 95% score-difference threshold is \d\.\d{4}$/.test(l)),
        shown.lines.join("\n"));
    assert.equal(shown.lines.at(-1), "0 configuration change(s), 0 performance-relevant.");

    // The opponent weakened: A is stronger, and the selections survive a refresh.
    await page.getByRole("button", {name: "Refresh", exact: true}).click();
    shown = await compare(base, weaker);
    assert.equal(shown.error, false);
    assert.equal(shown.lines[0], "No regression detected for A");
    assert.ok(shown.lines.some((l) => /^• improved: score — /.test(l)), shown.lines.join("\n"));
    assert.ok(shown.lines.includes("1 configuration change(s), 1 performance-relevant."), shown.lines.join("\n"));
    await page.getByRole("button", {name: "Refresh", exact: true}).click();
    await page.waitForFunction(
        () => document.querySelector("#compare-current")?.selectedOptions[0]?.textContent === "Baseline · 10 / 10");
    assert.equal(await page.locator("#compare-current").inputValue(), weaker);

    // The other way round A got weaker; named as anchor (with blanks), B did.
    shown = await compare(weaker, base);
    assert.equal(shown.error, true);
    assert.equal(shown.lines[0], "Regression detected for A");
    assert.ok(shown.lines.some((l) => /^• regressed: score — /.test(l)), shown.lines.join("\n"));
    shown = await compare(base, weaker, "  B  ");
    assert.deepEqual([shown.error, shown.lines[0]], [true, "Regression detected for B"]);
    await page.locator("#settings-btn").click();
    await page.locator("#pref-theme").selectOption("dark");
    await page.keyboard.press("Escape");
    // The theme's colours fade in: the picture once they have.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await page.screenshot({path: path.join(SHOTS, "history-regression-dark.png"), fullPage: true});
    await page.locator("#settings-btn").click();
    await page.locator("#pref-theme").selectOption("light");
    await page.keyboard.press("Escape");

    // Another name and clock: two changes, the clock's bearing on performance.
    shown = await compare(base, faster);
    assert.equal(shown.lines.at(-1), "2 configuration change(s), 1 performance-relevant.");
    await page.screenshot({path: path.join(SHOTS, "history-compare.png"), fullPage: true});

    // An anchor neither run has: the failure in the area, not as a toast.
    shown = await compare(base, again, "Nobody");
    assert.deepEqual(
        shown, {error: true, lines: [`Comparison failed: config error: anchor 'Nobody' is not present in ${base}`]});
    assert.equal(await page.locator("#toasts .toast-error").count(), 0);
    app.noPageErrors();
  } finally {
    await app?.close();
    stage.remove();
  }
});
