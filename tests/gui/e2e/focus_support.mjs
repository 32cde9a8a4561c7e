// What the Focus view's browser tests share: a run started through the
// bridge, the way to the Focus view, the stored layout as the page keeps it,
// pointer drags as a user makes them, and a page whose snapshots are
// answered by the test (for values no real engine sends).
import {existsSync, readdirSync, readFileSync} from "node:fs";
import path from "node:path";
import {chromium} from "playwright-core";

import {CHROMIUM, PATIENCE, PELLMORA, STOCKFISH} from "./app_support.mjs";

export const LAYOUT_KEY = "arb-live-focus-layout-v2";

export const P = (key) => ({type: "pane", key});
export const S = (axis, ratio, a, b) => ({type: "split", axis, ratio, a, b});
export const BALANCED = S("x", 0.52, P("board"), S("y", 0.356, P("engine"), P("analysis")));

/**
 * One game of pellmora (White) against stockfish at a fixed time per move,
 * whose variations are many moves long. The game is called a draw after
 * `maxmoves` moves, before stockfish's lines shrink to a mate in one. The
 * run's last game stays shown, finished, once the run is over, so a test
 * looks at a game that no longer changes under it.
 * @param {{whiteName?: string, maxmoves?: number}} [how]
 */
export function oneGameConfig({whiteName = "Pellmora", maxmoves = 8} = {}) {
  return {
    event: "Focus test",
    format: "match",
    games: 1,
    concurrency: 1,
    maxmoves,
    repeat: false,
    engine: [
      {name: whiteName, cmd: PELLMORA, args: ["--name", "p", "--seed", "7", "--delay-ms", "0"], tc: "60+1"},
      // A depth limit, not a time: the same game every run, so its last line
      // is the same too (a time limit let a loaded machine change the game).
      {name: "Fish", cmd: STOCKFISH, depth: 10, timemargin: 1000},
    ],
    output: {pgn: "games.pgn"},
  };
}

/**
 * Two pellmoras slowed down, so a game is in progress (and polled) while a
 * test works on the page.
 */
export function slowConfig({delay = 120, maxmoves = 60} = {}) {
  // Many games: the run is still going whenever the test looks (at its end
  // the page would show the Results page).
  return {
    event: "Focus layout",
    format: "match",
    games: 40,
    concurrency: 1,
    maxmoves,
    repeat: false,
    engine: ["A", "B"].map((name, i) => ({
                             name,
                             cmd: PELLMORA,
                             args: ["--name", name, "--seed", String(i + 1), "--delay-ms", String(delay)],
                             tc: "60+1",
                           })),
    output: {pgn: "games.pgn"},
  };
}

/** Waits until the run is over (the status chip no longer says running). */
export async function runOver(page) {
  await page.waitForFunction(() => document.body.dataset.run === "finished", null, {timeout: 3 * PATIENCE});
}

/** Starts a run through the bridge's own connection (as the Start button would). */
export async function startRun(app, cfg) {
  const ws = await app.bridge.page();
  try {
    await ws.invoke("start_tournament", {cfg, fresh: true});
  } finally {
    await ws.close();
  }
}

/** Shows the Live page in the Focus view. */
export async function showFocus(page) {
  await page.locator("#tab-live").click();
  const view = page.getByRole("group", {name: "Live game view"}).getByRole("button", {name: "Focus"});
  if ((await view.count()) > 0) await view.click();
  await page.locator(".focus-card").waitFor({state: "visible", timeout: PATIENCE});
}

/** Opens the Live "View" menu, where the Focus preset list lives; gives the list. */
export async function openViewMenu(page) {
  const list = page.getByLabel("Focus preset", {exact: true});
  if (!(await list.isVisible())) await page.getByRole("button", {name: "View", exact: true}).click();
  await list.waitFor({state: "visible"});
  return list;
}

/** Chooses a Focus preset in the View menu, then closes the menu. */
export async function choosePreset(page, name) {
  const list = await openViewMenu(page);
  await list.selectOption(name);
  await list.press("Escape");
  await list.waitFor({state: "hidden"});
}

/** The stored layout tree (parsed), or null. */
export async function storedLayout(page) {
  const text = await page.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY);
  return text === null ? null : JSON.parse(text);
}

/** Waits until the stored layout equals `tree` (ratios to three decimals). */
export async function waitForLayout(page, tree) {
  await page.waitForFunction(([key, wanted]) => {
    const round = (node) =>
        (node.type === "pane" ?
             node :
             {...node, ratio: Math.round(node.ratio * 1000) / 1000, a: round(node.a), b: round(node.b)});
    const text = localStorage.getItem(key);
    return text !== null && JSON.stringify(round(JSON.parse(text))) === JSON.stringify(round(wanted));
  }, [LAYOUT_KEY, tree]);
}

/** The panes' keys in page order and the workspace's minimum height. */
export function paneOrder(page) {
  return page.evaluate(() => [...document.querySelectorAll(".focus-work .focus-pane")].map((p) => p.dataset.pane));
}

/** The centre of an element, or a point at fractions of its box. */
export async function pointIn(locator, fx = 0.5, fy = 0.5) {
  const box = await locator.boundingBox();
  if (!box) throw new Error("the element has no box");
  return {x: box.x + box.width * fx, y: box.y + box.height * fy};
}

/**
 * Drags with the primary button from one point to another in a few steps,
 * as a hand does; `during` runs before the release.
 */
export async function drag(page, from, to, during = async () => {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, {steps: 4});
  await page.mouse.move(to.x, to.y, {steps: 4});
  await during();
  await page.mouse.up();
}

/**
 * The records of the browser's local storage log in a profile, joined: the
 * log is cut into blocks of 32 KiB, each record behind a header of 7 bytes
 * (a checksum, its length, its kind), a record split at a block's end.
 */
function storageLog(profile) {
  const folder = path.join(profile, "Default", "Local Storage", "leveldb");
  if (!existsSync(folder)) return Buffer.alloc(0);
  const parts = [];
  for (const name of readdirSync(folder).filter((n) => n.endsWith(".log"))) {
    const log = readFileSync(path.join(folder, name));
    for (let block = 0; block < log.length; block += 32768) {
      const end = Math.min(block + 32768, log.length);
      for (let at = block; at + 7 <= end;) {
        const length = log[at + 4] | (log[at + 5] << 8);
        if (length === 0 && log[at + 6] === 0) break;
        parts.push(log.subarray(at + 7, Math.min(at + 7 + length, end)));
        at += 7 + length;
      }
    }
  }
  return Buffer.concat(parts);
}

/** A key or value as the browser writes it: Latin-1 when it can, else UTF-16. */
function storageBytes(text) {
  return [...text].every((c) => c.charCodeAt(0) < 256) ?
      Buffer.concat([Buffer.from([1]), Buffer.from(text, "latin1")]) :
      Buffer.concat([Buffer.from([0]), Buffer.from(text, "utf16le")]);
}

/** A length as the log writes it (7 bits a byte, lowest first). */
function varint(n) {
  const bytes = [];
  for (; n >= 128; n >>>= 7) bytes.push((n & 127) | 128);
  bytes.push(n);
  return Buffer.from(bytes);
}

/**
 * Waits until the profile's log holds every entry of the page's local
 * storage as the page holds it now. The browser writes its storage a few
 * seconds after a change, and a browser closed before then may lose it.
 */
async function storageWritten(page, profile) {
  const entries = await page.evaluate(() => Object.entries(localStorage));
  const needles = entries.map(([key, value]) => {
    const v = storageBytes(value);
    return Buffer.concat([storageBytes(key), varint(v.length), v]);
  });
  const deadline = Date.now() + PATIENCE;
  for (;;) {
    const log = storageLog(profile);
    if (needles.every((n) => log.includes(n))) return;
    if (Date.now() > deadline) throw new Error(`the profile never held the page's storage: ${JSON.stringify(entries)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Closes the browser, once its profile holds what the page stored, and opens
 * it again on the same profile and the same program: the interface starts
 * afresh with what the web view stored.
 */
export async function reopenBrowser(app) {
  const dir = app.stage.file("profiles", String(app.generation));
  await storageWritten(app.page, dir);
  await app.context.close();
  app.context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: app.viewport,
    args: [
      "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"
    ],
  });
  app.page = app.context.pages()[0] ?? (await app.context.newPage());
  app.page.setDefaultTimeout(PATIENCE);
  app.page.on("pageerror", (error) => app.pageErrors.push(String(error)));
  await app.page.goto(app.bridge.url);
}

/**
 * Answers the page's `snapshot` calls with `text()` (a JSON text, so values
 * beyond 2^53 stay exact); every other call goes to the program.
 */
export async function answerSnapshots(page, text) {
  await page.routeWebSocket(/\/ws$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const frame = JSON.parse(String(message));
      if (frame && frame.cmd === "snapshot") ws.send(`{"id":${frame.id},"ok":true,"result":${text()}}`);
      else server.send(message);
    });
    server.onMessage((message) => ws.send(message));
  });
}
