// Who may use the bridge, and what it serves: only requests under this
// start's token, with this machine's Host and no foreign Origin, reach
// anything, and no other answer shows the token; the interface's files come
// Brotli-encoded or plain.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import {networkInterfaces} from "node:os";
import {brotliDecompressSync} from "node:zlib";
import {Bridge, Stage} from "./support.mjs";

let stage;
let bridge;
before(async () => {
  stage = new Stage();
  bridge = await Bridge.start(stage);
});
after(async () => {
  await bridge.stop();
  stage.remove();
});

const handshake = {
  connection: "Upgrade",
  upgrade: "websocket",
  "sec-websocket-version": "13",
  "sec-websocket-key": "dGhlIHNhbXBsZSBub25jZQ=="
};

test(
    "the token is 128 bits of hex, the ready line names the loopback address, and no other address listens",
    async () => {
      assert.match(bridge.token, /^[0-9a-f]{32}$/);
      assert.equal(bridge.stdout, `bridge: http://127.0.0.1:${bridge.port}/${bridge.token}/\n`);
      const outside = Object.values(networkInterfaces()).flat().filter((a) => a.family === "IPv4" && !a.internal);
      for (const {address} of outside) {
        const refused = await new Promise((resolve) => {
          const socket = net.connect(bridge.port, address);
          socket.on("connect", () => {
            socket.destroy();
            resolve(false);
          });
          socket.on("error", (error) => resolve(error.code));
        });
        assert.equal(refused, "ECONNREFUSED", address);
      }
    });

test("requests without the token, or with a foreign Host or Origin, are refused with 403", async () => {
  const t = bridge.token;
  const port = bridge.port;
  const cases = [
    {target: "/"},
    {target: "/index.html"},
    {target: "/app.js"},
    {target: `/${t.slice(0, -1)}/`},
    {target: `/${t}x/`},
    {target: `/${t.toUpperCase()}/`},
    {target: `/x/${t}/`},
    {target: `/${t}/`, headers: {host: `evil.example:${port}`}},
    {target: `/${t}/`, headers: {host: `127.0.0.1:${port + 1}`}},
    {target: `/${t}/`, headers: {host: "127.0.0.1"}},
    {target: `/${t}/`, headers: {host: null}},
    {target: `/${t}/`, headers: {origin: "http://evil.example"}},
    {target: `/${t}/`, headers: {origin: `https://127.0.0.1:${port}`}},
    {target: `/${t}/`, headers: {origin: "null"}},
    {target: "/ws", headers: handshake},
    {target: `/${t}/ws`, headers: {...handshake, origin: "http://evil.example"}},
    {target: `/${t}/ws`, headers: {...handshake, host: `attacker.example:${port}`}},
    {method: "POST", target: "/test/dialog", body: "\"/etc/passwd\""},
    {method: "POST", target: `/${t}/test/dialog`, body: "\"/etc/passwd\"", headers: {origin: "http://evil.example"}},
  ];
  for (const c of cases) {
    const answer = await bridge.request({method: c.method, target: c.target, headers: c.headers, body: c.body});
    assert.equal(answer.status, 403, JSON.stringify(c));
  }
  // A second Host header is refused too.
  const doubled =
      `GET /${t}/ HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nHost: localhost:${port}\r\nConnection: close\r\n\r\n`;
  assert.equal(await bridge.raw(doubled), 403);
  assert.equal(await bridge.raw(doubled.replace(/Host: localhost[^\r]*\r\n/, "")), 200);
  // The refused dialog answers were never queued: the next dialog is cancelled.
  const page = await bridge.page();
  page.send({id: 1, dialog: {kind: "open", title: "Open"}});
  assert.deepEqual(await page.answerOf(1), {id: 1, ok: true, result: null});
  await page.close();
});

test("no answer to a request that did not show the token carries it, nor names the server", async () => {
  const t = bridge.token;
  const port = bridge.port;
  const host = `Host: 127.0.0.1:${port}\r\n`;
  const upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const get = (target, headers = "") => `GET ${target} HTTP/1.1\r\n${host}${headers}Connection: close\r\n\r\n`;
  const cases = [
    [403, get("/")],
    [403, get("/index.html")],
    [403, get("/missing.js")],
    [403, `HEAD /app.js HTTP/1.1\r\n${host}Connection: close\r\n\r\n`],
    [403, `POST /test/dialog HTTP/1.1\r\n${host}Content-Length: 4\r\nConnection: close\r\n\r\nnull`],
    [403, `GET /ws HTTP/1.1\r\n${host}${upgrade}Sec-WebSocket-Version: 13\r\n\r\n`],
    [403, `GET /ws HTTP/1.1\r\n${host}${upgrade}Sec-WebSocket-Version: 8\r\n\r\n`],
    [403, `GET /${t}/ HTTP/1.1\r\nHost: evil.example:${port}\r\nConnection: close\r\n\r\n`],
    [204, get("/favicon.ico")],
    [414, get(`/${"a".repeat(100 * 1024)}`)],
    [431, get("/", `X-Filler: ${"h".repeat(32 * 1024)}\r\n`)],
    [431, get("/", `X-Filler: ${"h".repeat(100 * 1024)}\r\n`)],
  ];
  for (const [status, request] of cases) {
    const what = request.slice(0, 60);
    const answer = await bridge.exchange(request);
    assert.equal(Number(/^HTTP\/1\.1 (\d+)/.exec(answer)?.[1]), status, what);
    assert.ok(!answer.includes(t), `${what}: ${answer}`);
    assert.doesNotMatch(answer, /\r\nserver:/i, what);
  }
  // Under the token, a handshake of another version is refused 400, and names no server either.
  const refused = await bridge.exchange(`GET /${t}/ws HTTP/1.1\r\n${host}${upgrade}Sec-WebSocket-Version: 8\r\n\r\n`);
  assert.match(refused, /^HTTP\/1\.1 400 /);
  assert.doesNotMatch(refused, /\r\nserver:/i);
});

test("this machine's names and origins are let in, the WebSocket included", async () => {
  const t = bridge.token;
  const port = bridge.port;
  for (const headers
           of [{}, {host: `localhost:${port}`}, {origin: `http://127.0.0.1:${port}`},
               {origin: `http://localhost:${port}`, host: `localhost:${port}`}]) {
    assert.equal((await bridge.request({target: `/${t}/`, headers})).status, 200, JSON.stringify(headers));
    assert.equal((await bridge.request({target: `/${t}/ws`, headers: {...handshake, ...headers}})).status, 101);
  }
});

test("the four files are served Brotli-encoded when accepted and plain otherwise, with the policy", async () => {
  const t = bridge.token;
  const files = [
    {target: `/${t}/`, type: "text/html; charset=utf-8", start: "<!doctype html>"},
    {target: `/${t}/index.html`, type: "text/html; charset=utf-8", start: "<!doctype html>"},
    {target: `/${t}/styles.css`, type: "text/css; charset=utf-8"},
    {target: `/${t}/app.js`, type: "text/javascript; charset=utf-8"},
    {target: `/${t}/broadcast.html`, type: "text/html; charset=utf-8"},
  ];
  const policy = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ` +
      `connect-src ws://127.0.0.1:${bridge.port}/${t}/ws ws://localhost:${bridge.port}/${t}/ws; ` +
      `object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'`;
  for (const file of files) {
    const plain = await bridge.request({target: file.target});
    assert.equal(plain.status, 200, file.target);
    assert.equal(plain.headers["content-type"], file.type);
    assert.equal(plain.headers["content-encoding"], undefined);
    assert.equal(plain.headers["content-security-policy"], policy);
    assert.ok(plain.body.length > 0);
    if (file.start) assert.ok(plain.body.toString().toLowerCase().startsWith(file.start), plain.body.toString());
    for (const accept of ["gzip, deflate, br", "br;q=0.5", "*", "BR"]) {
      const encoded = await bridge.request({target: file.target, headers: {"accept-encoding": accept}});
      assert.equal(encoded.headers["content-encoding"], "br", `${file.target} ${accept}`);
      assert.deepEqual(brotliDecompressSync(encoded.body), plain.body);
    }
    for (const accept of ["gzip", "br;q=0", "*, br;q=0", "identity"]) {
      const refused = await bridge.request({target: file.target, headers: {"accept-encoding": accept}});
      assert.equal(refused.headers["content-encoding"], undefined, `${file.target} ${accept}`);
      assert.deepEqual(refused.body, plain.body);
    }
  }
  const head = await bridge.request({method: "HEAD", target: `/${t}/app.js`});
  assert.equal(head.status, 200);
  assert.equal(head.body.length, 0);
  const missing = await bridge.request({target: `/${t}/missing.js`});
  assert.equal(missing.status, 404);
  assert.equal(missing.headers["content-security-policy"], policy);
});
