// The spectator page's drawing rules in Debian's chromium, fed by a viewer
// feed of the test's own: the page is served as the build makes it
// ($THANDROSIL_SPECTATOR_PAGE, else build/gui/broadcast.html) with the
// server's content-security policy, and its WebSocket and chat posts are
// answered by the test, so each case sends exactly the frames it needs.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync, mkdtempSync, readFileSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {chromium} from "playwright-core";

import {OVERRIDE, wordsReadLeftToRight} from "./bidi_support.mjs";

const CHROMIUM = "/usr/bin/chromium";
const HERE = path.dirname(fileURLToPath(import.meta.url));
const PAGE =
    readFileSync(process.env.THANDROSIL_SPECTATOR_PAGE ?? path.join(HERE, "../../../build/gui/broadcast.html"));
const ORIGIN = "http://spectator.test";
const POLICY = "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self' " +
    "'unsafe-inline'; script-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; form-action 'self'";
const PATIENCE = 30_000;
const skip = existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed`;

let folder;
let context;

before(async () => {
  if (skip) return;
  folder = mkdtempSync(path.join(tmpdir(), "thandrosil-page-"));
  context = await chromium.launchPersistentContext(folder, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: {width: 1400, height: 1200},
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"
    ],
  });
});

after(async () => {
  if (context) await context.close();
  if (folder) rmSync(folder, {recursive: true, force: true});
});

// A page with the test as its server. `chat` answers a post: [status, body].
async function openPage({storage = {}, chat = [200, "{}"]} = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(PATIENCE);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  const sockets = [];
  const posts = [];
  let socketOpened;
  let opened = new Promise((resolve) => {
    socketOpened = resolve;
  });
  await page.route(`${ORIGIN}/`, (route) => route.fulfill({
    status: 200,
    headers: {"content-type": "text/html; charset=utf-8", "content-security-policy": POLICY},
    body: PAGE,
  }));
  await page.route(`${ORIGIN}/api/chat`, (route) => {
    posts.push(route.request().postDataJSON());
    return route.fulfill({status: chat[0], contentType: "text/plain; charset=utf-8", body: chat[1]});
  });
  await page.routeWebSocket(`ws://spectator.test/ws`, (ws) => {
    sockets.push(ws);
    socketOpened(ws);
  });
  await page.addInitScript((items) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.clear();
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(`${ORIGIN}/`);
  const view = {
    page,
    errors,
    posts,
    socket: () => sockets[sockets.length - 1],
    // The next socket the page opens.
    nextSocket: () => opened,
    send: (frame) => view.socket().send(typeof frame === "string" ? frame : JSON.stringify(frame)),
    text: (selector) => page.textContent(selector),
    until: (fn, arg) => page.waitForFunction(fn, arg, {timeout: PATIENCE}),
    stored: (key) => page.evaluate((k) => localStorage.getItem(k), key),
    rearm: () => {
      opened = new Promise((resolve) => {
        socketOpened = resolve;
      });
    },
  };
  await opened;
  view.rearm();
  return view;
}

function hello(snapshot, chat = {
  enabled: true,
  messages: []
}) {
  return {chat, snapshot, type: "hello"};
}

function message(id, author, text) {
  return {author, id, text, timestamp: 1700000000};
}

// The texts of the chat log's rows.
function rows(view) {
  return view.page.locator("#chat-log .chat-row").allTextContents();
}

const opening = {
  game: 3,
  round: 2,
  white: "Alpha",
  black: "Beta",
  ply: 3,
  fen: "r1bqkbnr/pppp1ppp/2n5/4p3/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 3",
  last_move: "b8c6",
  turn: "white",
  finished: false,
  result: null,
  white_clock_ms: 59001,
  black_clock_ms: null,
  sans: ["e5", "Nf3", "Nc6"],
  series: [
    {side: "black", cp: 20, mate: null, depth: 10, nodes: 1000, ms: 1500, book: true},
    {side: "white", cp: -50, mate: null, depth: 12, nodes: 2500000, ms: 1000, book: false},
    {side: "black", cp: null, mate: -3, depth: 14, nodes: null, ms: 250, book: false},
  ],
  white_eval: {score_cp: -50, depth: 12, nodes: 2500000, time_ms: 1000},
  black_eval: {mate: -3, depth: 14, seldepth: 20},
  white_pv: null,
  black_pv: null,
};

test("a snapshot without live games waits, and the counts and state come from it", {skip}, async () => {
  const view = await openPage({storage: {"thandrosil-broadcast-game": "9"}});
  await view.until(() => document.querySelector("#status-text").textContent === "connected");
  view.send(hello({completed: 5, planned_games: 0, paused: true, running: true, live: [], standings: [], recent: []}));
  await view.until(() => document.querySelector("#status-text").textContent === "Paused");
  assert.equal(await view.text("#count"), "5 complete");
  assert.equal(await view.page.isVisible("#empty-notice"), true);
  assert.equal(await view.page.isDisabled("#game-select"), true);
  assert.equal(await view.stored("thandrosil-broadcast-game"), "");
  assert.equal(await view.page.locator("#status-dot.live").count(), 0);
  view.send({data: {completed: 12, planned_games: 40, running: true, live: []}, type: "snapshot"});
  await view.until(() => document.querySelector("#count").textContent === "12 / 40");
  assert.equal(await view.page.getAttribute("#progress", "aria-valuenow"), "30");
  assert.equal(await view.page.locator("#status-dot.live").count(), 1);
  assert.equal(await view.text("#recent-empty"), "No completed games yet.");
  // Frames that are not JSON, or of another type, change nothing.
  view.send("not json");
  view.send({message: "this broadcast has reached its viewer limit", type: "full"});
  view.send({data: {completed: 13, planned_games: 40, running: true, live: []}, type: "snapshot"});
  await view.until(() => document.querySelector("#count").textContent === "13 / 40");
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test("a live game: moves, scores from White's side, clocks, and the board flipped", {skip}, async () => {
  const other = {...opening, game: 4, white: "Gamma", black: "Delta", white_eval: {mate: -2}};
  const view = await openPage({storage: {"thandrosil-broadcast-game": "7"}});
  view.send(hello({
    completed: 0,
    planned_games: 10,
    running: true,
    live: [opening, other],
    standings: [{name: "Alpha", points: 1.5, games: 2, wins: 1, losses: 0, draws: 1}],
    recent: [
      {game: 1, white: "Alpha", result: "1-0", black: "Beta"},
      {game: 2, white: "Beta", result: "1/2-1/2", black: "Alpha"}
    ]
  }));
  await view.until(() => document.querySelector("#game-title").textContent === "Alpha vs Beta");
  // The stored game 7 is not live: the first live game is chosen and stored.
  assert.equal(await view.stored("thandrosil-broadcast-game"), "3");
  assert.deepEqual(
      await view.page.locator("#game-select option").allTextContents(),
      ["#3 · R2 · Alpha vs Beta", "#4 · R2 · Gamma vs Delta"]);
  assert.equal(await view.text("#facts"), "Round 2 · game #3");
  assert.equal(await view.text("#ply-badge"), "Ply 3");
  assert.equal(await view.text("#turn-text"), "White to move");
  // Black moved first: "1…" before it, then "2." before White's move; a book move is marked.
  assert.deepEqual(await view.page.locator("#moves .move").allTextContents(), ["1…e5 ◇", "2.Nf3", "Nc6"]);
  const duel = await view.page.locator("#duel tbody tr")
                   .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(duel, [
    ["-0.50", "Eval", "+#3"],
    ["12/–", "Depth/SD", "14/20"],
    ["2.5M/s", "Speed", "—"],
    ["2.5M", "Nodes", "—"],
    ["1.00s", "Time", "0.25s"],
    ["1:00", "Clock", "—"],
  ]);
  assert.equal(await view.page.locator("#strip-bottom.active").count(), 1, "White, at the bottom, is to move");
  assert.equal(await view.text("#strip-bottom .player-clock"), "1:00");
  assert.equal(await view.text("#strip-top .player-clock"), "—");
  // The standings and the recent games, newest first.
  assert.deepEqual(await view.page.locator("#standings td").allTextContents(), ["Alpha", "1.5", "2", "1", "0", "1"]);
  assert.deepEqual(
      await view.page.locator("#recent li").allTextContents(), ["#2 Beta 1/2-1/2 Alpha", "#1 Alpha 1-0 Beta"]);
  // The last move's two squares are marked; a8 is light and stands top left.
  const squares = () => view.page.locator("#board .sq")
                            .evaluateAll((sqs) => sqs.map((s) => ({
                                                            cls: s.className,
                                                            piece: s.querySelector(".piece")?.textContent ?? "",
                                                            file: s.querySelector(".coord.file")?.textContent ?? "",
                                                            rank: s.querySelector(".coord.rank")?.textContent ?? "",
                                                          })));
  let board = await squares();
  assert.equal(board.filter((s) => s.cls.includes("mark")).length, 2);
  assert.ok(board[1].cls.includes("mark") && board[18].cls.includes("mark"), "b8 and c6");
  assert.match(board[0].cls, /light/);
  assert.deepEqual(board[0], {cls: "sq light", piece: "♜", file: "", rank: "8"});
  assert.deepEqual(board[63], {cls: "sq light", piece: "♖", file: "h", rank: ""});
  assert.equal(board[45].piece, "♘", "the knight on f3");
  assert.equal(await view.page.getAttribute("#board", "aria-label"), "Chess position viewed from White");
  // Flipped: h1 in the top left corner, files h to a along the bottom, ranks 1 to 8 down the left.
  await view.page.click("#flip");
  await view.until(() => document.querySelector("#board").getAttribute("aria-label").endsWith("Black"));
  board = await squares();
  assert.deepEqual(board[0], {cls: "sq light", piece: "♖", file: "", rank: "1"});
  assert.deepEqual(board.slice(56).map((s) => s.file), ["h", "g", "f", "e", "d", "c", "b", "a"]);
  assert.deepEqual([0, 8, 16, 24, 32, 40, 48, 56].map((i) => board[i].rank), ["1", "2", "3", "4", "5", "6", "7", "8"]);
  assert.equal(await view.stored("thandrosil-broadcast-flipped"), "true");
  assert.equal(await view.page.locator("#strip-top.active").count(), 1, "White is at the top now");
  // Another game chosen: stored, and drawn.
  await view.page.selectOption("#game-select", "4");
  await view.until(() => document.querySelector("#game-title").textContent === "Gamma vs Delta");
  assert.equal(await view.stored("thandrosil-broadcast-game"), "4");
  assert.equal(await view.text("#duel tbody tr:first-child td:first-child"), "\u2212#2", "a mate against White");
  // A finished game shows its result as the turn text.
  view.send({data: {running: true, live: [opening, {...other, finished: true, result: "0-1"}]}, type: "snapshot"});
  await view.until(() => document.querySelector("#turn-text").textContent === "0-1");
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test("the principal variation tab steps through the line", {skip}, async () => {
  const game = {
    ...opening,
    white_pv: {
      tokens: ["3. Bb5", "a6", "4. Ba4"],
      fens: ["8/8/8/8/8/8/8/K6k w - - 0 1", "8/8/8/8/8/8/8/1K5k b - - 0 1", "8/8/8/8/8/8/8/2K4k w - - 0 1"],
      ucis: ["f1b5", "a7a6", "b5a4"]
    }
  };
  const view = await openPage({storage: {"thandrosil-broadcast-panel": "pv"}});
  view.send(hello({running: true, live: [game]}));
  const white = "#pv-area .pv-side[data-side=white]";
  await view.until((w) => document.querySelector(w + " .pv-steps span")?.textContent === "3/3", white);
  assert.equal(await view.text(`${white} .pv-line`), "d12 · -0.50 · 2.5M nodes");
  assert.equal(await view.text("#pv-area .pv-side[data-side=black] .pv-body"), "No principal variation yet.");
  assert.equal(await view.page.isDisabled(`${white} [data-step="1"]`), true);
  await view.page.click(`${white} [data-step="-1"]`);
  await view.until((w) => document.querySelector(w + " .pv-steps span").textContent === "2/3", white);
  await view.page.click(`${white} .pv-tokens button >> text="3. Bb5"`);
  await view.until((w) => document.querySelector(w + " .pv-steps span").textContent === "1/3", white);
  assert.equal(await view.page.isDisabled(`${white} [data-step="-1"]`), true);
  assert.equal(await view.text(`${white} .pv-tokens button.current`), "3. Bb5");
  // The small board shows the position at the index: the king on a1.
  assert.equal(await view.page.locator(`${white} .pv-board .sq`).nth(56).textContent(), "♔");
  // The same line in the next snapshot keeps the choice.
  view.send({data: {running: true, live: [game]}, type: "snapshot"});
  view.send({data: {running: true, live: [{...game, ply: 4}]}, type: "snapshot"});
  await view.until(() => document.querySelector("#ply-badge").textContent === "Ply 4");
  assert.equal(await view.text(`${white} .pv-steps span`), "1/3");
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test("chat: ids decide what shows, across a clear, a reconnection and a restarted server", {skip}, async () => {
  const view = await openPage({storage: {"thandrosil-broadcast-name": "Zed"}});
  assert.equal(await view.page.inputValue("#chat-name"), "Zed");
  view.send(hello({running: true}, {enabled: true, messages: [message(1, "Ann", "one"), message(2, "Bob", "two")]}));
  await view.until(() => document.querySelectorAll("#chat-log .chat-row").length === 2);
  assert.equal(await view.text("#chat-note"), "Be respectful. Messages are kept only while this broadcast runs.");
  const time = await view.page.evaluate(() => {
    const d = new Date(1700000000 * 1000);
    return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
  });
  assert.deepEqual(await rows(view), [`Ann${time} one`, `Bob${time} two`]);
  view.send({data: message(2, "Bob", "two again"), type: "chat"});
  view.send({data: message(3, "Cy", "three"), type: "chat"});
  await view.until(() => document.querySelector("#chat-log").textContent.includes("three"));
  assert.equal((await rows(view)).length, 3);
  // After a clear, id 1 shows again.
  view.send({type: "chat_clear"});
  view.send({data: message(1, "Dee", "after the clear"), type: "chat"});
  await view.until(() => document.querySelector("#chat-log").textContent.includes("after the clear"));
  assert.equal((await rows(view)).length, 1);
  view.send({data: message(4, "Eve", "four"), type: "chat"});
  await view.until(() => document.querySelectorAll("#chat-log .chat-row").length === 2);

  // A lost connection: "reconnecting…", then a new socket whose hello
  // repeats what was shown; nothing shows twice.
  view.socket().close();
  await view.until(() => document.querySelector("#status-text").textContent === "reconnecting…");
  await view.nextSocket();
  view.rearm();
  view.send(hello(
      {running: true}, {enabled: true, messages: [message(1, "Dee", "after the clear"), message(4, "Eve", "four")]}));
  await view.until(() => document.querySelector("#status-text").textContent === "Running");
  assert.equal((await rows(view)).length, 2);

  // The server started again: its ids begin at 1, below the last one shown.
  view.socket().close();
  await view.nextSocket();
  view.rearm();
  view.send(hello({running: true}, {enabled: true, messages: [message(1, "Fay", "new server")]}));
  await view.until(() => document.querySelector("#chat-log").textContent.includes("new server"));
  assert.deepEqual((await rows(view)).map((r) => r.split(time)[1]), [" new server"]);
  view.send({data: message(2, "Gus", "next"), type: "chat"});
  await view.until(() => document.querySelectorAll("#chat-log .chat-row").length === 2);

  // A disabled chat hides the form and says so.
  view.send(hello({running: true}, {enabled: false, messages: []}));
  await view.until(() => document.querySelector("#chat-note").textContent === "Chat is disabled for this broadcast.");
  assert.equal(await view.page.isVisible("#chat-form"), false);
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test("a refused post shows the server's text and keeps the message", {skip}, async () => {
  const view = await openPage({chat: [429, "please wait before posting again"]});
  view.send(hello({running: true}));
  await view.until(() => document.querySelector("#chat-note").textContent.startsWith("Be respectful."));
  // Empty after trimming: nothing is sent.
  await view.page.fill("#chat-name", "  ");
  await view.page.fill("#chat-text", "hi");
  await view.page.click("#chat-send");
  await view.page.fill("#chat-name", "  Ann ");
  await view.page.fill("#chat-text", " hello ");
  await view.page.click("#chat-send");
  await view.until(() => document.querySelector("#chat-note").textContent === "please wait before posting again");
  assert.deepEqual(view.posts, [{author: "Ann", text: "hello"}]);
  assert.equal(await view.page.inputValue("#chat-text"), " hello ");
  assert.equal(await view.page.isDisabled("#chat-send"), false);
  assert.equal(await view.stored("thandrosil-broadcast-name"), "Ann");
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test("an engine name or chat message with a bidirectional override reorders nothing around it", {skip}, async () => {
  const view = await openPage();
  const game = {...opening, white: OVERRIDE, black: "Beta"};
  view.send(hello(
      {
        completed: 1,
        planned_games: 10,
        running: true,
        live: [game],
        standings: [{name: OVERRIDE, points: 1, games: 1, wins: 1, losses: 0, draws: 0}],
        recent: [{game: 1, white: OVERRIDE, result: "1-0", black: "Beta"}]
      },
      {enabled: true, messages: [message(1, OVERRIDE, "well played")]}));
  await view.until(() => document.querySelector("#game-title").textContent.endsWith("vs Beta"));
  await view.until(() => document.querySelectorAll("#chat-log .chat-row").length === 1);
  const checks = await view.page.evaluate(wordsReadLeftToRight, [
    ["#game-title", "vs Beta"],
    ["#recent li .result", "1-0"],
    ["#chat-log .chat-row", "well played"],
  ]);
  assert.deepEqual(checks.filter((c) => !c.endsWith(": ok")), []);
  // The author's name and the time after it keep their order too.
  const [author, time] = await view.page.locator("#chat-log .chat-row")
                             .evaluate(
                                 (row) => [row.querySelector(".chat-author"), row.querySelector(".chat-time")].map(
                                     (e) => e.getBoundingClientRect().left));
  assert.ok(author < time, `the author at ${author}, the time at ${time}`);
  assert.deepEqual(view.errors, []);
  await view.page.close();
});

test(
    "the charts follow the Focus view's axis, and the position, clocks, scores and standings say what they are", {skip},
    async () => {
      const view = await openPage({storage: {"thandrosil-broadcast-panel": "eval"}});
      // Evaluations from +7.43 down to −3.00 (Black's reports in its own words),
      // depths 0 to 2, every move 0.12 s at 117 nodes per second.
      const series = [743, -482, 221, -39, -300, 0].map((cp, i) => ({
                                                          side: i % 2 ? "black" : "white",
                                                          cp: i % 2 ? -cp : cp,
                                                          mate: null,
                                                          depth: [0, 1, 1, 2, 2, 2][i],
                                                          nodes: 14,
                                                          ms: 120,
                                                          book: false,
                                                        }));
      const game = {
        ...opening,
        ply: 6,
        turn: "white",
        sans: ["e4", "e5", "Nf3", "Nc6", "Bb5", "a6"],
        series,
        white_clock_ms: 200
      };
      const standings = [
        {name: "Alpha", points: 16, games: 30, wins: 10, losses: 8, draws: 12},
        {name: "Beta", points: 14, games: 30, wins: 8, losses: 10, draws: 12},
      ];
      view.send(hello({completed: 38, planned_games: 40, running: true, live: [game], standings, recent: []}));
      await view.until(() => document.querySelector("#chart").getAttribute("data-axis"));
      assert.equal(await view.text("#standings-note"), "After 30 of 40 games · 8 more finished, not yet counted");
      assert.equal(await view.text("#pov-note"), "Evaluations from White's side: + favours White, − favours Black.");
      assert.equal(await view.text("#position-text"), "Live position");
      assert.equal(await view.text("#strip-bottom .player-clock"), "0.2s", "a fifth of a second is no whole one");
      const axis = async (panel) => {
        await view.page.click(`#tabs button[data-panel="${panel}"]`);
        await view.until((p) => document.querySelector("#tabs [aria-selected=true]")?.dataset.panel === p, panel);
        return {
          labels: (await view.page.getAttribute("#chart", "data-axis")).split(" "),
          zero: await view.page.getAttribute("#chart", "data-zero"),
        };
      };
      const evals = await axis("eval");
      assert.equal(evals.zero, "true", "a zero line");
      assert.ok(evals.labels.includes("+0.00"), evals.labels.join(" "));
      for (const text of evals.labels) {
        const pawns = Number(text.replace("−", "-"));
        assert.equal(Math.round(pawns * 4), pawns * 4, `${text} is a round pawn value`);
      }
      assert.deepEqual((await axis("depth")).labels, ["2", "1", "0"]);
      const times = (await axis("time")).labels;
      assert.equal(new Set(times).size, times.length, times.join(" "));
      assert.equal(times.at(-1), "0s");
      for (const text of (await axis("speed")).labels) assert.doesNotMatch(text, /^[-−]/, "no speed below zero");
      // The tooltip of an evaluation reads the report from White's side.
      await axis("eval");
      const box = await view.page.locator("#chart").boundingBox();
      await view.page.mouse.move(box.x + 55 + 1, box.y + box.height / 2);
      await view.until(() => !document.querySelector("#tooltip").hidden);
      assert.equal(await view.text("#tooltip"), "Ply 1 · e4 · +7.43");

      // After its end the position is the final one; standings not yet made say why.
      view.send({
        data: {
          completed: 7,
          planned_games: 40,
          running: true,
          live: [{...game, finished: true, result: "1-0"}],
          standings: []
        },
        type: "snapshot"
      });
      await view.until(() => document.querySelector("#position-text").textContent === "Final position");
      assert.equal(
          await view.text("#standings-note"),
          "No standings yet: they are updated every few games (7 games finished so far).");
      assert.deepEqual(view.errors, []);
      await view.page.close();
    });
