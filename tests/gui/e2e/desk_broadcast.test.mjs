// The Live page's broadcast card in chromium through the bridge: the local
// spectator server started on a free port (and refused on port 80), the
// panel following viewers and a spectator's chat by itself, the operator's
// chat and its clearing (asked first), a run that ends while the operator
// types a chat message, and the Internet share through the share's stand-in
// connector (tests/gui/internet/fakes/fake_connector.cc): the preparation
// line, the public address copied, a connector that fails, the stops.
//
// Every step waits for what the operator would see; nothing waits for a time.
import {test} from "node:test";
import assert from "node:assert/strict";
import {copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync} from "node:fs";
import net from "node:net";
import path from "node:path";

import {App, BIN, PELLMORA, SHOTS, Stage, call, missing} from "./app_support.mjs";
import {runConfig, startRun} from "./live_support.mjs";

const FAKE = path.join(BIN, "fake_connector");
const CONNECTOR = "fake-connector";
const OFF = "Off · nothing is exposed to the network.";

/** A port nothing listens on just now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "0.0.0.0", () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Waits until the element of `selector` reads `text` (a string or a RegExp). */
async function reads(page, selector, text) {
  const [wanted, isRe] = text instanceof RegExp ? [text.source, true] : [text, false];
  await page.waitForFunction(([s, w, re]) => {
    const t = document.querySelector(s)?.textContent ?? "";
    return re ? new RegExp(w).test(t) : t === w;
  }, [selector, wanted, isRe]);
}

/** The chat log's messages as their texts. */
function messages(page) {
  return page.locator("#bcast-log .bcast-msg").allTextContents();
}

/** Waits until the chat log holds `count` messages. */
async function messageCount(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll("#bcast-log .bcast-msg").length === n, count);
}

/**
 * A spectator's chat post to the broadcast server; its HTTP status. The
 * server takes one post per address every two seconds: a post it asks to
 * wait is sent again.
 */
async function spectatorPost(port, author, text) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const answer = await fetch(`http://127.0.0.1:${port}/api/chat`, {
      method: "POST",
      headers: {"content-type": "application/json"},
      body: JSON.stringify({author, text}),
    });
    if (answer.status !== 429 || Date.now() > deadline) return answer.status;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test(
    "the operator broadcasts locally and on the Internet, and moderates the chat", {
      skip: missing(FAKE),
      timeout: 600_000,
    },
    async () => {
      const stage = new Stage();
      const tools = path.join(stage.dataFolder, "tools");
      mkdirSync(tools, {recursive: true});
      copyFileSync(FAKE, path.join(tools, CONNECTOR));
      const script = (steps) => writeFileSync(path.join(tools, "script"), steps);
      const launches = () =>
          (existsSync(path.join(tools, "launches")) ? readFileSync(path.join(tools, "launches"), "utf8") : "")
              .split("\n")
              .filter((line) => line !== "")
              .map(Number);
      let app;
      let viewer;
      let second;
      try {
        app = await App.open(stage, {env: {THANDROSIL_BRIDGE_CONNECTOR: CONNECTOR}});
        const {page} = app;
        await app.context.grantPermissions(
            ["clipboard-read", "clipboard-write"], {origin: new URL(app.bridge.url).origin});
        await app.create();
        await page.getByRole("tab", {name: /^Live/}).click();
        await page.locator("#broadcast-card > summary").click();
        await reads(page, "#bcast-state", OFF);
        assert.equal(await page.inputValue("#bcast-port"), "8787");
        assert.equal(await page.inputValue("#bcast-author"), "Operator");
        assert.equal(
            await page.locator("#bcast-start-internet").isEnabled(), true, "this build shares over the Internet");

        // Ports outside 1024 to 65535 start nothing.
        for (const port of ["80", "65536", "8787.5"]) {
          await page.fill("#bcast-port", port);
          await page.click("#bcast-start-local");
          await app.toast("Choose a broadcast port from 1024 to 65535.");
          await page.evaluate(() => document.querySelector("#toasts").replaceChildren());
        }
        assert.equal((await call(app.bridge, "broadcast_status")).running, false);

        // Local, with chat, on a free port (another program may take the one
        // found before the server binds it: then on another).
        let port;
        for (let attempt = 1; port === undefined; attempt += 1) {
          const free = await freePort();
          await page.fill("#bcast-port", String(free));
          await page.click("#bcast-start-local");
          const said = await app.toast(/^(Broadcast started on port \d+\.|cannot open broadcast port .*)$/);
          if (said === `Broadcast started on port ${free}.`) port = free;
          else assert.ok(attempt < 5 && said.startsWith(`cannot open broadcast port ${free}:`), said);
        }
        const status = await call(app.bridge, "broadcast_status");
        const [line, scope] = status.network_url ? [`Live on this network · port ${port}`, "Local network"] :
                                                   [`Live on this computer · port ${port}`, "This computer"];
        await reads(page, "#bcast-state", line);
        assert.equal(await page.inputValue("#bcast-address"), status.network_url ?? status.local_url);
        assert.equal(await page.textContent("#bcast-scope"), scope);
        assert.equal(await page.textContent("#bcast-viewers"), "0 viewers");
        assert.equal(await page.locator("#bcast-start-local").isVisible(), false);
        assert.equal(await page.locator("#bcast-stop-internet").isVisible(), false);
        assert.equal(await page.locator("#bcast-port").isDisabled(), true);
        assert.equal(await page.locator("#bcast-chat-enabled").isDisabled(), true);
        assert.equal(await page.evaluate(() => localStorage.getItem("thandrosil-broadcast-port")), String(port));

        // The panel follows the server by itself: a viewer, a spectator's post.
        viewer = new WebSocket(`ws://127.0.0.1:${port}/ws`);
        await reads(page, "#bcast-viewers", "1 viewer");
        const markup = "<img src=x onerror=\"window.__injected=1\">";
        assert.equal(await spectatorPost(port, "Spectator <i>", markup), 200);
        await messageCount(page, 1);
        assert.match((await messages(page))[0], /^Spectator <i> \d\d:\d\d <img src=x onerror="window.__injected=1">$/);
        assert.equal(await page.locator("#bcast-log img, #bcast-log i").count(), 0);

        // The operator's message, by Enter; an empty one is refused.
        await page.click("#bcast-send");
        await app.toast("Enter a chat name and message.");
        await page.fill("#bcast-author", "  Arbiter  ");
        await page.fill("#bcast-message", "Round 2 starts soon");
        await page.press("#bcast-message", "Enter");
        await messageCount(page, 2);
        assert.match((await messages(page))[1], /^Arbiter \d\d:\d\d Round 2 starts soon$/);
        assert.equal(await page.inputValue("#bcast-message"), "");
        assert.equal(await page.evaluate(() => localStorage.getItem("thandrosil-broadcast-name")), "Arbiter");
        // Later refreshes (one shows a second viewer) append nothing already shown.
        second = new WebSocket(`ws://127.0.0.1:${port}/ws`);
        await reads(page, "#bcast-viewers", "2 viewers");
        assert.equal((await messages(page)).length, 2);

        // Clear empties every viewer's chat: it asks first, and a No keeps everything.
        const question = "Clear the chat for every viewer? Each spectator's page empties its chat log too.";
        assert.equal(await page.getAttribute("#bcast-clear", "title"), "Clear the chat for every viewer");
        app.plan({accept: false, expect: question});
        await page.click("#bcast-clear");
        await app.answered();
        assert.equal((await call(app.bridge, "broadcast_messages")).length, 2);
        assert.equal((await messages(page)).length, 2);
        // Yes: cleared; the log goes on with the next message the server reports.
        app.plan({accept: true, expect: question});
        await page.click("#bcast-clear");
        await app.answered();
        await app.toast("Broadcast chat cleared.");
        assert.equal((await messages(page)).length, 0);
        assert.deepEqual(await call(app.bridge, "broadcast_messages"), []);
        assert.equal(await spectatorPost(port, "Spectator", "after the clear"), 200);
        await messageCount(page, 1);
        assert.match((await messages(page))[0], /after the clear$/);

        await page.click("#bcast-stop-all");
        await app.toast("Broadcast and Internet share stopped.");
        await reads(page, "#bcast-state", OFF);
        assert.equal(await page.locator("#bcast-chat-enabled").isDisabled(), false);
        assert.equal(await page.locator("#bcast-log .bcast-msg").count(), 0);

        // Without chat the chat area stays away.
        await page.uncheck("#bcast-chat-enabled");
        await page.click("#bcast-start-local");
        await app.toast(`Broadcast started on port ${port}.`);
        await reads(page, "#bcast-state", line);
        assert.equal(await page.locator("#bcast-log").isVisible(), false);
        await page.click("#bcast-stop-all");
        await reads(page, "#bcast-state", OFF);
        await page.check("#bcast-chat-enabled");

        // The Internet share: the preparation line holds until the connector publishes.
        script("await go\nurl\nhold\n");
        await page.click("#bcast-start-internet");
        const pid = (await poll(() => launches()[0], "the connector's launch"));
        assert.equal(
            await page.textContent("#bcast-state"),
            "Preparing secure public link… first use downloads the verified connector.");
        assert.equal(await page.locator("#bcast-start-internet").isDisabled(), true);
        writeFileSync(path.join(tools, `go-${pid}`), "");
        await app.toast("Internet broadcast is live. Public address copied.");
        const url = `https://fake-${pid}.trycloudflare.com`;
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
        await reads(page, "#bcast-state", "Live on the Internet · temporary Cloudflare address");
        assert.equal(await page.inputValue("#bcast-address"), url);
        assert.equal(await page.textContent("#bcast-scope"), "Public HTTPS");
        assert.equal(await page.locator("#bcast-start-internet").isVisible(), false);
        assert.equal(await page.locator("#bcast-stop-internet").isVisible(), true);
        await page.evaluate(() => navigator.clipboard.writeText(""));
        await page.click("#bcast-copy");
        await app.toast("Broadcast address copied.");
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
        await page.locator("#broadcast-card").screenshot({path: path.join(SHOTS, "desk-broadcast.png")});

        await page.click("#bcast-stop-internet");
        await app.toast("Internet share stopped; local broadcast is still running.");
        await reads(page, "#bcast-state", line);
        assert.equal(existsSync(path.join(tools, `terminated-${pid}`)), true, "the connector was ended");
        assert.equal(await page.locator("#bcast-start-internet").isVisible(), true);

        // A connector that fails: its text, and the local server still running.
        script("exit 1\n");
        await page.click("#bcast-start-internet");
        await app.toast(/^Cloudflare connector exited before publishing a URL/);
        await reads(page, "#bcast-state", line);
        assert.equal(await page.locator("#bcast-start-internet").isEnabled(), true);

        await page.click("#bcast-stop-all");
        await app.toast("Broadcast and Internet share stopped.");
        await reads(page, "#bcast-state", OFF);
        assert.equal((await call(app.bridge, "internet_broadcast_status")).running, false);
        assert.equal(await page.evaluate(() => window.__injected), undefined);
        app.noPageErrors();
      } finally {
        viewer?.close();
        second?.close();
        await app?.close();
        stage.remove();
      }
    });

test(
    "a run that ends while the operator types a chat message leaves the text and the focus", {
      skip: missing(),
      timeout: 300_000,
    },
    async () => {
      const stage = new Stage();
      let app;
      try {
        app = await App.open(stage);
        const {page} = app;
        await app.create();
        await page.getByRole("tab", {name: /^Live/}).click();
        await page.locator("#broadcast-card > summary").click();
        await page.fill("#bcast-port", String(await freePort()));
        await page.click("#bcast-start-local");
        await app.toast(/^Broadcast started on port \d+\.$/);
        await page.locator("#bcast-message").waitFor({state: "visible"});
        await page.click("#bcast-message");
        await page.keyboard.type("Last game under way");
        // One short game, started beside the page while the operator's text waits unsent.
        const engines = ["A", "B"].map((name, i) => [name, PELLMORA, ["--name", name, "--seed", String(i + 1)]]);
        await startRun(
            app, runConfig(stage, {engines, format: "match", games: 1, concurrency: 1, event: "Ends while typing"}));
        await page.waitForFunction(() => document.body.dataset.run === "finished");
        await app.toast("The tournament finished: its results are on the Results page.");
        assert.equal(await page.locator("#page-live").isVisible(), true, "the Live page stays");
        assert.equal(await page.inputValue("#bcast-message"), "Last game under way");
        assert.equal(await page.evaluate(() => document.activeElement?.id), "bcast-message");
        await page.click("#bcast-stop-all");
        await app.toast("Broadcast and Internet share stopped.");
        app.noPageErrors();
      } finally {
        await app?.close();
        stage.remove();
      }
    });

/** Asks `probe` again until it answers; that answer. */
async function poll(probe, what, ms = 60_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
