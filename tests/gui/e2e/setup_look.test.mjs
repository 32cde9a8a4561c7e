// The look of the Setup page in Debian's chromium through the loopback
// bridge: each theme's tokens taken at once from the Settings menu and kept
// after a reload, no element running past its box or the window at the
// narrowest size (1024 × 640) in any theme or at the largest text size, and
// screenshots of each theme and of the narrow window, kept for a person to
// look at.
import assert from "node:assert/strict";
import {mkdirSync} from "node:fs";
import path from "node:path";
import {test} from "node:test";

import {PATIENCE, PELLMORA, SHOTS, missing, withApp} from "./app_support.mjs";

// The page background, panel, accent and button colours of each theme.
const THEMES = {
  light: ["rgb(255, 255, 255)", "rgb(247, 248, 250)", "rgb(37, 99, 235)", "rgb(238, 240, 244)"],
  dark: ["rgb(15, 17, 21)", "rgb(22, 26, 33)", "rgb(110, 168, 254)", "rgb(29, 34, 43)"],
  amoled: ["rgb(0, 0, 0)", "rgb(7, 7, 7)", "rgb(138, 180, 255)", "rgb(18, 18, 18)"],
};

/** What is drawn past its own box or past the window, as short descriptions. */
function overflowing(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""}.${[...el.classList].join(".")} "${
        (el.textContent ?? "").trim().slice(0, 40)}"`;
    if (document.documentElement.scrollWidth > width)
      out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    for (const el of document.querySelectorAll("body *")) {
      if (!(el instanceof HTMLElement) || el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden") continue;
      const rect = el.getBoundingClientRect();
      if (rect.right > width + 0.5) out.push(`${name(el)} ends at ${Math.round(rect.right)} px`);
      // Text cut with an ellipsis, and boxes that scroll, show they hold more.
      const clipped = style.overflowX === "auto" || style.overflowX === "scroll" || style.textOverflow === "ellipsis";
      const control =
          el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLButtonElement;
      if (!clipped && !control && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
        out.push(`${name(el)} holds ${el.scrollWidth} px in ${el.clientWidth} px`);
      }
    }
    return out;
  });
}

/** Chooses a theme in the Settings menu and waits until its colours are drawn. */
async function chooseTheme(page, theme) {
  await page.locator("#settings-btn").click();
  await page.getByLabel("App theme").selectOption(theme);
  await page.keyboard.press("Escape");
  await page.locator("#settings-pop").waitFor({state: "hidden"});
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
  // Buttons ease into their new colour; the rest changes at once.
  await page.waitForFunction(
      (wanted) => JSON.stringify([
        getComputedStyle(document.body).backgroundColor,
        getComputedStyle(document.querySelector(".hdr")).backgroundColor,
        getComputedStyle(document.querySelector("#setup-start")).backgroundColor,
        getComputedStyle(document.querySelector("#settings-btn")).backgroundColor,
      ]) === JSON.stringify(wanted),
      THEMES[theme]);
}

test("the three themes, the narrow window and the largest text", {skip: missing(), timeout: 5 * PATIENCE}, async () => {
  mkdirSync(SHOTS, {recursive: true});
  await withApp(async (app, page) => {
    await app.create();
    // A setup with something in it: a probed engine, a validation result, open disclosures.
    await app.command(1, PELLMORA);
    await app.cardTitle(1, "pellmora (uci)");
    await app.card(1).locator("summary", {hasText: "Overrides & options"}).click();
    await page.locator("summary", {hasText: "Scoring & standings"}).click();
    await page.locator("summary", {hasText: "Adjudication"}).click();
    await app.validate();

    for (const theme of Object.keys(THEMES)) {
      await chooseTheme(page, theme);
      await page.screenshot({path: path.join(SHOTS, `setup-${theme}.png`)});
      await page.setViewportSize({width: 1024, height: 640});
      assert.deepEqual(await overflowing(page), [], `${theme} at 1024 × 640`);
      await page.setViewportSize({width: 1440, height: 900});
    }
    // The choice is kept. (The setup has unsaved changes, so leaving the page is asked first.)
    app.plan({});
    await page.reload();
    await app.answered();
    assert.equal(app.asked.at(-1).type, "beforeunload");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "amoled");
    // The page that comes back offers the unsaved setup as a draft.
    await page.getByRole("button", {name: "Restore draft"}).click();
    await app.cardTitle(1, "pellmora (uci)");
    await page.locator("summary", {hasText: "Adjudication"}).click();
    await app.validate();

    await chooseTheme(page, "light");
    await page.setViewportSize({width: 1024, height: 640});
    await page.screenshot({path: path.join(SHOTS, "setup-1024x640.png")});
    // The page scrolls inside the window: its end, too.
    await page.locator("#page-setup").evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await page.screenshot({path: path.join(SHOTS, "setup-1024x640-end.png")});
    await page.locator("#page-setup").evaluate((el) => {
      el.scrollTop = 0;
    });

    await page.locator("#settings-btn").click();
    await page.getByLabel("Font size").selectOption("xlarge");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.documentElement.dataset.fontSize === "xlarge");
    assert.equal(
        await page.evaluate(() => getComputedStyle(document.querySelector(".field-label")).fontSize), `${13 * 1.25}px`);
    assert.deepEqual(await overflowing(page), [], "extra large text at 1024 × 640");
    await page.screenshot({path: path.join(SHOTS, "setup-1024x640-xlarge.png")});

    // Long unbroken names and other layouts of the form fit as well.
    await page.locator("#settings-btn").click();
    await page.getByLabel("Font size").selectOption("default");
    await page.keyboard.press("Escape");
    await app.card(1).getByLabel("Name", {exact: true}).fill("N".repeat(300));
    for (const format of ["sprt", "swiss", "scheduled"]) {
      await page.locator("#f-format").selectOption(format);
      assert.deepEqual(await overflowing(page), [], `${format} at 1024 × 640`);
    }
    await page.locator("#f-mode").selectOption("human");
    app.plan({text: `${"P".repeat(300)}\t2400\tGM\tNOR\t1503014`});
    await page.getByRole("button", {name: "Paste names"}).click();
    await app.answered();
    await page.waitForFunction(() => document.querySelector(".roster-count").textContent === "3 players");
    assert.deepEqual(await overflowing(page), [], "human mode at 1024 × 640");
    await page.screenshot({path: path.join(SHOTS, "setup-1024x640-human.png")});

    // Help switched off hides every help button.
    await page.locator("#settings-btn").click();
    await page.getByLabel("Parameter help").selectOption("off");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".help").first().isVisible(), false);
  }, {viewport: {width: 1440, height: 900}});
});

test(
    "the side column's controls stay where they are as validation findings come and go, in the wide and the narrow layout",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await app.create();
        await app.command(1, PELLMORA);
        await app.cardTitle(1, "pellmora (uci)");
        await page.locator("summary", {hasText: "Adjudication"}).click();
        const controls = ["Resign: consecutive moves", "Max moves (draw)"].map((label) => app.control(label));
        const load = page.getByRole("button", {name: "Load config…"});
        // Where each control stands on the page, with the page's own scrolling taken out.
        const places = () => Promise.all([...controls, load].map((c) => c.evaluate((el) => {
          const r = el.getBoundingClientRect();
          let scrolled = 0;
          for (let up = el.parentElement; up; up = up.parentElement) scrolled += up.scrollTop;
          return [r.x, r.y + scrolled, r.width, r.height].map(Math.round);
        })));
        for (const width of [1440, 1024]) {
          await page.setViewportSize({width, height: 900});
          const before = await places();
          // A report with findings appears (the second card has no command)...
          assert.equal(await app.validate(), "Not ready — resolve every blocking finding before Start.");
          assert.deepEqual(await places(), before, `a report at ${width} px`);
          // ...and goes stale at the next edit.
          await app.control("Games per encounter").fill(width === 1440 ? "4" : "6");
          await page.locator("#validation-box .validation-line.warning").waitFor();
          assert.deepEqual(await places(), before, `a stale report at ${width} px`);
          // A refusal at a field takes the same room.
          await app.control("Time control").fill("10+abc");
          await page.locator("#setup-validate").click();
          await page.locator("#validation-box .validation-line.error").waitFor();
          assert.deepEqual(await places(), before, `a refused field at ${width} px`);
          await app.control("Time control").fill("10+0.1");
          await page.screenshot({path: path.join(SHOTS, `setup-findings-${width}.png`)});
        }
      }, {viewport: {width: 1440, height: 900}});
    });

test(
    "help notes stay inside what holds them, a path field shows a whole path, and a toast gives way to what it covers",
    {skip: missing(), timeout: 5 * PATIENCE}, async () => {
      await withApp(async (app, page) => {
        await app.create();
        for (const width of [1440, 1024]) {
          await page.setViewportSize({width, height: 900});
          for (const summary of await page.locator("#page-setup details:not([open]) > summary").all()) {
            if (await summary.isVisible()) await summary.click();
          }
          // Each note as its button's focus shows it: cut by no box that scrolls or clips.
          const [cut, measured] = await page.evaluate(() => {
            const out = [];
            const seen = [];
            for (const button of document.querySelectorAll("#page-setup .help")) {
              button.focus();
              const note = document.getElementById(button.getAttribute("aria-describedby"));
              if (note.getClientRects().length === 0) continue;
              seen.push(button.getAttribute("aria-label"));
              const r = note.getBoundingClientRect();
              for (let up = note.parentElement; up; up = up.parentElement) {
                if (getComputedStyle(up).overflowX === "visible") continue;
                const box = up.getBoundingClientRect();
                if (r.left < box.left - 0.5 || r.right > box.right + 0.5)
                  out.push(`${button.getAttribute("aria-label")}: ${Math.round(r.left)}–${Math.round(r.right)} px in ${
                      up.className} ${Math.round(box.left)}–${Math.round(box.right)} px`);
              }
            }
            return [out, seen];
          });
          assert.deepEqual(cut, [], `help notes at ${width} px`);
          assert.ok(measured.includes("Help: Syzygy path"), measured.join(", "));
        }
        await page.locator("#f-tbPath").focus();
        await page.screenshot({path: path.join(SHOTS, "setup-syzygy-help.png")});
        await page.setViewportSize({width: 1440, height: 900});

        const file = app.control("File");
        await file.fill("/home/arbiter/chess/openings/UHO_2022_8mvs_+110_+119.epd");
        assert.equal(await file.evaluate((el) => el.scrollWidth <= el.clientWidth), true, "the whole path shows");
        await file.fill("");

        // A toast over the Tournament files card moves away when the pointer comes to it.
        for (const n of [1, 2]) await app.command(n, PELLMORA);
        await app.cardTitle(2, "pellmora (uci)");
        await app.control("Games per encounter").fill("200");
        await page.locator("#setup-start").click();
        await app.toast(/^Tournament files: /);
        await app.chip("running");
        await page.screenshot({path: path.join(SHOTS, "live-toast.png")});
        // The card's own button toasts again, over the card; the pointer goes to the toast at once.
        await page.locator("#page-live").getByRole("button", {name: "Copy path"}).click();
        const shown = page.locator(".toasts .toast", {hasText: "path copied"});
        const box = await shown.boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.move(x, y);
        // Out of the way while it is still shown (gone at the end of its time is no answer).
        const answer = await page.waitForFunction(([px, py]) => {
          if (!document.querySelector(".toasts .toast")) return "gone";
          return document.elementFromPoint(px, py)?.closest(".toasts") ? null : "away";
        }, [x, y]);
        assert.equal(await answer.jsonValue(), "away");
        await app.stopRun();
      }, {viewport: {width: 1440, height: 900}});
    });
