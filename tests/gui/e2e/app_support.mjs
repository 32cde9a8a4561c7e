// The interface's browser tests' stage: the loopback bridge on a home folder
// of its own (tests/gui/bridge/support.mjs), Debian's chromium on its page,
// the page's questions and prompts answered as planned, and small engines of
// our own written into the stage. Every step waits for what it expects
// under a deadline only a hang reaches; nothing waits for a time.
import assert from "node:assert/strict";
import {chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {chromium} from "playwright-core";

import {BIN, Bridge, PATIENCE, PELLMORA, Stage, within} from "../bridge/support.mjs";
import {parseJson, stringifyJson} from "../../../gui/ui/src/json64.js";

export {BIN, Bridge, PATIENCE, PELLMORA, Stage, parseJson, stringifyJson};

export const CHROMIUM = "/usr/bin/chromium";
export const STOCKFISH = "/usr/games/stockfish";
export const SHOTS = process.env.THANDROSIL_E2E_SHOTS ?? path.join(BIN, "..", "e2e");

const BRIDGE = path.join(BIN, "thandrosil-bridge");

/** Why a test cannot run here, or false. */
export function missing(...extra) {
  const absent = [CHROMIUM, BRIDGE, PELLMORA, ...extra].filter((p) => !existsSync(p));
  return absent.length > 0 ? `not built or not installed: ${absent.join(", ")}` : false;
}

/** Writes an executable script into the stage and gives its path. */
export function script(stage, name, text) {
  const file = stage.file(name);
  writeFileSync(file, text);
  chmodSync(file, 0o755);
  return file;
}

/**
 * Runs `body(app, page, stage)` on the program opened in a stage of its own,
 * then checks that the page raised no script error. `options` are App.open's,
 * or a function that prepares the stage before the program starts and gives
 * them. The program, its browser and the stage are gone afterwards, whatever
 * the body did.
 */
export async function withApp(body, options = {}) {
  const stage = new Stage();
  let app;
  try {
    app = await App.open(stage, typeof options === "function" ? options(stage) : options);
    await body(app, app.page, stage);
    app.noPageErrors();
  } finally {
    await app?.close();
    stage.remove();
  }
}

/** The lifecycle store as the program last wrote it, or null. */
export function store(stage) {
  const file = path.join(stage.dataFolder, "lifecycle.json");
  return existsSync(file) ? parseJson(readFileSync(file, "utf8")) : null;
}

/** Waits until the store holds what `check` looks for; gives the store. */
export async function stored(app, check, what) {
  const deadline = Date.now() + PATIENCE;
  for (;;) {
    const s = store(app.stage);
    if (s && check(s)) return s;
    if (Date.now() > deadline) throw new Error(`the store never held ${what}`);
    // Looks again once the page has drawn another frame.
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
  }
}

/**
 * One user's session: a bridge and a browser page on it. `restart()` ends
 * the program and starts it again on the same home folder, as a user who
 * closes and reopens it.
 */
export class App {
  static async open(stage, {viewport = {width: 1400, height: 900}, args = [], env = {}, program} = {}) {
    const app = new App(stage, viewport, args, program);
    app.env = env;
    await app.#launch();
    return app;
  }

  constructor(stage, viewport, args, program) {
    this.stage = stage;
    this.viewport = viewport;
    this.args = args;
    this.program = program;
    this.pageErrors = [];
    // Planned answers of the page's questions and prompts, in order.
    this.plans = [];
    this.asked = [];
    this.whenAnswered = [];
    this.generation = 0;
    this.env = {};
  }

  async #launch() {
    this.generation += 1;
    this.bridge = await Bridge.start(this.stage, this.args, this.env, this.program);
    mkdirSync(this.stage.file("profiles"), {recursive: true});
    this.context = await chromium.launchPersistentContext(this.stage.file("profiles", String(this.generation)), {
      executablePath: CHROMIUM,
      headless: true,
      viewport: this.viewport,
      args: [
        "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"
      ],
    });
    // Every toast the page shows is written down as it appears (see toast()).
    await this.context.addInitScript(() => {
      window.__toastsShown = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node instanceof HTMLElement && node.classList.contains("toast"))
              window.__toastsShown.push({text: node.textContent, taken: false});
          }
        }
      }).observe(document, {childList: true, subtree: true});
    });
    this.page = this.context.pages()[0] ?? (await this.context.newPage());
    this.page.setDefaultTimeout(PATIENCE);
    this.page.on("pageerror", (error) => this.pageErrors.push(String(error)));
    // A view that fails to draw is caught by the page and written to the
    // console. (The browser's own asking for a favicon, which the bridge
    // refuses outside its token's path, is no error of the page.)
    this.page.on("console", (message) => {
      const where = message.location().url;
      if (message.type() === "error" && !where.endsWith("/favicon.ico"))
        this.pageErrors.push(`console: ${message.text()} ${where}`);
    });
    this.page.on("dialog", (dialog) => this.#answer(dialog));
    await this.page.goto(this.bridge.url);
  }

  async #answer(dialog) {
    this.asked.push({type: dialog.type(), message: dialog.message(), default: dialog.defaultValue()});
    const plan = this.plans.shift();
    if (!plan) {
      await dialog.dismiss();
      return;
    }
    if (plan.expect !== undefined)
      this.mismatch ??=
          plan.expect === dialog.message() ? undefined : `asked "${dialog.message()}", not "${plan.expect}"`;
    if (plan.accept === false) await dialog.dismiss();
    else await dialog.accept(plan.text);
    if (this.plans.length === 0)
      for (const resolve of this.whenAnswered.splice(0)) resolve();
  }

  /**
   * Plans the answer to the next question or prompt: `accept` (true unless
   * false), `text` for a prompt, and the question's `expect`ed text.
   */
  plan(answer) {
    this.plans.push(answer);
  }

  /** Waits until every planned answer was used; checks the questions asked. */
  async answered() {
    if (this.plans.length > 0) {
      await within(new Promise((resolve) => this.whenAnswered.push(resolve)), "the planned questions");
    }
    assert.equal(this.mismatch, undefined);
  }

  /** Queues the next file dialog's answer (a path, or null for cancelled). */
  dialog(answer) {
    return this.bridge.answerDialog(answer);
  }

  /** Ends the program and the browser, then starts both again on the same home. */
  async restart() {
    await this.context.close();
    await this.bridge.stop();
    await this.#launch();
  }

  async close() {
    await this.context?.close();
    await this.bridge?.stop();
  }

  // ---- What a user does and sees ----

  /** Leaves the welcome overlay through "Create tournament". */
  async create() {
    await this.page.getByRole("button", {name: "Create tournament"}).click();
    await this.page.locator("#welcome").waitFor({state: "hidden"});
  }

  /** Presses the header's Stop and waits until the run has ended. */
  async stopRun() {
    await this.page.locator("#run-stop").click();
    await this.page.waitForFunction(() => !["running", "stopping"].includes(document.body.dataset.run));
  }

  /** The card element of engine card `n` (1-based, in page order). */
  card(n) {
    return this.page.locator(".card").nth(n - 1);
  }

  /** Types a command into a card and leaves the field, which probes it. */
  async command(n, cmd) {
    const field = this.card(n).getByLabel("Command", {exact: true});
    await field.fill(cmd);
    await field.press("Tab");
  }

  /** Waits for a card's title to read `text` (a string or a RegExp). */
  async cardTitle(n, text) {
    const title = this.card(n).locator(".card-title");
    await this.page.waitForFunction(
        ([el, wanted, isRe]) => (isRe ? new RegExp(wanted).test(el.textContent) : el.textContent === wanted),
        [await title.elementHandle(), text instanceof RegExp ? text.source : text, text instanceof RegExp],
    );
    return title.textContent();
  }

  /**
   * Waits for a toast shown since the page loaded and not waited for
   * before to read `text` (a string or a RegExp); gives its text. Toasts
   * are taken from the page's record of them, so one that came and went
   * while the test looked elsewhere is still found, and a second toast of
   * the same text is a toast of its own.
   */
  async toast(text) {
    const wanted = text instanceof RegExp ? text.source : text;
    try {
      const handle = await this.page.waitForFunction(([w, isRe]) => {
        const shown = window.__toastsShown ?? [];
        const found = shown.find((t) => !t.taken && (isRe ? new RegExp(w).test(t.text) : t.text === w));
        if (!found) return null;
        found.taken = true;
        return found.text;
      }, [wanted, text instanceof RegExp]);
      return handle.jsonValue();
    } catch (error) {
      // Say which toasts did come, so a failure tells what the page said instead.
      const shown = await this.page.evaluate(() => (window.__toastsShown ?? []).map((t) => t.text)).catch(() => []);
      throw new Error(`no toast ${String(text)}; shown: ${JSON.stringify(shown)}: ${error}`);
    }
  }

  /**
   * Waits until the page has drawn its first snapshot: start-up has then run
   * to its end (a welcome it opens is open by then).
   */
  async startedUp() {
    await this.page.waitForFunction(() => document.querySelector("#chip-progress")?.textContent !== "idle");
  }

  /** Waits for the document title. */
  async title(text) {
    await this.page.waitForFunction((t) => document.title === t, text);
  }

  /** The status chip's text once it reads `status` (its status part). */
  async chip(status) {
    await this.page.waitForFunction((s) => document.querySelector("#chip-status")?.textContent === s, status);
    return this.page.textContent("#status-chip");
  }

  /**
   * Clicks Validate and waits for the summary line of this validation's
   * report (each report draws a summary of its own); gives its text.
   */
  async validate() {
    const before = await this.page.evaluateHandle(() => document.querySelector("#validation-box .validation-summary"));
    await this.page.locator("#setup-validate").click();
    const summary = await this.page.waitForFunction((old) => {
      const line = document.querySelector("#validation-box .validation-summary");
      const button = document.querySelector("#setup-validate");
      return line && line !== old && button.textContent === "Validate" && !button.disabled ? line.textContent : null;
    }, before);
    return summary.jsonValue();
  }

  /**
   * Waits until the form field of id `id` holds `value`. A toast is shown at
   * once, the form it announces is drawn on a later frame: read the form
   * only once this holds.
   */
  async holds(id, value) {
    await this.page.waitForFunction(([i, v]) => document.getElementById(i)?.value === v, [id, value]);
  }

  /** The value of a setup control by its label. */
  control(label) {
    return this.page.locator(".setup-cols").getByLabel(label, {exact: true});
  }

  /** Fails the test with whatever script error the page raised. */
  noPageErrors() {
    assert.deepEqual(this.pageErrors, []);
  }
}

/**
 * The paths at which two JSON values differ ("engine.3.option.Hash"), in
 * order; values compared as exact JSON text.
 */
export function differences(a, b, at = "") {
  const same = stringifyJson(a) === stringifyJson(b);
  if (same) return [];
  const objects = (v) => typeof v === "object" && v !== null;
  if (!objects(a) || !objects(b) || Array.isArray(a) !== Array.isArray(b)) return [at];
  const keys = [...new Set([...Object.keys(a), ...Object.keys(b)])];
  return keys.flatMap((k) => differences(a[k], b[k], at === "" ? k : `${at}.${k}`));
}

/**
 * A command called beside the page on a connection of its own, its answer
 * read with every 64-bit integer exact.
 */
export async function call(bridge, cmd, args = {}) {
  const socket = new WebSocket(bridge.wsUrl);
  try {
    await within(
        new Promise((resolve, reject) => {
          socket.addEventListener("open", resolve, {once: true});
          socket.addEventListener("error", () => reject(new Error("cannot open the bridge's WebSocket")), {once: true});
        }),
        "the bridge's WebSocket");
    const frame = await within(
        new Promise((resolve) => {
          socket.addEventListener("message", (message) => {
            const parsed = parseJson(message.data);
            if (parsed && parsed.id === 1) resolve(parsed);
          });
          socket.send(stringifyJson({id: 1, cmd, args}));
        }),
        `the answer to ${cmd}`);
    if (!frame.ok) throw new Error(frame.error);
    return frame.result;
  } finally {
    socket.close();
  }
}
