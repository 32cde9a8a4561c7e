// The first-run welcome in Debian's chromium through the loopback bridge: a
// new user's first start and the demonstration match started from it, run
// to its end and listed in the history; a setup draft left by an
// interrupted session, restored or discarded (also on the very first
// start, when the welcome then stays); a build without the demo engine,
// whose welcome stays open; and a demonstration loaded while the store
// cannot record onboarding, which says so.
import assert from "node:assert/strict";
import {chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {BIN, PATIENCE, SHOTS, missing, store, stored, withApp} from "./app_support.mjs";

const WELCOME_TEXT = "Start with two engines, reopen a config, or load the deterministic demo.";
const DRAFT_TEXT = "Thandrosil preserved an unfinished setup from your previous session.";

/** A store left by a session that ended with an unsaved setup. */
function leaveDraft(stage, {onboarded}) {
  mkdirSync(stage.dataFolder, {recursive: true});
  writeFileSync(path.join(stage.dataFolder, "lifecycle.json"), JSON.stringify({
    version: 1,
    draft: {
      config: {event: "Left <behind>", format: "round-robin", engine: [{name: "Solo", cmd: "solo"}]},
      saved_ms: Date.now() - 60000
    },
    onboarding_completed: onboarded,
  }));
}

/** What the welcome shows: its text, whether the draft block is up, the buttons shown. */
function welcome(page) {
  return page.locator("#welcome")
      .evaluate(
          (root) => ({
            open: !root.hidden,
            text: root.querySelector(".welcome-text").textContent,
            draft: !root.querySelector(".welcome-draft").hidden,
            buttons:
                [...root.querySelectorAll("button")].filter((b) => b.offsetParent !== null).map((b) => b.textContent),
          }));
}

test(
    "a first start welcomes the user, whose demonstration match plays to its end and joins the history",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await page.locator("#welcome .welcome-title").waitFor();
        assert.deepEqual(await welcome(page), {
          open: true,
          text: WELCOME_TEXT,
          draft: false,
          buttons: ["Create tournament", "Open config…", "Load demo setup"],
        });
        assert.equal(await page.textContent("#welcome .welcome-eyebrow"), "WELCOME TO THANDROSIL");
        assert.equal(await page.textContent("#welcome .welcome-title"), "Run a trustworthy engine tournament");
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Create tournament");
        // Nothing behind the welcome takes a key: "4" does not leave the Setup page.
        await page.keyboard.press("4");
        assert.equal(await page.getAttribute("#tab-setup", "aria-selected"), "true");
        // The form behind is dimmed, so it does not look live.
        assert.notEqual(
            await page.locator("#welcome .modal-backdrop").evaluate((b) => getComputedStyle(b).backgroundColor),
            "rgba(0, 0, 0, 0)");
        await page.screenshot({path: path.join(SHOTS, "history-welcome.png")});

        await page.getByRole("button", {name: "Load demo setup"}).click();
        await app.toast("Demo setup loaded. Validate it, then press Start.");
        // The toast may come before the redraw that closes the welcome.
        await page.locator("#welcome").waitFor({state: "hidden"});
        await app.title("• Thandrosil");
        await stored(app, (s) => s.onboarding_completed === true, "onboarding completed");

        await page.locator("#setup-start").click();
        const folder = (await app.toast(/^Tournament files: /)).slice("Tournament files: ".length);
        await page.waitForFunction(() => document.body.dataset.run === "finished", null, {timeout: 3 * PATIENCE});
        await page.waitForFunction(
            () => document.querySelector("#tab-results")?.getAttribute("aria-selected") === "true");
        await page.keyboard.press("4");
        const row = page.locator(`#page-history tr[data-dir="${folder}"]`);
        await row.locator(".history-badge", {hasText: "finished"}).waitFor();
        const cells = await row.evaluate((tr) => [...tr.children].map((td) => td.textContent));
        assert.deepEqual(
            [cells[0], cells[2], cells[3], cells[4]],
            [`Thandrosil demo match${folder}`, "Demo A vs Demo B", "match", "4 / 4"]);

        // Started again, nothing stands in front: onboarding is done and the start left no draft.
        await app.restart();
        await app.chip("not started");
        assert.equal((await welcome(app.page)).open, false);
      });
    });

test(
    "a draft from an interrupted session is restored unsaved, and offered until a clean point",
    {skip: missing(), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await page.locator("#welcome .welcome-draft").waitFor();
        assert.deepEqual(await welcome(page), {
          open: true,
          text: DRAFT_TEXT,
          draft: true,
          buttons: ["Create tournament", "Open config…", "Load demo setup", "Restore draft", "Discard"],
        });
        assert.match(await page.textContent("#welcome .welcome-draft .muted"), /^Saved \d{4}-\d\d-\d\d \d\d:\d\d\.$/);
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Restore draft");

        await page.getByRole("button", {name: "Restore draft"}).click();
        await page.locator("#welcome").waitFor({state: "hidden"});
        await page.locator("summary", {hasText: "Event & reproducibility"}).click();
        assert.equal(await app.control("Event name").inputValue(), "Left <behind>");
        assert.equal(await page.locator("#f-format").inputValue(), "round-robin");
        await app.title("• Thandrosil");
        // Restoring records onboarding; the draft stays until a clean point.
        const s = await stored(app, (x) => x.onboarding_completed === true, "onboarding completed");
        assert.equal(s.draft.config.event, "Left <behind>");

        // Leaving the page with the setup unsaved asks first; declined, the page stays.
        await page.close({runBeforeUnload: true});
        const deadline = Date.now() + PATIENCE;
        while (!app.asked.some((q) => q.type === "beforeunload")) {
          if (Date.now() > deadline) assert.fail("leaving the page asked nothing");
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        assert.equal(page.isClosed(), false);

        // Started again before any clean point, the draft is offered again; now
        // that onboarding is done, discarding it closes the welcome.
        await app.restart();
        await app.page.getByRole("button", {name: "Discard"}).click();
        await app.page.locator("#welcome").waitFor({state: "hidden"});
        await stored(app, (x) => x.draft === null, "no draft");
      }, (stage) => leaveDraft(stage, {onboarded: false}));
    });

test(
    "discarding a draft on the very first start leaves the welcome with its three actions",
    {skip: missing(), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await page.getByRole("button", {name: "Discard"}).click();
        await page.waitForFunction(() => document.querySelector("#welcome .welcome-draft")?.hidden === true);
        assert.deepEqual(await welcome(page), {
          open: true,
          text: WELCOME_TEXT,
          draft: false,
          buttons: ["Create tournament", "Open config…", "Load demo setup"],
        });
        await stored(
            app, (s) => s.draft === null && s.onboarding_completed === false, "no draft, onboarding not completed");

        // "Open config…" closes it, records onboarding and opens the file dialog (cancelled here).
        await app.dialog(null);
        await page.getByRole("button", {name: "Open config…"}).click();
        await page.locator("#welcome").waitFor({state: "hidden"});
        await stored(app, (s) => s.onboarding_completed === true, "onboarding completed");
        await app.title("Thandrosil");
      }, (stage) => leaveDraft(stage, {onboarded: false}));
    });

test(
    "a build without the demo engine keeps the welcome open with the reason", {skip: missing(), timeout: 3 * PATIENCE},
    async () => {
      await withApp(
          async (app, page, stage) => {
            await page.getByRole("button", {name: "Load demo setup"}).click();
            assert.equal(
                await app.toast(/^The demo engine /),
                "The demo engine is not included in this build. Build the workspace pellmora binary or choose your own engines.");
            assert.equal(await page.getAttribute("#toasts .toast", "role"), "alert");
            assert.equal((await welcome(page)).open, true);
            assert.equal(store(stage)?.onboarding_completed ?? false, false);
            await app.create();
            await stored(app, (s) => s.onboarding_completed === true, "onboarding completed");
            // Nothing played yet: the history says so.
            await page.keyboard.press("4");
            await page.getByText("No tournaments recorded yet.").waitFor();
            assert.equal(await page.isHidden("#page-history .history-table-wrap"), true);
          },
          (stage) => {
            // The bridge alone in a folder: no pellmora beside it.
            const lonely = stage.file("lonely", "thandrosil-bridge");
            mkdirSync(path.dirname(lonely));
            copyFileSync(path.join(BIN, "thandrosil-bridge"), lonely);
            chmodSync(lonely, 0o755);
            return {program: lonely};
          });
    });

test(
    "a demonstration loaded while the store cannot be saved says so instead of its success",
    {skip: missing(), timeout: 3 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        await page.locator("#welcome .welcome-title").waitFor();
        // A file where the store's folder should be: every save fails.
        rmSync(stage.dataFolder, {recursive: true, force: true});
        writeFileSync(stage.dataFolder, "not a folder");
        await page.getByRole("button", {name: "Load demo setup"}).click();
        await app.toast(new RegExp(`^creating ${stage.dataFolder}: `));
        assert.equal(await page.getAttribute("#toasts .toast", "role"), "alert");
        // The demonstration is loaded all the same (the redraw may follow the toast).
        await page.locator("#welcome").waitFor({state: "hidden"});
        await page.locator(".summary-participants", {hasText: "Demo A vs Demo B"}).waitFor();
        assert.equal(await page.textContent(".summary-participants"), "Demo A vs Demo B");
      });
    });
