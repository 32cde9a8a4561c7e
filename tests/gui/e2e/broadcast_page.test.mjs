// The spectator page in Debian's chromium against a running demonstration:
// a match of two pellmora engines broadcast by our own server
// (tests/gui/broadcast/fakes/broadcast_demo.cc). What a spectator sees: the
// board and the standings drawn, a chat post shown, markup in a post shown
// as the text it is, and new chat after the server started again.
//
// Every step waits for what it expects under a deadline only a hang
// reaches; nothing waits for a time.
import {test} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {existsSync, mkdirSync, mkdtempSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {createInterface} from "node:readline";
import {chromium} from "playwright-core";

const CHROMIUM = "/usr/bin/chromium";
const BIN = process.env.THANDROSIL_BIN_DIR ?? "";
const DEMO = path.join(BIN, "broadcast_demo");
const PELLMORA = path.join(BIN, "pellmora");
const SHOTS = process.env.THANDROSIL_E2E_SHOTS ?? tmpdir();
const PATIENCE = 60_000;

const missing = [CHROMIUM, DEMO, PELLMORA].filter((p) => !existsSync(p));

// The demonstration program, with its lines read as they come.
class Demo {
  constructor(folder) {
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => {
      this.child = spawn(DEMO, [PELLMORA, path.join(folder, "run")], {
        env: {...process.env, HOME: path.join(folder, "home")},
        stdio: ["pipe", "pipe", "inherit"],
      });
      this.child.on("exit", (code, signal) => resolve({code, signal}));
    });
    createInterface({input: this.child.stdout}).on("line", (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  send(line) {
    this.child.stdin.write(line + "\n");
  }

  // The first line from `from` on that starts with `prefix`.
  line(prefix, from = 0) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no line "${prefix}…" from the demo`)), PATIENCE);
      const check = () => {
        const found = this.lines.slice(from).find((l) => l.startsWith(prefix));
        if (found === undefined) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  async quit() {
    this.child.stdin.end("quit\n");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 2 * PATIENCE);
    const exit = await this.exited;
    clearTimeout(timer);
    return exit;
  }
}

// The texts of the chat log's rows.
async function chatRows(page) {
  return page.locator("#chat-log .chat-row").allTextContents();
}

async function waitForChat(page, fragment) {
  await page.waitForFunction(
      (f) => [...document.querySelectorAll("#chat-log .chat-row")].some((row) => row.textContent.includes(f)),
      fragment,
      {timeout: PATIENCE},
  );
}

async function postFromPage(page, name, message) {
  await page.fill("#chat-name", name);
  await page.fill("#chat-text", message);
  await page.click("#chat-send");
}

test(
    "the spectator page draws the broadcast and keeps its chat across a restart", {
      skip: missing.length ? `not built or not installed: ${missing.join(", ")}` : false,
      timeout: 5 * PATIENCE,
    },
    async () => {
      const folder = mkdtempSync(path.join(tmpdir(), "thandrosil-e2e-"));
      mkdirSync(path.join(folder, "home"));
      const demo = new Demo(folder);
      let context;
      try {
        const port = Number((await demo.line("port ")).slice(5));
        assert.ok(port > 0);

        context = await chromium.launchPersistentContext(path.join(folder, "profile"), {
          executablePath: CHROMIUM,
          headless: true,
          viewport: {width: 1400, height: 1250},
          args: [
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync"
          ],
        });
        const page = context.pages()[0] ?? (await context.newPage());
        const pageErrors = [];
        page.on("pageerror", (error) => pageErrors.push(String(error)));
        page.setDefaultTimeout(PATIENCE);
        await page.goto(`http://127.0.0.1:${port}/`);
        assert.equal(await page.title(), "Thandrosil Broadcast");

        // 1. A live game on the board, the run's state, and the standings.
        await page.waitForFunction(() => document.querySelectorAll("#board .piece").length >= 2);
        assert.equal(await page.locator("#board .sq").count(), 64);
        assert.match(await page.textContent("#game-title"), /^Demo [AB] vs Demo [AB]$/);
        assert.match(await page.textContent("#ply-badge"), /^Ply \d+$/);
        await page.waitForFunction(() => document.querySelector("#status-text").textContent === "Running");
        await page.waitForFunction(() => document.querySelectorAll("#standings tr").length === 2);
        const engines = (await page.locator("#standings tr td:first-child").allTextContents()).sort();
        assert.deepEqual(engines, ["Demo A", "Demo B"]);

        // 2. The chat is open; the operator's post and a spectator's post with
        // markup both show, the markup as its own characters.
        await page.waitForFunction(() => document.querySelector("#chat-note").textContent.startsWith("Be respectful."));
        const said = demo.lines.length;
        demo.send("say Welcome to the broadcast");
        await demo.line("said ", said);
        await waitForChat(page, "Welcome to the broadcast");
        const markup = "<img src=x onerror=\"window.__injected=1\">";
        await postFromPage(page, "Mallory <b>", markup);
        await waitForChat(page, markup);
        const rows = await chatRows(page);
        assert.ok(rows.some((row) => row.startsWith("Mallory <b>") && row.endsWith(" " + markup)), rows.join("\n"));
        assert.equal(await page.locator("#chat-log img, #chat-log b").count(), 0);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
        assert.equal(await page.inputValue("#chat-text"), "", "a sent message leaves the field");
        assert.equal(await page.inputValue("#chat-name"), "Mallory <b>", "the name stays");

        // 3. The server starts again: its chat is new and numbered from 1, and
        // what is posted now still shows.
        const restarted = demo.lines.length;
        demo.send("restart");
        assert.equal(Number((await demo.line("port ", restarted)).slice(5)), port);
        await postFromPage(page, "Spectator", "after the restart");
        await waitForChat(page, "after the restart");
        await page.waitForFunction(() => !document.querySelector("#chat-log").textContent.includes("Welcome"));
        const again = demo.lines.length;
        demo.send("say still here");
        await demo.line("said ", again);
        await waitForChat(page, "still here");
        assert.equal((await chatRows(page)).length, 2);
        await page.waitForFunction(() => document.querySelector("#status-text").textContent === "Running");

        mkdirSync(SHOTS, {recursive: true});
        await page.screenshot({path: path.join(SHOTS, "broadcast-page.png"), fullPage: true});
        assert.deepEqual(pageErrors, []);
      } finally {
        if (context) await context.close();
        const exit = await demo.quit();
        rmSync(folder, {recursive: true, force: true});
        assert.deepEqual(exit, {code: 0, signal: null});
      }
    });
