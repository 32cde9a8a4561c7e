// What the Setup page keeps between sessions and offers back, in Debian's
// chromium through the loopback bridge: the draft saved after an edit and
// offered after the program starts again, a tournament preset saved and
// applied, the demonstration setup loaded from the welcome, a finding of
// the validation whose "Go to" leads to its field, and a run cut off by the
// program's end resumed from the header and then opened read only.
import assert from "node:assert/strict";
import {existsSync, readFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {PATIENCE, PELLMORA, SHOTS, missing, stored, withApp} from "./app_support.mjs";

test(
    "an unsaved setup is kept as a draft and offered after a restart", {skip: missing(), timeout: 5 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        await app.create();
        await page.locator("summary", {hasText: "Event & reproducibility"}).click();
        await app.control("Event name").fill("Draft <night>");
        await app.title("• Thandrosil");
        await stored(app, (s) => s.draft?.config?.event === "Draft <night>", "the draft");

        await app.restart();
        const welcome = app.page.locator("#welcome");
        await welcome.getByText("Recover unsaved setup?").waitFor();
        await welcome.getByText("Thandrosil preserved an unfinished setup from your previous session.").waitFor();
        assert.match(
            await welcome.locator(".welcome-draft .muted").textContent(), /^Saved \d{4}-\d\d-\d\d \d\d:\d\d\.$/);
        await welcome.getByRole("button", {name: "Restore draft"}).click();
        await welcome.waitFor({state: "hidden"});
        assert.equal(await app.control("Event name").inputValue(), "Draft <night>");
        // A restored draft has no clean point: the title says so.
        await app.title("• Thandrosil");

        // Discarded after the next start, the draft is gone and nothing is asked again.
        await app.restart();
        await app.page.getByRole("button", {name: "Discard"}).click();
        await app.page.locator("#welcome").waitFor({state: "hidden"});
        await stored(app, (s) => s.draft === null, "no draft");
        assert.equal(await app.control("Event name").inputValue(), "");
      });
    });

test(
    "the demonstration setup from the welcome is ready to validate", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        await page.getByRole("button", {name: "Load demo setup"}).click();
        await app.toast("Demo setup loaded. Validate it, then press Start.");
        await page.locator("#welcome").waitFor({state: "hidden"});
        assert.equal(await page.textContent(".summary-participants"), "Demo A vs Demo B");
        assert.equal(await app.control("Time control").inputValue(), "10+0.1");
        // A demonstration leaves no clean point; onboarding is done.
        await app.title("• Thandrosil");
        await stored(app, (s) => s.onboarding_completed === true, "onboarding completed");
        assert.match(await app.validate(), /^Ready — participants: Demo A, Demo B; planned games: 4; /);
      });
    });

test(
    "the notification box says whether the page may notify, and the store keeps what it says",
    {skip: missing(), timeout: 3 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await app.create();
        await page.locator("#settings-btn").click();
        const box = page.locator("#pref-notify");
        assert.equal(await box.isChecked(), true);
        await box.uncheck();
        await stored(app, (s) => s.notifications_enabled === false, "notifications off");
        // Switched on, the page asks for permission; headless chromium refuses, and the box says so.
        await box.click();
        await page.waitForFunction(() => Notification.permission === "denied");
        await page.waitForFunction(() => !document.querySelector("#pref-notify").checked);
        // With the permission given, the box stays ticked and the store keeps it.
        await app.context.grantPermissions(["notifications"]);
        await page.waitForFunction(() => Notification.permission === "granted");
        await box.click();
        await stored(app, (s) => s.notifications_enabled === true, "notifications on");
        assert.equal(await box.isChecked(), true);
      });
    });

test(
    "a preset is saved without its output folder and applied to a new setup", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        await page.locator("#f-format").selectOption("round-robin");
        await app.control("Time control").fill("60+1");
        await page.locator("summary", {hasText: "Output"}).click();
        await app.control("Output directory").fill(stage.file("runs", "club"));

        app.plan({expect: "Preset name", text: "  Club <night>  "});
        await page.getByRole("button", {name: "Save current…"}).click();
        await app.answered();
        assert.equal(app.asked.at(-1).default, "Tournament preset");
        await app.toast("Saved tournament preset “Club <night>”.");
        await page.waitForFunction(() => document.querySelector("#preset-list").value === "Club <night>");
        const preset = (await stored(app, (s) => s.presets.length === 1, "the preset")).presets[0];
        assert.equal(preset.name, "Club <night>");
        assert.equal(preset.value.format, "round-robin");
        assert.equal(preset.value.output.dir, undefined);

        // A new tournament (the setup was changed: asked first) and the preset applied to it.
        app.plan({expect: "This setup has unsaved changes.\n\nDiscard them and create a new tournament?"});
        await page.keyboard.press("Control+n");
        await app.answered();
        await page.waitForFunction(() => document.querySelector("#f-format").value === "match");
        await app.title("Thandrosil");
        await page.locator("#preset-list").selectOption("Club <night>");
        await page.locator(".summary-presets").getByRole("button", {name: "Apply"}).click();
        await app.toast("Applied preset “Club <night>”.");
        await app.holds("f-format", "round-robin");
        assert.equal(await page.locator("#f-format").inputValue(), "round-robin");
        assert.equal(await app.control("Time control").inputValue(), "60+1");
        assert.equal(await app.control("Output directory").inputValue(), "");
        await app.title("• Thandrosil");
      });
    });

test(
    "a finding's Go to opens the way to its field and focuses it", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        await app.command(1, PELLMORA);
        await app.command(2, PELLMORA);
        await app.cardTitle(2, "pellmora (uci)");
        await app.card(2).getByLabel("Name", {exact: true}).fill("other");
        const book = stage.file("missing", "book.epd");
        await app.control("File").fill(book);
        // The output folder's disclosure is closed when "Go to" is pressed.
        await page.locator("summary", {hasText: "Output"}).click();
        await app.control("Output directory").fill("/proc/self/thandrosil-runs");
        await page.locator("summary", {hasText: "Output"}).click();

        assert.equal(await app.validate(), "Not ready — resolve every blocking finding before Start.");
        const box = page.locator("#validation-box");
        const openings = box.locator(".finding", {hasText: book});
        assert.match(await openings.locator(".finding-head").textContent(), /^openings\.[a-z_.]+ · openings/);
        await openings.getByRole("button", {name: /^Go to openings/}).click();
        await page.waitForFunction(() => document.activeElement?.id === "f-openFile");

        const output = box.locator(".finding", {has: page.getByRole("button", {name: /^Go to output/})}).first();
        await output.getByRole("button", {name: /^Go to output/}).click();
        await page.waitForFunction(() => document.activeElement?.id === "f-outDir");
        assert.equal(await page.locator("details[data-key='output']").evaluate((d) => d.open), true);

        // An edit makes the result stale.
        await app.control("Output directory").fill("");
        await box.getByText("Setup changed. Validate again to check the current settings.").waitFor();
      });
    });

/**
 * Starts a run that goes on past a restart: many games of two moves, a tenth
 * of a second each, so a stop ends it within a game. Gives its folder.
 */
async function startLongRun(app, page) {
  await app.create();
  await app.control("Games per encounter").fill("200");
  await page.locator("summary", {hasText: "Adjudication"}).click();
  await app.control("Max moves (draw)").fill("2");
  for (const [n, name] of [[1, "Slow A"], [2, "Slow B"]]) {
    await app.card(n).locator("summary", {hasText: "Overrides & options"}).click();
    await app.card(n).getByLabel("Arguments (space separated)", {exact: true}).fill("--delay-ms 100");
    await app.card(n).getByLabel("Name", {exact: true}).fill(name);
    await app.command(n, PELLMORA);
    await app.cardTitle(n, "pellmora (uci)");
  }
  await page.locator("#setup-start").click();
  const folder = (await app.toast(/^Tournament files: /)).slice("Tournament files: ".length);
  await app.chip("running");
  return folder;
}

test(
    "a run cut off by the program's end is resumed from the header, then opened read only",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        const folder = await startLongRun(app, page);

        // The program ends while the run goes on; started again, the header resumes it.
        await app.restart();
        // The start cleared the draft and the welcome was seen: nothing stands in front.
        await app.startedUp();
        assert.equal(await app.page.textContent("#chip-status"), "not started");
        assert.equal(await app.page.isHidden("#welcome"), true);
        await app.dialog(folder);
        await app.page.locator("#run-resume-saved").click();
        await app.toast(/^Resuming \d+ finished game\(s\)\.$/);
        await app.chip("running");
        assert.equal(await app.page.getAttribute("#tab-live", "aria-selected"), "true");
        assert.equal(await app.page.locator(".card").first().getByLabel("Name", {exact: true}).inputValue(), "Slow A");
        await app.title("Thandrosil");

        await app.stopRun();

        // The finished run opens read only from the Tournament menu.
        await app.dialog(folder);
        await app.page.locator("#tournament-btn").click();
        await app.page.getByRole("menuitem", {name: "Open tournament…"}).click();
        await app.toast(/^Opened \d+ recorded game\(s\)\.$/);
        assert.equal(await app.page.getAttribute("#tab-results", "aria-selected"), "true");
      });
    });

test(
    "a run cut off by the program's end is told at the next start, resumed from there, and its History row follows it",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app) => {
        const folder = await startLongRun(app, app.page);
        // Some games are in the log before the program ends.
        await app.page.waitForFunction(
            () => /^[1-9]\d* \/ /.test(document.querySelector("#chip-progress").textContent));
        await app.restart();
        const page = app.page;
        await app.startedUp();
        const notice = page.locator(".setup-notice", {hasText: "can be resumed"});
        const text = await notice.locator(".setup-notice-text").textContent();
        const told = /^“.*” stopped at (\d+) \/ (\d+) before its end and can be resumed \((.*)\)\.$/.exec(text);
        assert.ok(told, text);
        assert.equal(told[3], folder);
        assert.equal(await page.getAttribute("#tab-setup", "aria-selected"), "true");
        await page.screenshot({path: path.join(SHOTS, "setup-resumable-run.png")});
        await notice.getByRole("button", {name: "Resume"}).click();
        await app.toast(/^Resuming \d+ finished game\(s\)\.$/);
        await app.chip("running");
        // While the run goes on, the notice is gone and its History row reads the run as it stands.
        assert.equal(await page.locator(".setup-notice").count(), 0);
        await page.locator("#tab-history").click();
        const row = page.locator(`tr[data-dir="${folder}"]`);
        await page.waitForFunction(([tr, before]) => {
          const progress = /^(\d+) \/ /.exec(tr.children[4].textContent);
          return progress !== null && Number(progress[1]) > before && tr.children[5].textContent === "running";
        }, [await row.elementHandle(), Number(told[1])]);
        assert.equal(await row.getByRole("button", {name: "Resume"}).count(), 0);
        await page.screenshot({path: path.join(SHOTS, "history-running-row.png")});
        await app.stopRun();
      });
    });
