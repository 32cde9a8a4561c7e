// The bridge with a real browser (Debian's Chromium, headless): the page and
// its script arrive Brotli-encoded under the page's policy, a page of the
// bridge reaches its WebSocket under either of this machine's names, the
// policy allows no other connection, the browser's icon request leaves no
// error, and pages of any other origin are refused the WebSocket.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import {Bridge, QUIET, Stage, within} from "./support.mjs";
import {Chromium} from "./chromium.mjs";

let stage;
let bridge;
let browser;
let elsewhere;  // a page of another origin on this machine
before(async () => {
  stage = new Stage();
  bridge = await Bridge.start(stage);
  browser = await Chromium.start();
  elsewhere = http.createServer((_, response) => response.end("<!doctype html><title>elsewhere</title>"));
  await within(new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve)), "the other origin listening");
});
after(async () => {
  await browser?.stop();
  elsewhere?.close();
  await bridge.stop();
  stage.remove();
});

// Opens the page's WebSocket (the way the interface does, or at `url`),
// calls app_info, and answers the result or how the socket failed.
const callAppInfo = (url = "new URL('ws', location.href).href.replace('http', 'ws')") => `
  new Promise((resolve) => {
    const socket = new WebSocket(${url});
    socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: 'app_info', args: {} }));
    socket.onmessage = (message) => { resolve(JSON.parse(message.data)); socket.close(); };
    socket.onclose = (event) => resolve({ closed: event.code });
  })`;

const appInfo = {
  version: "0.2.0-rc.1",
  platform: "linux-x86_64",
  internet_sharing: true
};

test("the page loads its files Brotli-encoded and reaches its WebSocket, under either name", async () => {
  for (const host of ["127.0.0.1", "localhost"]) {
    const tab = await browser.open(`http://${host}:${bridge.port}/${bridge.token}/`);
    const script = await tab.evaluate(`(() => {
      const entry = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/app.js'));
      return entry && { encoded: entry.encodedBodySize, decoded: entry.decodedBodySize };
    })()`);
    assert.ok(script && script.decoded > 0 && script.encoded < script.decoded, `${host}: ${JSON.stringify(script)}`);
    assert.deepEqual(await tab.evaluate(callAppInfo()), {id: 1, ok: true, result: appInfo}, host);
  }
});

test("the policy lets the page connect to nothing but its own WebSocket", async () => {
  const tab = await browser.open(bridge.url);
  const blocked = await tab.evaluate(`
    new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective + ' ' + e.blockedURI));
      try { new WebSocket('ws://127.0.0.1:${bridge.port}/${
      bridge.token}/other'); } catch (e) { resolve('thrown ' + e.name); }
    })`);
  assert.match(blocked, /^(connect-src ws:\/\/127\.0\.0\.1:\d+\/\w+\/other|thrown SecurityError)$/);
  const fetched = await tab.evaluate(`fetch('app.js').then(() => 'fetched', (e) => e.name)`);
  assert.equal(fetched, "TypeError");
});

test("the browser's own request for an icon is answered without an error in the console", async () => {
  const tab = await browser.open("about:blank");
  await browser.send("Network.enable", {}, tab.sessionId);
  await browser.send("Log.enable", {}, tab.sessionId);
  const errors = [];
  let icon;
  const iconAnswered = within(
      new Promise((resolve) => {
        browser.listeners.add((frame) => {
          if (frame.sessionId !== tab.sessionId) return;
          if (frame.method === "Log.entryAdded" && frame.params.entry.level === "error")
            errors.push(frame.params.entry);
          if (frame.method === "Network.responseReceived" && frame.params.response.url.endsWith("/favicon.ico")) {
            icon = frame.params.response;
            resolve();
          }
        });
      }),
      "the answer to the icon request");
  await tab.navigate(bridge.url);
  await iconAnswered;
  await new Promise((resolve) => setTimeout(resolve, QUIET));
  assert.equal(icon.status, 204);
  assert.deepEqual(errors, []);
});

test("pages of other origins are refused the WebSocket", async () => {
  for (const origin of ["about:blank", `http://127.0.0.1:${elsewhere.address().port}/`]) {
    const tab = await browser.open(origin);
    const answer = await tab.evaluate(callAppInfo(JSON.stringify(bridge.wsUrl)));
    assert.deepEqual(answer, {closed: 1006}, origin);
  }
});
