// A new user's first tournament in Debian's chromium through the loopback
// bridge: two pellmora engines chosen on their engine cards, the setup
// marked as changed, validated with the ready summary, started, watched in
// the header, and stopped; what the command line asks for; the arbiter's
// player roster; and the keyboard's ways around the frame.
import assert from "node:assert/strict";
import {mkdirSync, writeFileSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {PATIENCE, PELLMORA, SHOTS, call, missing, store, withApp} from "./app_support.mjs";

test(
    "two engines chosen on their cards, validated, started and stopped", {skip: missing(), timeout: 6 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        await app.create();
        await app.title("Thandrosil");
        assert.equal(await page.textContent("#chip-status"), "not started");
        assert.equal(await page.isHidden("#live-badge"), true);
        assert.equal(await page.textContent(".summary-participants"), "2 engines (unset)");

        // Many games of two moves, a tenth of a second each: the run goes on for
        // as long as the test looks at it, and a stop ends it within a game.
        await app.control("Games per encounter").fill("200");
        await page.locator("summary", {hasText: "Adjudication"}).click();
        await app.control("Max moves (draw)").fill("2");
        for (const n of [1, 2]) {
          await app.card(n).locator("summary", {hasText: "Overrides & options"}).click();
          await app.card(n).getByLabel("Arguments (space separated)", {exact: true}).fill("--delay-ms 100");
        }
        // Each card is probed once its command is left; the name fills in.
        await app.command(1, PELLMORA);
        await app.title("• Thandrosil");
        assert.equal(await app.cardTitle(1, "pellmora (uci)"), "pellmora (uci)");
        assert.equal(await app.card(1).getByLabel("Name", {exact: true}).inputValue(), "pellmora");
        await app.command(2, PELLMORA);
        await app.cardTitle(2, "pellmora (uci)");
        await app.card(2).getByLabel("Name", {exact: true}).fill("pellmora two");
        await page.waitForFunction(
            () => document.querySelector(".summary-participants").textContent === "pellmora vs pellmora two");
        // The option pellmora reports is a control of its card.
        assert.equal(await app.card(1).getByLabel("UCI_Chess960", {exact: true}).isChecked(), false);

        assert.match(
            await app.validate(),
            /^Ready — participants: pellmora, pellmora two; planned games: 200; openings: .+\.$/);
        assert.match(await page.textContent("#validation-box"), /Host hw-v1-[0-9a-f]{16}: \d+ logical CPUs, /);
        // Empty groups raise no alarm: their headings are muted, not red.
        const groups = page.locator("#validation-box .validation-group");
        assert.deepEqual(await groups.allTextContents(), ["Blocking errors (0)", "Warnings (0)"]);
        const colours = await groups.evaluateAll((hs) => hs.map((h) => getComputedStyle(h).color));
        const muted = await page.evaluate(() => {
          const probe = document.body.appendChild(Object.assign(document.createElement("span"), {className: "muted"}));
          const colour = getComputedStyle(probe).color;
          probe.remove();
          return colour;
        });
        assert.deepEqual(colours, [muted, muted]);

        await page.locator("#setup-start").click();
        assert.match(await app.toast(/^Tournament files: /), /^Tournament files: \/.+/);
        await app.chip("running");
        await page.locator("#live-badge").waitFor({state: "visible"});
        assert.equal(await page.getAttribute("#tab-live", "aria-selected"), "true");
        assert.equal(await page.getAttribute("body", "data-run"), "running");
        // A started setup is clean; it stays on screen, read only.
        await app.title("Thandrosil");
        await page.getByText("Active configuration — read only while the tournament is running.").waitFor({
          state: "attached"
        });
        assert.equal(await page.locator(".setup-main").evaluate((el) => el.inert), true);
        assert.equal(await page.locator("[data-summary=next]").evaluate((el) => el.hidden), true);
        assert.equal(await page.isHidden("#run-resume-saved"), true);

        // Stopped from the header: the run ends and the header says so.
        await app.stopRun();
        assert.notEqual(await page.textContent("#chip-status"), "running");
        await page.locator("#run-stop").waitFor({state: "hidden"});
        assert.equal(await page.locator(".setup-main").evaluate((el) => el.inert), false);
        // (The page may be behind the Results page by now.)
        assert.equal(await page.locator("[data-summary=next]").evaluate((el) => el.hidden), false);
        // The end of the run shows the Results page.
        await page.waitForFunction(
            () => document.querySelector("#tab-results").getAttribute("aria-selected") === "true");
      });
    });

// [case, command line (FILE: the stage's match file, UNSTARTABLE: one whose
// first engine does not exist), home folder, what the page shows]. "returning":
// onboarding done; "fresh": no store yet, so a plain start would welcome;
// "draft": an unsaved setup left by the last session, which a plain start
// would offer to restore.
const launches = [
  [
    "a file fills the setup", ["FILE"], "returning",
    {page: "setup", chip: "not started", event: "From the command line"}
  ],
  [
    "a file with the run switch starts it", ["-r", "FILE"], "returning",
    {page: "live", chip: "running", event: "From the command line"}
  ],
  [
    "a file that cannot load is reported", ["ABSENT"], "returning",
    {page: "setup", chip: "not started", notice: /^could not load .*absent\.toml: /}
  ],
  [
    "a file that cannot load on a fresh home is reported with no welcome in front", ["ABSENT"], "fresh",
    {page: "setup", chip: "not started", notice: /^could not load .*absent\.toml: /, shot: "launch-fresh-unreadable"}
  ],
  [
    "a run started on a fresh home has no welcome in front", ["-r", "FILE"], "fresh",
    {page: "live", chip: "running", event: "From the command line", shot: "launch-fresh-run"}
  ],
  [
    "a file on a fresh home has no welcome in front", ["FILE"], "fresh",
    {page: "setup", chip: "not started", event: "From the command line"}
  ],
  [
    "a file leaves a stored draft for the next plain start", ["FILE"], "draft",
    {page: "setup", chip: "not started", event: "From the command line"}
  ],
  [
    "a run that cannot start says why over its setup", ["-r", "UNSTARTABLE"], "returning", {
      page: "setup",
      chip: "not started",
      event: "From the command line",
      notice: /^autostart failed: .*/,
      shot: "launch-autostart-failed"
    }
  ],
];

const DRAFT = {
  config: {event: "Left behind", format: "round-robin", engine: [{name: "Solo", cmd: "solo"}]},
  saved_ms: 1700000000000
};

for (const [name, args, home, shows] of launches) {
  test(`the command line: ${name}`, {skip: missing(), timeout: 4 * PATIENCE}, async () => {
    await withApp(
        async (app, page, stage) => {
          await app.chip(shows.chip);
          await app.startedUp();
          await page.waitForFunction(
              (p) => document.querySelector(`#tab-${p}`).getAttribute("aria-selected") === "true", shows.page);
          if (shows.event) {
            assert.equal(await app.control("Event name").inputValue(), shows.event);
            await app.cardTitle(2, "pellmora (uci)");
          }
          // What the command line brought is the clean point.
          await app.title("Thandrosil");
          assert.equal(await page.isHidden("#welcome"), true);
          if (shows.shot) await page.screenshot({path: path.join(SHOTS, `${shows.shot}.png`)});
          if (home === "draft") assert.equal(store(stage)?.draft?.config?.event, "Left behind");
          // The reason stays on the page until the user dismisses it.
          const notice = page.locator(".setup-notice.error");
          if (shows.notice) {
            assert.match(await notice.locator(".setup-notice-text").textContent(), shows.notice);
            await notice.getByRole("button", {name: "Dismiss"}).click();
            await notice.waitFor({state: "detached"});
          } else {
            assert.equal(await notice.count(), 0);
          }
          if (shows.chip === "running") {
            await app.stopRun();
          }
        },
        (stage) => {
          mkdirSync(stage.dataFolder, {recursive: true});
          if (home === "returning")
            writeFileSync(path.join(stage.dataFolder, "lifecycle.json"), "{\"onboarding_completed\": true}");
          if (home === "draft")
            writeFileSync(
                path.join(stage.dataFolder, "lifecycle.json"),
                JSON.stringify({version: 1, draft: DRAFT, onboarding_completed: true}));
          /** @param {string} first */
          const match = (first) => [
                                       // Many short games: a run that goes on, and a stop that ends it soon.
                                       "event = \"From the command line\"",
                                       "format = \"match\"",
                                       "games = 200",
                                       "maxmoves = 2",
                                       "",
                                       "[[engine]]",
                                       "name = \"A\"",
                                       `cmd = "${first}"`,
                                       "args = [\"--delay-ms\", \"100\"]",
                                       "",
                                       "[[engine]]",
                                       "name = \"B\"",
                                       `cmd = "${PELLMORA}"`,
                                       "args = [\"--delay-ms\", \"100\"]",
                                       "",
                                       "[each]",
                                       "tc = \"60+1\"",
                                       "",
          ].join("\n");
          const file = stage.file("match.toml");
          writeFileSync(file, match(PELLMORA));
          const unstartable = stage.file("unstartable.toml");
          writeFileSync(unstartable, match(stage.file("no-such-engine")));
          const named = {FILE: file, ABSENT: stage.file("absent.toml"), UNSTARTABLE: unstartable};
          return {args: args.map((a) => named[a] ?? a)};
        });
  });
}

test(
    "a seed above the largest integer a configuration file holds is refused at its field, where Validate leads",
    {skip: missing(), timeout: 4 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await app.create();
        await page.locator("summary", {hasText: "Event & reproducibility"}).evaluate((summary) => {
          summary.parentElement.open = true;
        });
        const seed = app.control("Seed");
        await seed.fill("18446744073709551615");
        const refusal = "Seed can be at most 9223372036854775807, the largest integer a configuration file holds.";
        const field = page.locator(".field:has(#f-seed)");
        await field.locator(".field-reason", {hasText: refusal}).waitFor();
        assert.equal(await seed.getAttribute("aria-invalid"), "true");
        // Validate stops there: the box says why and the focus goes back to the field.
        await page.locator("#setup-validate").click();
        await page.locator("#validation-box .validation-line.error", {hasText: refusal}).waitFor();
        await page.waitForFunction((el) => document.activeElement === el, await seed.elementHandle());
        // The largest one the file holds is taken.
        await seed.fill("9223372036854775807");
        await page.waitForFunction((el) => !el.hasAttribute("aria-invalid"), await seed.elementHandle());
        assert.equal(await field.locator(".field-reason").isHidden(), true);
      });
    });

test(
    "the arbiter's roster: human mode, pasted players, saved with Ctrl+S", {skip: missing(), timeout: 4 * PATIENCE},
    async () => {
      await withApp(async (app, page, stage) => {
        await app.create();
        await page.locator("#f-mode").selectOption("human");
        await page.getByRole("heading", {name: "Players"}).waitFor();
        assert.equal(await page.isHidden("[data-key='enginesStep']"), true);
        assert.equal(await page.isHidden("[data-key='openingsStep']"), true);
        assert.equal(await page.locator("#f-format").inputValue(), "swiss");
        assert.equal(await page.locator("#f-format").isDisabled(), true);
        // Rounds keeps its number (7 only when it had none).
        assert.equal(await app.control("Rounds / cycles").inputValue(), "1");
        const names = page.getByLabel("Player name", {exact: true});
        assert.deepEqual(await names.evaluateAll((els) => els.map((e) => e.value)), ["Player 1", "Player 2"]);
        assert.equal(await page.textContent(".roster-count"), "2 players");

        app.plan({
          expect: "Paste one player name per line. Optional columns: name, rating, title, federation, FIDE ID",
          text: "Ana <b>Silva</b>\t2450\tim\tpor\t123456\nBo, 1800\n\nCy"
        });
        await page.getByRole("button", {name: "Paste names"}).click();
        await app.answered();
        await page.waitForFunction(() => document.querySelector(".roster-count").textContent === "5 players");
        assert.deepEqual(
            await names.evaluateAll((els) => els.map((e) => e.value)),
            ["Player 1", "Player 2", "Ana <b>Silva</b>", "Bo", "Cy"]);
        assert.equal(await page.getByLabel("Title", {exact: true}).nth(2).inputValue(), "IM");
        assert.equal(await page.textContent(".summary-participants"), "5 players");
        // A row without a name is counted, not sent.
        await page.getByRole("button", {name: "Add player"}).click();
        await page.waitForFunction(() => document.querySelector(".roster-count").textContent === "6 players");
        assert.equal(await page.textContent(".summary-participants"), "5 players");

        // Ctrl+S saves from inside a field; without a current path it asks where.
        const saved = stage.file("desk.toml");
        await app.dialog(saved);
        await names.nth(0).press("Control+s");
        await app.toast(`Saved ${saved}.`);
        await app.title("Thandrosil");
        const config = await call(app.bridge, "load_config", {path: saved});
        assert.equal(config.mode, "human");
        assert.deepEqual(config.player.map((p) => [p.name, p.rating, p.title, p.federation, p["fide-id"]]), [
          ["Player 1", 2000, null, null, null],
          ["Player 2", 1900, null, null, null],
          ["Ana <b>Silva</b>", 2450, "IM", "POR", 123456],
          ["Bo", 1800, null, null, null],
          ["Cy", 0, null, null, null],
        ]);
        assert.deepEqual(config.engine, []);
        // With a current path, Ctrl+S saves again without asking.
        await page.locator("#f-rounds").fill("5");
        await app.title("• Thandrosil");
        await page.keyboard.press("Control+s");
        await app.toast(`Saved ${saved}.`);
        await app.title("Thandrosil");
        assert.equal((await call(app.bridge, "load_config", {path: saved})).rounds, 5);
      });
    });

test(
    "the keyboard: page keys, the tabs' arrows, Escape in a menu", {skip: missing(), timeout: 3 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        await app.create();
        // A keydown that carries no key (as a browser's autofill sends) is passed over without an error.
        await page.evaluate(() => document.dispatchEvent(new Event("keydown")));
        const selected = () => page.locator("#hdr [role=tab][aria-selected=true]").textContent();
        await page.keyboard.press("3");
        await page.waitForFunction(
            () => document.querySelector("#tab-results").getAttribute("aria-selected") === "true");
        await page.keyboard.press("1");
        assert.equal(await selected(), "Setup");
        // Digits typed into a field stay in the field.
        await app.control("Games per encounter").fill("");
        await app.control("Games per encounter").press("4");
        assert.equal(await app.control("Games per encounter").inputValue(), "4");
        assert.equal(await selected(), "Setup");
        // On a focused tab the arrows, Home and End move the selection and the focus.
        await page.locator("#tab-setup").focus();
        await page.keyboard.press("ArrowLeft");
        assert.equal(await selected(), "History");
        assert.equal(await page.evaluate(() => document.activeElement.id), "tab-history");
        await page.keyboard.press("Home");
        await page.keyboard.press("ArrowRight");
        assert.match(await selected(), /^Live/);
        await page.keyboard.press("End");
        assert.equal(await selected(), "History");
        // Escape closes the Settings menu and gives the focus back to its button.
        await page.locator("#settings-btn").click();
        await page.getByLabel("App theme").focus();
        await page.keyboard.press("Escape");
        await page.locator("#settings-pop").waitFor({state: "hidden"});
        assert.equal(await page.evaluate(() => document.activeElement.id), "settings-btn");
        // Opening the Alert Center closes the Settings menu.
        await page.locator("#settings-btn").click();
        await page.locator("#alerts-btn").click();
        await page.locator("#settings-pop").waitFor({state: "hidden"});
        assert.equal(await page.isVisible("#alerts-pop"), true);
        // Once a snapshot has come, the button counts the incidents.
        assert.equal(
            await page.getAttribute("#alerts-btn", "aria-label"), "Alert Center, 0 critical and 0 warning incidents");
      });
    });
