// The human tournament desk in chromium through the bridge: an arbiter
// directs a Swiss of six players over three rounds with the desk's own
// controls (generate, publish, results, colours swapped, corrections through
// the audit-reason prompt, a half-point bye and a withdrawal), exports the
// TRF for the outside pairing program's check, is cut off by a killed
// program in the middle of the last round, resumes the folder, and finishes.
//
// Every step waits for what the arbiter would see; nothing waits for a time.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {existsSync, mkdirSync, readFileSync} from "node:fs";
import path from "node:path";

import {SHOTS, call, missing, withApp} from "./app_support.mjs";

const ROOT = path.resolve(import.meta.dirname, "../../..");
const BBP = process.env.BBPPAIRINGS ?? path.resolve(ROOT, "../shared/tools/bbpPairings/bbpPairings");

// Names with markup: they must show as the characters they are.
const NAMES = ["Ann Arbiter", "<b>Bold</b> Bob", "Cid", "<img src=x onerror=\"window.__injected=1\">", "Eve", "Fay"];
const swiss = {
  mode: "human",
  event: "Desk Open",
  format: "swiss",
  "pairing-system": "fide-dutch-2026",
  rounds: 3,
  games: 1,
  repeat: false,
  "dutch-backend": "builtin-preview",
  player: NAMES.map((name, i) => ({id: `p${i + 1}`, name, rating: 2300 - 50 * i})),
};

/** Waits until the element of `selector` reads `text` exactly. */
async function reads(page, selector, text) {
  await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text]);
}

/** The desk's pairing row of board `b`. */
function board(page, b) {
  return page.locator(`#live-desk tr[data-board="${b}"]`);
}

/** The snapshot beside the page. */
async function snapshot(app) {
  return call(app.bridge, "snapshot", {selectedGame: null});
}

/** Waits until the page's Status cell of board `b` reads `text`. */
async function status(page, b, text) {
  await reads(page, `#live-desk tr[data-board="${b}"] .desk-status`, text);
}

/** Generates the next round through the desk and publishes it. */
async function generateAndPublish(app, label, round) {
  const {page} = app;
  await page.getByRole("button", {name: label, exact: true}).click();
  await app.toast("Round generated for review.");
  await reads(page, "#desk-title", `Round ${round} of 3 · review`);
  assert.equal(await page.locator("#live-desk .desk-locked:visible").first().textContent(), "Publish to enter results");
  app.plan({expect: "Publish and lock these pairings? Results can be entered immediately afterward."});
  await page.getByRole("button", {name: "Publish pairings"}).click();
  await app.answered();
  await app.toast("Pairings published.");
  await reads(page, "#desk-title", `Round ${round} of 3 · published`);
}

/** Records a result with one of the three buttons of board `b`. */
async function result(page, b, label) {
  await page.getByRole("group", {name: `Board ${b} result`}).getByRole("button", {name: label, exact: true}).click();
}

/** Sets a player's availability for the next round through the list. */
async function availability(page, id, label) {
  await page.locator(`#live-desk tr[data-player="${id}"] select`).selectOption({label});
}

test(
    "an arbiter directs a Swiss of six over three rounds at the desk, across a killed program", {
      skip: missing(),
      timeout: 600_000,
    },
    async (t) => {
      await withApp(async (app, page, stage) => {
        await app.create();
        const folder = await call(app.bridge, "start_tournament", {cfg: swiss});
        await page.getByRole("tab", {name: /^Live/}).click();
        await reads(page, "#desk-title", "Ready for round 1");
        await reads(
            page, "#live-desk .desk-note",
            "Generate the deterministic round, review it, then publish before entering results.");
        assert.equal(await page.locator("#run-pause").isVisible(), false);
        assert.equal(await page.locator("#run-stop").isVisible(), false);
        assert.equal(await page.locator("#live-desk .desk-empty").textContent(), "No round generated.");

        // A desk action the tournament refuses shows its text and changes nothing
        // (the button a stale page might still offer).
        app.plan({accept: true});
        await page.locator("#live-desk [data-desk=\"publish\"]").dispatchEvent("click");
        await app.answered();
        await app.toast("config error: generate a round first");
        assert.equal((await snapshot(app)).human_round, null);
        await reads(page, "#desk-title", "Ready for round 1");

        // Round 1: generated, reviewed, published; the markup of names is text.
        await generateAndPublish(app, "Generate round", 1);
        assert.equal(await page.locator("#live-desk tbody tr[data-board]").count(), 3);
        const names = await page.locator("#live-desk tr[data-board] strong").allTextContents();
        assert.deepEqual([...names].sort(), [...NAMES].sort());
        assert.equal(await page.locator("#live-desk img, #live-desk b").count(), 0);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
        await reads(page, "#live-desk .desk-note", "0 of 3 results recorded.");
        assert.equal(
            await page.locator("#live-desk tr[data-player] select:enabled").count(), 0,
            "availability waits while the round is incomplete");

        // First entries ask nothing: a button, a swapped-colours board, an "Other…" result.
        const asked = app.asked.length;
        await result(page, 1, "1–0");
        await status(page, 1, "1–0");
        await board(page, 2).getByLabel("Actual colors swapped").check();
        await result(page, 2, "½–½");
        await status(page, 2, "½–½");
        const other = page.getByLabel("Other result for board 3");
        await other.selectOption({label: "Black forfeit win"});
        await status(page, 3, "0–1 forfeit");
        assert.equal(await other.inputValue(), "", "the list goes back to Other… at once");
        assert.equal(app.asked.length, asked, "a first entry asks for no reason");
        await reads(page, "#live-desk .desk-note", "Round complete. Generate the next round or finish the tournament.");
        let round = (await snapshot(app)).human_round;
        assert.deepEqual(
            round.results.map((r) => [r.board, r.kind, r["reversed-colors"], r.revision, r.reason ?? ""]),
            [[1, "white-win", false, 1, ""], [2, "draw", true, 1, ""], [3, "black-forfeit-win", false, 1, ""]]);
        await board(page, 2).getByLabel("Actual colors swapped").waitFor();
        assert.equal(await board(page, 2).getByLabel("Actual colors swapped").isChecked(), true);

        // Corrections: an empty answer and a cancel send nothing; a blank reason
        // is the tournament's to refuse; a reason corrects it, one revision up.
        const question = "Correct board 1 from 1–0 to 0–1. Enter the audit reason:";
        app.plan({expect: question, text: ""});
        await result(page, 1, "0–1");
        await app.answered();
        app.plan({expect: question, accept: false});
        await result(page, 1, "0–1");
        await app.answered();
        app.plan({expect: question, text: "   "});
        await result(page, 1, "0–1");
        await app.answered();
        await app.toast("config error: a correction requires an audit reason");
        round = (await snapshot(app)).human_round;
        assert.deepEqual([round.results[0].kind, round.results[0].revision], ["white-win", 1]);
        app.plan({expect: question, text: "scoresheet misread"});
        await result(page, 1, "0–1");
        await app.answered();
        await status(page, 1, "0–1 · rev 2");
        round = (await snapshot(app)).human_round;
        assert.deepEqual(
            [round.results[0].kind, round.results[0].revision, round.results[0].reason],
            ["black-win", 2, "scoresheet misread"]);
        await page.locator("#live-desk").screenshot({path: path.join(SHOTS, "desk-round1.png")});

        // Round 2 without Cid, who takes a half-point bye.
        await page.locator("#live-desk tr[data-player=\"p3\"] select:enabled").waitFor();
        await availability(page, "p3", "½-point bye");
        await page.waitForFunction(
            () => document.querySelector("#live-desk tr[data-player=\"p3\"] select")?.value === "half-point-bye");
        let rows = (await snapshot(app)).human_standings;
        assert.equal(rows.find((r) => r.id === "p3").availability, "half-point-bye");
        await generateAndPublish(app, "Generate next round", 2);
        round = (await snapshot(app)).human_round;
        assert.equal(round.pairings.length, 2);
        assert.ok(!round.pairings.some((p) => p.white === "p3" || p.black === "p3"), JSON.stringify(round));
        // Cid's bye is listed under the boards.
        await reads(page, "#live-desk tr[data-bye=\"p3\"] .desk-bye-kind", "½-point bye");
        assert.equal(await page.locator("#live-desk tr[data-bye=\"p3\"] strong").textContent(), "Cid");
        // The tick on board 2 belonged to round 1's game, not to this round's board 2.
        assert.equal(await board(page, 2).getByLabel("Actual colors swapped").isChecked(), false);
        for (const p of round.pairings) await result(page, p.board, "½–½");
        await reads(page, "#live-desk .desk-note", "Round complete. Generate the next round or finish the tournament.");
        round = (await snapshot(app)).human_round;
        assert.deepEqual(round.results.map((r) => r["reversed-colors"]), [false, false]);

        // The half point shows as ½ in the standings.
        rows = (await snapshot(app)).human_standings;
        const cid = rows.find((r) => r.id === "p3");
        assert.equal(cid["points-half"] % 2, 1, JSON.stringify(cid));
        const halves = (h) => `${Math.floor(h / 2)}${h % 2 ? "½" : ""}`;
        await reads(page, "#live-desk tr[data-player=\"p3\"] td:nth-child(4)", halves(cid["points-half"]));
        const shownPoints = await page.locator("#live-desk tr[data-player] td:nth-child(4)").allTextContents();
        assert.deepEqual(shownPoints, rows.map((r) => halves(r["points-half"])));
        const shownRanks = await page.locator("#live-desk tr[data-player] td:nth-child(1)").allTextContents();
        assert.deepEqual(shownRanks, rows.map((r) => `${r.rank}${r["shared-rank"] ? "=" : ""}`));

        // Round 3: Cid back, Fay withdrawn; the last round, so no next one.
        await availability(page, "p3", "Active");
        await page.waitForFunction(
            () => document.querySelector("#live-desk tr[data-player=\"p3\"] select")?.value === "active");
        await availability(page, "p6", "Withdrawn");
        await page.waitForFunction(
            () => document.querySelector("#live-desk tr[data-player=\"p6\"] select")?.value === "withdrawn");
        await generateAndPublish(app, "Generate next round", 3);
        round = (await snapshot(app)).human_round;
        assert.ok(!round.pairings.some((p) => p.white === "p6" || p.black === "p6"), JSON.stringify(round));
        // Five play: Fay's withdrawal and the pairing's bye are listed under the
        // boards, and nothing else (round 2's half-point bye is gone).
        assert.equal(typeof round["pairing-bye"], "string", JSON.stringify(round));
        await reads(page, `#live-desk tr[data-bye="${round["pairing-bye"]}"] .desk-bye-kind`, "Pairing-allocated bye");
        await reads(page, "#live-desk tr[data-bye=\"p6\"] .desk-bye-kind", "Withdrawn");
        assert.deepEqual(
            await page.locator("#live-desk tr[data-bye] .desk-bye-kind").allTextContents(),
            ["Withdrawn", "Pairing-allocated bye"]);
        assert.equal(await page.getByRole("button", {name: "Generate next round"}).isVisible(), false);
        await result(page, round.pairings[0].board, "1–0");
        await status(page, round.pairings[0].board, "1–0");

        // The program is killed in the middle of the round; the arbiter resumes
        // the folder and finds the desk where it was.
        await app.restart();
        await app.dialog(folder);
        await app.page.locator("#run-resume-saved").click();
        await app.toast(/^Resuming \d+ finished game\(s\)\.$/);
        const again = app.page;
        await reads(again, "#desk-title", "Round 3 of 3 · published");
        await status(again, round.pairings[0].board, "1–0");
        await reads(again, "#live-desk .desk-note", `1 of ${round.pairings.length} results recorded.`);
        assert.equal(await again.getByRole("button", {name: "Finish tournament"}).isVisible(), false);
        for (const p of round.pairings.slice(1)) await result(again, p.board, "0–1");
        await again.getByRole("button", {name: "Finish tournament"}).waitFor();
        assert.equal(await again.getByRole("button", {name: "Generate next round"}).isVisible(), false);

        // The TRF for independent checking; the outside pairing program's check accepts it.
        const trf = stage.file("export", "tournament.trf");
        mkdirSync(path.dirname(trf), {recursive: true});
        await app.dialog(stage.file("no-such-folder", "tournament.trf"));
        await again.getByRole("button", {name: "Export TRF26…"}).click();
        await app.toast(/^writing .*no-such-folder\/tournament\.trf: /);
        await app.dialog(trf);
        await again.getByRole("button", {name: "Export TRF26…"}).click();
        await app.toast("TRF26 tournament state exported.");
        const report = readFileSync(trf, "utf8");
        assert.equal(report.split("\n").filter((line) => line.startsWith("001 ")).length, 6);
        if (existsSync(BBP)) {
          const checked = execFileSync(BBP, ["--dutch", trf, "-c"], {encoding: "utf8"});
          assert.doesNotMatch(checked, /invalid|error/i, checked);
        } else {
          t.diagnostic(`the outside pairing program is not at ${BBP}: its check of the TRF is left out`);
        }

        // The finish, after its question.
        app.plan({expect: "Finish this tournament and lock the final standings?"});
        await again.getByRole("button", {name: "Finish tournament"}).click();
        await app.answered();
        await app.toast("Tournament finished.");
        await app.chip("completed");
        const final = await snapshot(app);
        assert.deepEqual([final.running, final.finished, final.stop_cause], [false, true, "completed"]);
        // As at the end of an engine run, the Results page comes up, with the
        // tournament's own figures.
        const tile = (label) => again.locator(".results-tile", {hasText: label}).locator(".results-tile-value");
        await again.locator("#page-results").waitFor();
        await again.waitForFunction(() => document.querySelector(".results-tile-label")?.textContent === "Rounds");
        assert.equal(await tile("Rounds").textContent(), "3 of 3");
        assert.equal(await tile("Results recorded").textContent(), String(final.completed));
        assert.equal(await tile("Players").textContent(), "6");
        assert.equal(
            await again.locator(".results-headline").textContent(), `Winner: ${final.human_standings[0].name}`);
        assert.equal(await again.locator("#results-completed-games").isVisible(), false);
        // Round 2's bye and round 3's withdrawal left fewer boards than three full rounds:
        // every result the tournament could record is recorded.
        assert.equal(final.planned_games, final.completed);
        assert.equal(
            await again.textContent("#chip-progress"), `round 3 / 3 · ${final.completed} / ${final.completed} results`);
        // Its standings are a players' table, without an engine's columns.
        const heads = await again.locator(".results-standings thead th").allTextContents();
        assert.equal(heads[1], "Player");
        for (const column of ["Elo", "Form", "Time losses", "Crashes", "Illegal"])
          assert.ok(!heads.includes(column), column);
        await again.screenshot({path: path.join(SHOTS, "desk-finished-results.png"), fullPage: true});

        // The desk shows the final standings and offers only what still works: the report.
        await again.getByRole("tab", {name: /^Live/}).click();
        await reads(again, "#desk-title", "Tournament finished · 3 of 3 rounds");
        await reads(
            again, "#live-desk .desk-note",
            "Final standings. Export TRF26… gives the report for independent checking.");
        await reads(again, "#desk-standings-head", "Final standings");
        for (const name of ["Generate next round", "Publish pairings", "Finish tournament"]) {
          assert.equal(await again.getByRole("button", {name}).isVisible(), false, name);
        }
        assert.equal(
            await again.locator("#live-desk .desk-result:visible, #live-desk .desk-locked:visible").count(), 0);
        assert.equal(await again.locator("#live-desk tr[data-player] select:enabled").count(), 0);
        const finalTrf = stage.file("export", "final.trf");
        await app.dialog(finalTrf);
        await again.getByRole("button", {name: "Export TRF26…"}).click();
        await app.toast("TRF26 tournament state exported.");
        assert.equal(
            readFileSync(finalTrf, "utf8"), report, "the report rebuilt from the log is the one of the last round");
        await again.screenshot({path: path.join(SHOTS, "desk-finished.png"), fullPage: true});
        // History counts it alike, and the report names the event the header names.
        assert.ok(report.startsWith(`012 ${final.event_name}\r\n`), report.slice(0, 40));
        await again.locator("#tab-history").click();
        await again.waitForFunction(
            ([dir, text]) => document.querySelector(`tr[data-dir="${dir}"]`)?.children[4].textContent === text,
            [folder, `${final.completed} / ${final.completed} results`]);
        await again.screenshot({path: path.join(SHOTS, "desk-finished-history.png"), fullPage: true});
      });
    });
