// The WebSocket frames: ids echoed as written, every kind of garbage answered
// with an error frame while the page goes on, the size limits, the dialog
// double, and the dispatcher's texts as the page receives them.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {writeFileSync} from "node:fs";
import {Bridge, Page, Stage} from "./support.mjs";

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

const appInfo = {
  version: "0.2.0-rc.1",
  platform: "linux-x86_64",
  internet_sharing: true
};

// The frame's raw text as it arrived, for checks of exact bytes.
function rawFrames(page) {
  const texts = [];
  page.socket.addEventListener("message", (message) => texts.push(String(message.data)));
  return texts;
}

test("ids come back as they were written, numbers and strings alike", async () => {
  const page = await bridge.page();
  const texts = rawFrames(page);
  const ids = ["7", "-3", "2.5", "1e3", "18446744073709551616", "\"a\"", "\"\\u0041b\"", "\"\""];
  for (const id of ids) page.send(`{"cmd":"app_info","id":${id}}`);
  await page.until(() => page.frames.length === ids.length, "every answer");
  for (const id of ids) {
    assert.ok(texts.includes(`{"id":${id},"ok":true,"result":${JSON.stringify(appInfo)}}`), `${id} in ${texts}`);
  }
  await page.close();
});

test("garbage gets an error frame, under its id when one was read, and the page goes on", async () => {
  const page = await bridge.page();
  const cases = [
    {frame: "not json", id: null, error: "invalid frame: expected ident at line 1 column 2"},
    {frame: "", id: null, error: "invalid frame: EOF while parsing a value at line 1 column 0"},
    {frame: "[1,2]", id: null, error: "invalid frame: not a JSON object"},
    {frame: "{\"cmd\":\"app_info\"}", id: null, error: "invalid frame: no \"id\" number or string"},
    {frame: "{\"id\":null,\"cmd\":\"app_info\"}", id: null, error: "invalid frame: no \"id\" number or string"},
    {frame: "{\"id\":[1],\"cmd\":\"app_info\"}", id: null, error: "invalid frame: no \"id\" number or string"},
    {
      frame: "{\"id\":\"g11\",\"cmd\":\"app_info\",",
      id: "g11",
      error: "invalid frame: EOF while parsing a value at line 1 column 29"
    },
    {frame: "{\"id\":\"g12\",\"cmd\":5}", id: "g12", error: "invalid frame: \"cmd\" is not a string"},
    {frame: "{\"id\":\"g13\"}", id: "g13", error: "invalid frame: neither \"cmd\" nor \"dialog\""},
    {frame: "{\"id\":\"g14\",\"args\":{}}", id: "g14", error: "invalid frame: neither \"cmd\" nor \"dialog\""},
    {
      frame: "{\"id\":\"g15\",\"dialog\":{\"kind\":\"pick\"}}",
      id: "g15",
      error: "invalid frame: \"dialog\" is not an object whose \"kind\" is \"open\" or \"save\""
    },
    {
      frame: "{\"id\":\"g16\",\"dialog\":\"open\"}",
      id: "g16",
      error: "invalid frame: \"dialog\" is not an object whose \"kind\" is \"open\" or \"save\""
    },
    {
      frame: "{\"id\":\"g17\",\"cmd\":\"app_info\"} trailing",
      id: "g17",
      error: "invalid frame: trailing characters at line 1 column 31"
    },
    {
      frame: `{"id":"g18","cmd":"app_info","args":${"[".repeat(200)}}`,
      id: "g18",
      error: "invalid frame: recursion limit exceeded at line 1 column 163"
    },
  ];
  for (const c of cases) {
    const before = page.frames.length;
    page.send(c.frame);
    const answer = await page.until(() => page.frames.length > before && page.frames[before], `answer to ${c.frame}`);
    assert.deepEqual(answer, {id: c.id, ok: false, error: c.error}, c.frame);
    assert.deepEqual(await page.invoke("app_info"), appInfo);
  }
  // A binary message is read as its bytes.
  page.socket.send(new TextEncoder().encode("{\"id\":\"bin\",\"cmd\":\"app_info\"}"));
  assert.deepEqual((await page.answerOf("bin")).result, appInfo);
  await page.close();
});

test("a frame above 8 MiB is refused with an error; a message above 16 MiB ends the connection", async () => {
  const page = await bridge.page();
  const filler = "x".repeat(8 * 1024 * 1024);
  page.send(`{"id":"big","cmd":"save_setup_draft","args":{"config":"${filler}"}}`);
  const refused = await page.answerOf("big");
  assert.equal(refused.ok, false);
  assert.match(refused.error, /^invalid frame: \d+ bytes, more than the limit of 8388608$/);
  // Nothing ran: no draft was saved.
  assert.equal((await page.invoke("lifecycle_overview")).draft, null);

  page.send("x".repeat(16 * 1024 * 1024 + 1));
  assert.deepEqual(await page.closed, {code: 1009, reason: "message too big"});
  // The bridge serves the next page.
  const next = await bridge.page();
  assert.deepEqual(await next.invoke("app_info"), appInfo);
  await next.close();
});

test("an answer above 16 MiB comes back as an error that says so, and the page goes on", async () => {
  const page = await bridge.page();
  const file = stage.file("huge event.toml");
  writeFileSync(file, `event = "${"x".repeat(16 * 1024 * 1024)}"\n`);
  assert.match(
      await page.failure("load_config", {path: file}),
      /^the answer is too large: \d+ bytes, more than the limit of 16777216$/);
  assert.deepEqual(await page.invoke("app_info"), appInfo);
  await page.close();
});

test("file dialogs take the queued answers in order, then are cancelled", async () => {
  const page = await bridge.page();
  await bridge.answerDialog("/tmp/chosen one.toml");
  await bridge.answerDialog(null);
  await bridge.answerDialog("/tmp/second.csv");
  const kinds = [
    {kind: "open", title: "Open", filters: [{name: "TOML", extensions: ["toml"]}], directory: "/tmp"},
    {kind: "save", title: "Save", defaultPath: "/tmp/x.csv"}, {kind: "save"}, {kind: "open"}
  ];
  kinds.forEach((dialog, i) => page.send({id: `d${i}`, dialog}));
  const results = [];
  for (let i = 0; i < kinds.length; ++i) results.push((await page.answerOf(`d${i}`)).result);
  assert.deepEqual(results, ["/tmp/chosen one.toml", null, "/tmp/second.csv", null]);
  for (const bad of ["\"relative/path\"", "42", "not json", "\"\""]) {
    const answered = await bridge.request({method: "POST", target: `/${bridge.token}/test/dialog`, body: bad});
    assert.equal(answered.status, 400, bad);
  }
  page.send({id: "after", dialog: {kind: "open"}});
  assert.equal((await page.answerOf("after")).result, null);
  await page.close();
});

test("the dispatcher's texts reach the page as they are", async () => {
  const page = await bridge.page();
  const cases = [
    ["Snapshot", {}, "Command Snapshot not found"],
    ["snapshot ", {}, "Command snapshot  not found"],
    ["", {}, "Command  not found"],
    [
      "void_game", {game: 3},
      "invalid args `reason` for command `void_game`: command void_game missing required key reason"
    ],
    [
      "snapshot", {selectedGame: -1},
      "invalid args `selectedGame` for command `snapshot`: invalid value: integer `-1`, expected u64"
    ],
    [
      "snapshot", {selectedGame: 2.5},
      "invalid args `selectedGame` for command `snapshot`: invalid type: floating point `2.5`, expected u64"
    ],
    ["record_human_result", {board: 1, result: "win"}, null],
    [
      "read_text_file", {path: 5},
      "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"
    ],
  ];
  for (const [cmd, args, error] of cases) {
    const text = await page.failure(cmd, args);
    if (error) assert.equal(text, error, cmd);
    else assert.match(text, /^invalid args `result` for command `record_human_result`: unknown variant `win`/);
  }
  // No argument object at all: the missing-key text.
  page.send({id: "bare", cmd: "load_config"});
  assert.equal(
      (await page.answerOf("bare")).error,
      "invalid args `path` for command `load_config`: command load_config missing required key path");
  page.send({id: "list", cmd: "void_game", args: [1, 2]});
  assert.equal(
      (await page.answerOf("list")).error,
      "invalid args `game` for command `void_game`: command void_game missing required key game");
  await page.close();
});

test("\"ui: connected to backend\" is written once, at the first valid snapshot", async () => {
  const fresh = new Stage();
  const own = await Bridge.start(fresh);
  try {
    const first = await own.page();
    await first.failure("snapshot", {selectedGame: "x"});
    assert.equal(own.stderr, "");
    const snapshot = await first.invoke("snapshot", {selectedGame: null});
    assert.equal(snapshot.running, false);
    await own.until(() => own.stderr === "ui: connected to backend\n", "the connected line");
    const second = await own.page();
    await second.invoke("snapshot");
    await first.invoke("snapshot", {});
    // Every answer is in; only then is the absence of a second line checked.
    await second.quietly();
    assert.equal(own.stderr, "ui: connected to backend\n");
  } finally {
    await own.stop();
    fresh.remove();
  }
});
