// Debian's Chromium, headless, driven over its DevTools protocol with node's
// own WebSocket client: enough to open a page and run a script in it.
import {spawn} from "node:child_process";
import {mkdtempSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {within} from "./support.mjs";

export const CHROMIUM = process.env.THANDROSIL_CHROMIUM ?? "/usr/bin/chromium";

export class Chromium {
  static async start() {
    const profile = mkdtempSync(path.join(tmpdir(), "bridge-chromium-"));
    const child = spawn(
        CHROMIUM,
        [
          "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
          "--remote-debugging-port=0", `--user-data-dir=${profile}`, "about:blank"
        ],
        // A group of its own, so that stopping it ends its helper processes too:
        // a renderer left behind would hold the pipe and keep this test running.
        {stdio: ["ignore", "ignore", "pipe"], detached: true});
    let stderr = "";
    child.stderr.setEncoding("utf8");
    const endpoint = await within(
        new Promise((resolve, reject) => {
          child.stderr.on("data", (text) => {
            stderr += text;
            const found = /DevTools listening on (ws:\/\/\S+)/.exec(stderr);
            if (found) resolve(found[1]);
          });
          child.on("exit", (code) => reject(new Error(`chromium ended (${code}): ${stderr}`)));
        }),
        "DevTools address of chromium");
    const socket = new WebSocket(endpoint);
    await within(
        new Promise((resolve, reject) => {
          socket.addEventListener("open", resolve, {once: true});
          socket.addEventListener("error", () => reject(new Error("cannot reach DevTools")), {once: true});
        }),
        "DevTools connection");
    return new Chromium(child, profile, socket);
  }

  constructor(child, profile, socket) {
    this.child = child;
    this.profile = profile;
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    socket.addEventListener("message", (message) => {
      const frame = JSON.parse(message.data);
      if (frame.id !== undefined && this.pending.has(frame.id)) {
        const {resolve, reject} = this.pending.get(frame.id);
        this.pending.delete(frame.id);
        if (frame.error) reject(new Error(`${frame.error.message} (${frame.error.code})`));
        else resolve(frame.result);
        return;
      }
      for (const listen of this.listeners) listen(frame);
    });
  }

  send(method, params = {}, sessionId) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({id, method, params, ...(sessionId ? {sessionId} : {})}));
    return within(new Promise((resolve, reject) => this.pending.set(id, {resolve, reject})), `answer to ${method}`);
  }

  // A new tab showing `url`, once its load event has fired.
  async open(url) {
    const {targetId} = await this.send("Target.createTarget", {url: "about:blank"});
    const {sessionId} = await this.send("Target.attachToTarget", {targetId, flatten: true});
    const tab = new Tab(this, sessionId);
    await this.send("Page.enable", {}, sessionId);
    await this.send("Runtime.enable", {}, sessionId);
    if (url !== "about:blank") await tab.navigate(url);
    return tab;
  }

  async stop() {
    this.socket.close();
    const ended = this.child.exitCode === null ? new Promise((resolve) => this.child.on("exit", resolve)) : null;
    try {
      process.kill(-this.child.pid, "SIGKILL");
    } catch {
      // the whole group has ended already
    }
    await ended;
    this.child.stderr.destroy();
    // A helper process killed a moment ago may still be closing files in the profile.
    rmSync(this.profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
  }
}

class Tab {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  async navigate(url) {
    const loaded = within(
        new Promise((resolve) => {
          const listen = (frame) => {
            if (frame.sessionId === this.sessionId && frame.method === "Page.loadEventFired") {
              this.browser.listeners.delete(listen);
              resolve();
            }
          };
          this.browser.listeners.add(listen);
        }),
        `load of ${url}`);
    await this.browser.send("Page.navigate", {url}, this.sessionId);
    await loaded;
  }

  // The value of `expression` in the page (a promise is awaited).
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.browser.send(
        "Runtime.evaluate", {expression, awaitPromise: true, returnByValue: true}, this.sessionId);
    if (exceptionDetails)
      throw new Error(`in the page: ${JSON.stringify(exceptionDetails.exception ?? exceptionDetails)}`);
    return result.value;
  }
}
