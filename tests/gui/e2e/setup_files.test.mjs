// Configuration files in Debian's chromium through the loopback bridge: a
// file opened through the open dialog fills the setup, and saved again
// loses nothing of it (keys the form has no control for, option values of
// engines that cannot be probed, a 64-bit seed); a file of two pellmora
// engines validates ready and starts, asking first about the unfinished run
// its output folder holds; a file whose engine cannot take the openings'
// positions is refused at Start with the finding and its "Go to"; a file with an unknown key is refused with the
// reader's text, shown as text, and changes nothing; a file of two hundred
// engines opens, validates with a finding per engine whose "Go to" reaches
// the card, and saves whole.
import assert from "node:assert/strict";
import {existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {PATIENCE, PELLMORA, SHOTS, call, differences, missing, withApp} from "./app_support.mjs";

const FIXTURES = path.join(import.meta.dirname, "fixtures");
const FAIRYMAX = "/usr/games/fairymax";

/**
 * Where the configurations two files hold differ, as the program reads
 * them, every integer exact.
 */
async function changed(app, original, saved) {
  const [a, b] = await Promise.all(
      [call(app.bridge, "load_config", {path: original}), call(app.bridge, "load_config", {path: saved})]);
  return differences(a, b);
}

async function openThroughDialog(app, file) {
  await app.dialog(file);
  await app.page.getByRole("button", {name: "Load config…"}).click();
}

async function saveAs(app, file) {
  await app.dialog(file);
  await app.page.locator("#tournament-btn").click();
  await app.page.getByRole("menuitem", {name: "Save as…"}).click();
  assert.equal(await app.toast(`Saved ${file}.`), `Saved ${file}.`);
}

test(
    "a file opened through the dialog and saved again keeps every key", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        const original = path.join(FIXTURES, "keeps-everything.toml");
        await openThroughDialog(app, original);
        assert.equal(await app.toast(`Opened ${original}.`), `Opened ${original}.`);
        await app.holds("f-event", "Keep <everything> & \"all\"");
        await app.title("Thandrosil");
        assert.equal(await app.control("Event name").inputValue(), "Keep <everything> & \"all\"");
        assert.equal(await page.locator("#f-format").inputValue(), "round-robin");
        assert.equal(await app.control("Seed").inputValue(), "9223372036854775807");
        assert.equal(await page.locator(".card").count(), 3);
        assert.equal(await page.textContent(".summary-participants"), "3 engines");
        // The engines cannot start here: each card says so, with the reason.
        for (const n of [1, 2, 3]) await app.cardTitle(n, /^✗ not a valid engine: .+/);
        assert.equal(await app.card(1).getByLabel("Name", {exact: true}).inputValue(), "Alpha <i>one</i>");
        assert.equal(await app.card(1).locator("i").count(), 0);
        // A probe that fails is no edit.
        await app.title("Thandrosil");

        const saved = stage.file("saved.toml");
        await saveAs(app, saved);
        assert.deepEqual(await changed(app, original, saved), []);
        // The file is in the recent list of the menu, named by its file name.
        await page.locator("#tournament-btn").click();
        await page.getByRole("menuitem", {name: "saved.toml"}).waitFor();
        await page.keyboard.press("Escape");
      });
    });

test(
    "options the file wrote are saved as written once the engine is probed, which starts with the file's arguments",
    {skip: missing(), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        const original = stage.file("options.toml");
        writeFileSync(original, [
          "event = \"Options\"",
          "format = \"match\"",
          "games = 2",
          "",
          "[each]",
          "tc = \"10+0.1\"",
          "",
          // The name holds a blank: the probe must not split it.
          "[[engine]]",
          `cmd = "${PELLMORA}"`,
          "args = [\"--name\", \"Demo A\"]",
          // UCI_Chess960 = false is pellmora's default; the other two it does not offer.
          "option = { UCI_Chess960 = false, Threads = 1, NoSuchOption = 5 }",
          "",
          "[[engine]]",
          `cmd = "${PELLMORA}"`,
          "args = [\"--name\", \"Demo B\"]",
          "",
        ].join("\n"));
        await app.create();
        await openThroughDialog(app, original);
        await app.toast(`Opened ${original}.`);
        await app.cardTitle(1, "Demo A (uci)");
        await app.cardTitle(2, "Demo B (uci)");
        assert.deepEqual((await app.card(1).locator(".card-option-warning").allTextContents()).sort(), [
          "The engine does not offer the option “NoSuchOption”; it is kept as written.",
          "The engine does not offer the option “Threads”; it is kept as written.",
        ]);
        assert.equal(await app.card(2).locator(".card-option-warning").count(), 0);
        const saved = stage.file("options-saved.toml");
        await saveAs(app, saved);
        const engines = (await call(app.bridge, "load_config", {path: saved})).engine;
        assert.deepEqual(engines[0].option, {UCI_Chess960: false, Threads: 1, NoSuchOption: 5});
        assert.deepEqual(engines.map((e) => e.args), [["--name", "Demo A"], ["--name", "Demo B"]]);
      });
    });

test(
    "\"Go to\" for an engine without a command leads to that engine's card", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        await app.create();
        await app.command(1, PELLMORA);
        await app.cardTitle(1, "pellmora (uci)");
        assert.equal(await app.validate(), "Not ready — resolve every blocking finding before Start.");
        const box = page.locator("#validation-box");
        const finding = box.locator(".finding", {hasText: "engine missing `cmd`"});
        // The finding names the engine's own field, not the tournament.
        assert.equal(await finding.locator(".finding-head").textContent(), "config.invalid · engine[1].cmd");
        await finding.getByRole("button", {name: "Go to engine[1].cmd"}).click();
        const command = app.card(2).getByLabel("Command", {exact: true});
        await page.waitForFunction((el) => document.activeElement === el, await command.elementHandle());
      });
    });

test(
    "a time control the grammar refuses is marked at its field as typed, in the summary, and stops Validate there",
    {skip: missing(), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        await app.command(1, PELLMORA);
        await app.command(2, PELLMORA);
        await app.cardTitle(2, "pellmora (uci)");
        const tc = app.control("Time control");
        await tc.fill("10+abc");
        // Marked as typed, before any validation.
        const wrap = page.locator(".field", {has: page.locator("#f-tc")});
        await page.waitForFunction((el) => el.classList.contains("refused"), await wrap.elementHandle());
        assert.equal(await tc.getAttribute("aria-invalid"), "true");
        assert.equal(await wrap.locator(".field-reason").textContent(), "Time control: bad increment in tc '10+abc'.");
        const clock = page.locator(".summary-rows dd.refused");
        assert.equal(await clock.textContent(), "10+abc — not a valid time control");
        await page.screenshot({path: path.join(SHOTS, "setup-refused-tc.png")});
        // Validate stops at the field, says why and focuses it.
        await page.locator("#setup-validate").click();
        await page.locator("#validation-box .validation-line.error", {hasText: "bad increment in tc '10+abc'"})
            .waitFor();
        await page.waitForFunction((el) => document.activeElement === el, await tc.elementHandle());
        // An engine's own time control is marked at its card.
        await tc.fill("10+0.1");
        await page.waitForFunction((el) => !el.classList.contains("refused"), await wrap.elementHandle());
        await app.card(1).locator("summary", {hasText: "Overrides & options"}).click();
        const override = app.card(1).getByLabel("Time control override", {exact: true});
        await override.fill("40/x");
        const cardWrap = app.card(1).locator(".field[data-card-key='tc']");
        await page.waitForFunction((el) => el.classList.contains("refused"), await cardWrap.elementHandle());
        assert.equal(
            await cardWrap.locator(".field-reason").textContent(),
            "Time control override: bad base time in tc '40/x'.");
        assert.equal(await page.locator(".summary-rows dd.refused").count(), 0);
      });
    });

test(
    "a file of two engines opened through the dialog validates ready and starts, asking first about its folder's unfinished run",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        // The folder holds a log whose last lines do not read: a run that never ended.
        const folder = stage.file("club-run");
        mkdirSync(folder);
        const oldLog = "cut off\nmid-line\n";
        writeFileSync(path.join(folder, "events.jsonl"), oldLog);
        const file = stage.file("two.toml");
        writeFileSync(file, [
          // Many short games: a run that goes on, and a stop that ends it soon.
          "event = \"Two from a file\"",
          "format = \"match\"",
          "games = 200",
          "maxmoves = 2",
          "",
          "[[engine]]",
          "name = \"File <A>\"",
          `cmd = "${PELLMORA}"`,
          "args = [\"--delay-ms\", \"100\"]",
          "",
          "[[engine]]",
          "name = \"File B\"",
          `cmd = "${PELLMORA}"`,
          "args = [\"--delay-ms\", \"100\"]",
          "",
          "[each]",
          "tc = \"60+1\"",
          "",
          "[output]",
          `dir = "${folder}"`,
          "",
        ].join("\n"));

        await app.create();
        await openThroughDialog(app, file);
        await app.toast(`Opened ${file}.`);
        for (const n of [1, 2]) await app.cardTitle(n, "pellmora (uci)");
        await app.title("Thandrosil");
        assert.equal(await page.textContent(".summary-participants"), "File <A> vs File B");
        assert.match(
            await app.validate(), /^Ready — participants: File <A>, File B; planned games: 200; openings: .+\.$/);

        // Declined at the archive question: nothing starts, both Start buttons come back.
        const question = `${
            folder} holds an unfinished tournament.\n\nStarting a new run archives that log aside (it is kept, not deleted), but it will no longer be resumable from the app.\nArchive it and start fresh?`;
        app.plan({expect: question, accept: false});
        await page.locator("#setup-start").click();
        await app.answered();
        await page.waitForFunction(() => ["#setup-start", "#run-start"].every((s) => {
          const b = document.querySelector(s);
          return b.textContent === "Start" && !b.disabled;
        }));
        assert.equal(await page.textContent("#chip-status"), "not started");
        assert.equal(readFileSync(path.join(folder, "events.jsonl"), "utf8"), oldLog);

        // Accepted: the old log is put aside, kept whole, and the run starts in the folder.
        app.plan({expect: question});
        await page.locator("#setup-start").click();
        await app.answered();
        assert.equal(await app.toast(/^Tournament files: /), `Tournament files: ${folder}`);
        await app.chip("running");
        await page.locator("#live-badge").waitFor({state: "visible"});
        const kept = readdirSync(folder)
                         .filter((name) => name !== "events.jsonl" && name.endsWith(".jsonl"))
                         .map((name) => readFileSync(path.join(folder, name), "utf8"));
        assert.deepEqual(kept, [oldLog]);
        await app.stopRun();
      });
    });

test(
    "a start whose engine cannot take the openings' positions is refused with the finding and its \"Go to\"",
    {skip: missing(FAIRYMAX), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page, stage) => {
        const openings = stage.file("fens.epd");
        writeFileSync(openings, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
        const folder = stage.file("fairy-run");
        const file = stage.file("fairy.toml");
        writeFileSync(file, [
          "event = \"From positions\"",
          "format = \"match\"",
          "games = 2",
          "",
          "[[engine]]",
          `cmd = "${PELLMORA}"`,
          "",
          "[[engine]]",
          "name = \"Fairy-Max\"",
          `cmd = "${FAIRYMAX}"`,
          "proto = \"cecp\"",
          "",
          "[each]",
          "tc = \"10+0.1\"",
          "",
          "[openings]",
          `file = "${openings}"`,
          "format = \"epd\"",
          "",
          "[output]",
          `dir = "${folder}"`,
          "",
        ].join("\n"));
        await app.create();
        await openThroughDialog(app, file);
        await app.toast(`Opened ${file}.`);
        await app.cardTitle(2, /\(cecp\)$/);

        await page.locator("#setup-start").click();
        assert.match(
            await app.toast(/^\[engine\.setboard_missing\] /), /^\[engine\.setboard_missing\] engine\[1\]\.cmd: /);
        const box = page.locator("#validation-box");
        await box.locator(".validation-summary", {hasText: "Not ready — resolve every blocking finding before Start."})
            .waitFor();
        await box.locator(".finding-problem", {hasText: "Fairy-Max speaks CECP without the setboard feature"})
            .waitFor();
        await box.getByRole("button", {name: "Go to engine[1].cmd"}).click();
        const command = app.card(2).getByLabel("Command", {exact: true});
        await page.waitForFunction((el) => document.activeElement === el, await command.elementHandle());
        await page.screenshot({path: path.join(SHOTS, "setup-setboard-refused.png")});
        assert.equal(await page.textContent("#chip-status"), "not started");
        assert.equal(existsSync(folder), false);
      });
    });

test(
    "a file with an unknown key is refused and the setup stays as it was", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        await app.control("Games per encounter").fill("4");
        await app.title("• Thandrosil");
        const file = stage.file("unknown.toml");
        const text = readFileSync(path.join(FIXTURES, "unknown-keys.toml"), "utf8");
        writeFileSync(file, text);
        // The unsaved edit is asked about first.
        app.plan({expect: "This setup has unsaved changes.\n\nDiscard them and open another config?"});
        await openThroughDialog(app, file);
        await app.answered();
        const refused = await app.toast(/^config error: /);
        assert.match(refused, /unknown field `frobnicate`/);
        assert.match(refused, /frobnicate = "<script>window.__injected = 1<\/script>"/);
        assert.equal(await page.locator("#toasts script").count(), 0);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
        assert.equal(await app.control("Games per encounter").inputValue(), "4");
        await app.title("• Thandrosil");
        assert.equal(readFileSync(file, "utf8"), text);

        // Declining the question opens nothing.
        app.plan({accept: false});
        await app.page.getByRole("button", {name: "Load config…"}).click();
        await app.answered();
        assert.equal(await app.control("Games per encounter").inputValue(), "4");
      });
    });

test(
    "two hundred engines open, validate with a finding each, and save whole", {skip: missing(), timeout: 6 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        const lines =
            ["event = \"Two hundred\"", "format = \"round-robin\"", "games = 2", "", "[each]", "tc = \"10+0.1\"", ""];
        for (let i = 1; i <= 200; i++) {
          lines.push(
              "[[engine]]", `name = "<b>Engine ${i}</b>"`, `cmd = "/nonexistent/engine-${i}"`,
              `option = { Hash = ${i} }`, "");
        }
        const original = stage.file("many.toml");
        writeFileSync(original, lines.join("\n"));

        await app.create();
        await openThroughDialog(app, original);
        await app.toast(`Opened ${original}.`);
        // The cards are drawn on a frame after the toast.
        await page.waitForFunction(() => document.querySelectorAll(".card").length === 200);
        assert.equal(await page.locator(".card").count(), 200);
        assert.equal(await page.textContent(".summary-participants"), "200 engines");
        assert.equal(await app.card(200).getByLabel("Name", {exact: true}).inputValue(), "<b>Engine 200</b>");
        assert.equal(await page.locator(".cards b").count(), 0);

        // Validation waits for the two hundred probes, then lists what blocks.
        assert.equal(await app.validate(), "Not ready — resolve every blocking finding before Start.");
        for (const n of [1, 200]) await app.cardTitle(n, /^✗ not a valid engine: /);
        const box = page.locator("#validation-box");
        assert.match(await box.locator(".validation-group.error").textContent(), /^Blocking errors \(\d+\)$/);
        const goTo = box.getByRole("button", {name: "Go to engine[199].cmd"});
        await goTo.click();
        const command = app.card(200).getByLabel("Command", {exact: true});
        await page.waitForFunction((el) => document.activeElement === el, await command.elementHandle());
        assert.equal(await command.inputValue(), "/nonexistent/engine-200");

        const saved = stage.file("many-saved.toml");
        await saveAs(app, saved);
        // A file silent on them gets what the form writes: the layout's version,
        // restarts after a crash, and the format's own tie-breaks.
        assert.deepEqual(await changed(app, original, saved), ["each.restart", "schema-version", "tie-breaks"]);
      });
    });
