// The Live page's Focus view in Debian's chromium through the loopback
// bridge: a real game of pellmora against stockfish drawn as board, engine
// summary, the four charts and the principal-variation browser; the layout
// rearranged by its presets, by pointer and by keyboard, resized by its
// splitters, kept when the browser is opened again and read from the older
// stored forms; and snapshots no engine sends (markup and control
// characters, no series, one point, 64-bit values) drawn as they are.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import assert from "node:assert/strict";
import {mkdirSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {PATIENCE, SHOTS, STOCKFISH, missing, withApp} from "./app_support.mjs";
import {OVERRIDE, wordsReadLeftToRight} from "./bidi_support.mjs";
import {within} from "../bridge/support.mjs";
import {
  BALANCED,
  LAYOUT_KEY,
  P,
  S,
  answerSnapshots,
  choosePreset,
  drag,
  oneGameConfig,
  openViewMenu,
  paneOrder,
  pointIn,
  reopenBrowser,
  runOver,
  showFocus,
  slowConfig,
  startRun,
  storedLayout,
  waitForLayout,
} from "./focus_support.mjs";

const skip = missing(STOCKFISH);

/** The aria-label of the shown chart of a panel, once it matches `re`. */
async function chartLabel(page, panel, re) {
  const handle = await page.waitForFunction(([p, source]) => {
    const svg = document.querySelector(`.focus-panel[data-panel="${p}"] svg[role="img"]`);
    const label = svg?.getAttribute("aria-label") ?? "";
    return new RegExp(source).test(label) ? label : null;
  }, [panel, re.source]);
  return handle.jsonValue();
}

/** What each panel of the analytics block shows: [name, hidden, has content]. */
function panels(page) {
  return page.evaluate(
      () => [...document.querySelectorAll(".focus-panel")].map(
          (p) => [p.dataset.panel, p.hidden, p.childElementCount > 0]));
}

test(
    "a finished game in the Focus view: board, engine summary, four charts and the variations",
    {skip, timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await app.create();
        await page.evaluate(() => localStorage.setItem("arb-panel", "eval"));
        const sly = "<img src=x onerror=\"window.__hit=1\">Pell";
        await startRun(app, oneGameConfig({whiteName: sly}));
        // The game is short: on a busy machine it may be over before the page
        // could be looked at, and the end of the run shows the Results page
        // whichever page is shown. So the test waits for that, then goes to
        // Focus, where the run's last game stays.
        await runOver(page);
        await page.locator("#page-results").waitFor({state: "visible"});
        await showFocus(page);

        // The engine summary, with the name shown as the text it is.
        const head = page.locator(".focus-pane[data-pane=engine] .esum-row-head");
        await page.waitForFunction(
            () => document.querySelector(".focus-pane[data-pane=engine] .esum-row-eval .esum-black")?.textContent !==
                "—");
        assert.deepEqual(await head.locator(".esum-white, .esum-black").allTextContents(), [`♔ ${sly}`, "♚ Fish"]);
        const rows = await page.locator(".focus-pane[data-pane=engine] .esum-row")
                         .evaluateAll((all) => all.slice(1).map((r) => [...r.children].map((c) => c.textContent)));
        assert.deepEqual(
            rows.map((r) => r[1].replace(/G [\d.]+$/, "G")),
            ["EvalG", "Depth/SD", "Speed", "Nodes", "Time", "Clock", "Score(Elo)"]);
        const fish = Object.fromEntries(rows.map((r) => [r[1].replace(/G [\d.]+$/, ""), r[2]]));
        assert.match(fish.Eval, /^[+−](#\d+|\d+\.\d\d)$/);
        assert.match(fish["Depth/SD"], /^\d+\/(\d+|–)$/);
        assert.match(fish.Speed, /^[\d.]+[kM]? nps$/);
        assert.match(fish.Time, /^\d+\.\d\ds$/);
        assert.match(fish["Score(Elo)"], /^\d\.\d \((-?\d+|—)\)$/);
        assert.equal(await page.evaluate(() => document.querySelectorAll("img").length + (window.__hit ?? 0)), 0);

        // The board pane: head, both players, the board and the move list.
        const boardPane = page.locator(".focus-pane[data-pane=board]");
        assert.match(await boardPane.locator(".focus-head-title").textContent(), /^#1 · round 1$/);
        assert.match(
            await boardPane.locator("svg.board").getAttribute("aria-label"),
            new RegExp(
                `^Game 1: .*Pell versus Fish\\. (1-0|0-1|1/2-1/2) .+\\.( Last move [a-h][1-8][a-h][1-8][qrbn]?\\.)?$`));
        assert.ok((await boardPane.locator(".focus-move").count()) > 4);

        // The evaluation chart: grid lines on round pawn values with labels, a line per side ending in its tail label.
        const evalLabel = await chartLabel(
            page, "eval",
            /^Eval chart for game 1, \d+ plies; latest evaluation (mate in -?\d+|-?\d+\.\d\d pawns from White's side,) reported by (White|Black)\.$/);
        const plies = Number(/, (\d+) plies/.exec(evalLabel)[1]);
        assert.ok(plies > 4, evalLabel);
        const evalChart = page.locator(".focus-panel[data-panel=\"eval\"] svg");
        const gridLines = await evalChart.locator(".focus-chart-grid").count();
        assert.ok(gridLines >= 2 && gridLines <= 9, `${gridLines} grid lines`);
        const labels = await evalChart.locator(".focus-chart-label").allTextContents();
        for (const text of labels.slice(0, gridLines)) assert.match(text, /^([+−]\d+\.\d(0|5)|[+−]M)$/);
        assert.deepEqual(await evalChart.locator(".focus-chart-tail").allTextContents(), ["W", "B"]);
        // Dots keep their size: the chart is drawn at its own pixel width, never stretched.
        const geometry = await evalChart.evaluate(
            (svg) => ({
              width: svg.getBoundingClientRect().width,
              attr: Number(svg.getAttribute("width")),
              view: svg.getAttribute("viewBox"),
              dots: [...svg.querySelectorAll("circle")].map((c) => c.getBoundingClientRect().width),
            }));
        assert.equal(Math.round(geometry.width), geometry.attr);
        assert.equal(geometry.view, `0 0 ${geometry.attr} 160`);
        assert.ok(
            geometry.dots.length > 2 && geometry.dots.every((d) => Math.abs(d - geometry.dots[0]) < 0.01),
            String(geometry.dots));
        // The board sits within its limits.
        const boardWidth = await boardPane.locator(".focus-board").evaluate((b) => b.getBoundingClientRect().width);
        assert.ok(boardWidth >= 96 && boardWidth <= 460, String(boardWidth));

        // The other charts, one at a time; the choice is stored.
        const analysis = page.locator(".focus-pane[data-pane=analysis]");
        const expected = {
          depth: /^Depth chart for game 1, \d+ plies; latest depth \d+\.$/,
          time: /^Time chart for game 1, \d+ plies; latest move time \d+\.\ds\.$/,
          speed: /^NPS chart for game 1, \d+ plies; latest speed [\d.]+[kM]? nodes per second\.$/,
        };
        for (const [name, label] of [["depth", "Depth"], ["time", "Time"], ["speed", "NPS"]]) {
          await analysis.getByRole("button", {name: label, exact: true}).click();
          await chartLabel(page, name, expected[name]);
          assert.deepEqual(
              await panels(page), ["eval", "depth", "time", "speed", "pv"].map((p) => [p, p !== name, p === name]));
          assert.equal(await page.evaluate(() => localStorage.getItem("arb-panel")), name);
          assert.equal(
              await analysis.getByRole("button", {name: label, exact: true}).getAttribute("aria-pressed"), "true");
        }
        // Stockfish reports selective depths: its dashed line.
        await analysis.getByRole("button", {name: "Depth", exact: true}).click();
        await chartLabel(page, "depth", expected.depth);
        assert.ok(
            (await page.locator(".focus-panel[data-panel=\"depth\"] .focus-chart-sel.focus-chart-black").count()) ===
            1);

        // The variations: Fish's line walked back and forth, its mini board following.
        await analysis.getByRole("button", {name: "PV", exact: true}).click();
        const region = page.getByRole("region", {name: "Principal variations for game 1."});
        await region.waitFor();
        const black = region.locator(".focus-pv-black");
        assert.equal(await black.locator(".focus-pv-name").textContent(), "Fish");
        const meta = await black.locator(".focus-pv-meta").textContent();
        assert.match(meta, /^d\d+ ([+−]#\d+|[+−]\d+\.\d\d)( · [\d.]+[kM]?n)?( · [\d.]+[kM]?n\/s)?$/);
        // From White's side, as the engine summary reads the same report.
        assert.equal(meta.split(" ")[1], fish.Eval);
        const count = black.locator(".focus-pv-count");
        const [k, len] = (await count.textContent()).split("/").map(Number);
        assert.equal(k, len);
        const back = black.getByRole("button", {name: "◀"});
        const forward = black.getByRole("button", {name: "▶"});
        assert.equal(await back.getAttribute("title"), "Back along the line");
        assert.equal(await forward.getAttribute("title"), "Forward along the line");
        assert.equal(await forward.isDisabled(), true);
        assert.ok(len > 1, `a line of ${len}`);
        {
          const before = await black.locator("svg.board").getAttribute("aria-label");
          await back.click();
          await page.waitForFunction(
              ([el, want]) => el.textContent === want, [await count.elementHandle(), `${len - 1}/${len}`]);
          assert.notEqual(await black.locator("svg.board").getAttribute("aria-label"), before);
          await black.locator(".focus-pv-move").first().click();
          await page.waitForFunction((el) => el.textContent.startsWith("1/"), await count.elementHandle());
          assert.equal(await black.locator(".focus-pv-current").count(), 1);
          assert.equal(await back.isDisabled(), true);
          await forward.click();
          await page.waitForFunction((el) => el.textContent.startsWith("2/"), await count.elementHandle());
          // The mini board highlights the move the position follows.
          assert.ok((await black.locator("rect.board-hi[visibility=\"visible\"]").count()) === 2);
        }
        // Choosing the PV panel makes the analysis pane need more room (compact preset: stacked board).
        await choosePreset(page, "compact");
        await page.waitForFunction(() => document.querySelector(".focus-work")?.style.minHeight === "1030px");
        await analysis.getByRole("button", {name: "Eval", exact: true}).click();
        await page.waitForFunction(() => document.querySelector(".focus-work")?.style.minHeight === "930px");
        await choosePreset(page, "balanced");
        // Panes with little room draw their compact and tight styles.
        const styles = await page.locator(".focus-pane").evaluateAll((all) => all.map((p) => {
          const h = p.querySelector(".focus-pane-body").clientHeight;
          return [
            p.classList.contains("focus-pane-compact") === h < 340, p.classList.contains("focus-pane-tight") === h < 270
          ];
        }));
        assert.deepEqual(styles, [[true, true], [true, true], [true, true]]);
        // An analysis pane a little short of room for the chart: the chart gives up what the
        // content lacks, and keeps that height through later redraws (here, marking the pane).
        {
          const body = analysis.locator(".focus-pane-body");
          const stacked = page.getByRole("separator", {name: "Resize stacked Focus panes"});
          const room = await analysis.evaluate((pane) => {
            const b = pane.querySelector(".focus-pane-body");
            const style = getComputedStyle(b);
            const needs =
                b.firstElementChild.offsetHeight + parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
            const split = pane.parentElement.getBoundingClientRect();
            // The pane's height for a body 60 px short of what the content needs with the chart at its natural 160 px.
            const height = pane.getBoundingClientRect().height - b.clientHeight + needs - 60;
            return {y: split.bottom - 5 - height};
          });
          await drag(page, await pointIn(stacked), {x: (await pointIn(stacked)).x, y: room.y});
          const chartHeight = () => page.locator(".focus-panel[data-panel=\"eval\"] svg")
                                        .evaluate((svg) => Number(svg.getAttribute("height")));
          await page.waitForFunction(
              () => Number(document.querySelector(".focus-panel[data-panel=\"eval\"] svg")?.getAttribute("height")) <
                  160);
          const fitted = await chartHeight();
          assert.ok(fitted >= 72 && fitted < 160, String(fitted));
          assert.ok(await body.evaluate((b) => b.scrollHeight <= b.clientHeight + 1));
          const handle = page.getByRole("button", {name: "Move Analysis pane"});
          await handle.press("Enter");
          await page.locator(".focus-pane[data-pane=analysis].focus-pane-pending").waitFor();
          assert.equal(await chartHeight(), fitted);
          await handle.press("Enter");
          await page.locator(".focus-pane-pending").waitFor({state: "detached"});
          assert.equal(await chartHeight(), fitted);
          await choosePreset(page, "balanced");
        }
        // In the compact density the workspace is exactly as tall as it must be.
        await page.getByLabel("Live layout density").selectOption("compact");
        await page.waitForFunction(() => document.querySelector(".focus-work")?.style.height === "540px");
        assert.equal(await page.locator(".focus-work").evaluate((w) => w.style.minHeight), "540px");
        await page.getByLabel("Live layout density").selectOption("comfortable");
        await page.waitForFunction(
            () => document.querySelector(".focus-work")?.style.height === `${Math.max(640, innerHeight - 180)}px`);

        // The inspector's Search tab shows the same card.
        await page.getByRole("tab", {name: "Search"}).click();
        const searchCard = page.locator("#inspector-search-card");
        await searchCard.locator(".esum").waitFor();
        assert.deepEqual(
            await searchCard.locator(".esum-row-head .esum-white, .esum-row-head .esum-black").allTextContents(),
            [`♔ ${sly}`, "♚ Fish"]);
        assert.equal(await searchCard.locator(".esum-row-depth .esum-black").textContent(), fish["Depth/SD"]);

        // Screenshots of the Focus view in the dark and light themes, for a person to look at
        // (without transitions, so each shows its theme throughout).
        await page.emulateMedia({reducedMotion: "reduce"});
        await page.getByRole("tab", {name: "Overview"}).click();
        mkdirSync(SHOTS, {recursive: true});
        for (const theme of ["dark", "light"]) {
          await page.locator("#settings-btn").click();
          await page.getByLabel("App theme").selectOption(theme);
          await page.keyboard.press("Escape");
          await page.locator("#settings-pop").waitFor({state: "hidden"});
          await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
          await page.screenshot({path: path.join(SHOTS, `focus-${theme}.png`)});
        }
        // And the variations with their mini boards, in the compact preset; the
        // game has not changed since, so Fish's line is still where it was left.
        await choosePreset(page, "compact");
        await analysis.getByRole("button", {name: "PV", exact: true}).click();
        await region.waitFor();
        assert.equal(await count.textContent(), `2/${len}`);
        await page.screenshot({path: path.join(SHOTS, "focus-compact-pv-light.png"), fullPage: true});
      }, {viewport: {width: 1400, height: 1000}});
    });

test(
    "the layout: presets, pane moves by pointer and keyboard, splitters, kept and migrated",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        // Snapshots seen by the page, counted on its own connection.
        let snapshots = 0;
        let waiters = [];
        page.on("websocket", (ws) => ws.on("framereceived", ({payload}) => {
          if (!String(payload).includes("\"planned_games\"")) return;
          snapshots += 1;
          waiters = waiters.filter((w) => !w());
        }));
        const moreSnapshots = (n) => {
          const target = snapshots + n;
          return within(
              new Promise((resolve) => {
                const check = () => snapshots >= target && (resolve(), true);
                if (!check()) waiters.push(check);
              }),
              `${n} more snapshots`);
        };
        await page.reload();
        await app.create();
        await startRun(app, slowConfig());
        await showFocus(page);
        assert.deepEqual(await paneOrder(page), ["board", "engine", "analysis"]);

        // The presets, and the state text beside the list.
        const list = page.getByLabel("Focus preset", {exact: true});
        const stateText = page.locator(".focus-preset-state");
        const presets = [
          ["board-first", "Board first preset", S("x", 0.68, P("board"), S("y", 0.356, P("engine"), P("analysis")))],
          [
            "analysis-first", "Analysis first preset",
            S("x", 0.56, P("analysis"), S("y", 0.753, P("board"), P("engine")))
          ],
          ["compact", "Compact preset", S("y", 0.48, P("board"), S("x", 0.5, P("engine"), P("analysis")))],
          ["balanced", "Balanced preset", BALANCED],
        ];
        for (const [name, text, tree] of presets) {
          await choosePreset(page, name);
          await waitForLayout(page, tree);
          await page.waitForFunction(([el, t]) => el.textContent === t, [await stateText.elementHandle(), text]);
        }
        assert.deepEqual(await paneOrder(page), ["board", "engine", "analysis"]);

        // By pointer: the engine pane dropped on the board's left edge while the game goes on.
        const engineHandle = page.getByRole("button", {name: "Move Engine summary pane"});
        assert.equal(
            await engineHandle.getAttribute("title"),
            "Move Engine summary pane. Drag onto the left, right, top, or bottom of another pane.");
        const board = page.locator(".focus-pane[data-pane=board]");
        const status = board.locator(".focus-head-status");
        await drag(page, await pointIn(engineHandle), await pointIn(board, 0.1, 0.5), async () => {
          const marker = board.locator(".focus-drop");
          await marker.waitFor({state: "visible"});
          assert.equal(await marker.textContent(), "Place left");
          // Snapshots of a moving game arrive meanwhile; the workspace is left as it is.
          const frozen = await status.textContent();
          await moreSnapshots(3);
          assert.equal(await status.textContent(), frozen);
          assert.equal(await marker.isVisible(), true);
        });
        await waitForLayout(page, S("x", 0.52, S("x", 0.5, P("engine"), P("board")), P("analysis")));
        await page.waitForFunction(
            () => document.querySelector(".focus-preset-state")?.textContent === "Custom layout");
        assert.equal(await list.inputValue(), "custom");
        // "Custom layout" is written in the warning colour.
        assert.equal(
            await stateText.evaluate((el) => {
              const probe = document.createElement("span");
              probe.style.color = "var(--warning)";
              document.body.append(probe);
              const warning = getComputedStyle(probe).color;
              probe.remove();
              return getComputedStyle(el).color === warning;
            }),
            true);
        assert.deepEqual(await paneOrder(page), ["engine", "board", "analysis"]);

        // A release over no other pane marks the pane to move; a click near another pane's top places it above.
        await page.getByRole("button", {name: "Move Analysis pane"}).click();
        await page.locator(".focus-pane[data-pane=analysis].focus-pane-pending").waitFor();
        const engineHead = await pointIn(page.locator(".focus-pane[data-pane=engine] .focus-pane-head"), 0.5, 0.3);
        // Clicks right after the handle's release belong to it and are let go by; a hand clicks again.
        await within(
            (async () => {
              for (;;) {
                await page.mouse.click(engineHead.x, engineHead.y);
                if (await page.locator(".focus-pane-pending").count() === 0) return;
              }
            })(),
            "a click that places the pane");
        await waitForLayout(page, S("x", 0.5, S("y", 0.5, P("analysis"), P("engine")), P("board")));
        assert.equal(await page.locator(".focus-pane-pending").count(), 0);
        // With a pane marked, clicks inside the analysis block stay there; one on the marked pane clears it.
        await page.getByRole("button", {name: "Move Engine summary pane"}).press("Enter");
        await page.locator(".focus-pane[data-pane=engine].focus-pane-pending").waitFor();
        await page.locator(".focus-pills").click({position: {x: 2, y: 2}});
        assert.deepEqual(await storedLayout(page), S("x", 0.5, S("y", 0.5, P("analysis"), P("engine")), P("board")));
        await page.locator(".focus-pane[data-pane=engine] .focus-pane-body").click({position: {x: 5, y: 5}});
        await page.locator(".focus-pane-pending").waitFor({state: "detached"});
        assert.deepEqual(await storedLayout(page), S("x", 0.5, S("y", 0.5, P("analysis"), P("engine")), P("board")));

        // By keyboard: Enter marks and clears; an arrow moves beside the neighbouring pane.
        const boardHandle = page.getByRole("button", {name: "Move Board pane"});
        await boardHandle.focus();
        await page.keyboard.press("Enter");
        await page.locator(".focus-pane[data-pane=board].focus-pane-pending").waitFor();
        await page.keyboard.press("Enter");
        await page.locator(".focus-pane-pending").waitFor({state: "detached"});
        await page.keyboard.press("ArrowLeft");
        const tree = S("y", 0.5, P("analysis"), S("x", 0.5, P("board"), P("engine")));
        await waitForLayout(page, tree);
        assert.equal(await boardHandle.evaluate((el) => el === document.activeElement), true);

        // The splitters: keys on the stacked one, a drag on the side-by-side one, each kept within its edges.
        const stacked = page.getByRole("separator", {name: "Resize stacked Focus panes"});
        assert.equal(await stacked.getAttribute("title"), "Drag this edge up or down.");
        const height = await stacked.evaluate((el) => el.parentElement.getBoundingClientRect().height);
        const mY = Math.min(0.45, 110 / (height - 10));
        await stacked.focus();
        for (const [key, ratio] of [
                 ["End", 1 - mY], ["Home", Math.max(0.1, mY)], ["ArrowDown", Math.max(0.1, mY) + 0.025],
                 ["Shift+ArrowDown", Math.max(0.1, mY) + 0.105], ["ArrowLeft", null]]) {
          await page.keyboard.press(key);
          if (ratio !== null) {
            tree.ratio = ratio;
            await waitForLayout(page, tree);
          }
        }
        const across = page.getByRole("separator", {name: "Resize side-by-side Focus panes"});
        assert.equal(await across.getAttribute("title"), "Drag this edge left or right.");
        const width = await across.evaluate((el) => el.parentElement.getBoundingClientRect().width);
        const mX = Math.min(0.45, 140 / (width - 10));
        await drag(page, await pointIn(across), {x: 2, y: (await pointIn(across)).y}, async () => {
          assert.equal(await storedLayout(page).then((t) => t.b.ratio), 0.5);
        });
        tree.b.ratio = mX;
        await waitForLayout(page, tree);
        const shares =
            await page.locator(".focus-pane[data-pane=board]").evaluate((el) => el.getBoundingClientRect().width);
        assert.ok(Math.abs(shares - mX * (width - 10)) < 3, `${shares} against ${mX * (width - 10)}`);

        // Opened again, the browser shows the layout it stored.
        await reopenBrowser(app);
        await showFocus(app.page);
        assert.deepEqual(await paneOrder(app.page), ["analysis", "board", "engine"]);
        await waitForLayout(app.page, tree);
        const share = await app.page.evaluate(() => {
          const split = document.querySelector(".focus-work > .focus-split");
          const upper = document.querySelector(".focus-pane[data-pane=analysis]");
          return upper.getBoundingClientRect().height / (split.getBoundingClientRect().height - 10);
        });
        assert.ok(Math.abs(share - tree.ratio) < 0.01, `${share} against ${tree.ratio}`);

        // The older stored forms: a pane order and a grid split, and a preset of the older shape.
        await app.page.evaluate((key) => {
          localStorage.removeItem(key);
          localStorage.setItem("arb-live-focus-panes", JSON.stringify(["engine", "analysis", "board"]));
          localStorage.setItem("arb-live-focus-grid", JSON.stringify({split: 0.9}));
        }, LAYOUT_KEY);
        await reopenBrowser(app);
        await showFocus(app.page);
        await waitForLayout(app.page, S("x", 0.8, P("engine"), S("y", 0.373, P("analysis"), P("board"))));
        assert.deepEqual(await paneOrder(app.page), ["engine", "analysis", "board"]);
        await app.page.evaluate(
            ([key, value]) => localStorage.setItem(key, value),
            [LAYOUT_KEY, JSON.stringify(S("x", 0.68, P("board"), S("y", 0.5, P("engine"), P("analysis"))))]);
        await reopenBrowser(app);
        await showFocus(app.page);
        assert.equal(await app.page.getByLabel("Focus preset", {exact: true}).inputValue(), "board-first");
        await app.page.waitForFunction(
            () => document.querySelector(".focus-preset-state")?.textContent === "Board first preset");

        // "Reset layout" returns to the balanced preset and forgets every stored form.
        await app.page.evaluate(() => localStorage.setItem("arb-live-focus-panes", "[]"));
        await openViewMenu(app.page);
        await app.page.getByRole("button", {name: "Reset layout"}).click();
        await app.page.waitForFunction(
            () => document.querySelector(".focus-preset-state")?.textContent === "Balanced preset");
        assert.deepEqual(await paneOrder(app.page), ["board", "engine", "analysis"]);
        assert.deepEqual(
            await app.page.evaluate(
                (key) => [key, "arb-live-focus-panes", "arb-live-focus-grid"].map((k) => localStorage.getItem(k)),
                LAYOUT_KEY),
            [null, null, null]);
      }, {viewport: {width: 1400, height: 1000}});
    });

// A live game as the snapshot carries it, written as JSON text so 64-bit
// values go out with all their digits.
const U64 = "18446744073709551615";
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
function liveGame(fields) {
  const all = {
    game: "5",
    round: "1",
    pair: "1",
    white: "\"W\"",
    black: "\"B\"",
    fen: `"${START}"`,
    ply: "0",
    turn: "\"white\"",
    sans: "[]",
    series: "[]",
    last_move: "null",
    white_clock_ms: "null",
    black_clock_ms: "null",
    white_eval: "null",
    black_eval: "null",
    white_pv: "null",
    black_pv: "null",
    chess960: "false",
    finished: "false",
    result: "null",
    reason: "null",
    ...fields,
  };
  return `{${Object.entries(all).map(([k, v]) => `"${k}":${v}`).join(",")}}`;
}

test("bad input draws as text and without an exception", {skip: missing(), timeout: 3 * PATIENCE}, async () => {
  await withApp(async (app, page) => {
    const consoleErrors = [];
    page.on("console", (message) => {
      // The bridge refuses a favicon; that is no fault of the page's script.
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource"))
        consoleErrors.push(message.text());
    });
    const ws = await app.bridge.page();
    const base = await ws.invoke("snapshot", {selectedGame: null});
    await ws.close();
    let games = "[]";
    const text = () => JSON.stringify({...base, running: false, live: "@LIVE@"}).replace("\"@LIVE@\"", games);
    await answerSnapshots(page, text);
    await page.reload();
    await app.create();

    // No series, names with markup and control characters.
    const white = "<b>W</b>\u0007\u001b[31m";
    const black = "B\u0000lack<script>window.__hit=1</script>";
    // One game number throughout, so the page never waits out a game that left the list.
    games = `[${liveGame({game: U64, white: JSON.stringify(white), black: JSON.stringify(black)})}]`;
    await showFocus(page);
    const engine = page.locator(".focus-pane[data-pane=engine]");
    await page.waitForFunction(() => document.querySelector(".esum-row-head .esum-white")?.textContent.startsWith("♔"));
    assert.deepEqual(
        await engine.locator(".esum-row-head .esum-white, .esum-row-head .esum-black").allTextContents(),
        [`♔ ${white}`, `♚ ${black}`]);
    assert.deepEqual(
        await engine.locator(".esum-row:not(.esum-row-head) .esum-white").allTextContents(), Array(7).fill("—"));
    const analysis = page.locator(".focus-pane[data-pane=analysis]");
    for (const [label, panel, empty] of [
             ["Eval", "eval", "Eval"], ["Depth", "depth", "Depth"], ["Time", "time", "Time"],
             ["NPS", "speed", "NPS"]]) {
      await analysis.getByRole("button", {name: label, exact: true}).click();
      const host = page.locator(`.focus-panel[data-panel="${panel}"]`);
      await host.locator(".focus-chart-empty").waitFor();
      assert.equal(await host.locator(".focus-chart-empty").textContent(), `${empty} graph fills in as moves arrive.`);
      assert.equal(
          await host.locator("svg").getAttribute("aria-label"), `${label} chart for game ${U64}; no move data yet.`);
    }
    await analysis.getByRole("button", {name: "PV", exact: true}).click();
    assert.deepEqual(await page.locator(".focus-pv-none").allTextContents(), ["No line yet.", "No line yet."]);
    assert.deepEqual(await page.locator(".focus-pv-meta").allTextContents(), ["no report yet", "no report yet"]);
    assert.equal(await page.locator(".focus-pv-name").first().textContent(), white);

    // One point, 64-bit values everywhere, and a variation whose moves carry markup.
    const point =
        `{"side":"white","cp":20,"depth":4294967295,"seldepth":4294967295,"nodes":${U64},"ms":${U64},"book":false}`;
    const pv = `{"tokens":["1. <i>e4</i>","e5\\u0007"],"fens":["${START}","${START}"],"ucis":["e2e4","e7e5"]}`;
    const report = `{"score_cp":20,"depth":4294967295,"seldepth":4294967295,"nodes":${U64},"time_ms":${U64}}`;
    games = `[${liveGame({
      game: U64,
      series: `[${point}]`,
      sans: "[\"e4\"]",
      white_eval: report,
      white_pv: pv,
      white_clock_ms: U64,
    })}]`;
    const moves = page.locator(".focus-pv-white .focus-pv-move");
    await page.waitForFunction(() => document.querySelectorAll(".focus-pv-white .focus-pv-move").length === 2);
    assert.equal(await page.locator(".focus-head-title").textContent(), `#${U64} · round 1`);
    assert.deepEqual(await moves.allTextContents(), ["1. <i>e4</i>", "e5\u0007"]);
    assert.equal(await page.locator(".focus-pv-white i").count(), 0);
    assert.equal(await page.locator(".focus-pv-white .focus-pv-count").textContent(), "2/2");
    assert.equal(
        await page.locator(".focus-pv-white .focus-pv-meta").textContent(),
        "d4294967295 +0.20 · 18446744073709.6Mn · 1.0kn/s");
    const rows = Object.fromEntries(
        await engine.locator(".esum-row")
            .evaluateAll((all) => all.map((r) => [r.children[1].firstChild.textContent, r.children[0].textContent])));
    assert.equal(rows.Nodes, "18446744073709.6M");
    assert.equal(rows.Clock, "307445734561825:51");
    assert.equal(rows["Depth/SD"], "4294967295/4294967295");
    for (const [label, panel] of [["Eval", "eval"], ["Depth", "depth"], ["Time", "time"], ["NPS", "speed"]]) {
      await analysis.getByRole("button", {name: label, exact: true}).click();
      const svg = page.locator(`.focus-panel[data-panel="${panel}"] svg`);
      await svg.locator("circle").waitFor();
      assert.match(await svg.getAttribute("aria-label"), new RegExp(`^${label} chart for game ${U64}, 1 plies; `));
      assert.equal(await svg.locator("circle").count(), 1);
      for (const y of await svg.locator("circle").evaluateAll((cs) => cs.map((c) => Number(c.getAttribute("cy")))))
        assert.ok(Number.isFinite(y));
    }

    // A long game: each side's line keeps at most about 600 points and ends at the last ply.
    const long = Array.from(
        {length: 1300},
        (_, i) => `{"side":"${i % 2 ? "black" : "white"}","cp":${(i * 37) % 400 - 200},"depth":${i % 30},"ms":${
            i},"book":false}`);
    games = `[${liveGame({game: U64, series: `[${long.join(",")}]`})}]`;
    await analysis.getByRole("button", {name: "Eval", exact: true}).click();
    const evalSvg = page.locator(".focus-panel[data-panel=\"eval\"] svg");
    await page.waitForFunction(
        () => /, 1300 plies;/.test(
            document.querySelector(".focus-panel[data-panel=\"eval\"] svg")?.getAttribute("aria-label") ?? ""));
    const ends = await evalSvg.evaluate((svg) => {
      const width = Number(svg.getAttribute("width"));
      return [...svg.querySelectorAll(".focus-chart-line")].map((g) => {
        const dots = [...g.querySelectorAll("circle")];
        return [g.dataset.side, dots.length, Math.round(Number(dots.at(-1).getAttribute("cx")) / width * 640)];
      });
    });
    assert.equal(ends.length, 2);
    for (const [side, count, lastX] of ends) {
      assert.ok(count <= 601 && count >= 300, `${side}: ${count}`);
      assert.ok(lastX >= 629, `${side} ends at ${lastX}`);
    }

    assert.equal(
        await page.evaluate(
            () => document.querySelectorAll(".focus-card b, .focus-card script, .focus-card i").length +
                (window.__hit ?? 0)),
        0);
    assert.deepEqual(consoleErrors, []);
  }, {viewport: {width: 1400, height: 1000}});
});

test(
    "a long game's move list scrolls and leaves the board its size", {skip: missing(), timeout: 3 * PATIENCE},
    async () => {
      await withApp(async (app, page) => {
        let games = `[${liveGame({})}]`;
        await answerLive(app, page, () => games);
        await showFocus(page);
        const sans = Array.from({length: 219}, (_, i) => ["Nf3", "Nf6", "Ng1", "Ng8"][i % 4]);
        const boardSize = () =>
            page.locator(".focus-board").evaluate((b) => Math.round(b.getBoundingClientRect().height));
        for (const viewport of [{width: 1440, height: 900}, {width: 1024, height: 640}]) {
          games = `[${liveGame({})}]`;
          await page.setViewportSize(viewport);
          await page.waitForFunction(() => document.querySelectorAll(".focus-move").length === 0);
          const atStart = await boardSize();
          games = `[${liveGame({sans: JSON.stringify(sans), ply: "219", turn: "\"black\""})}]`;
          await page.waitForFunction(() => document.querySelectorAll(".focus-move").length === 219);
          const moves = page.locator(".focus-moves");
          const scrolls = await moves.evaluate((m) => m.scrollHeight > m.clientHeight + 1 && m.scrollTop > 0);
          const late = await boardSize();
          mkdirSync(SHOTS, {recursive: true});
          await page.screenshot({path: path.join(SHOTS, `focus-long-game-${viewport.width}.png`)});
          console.log(
              `${viewport.width}×${viewport.height}: board ${atStart} px at the start, ${late} px after 219 plies`);
          assert.ok(late >= atStart - 1, `${viewport.width}: the board shrank from ${atStart} px to ${late} px`);
          assert.ok(scrolls, `${viewport.width}: the move list scrolls to its end`);
        }
      }, {viewport: {width: 1440, height: 900}});
    });

/** Answers the page's snapshots with the program's own, their live games replaced by `games()`. */
async function answerLive(app, page, games) {
  const ws = await app.bridge.page();
  const base = await ws.invoke("snapshot", {selectedGame: null});
  await ws.close();
  await answerSnapshots(
      page, () => JSON.stringify({...base, running: false, live: "@LIVE@"}).replace("\"@LIVE@\"", games()));
  await page.reload();
  await app.create();
}

test("every popover stays inside the window", {skip: missing(), timeout: 3 * PATIENCE}, async () => {
  await withApp(async (app, page) => {
    // Long names make the game picker wide and push the View button towards the window's edge.
    const names = {white: "\"Stockfish 17.1\"", black: "\"Pellmora 1.0 dev\""};
    await answerLive(app, page, () => `[${liveGame(names)}]`);
    await showFocus(page);
    const outside = (selector) => page.locator(selector).evaluate((pop) => {
      const box = pop.getBoundingClientRect();
      const width = document.documentElement.clientWidth;
      return box.width > 0 && box.left >= 0 && box.right <= width ?
          null :
          `${Math.round(box.left)}–${Math.round(box.right)} of ${width}`;
    });
    for (const viewport of [{width: 1440, height: 900}, {width: 1024, height: 640}]) {
      await page.setViewportSize(viewport);
      const pops = [
        ["View", ".live-pop[aria-label=View]"],
        ["Filters", ".live-pop[aria-label=Filters]"],
        ["Tournament", "#tournament-menu"],
        ["Alert Center", "#alerts-pop"],
        ["Settings and About", "#settings-pop"],
      ];
      for (const [name, selector] of pops) {
        const button = page.locator({
          View: ".live-view-menu-btn",
          Filters: ".live-filters-btn",
          Tournament: "#tournament-btn",
          "Alert Center": "#alerts-btn",
          "Settings and About": "#settings-btn"
        }[name]);
        await button.click();
        await page.locator(selector).waitFor({state: "visible"});
        if (name === "View") {
          mkdirSync(SHOTS, {recursive: true});
          await page.screenshot({path: path.join(SHOTS, `live-view-menu-${viewport.width}.png`)});
        }
        assert.equal(await outside(selector), null, `${name} at ${viewport.width} px`);
        // A second press of its button closes it.
        await button.click();
        await page.locator(selector).waitFor({state: "hidden"});
      }
    }
  }, {viewport: {width: 1440, height: 900}});
});

test(
    "an engine name with a bidirectional override reorders nothing around it on Live, Focus and Results",
    {skip: missing(), timeout: 3 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        const ws = await app.bridge.page();
        const base = await ws.invoke("snapshot", {selectedGame: null});
        await ws.close();
        const name = JSON.stringify(OVERRIDE);
        const pv = `{"tokens":["1. e4","e5"],"fens":["${START}","${START}"],"ucis":["e2e4","e7e5"]}`;
        const game =
            liveGame({white: name, black: "\"Beta\"", white_pv: pv, white_eval: "{\"score_cp\":20,\"depth\":9}"});
        const summary =
            `{"game":1,"round":1,"white":${name},"black":"Beta","result":"1-0","reason":"White mates","plies":40}`;
        const text = JSON.stringify({
                           ...base,
                           running: false,
                           live: "@LIVE@",
                           recent: "@RECENT@",
                           participants: [OVERRIDE, "Beta"],
                           completed: 1,
                           wins: 1,
                           losses: 0,
                           draws: 0,
                           standings: [
                             {rank: 1, name: OVERRIDE, points: 1, games: 1, wins: 1, losses: 0, draws: 0},
                             {rank: 2, name: "Beta", points: 0, games: 1, wins: 0, losses: 1, draws: 0}
                           ],
                         })
                         .replace("\"@LIVE@\"", `[${game}]`)
                         .replace("\"@RECENT@\"", `[${summary}]`);
        await answerSnapshots(page, () => text);
        await page.reload();
        await app.create();
        await showFocus(page);
        await page.locator(".live-finished-item").waitFor();
        await page.locator(".focus-pane[data-pane=analysis]").getByRole("button", {name: "PV", exact: true}).click();
        await page.locator(".focus-pv-white .focus-pv-move").first().waitFor();
        const live = await page.evaluate(wordsReadLeftToRight, [
          [".live-finished-item", "vs Beta"],
          [".live-finished-item", "White mates"],
          [".live-finished-item", "40 plies"],
          [".focus-pv-white .focus-pv-meta", "d9"],
        ]);
        // White's line in the board pane: the clock after the name keeps its place.
        const [nameLeft, clockLeft] =
            await page.locator(".focus-player", {hasText: "Fi"})
                .evaluate(
                    (line) => [line.querySelector(".focus-player-name"), line.querySelector(".focus-player-clock")].map(
                        (e) => e.getBoundingClientRect().left));
        assert.ok(nameLeft < clockLeft, `the name at ${nameLeft}, the clock at ${clockLeft}`);
        await page.keyboard.press("3");
        await page.locator(".results-headline").getByText("leads the match").waitFor();
        const results = await page.evaluate(wordsReadLeftToRight, [[".results-headline", "leads the match"]]);
        mkdirSync(SHOTS, {recursive: true});
        await page.screenshot({path: path.join(SHOTS, "results-bidi-name.png")});
        assert.deepEqual([...live, ...results].filter((c) => !c.endsWith(": ok")), []);
      }, {viewport: {width: 1400, height: 1000}});
    });
