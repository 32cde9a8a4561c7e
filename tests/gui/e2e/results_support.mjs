// Stage pieces of the Results page's browser tests: runs started beside the
// page, the page's completed-games requests watched (and, on demand, the
// answer to one of them held back) at the page's own WebSocket, and texts
// waited for. Every wait is for a state, under the stage's patience.
import assert from "node:assert/strict";
import {readFileSync, writeFileSync} from "node:fs";
import path from "node:path";

import {PATIENCE, PELLMORA, call, parseJson, stringifyJson} from "./app_support.mjs";
import {poll} from "../bridge/support.mjs";

export {poll};

/**
 * Watches the page's completed_games requests: each one's filters and the
 * time it left, in `window.__games`. While `window.__holdNext` is set, the
 * answer to the next such request is kept back until `window.__release()`.
 */
export function watchGames(page) {
  return page.addInitScript(() => {
    const w = /** @type {any} */ (window);
    w.__games = [];
    w.__holdNext = false;
    const held = new Set();
    const queued = [];
    w.__release = () => {
      for (const deliver of queued.splice(0)) deliver();
      held.clear();
    };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function(data) {
      try {
        const frame = JSON.parse(String(data));
        if (frame.cmd === "completed_games") {
          w.__games.push({at: performance.now(), filters: frame.args.filters});
          if (w.__holdNext) {
            held.add(frame.id);
            w.__holdNext = false;
          }
        }
      } catch {
        // Not ours to read.
      }
      return send.call(this, data);
    };
    const add = WebSocket.prototype.addEventListener;
    WebSocket.prototype.addEventListener = function(type, listener, options) {
      if (type !== "message") return add.call(this, type, listener, options);
      return add.call(this, type, (event) => {
        let id = null;
        try {
          id = JSON.parse(event.data).id;
        } catch {
          // Events and frames we cannot read pass as they are.
        }
        if (held.has(id)) queued.push(() => listener.call(this, event));
        else listener.call(this, event);
      }, options);
    };
  });
}

/** The completed_games requests the page sent so far. */
export function gamesRequests(page) {
  return page.evaluate(() => /** @type {any} */ (window).__games);
}

/** Waits until `selector`'s text reads `text` (a string or RegExp); gives the text. */
export async function textOf(page, selector, text) {
  const wanted = text instanceof RegExp ? text.source : text;
  const handle = await page.waitForFunction(([sel, w, isRe]) => {
    const node = document.querySelector(sel);
    if (!node) return null;
    const t = node.textContent ?? "";
    return (isRe ? new RegExp(w).test(t) : t === w) ? t : null;
  }, [selector, wanted, text instanceof RegExp], {timeout: PATIENCE});
  return handle.jsonValue();
}

/** The texts of the completed-games table's cells, row by row. */
export function gameRows(page) {
  return page.$$eval(".results-games tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

/** Starts a run beside the page and waits until the program says it finished. */
export async function playRun(app, cfg) {
  const folder = await call(app.bridge, "start_tournament", {cfg});
  await poll(async () => (await call(app.bridge, "snapshot")).finished === true, "the end of the run");
  return folder;
}

/** A pellmora engine entry. */
export function pellmora(name, seed, extra = [], over = {}) {
  return {name, cmd: PELLMORA, args: ["--seed", String(seed), ...extra], ...over};
}

/** The clipboard's text, as the page reads it. */
export function clipboard(page) {
  return page.evaluate(() => navigator.clipboard.readText());
}

/**
 * Writes a recorded run of `count` games into `folder`, in place of the run
 * recorded there: the real run's start record, its config.toml and its first
 * game's records as the pattern. Game g is played in round ⌈g / 120⌉, by A
 * with White in odd games; every third game is drawn by repetition, every
 * 25th lost by an illegal move, the others won by mate. Only the last
 * `withMoves` games keep their moves, so the log stays small.
 */
export function writeLongRun(folder, count, withMoves = 5) {
  const log = path.join(folder, "events.jsonl");
  const records = readFileSync(log, "utf8").split("\n").filter((l) => l !== "").map((l) => parseJson(l));
  const start = records.find((r) => r.type === "tournament_started");
  const first = records.find((r) => r.type === "game_started");
  assert.ok(start && first, "the pattern run has a start and a game");
  const game = first.game;
  const moves = records.filter((r) => r.type === "move_played" && r.game === game);
  const end = records.find((r) => r.type === "game_ended" && r.game === game);
  const finish = records.find((r) => r.type === "tournament_finished");
  assert.ok(end && finish && moves.length > 0, "the pattern game has moves and an end");
  const [a, b] = start.participants;
  const lines = [];
  let seq = 0;
  const put = (record) => lines.push(stringifyJson({...record, seq: seq++}));
  put({...start, planned_games: count});
  for (let g = 1; g <= count; g += 1) {
    const round = Math.ceil(g / 120);
    const [white, black] = g % 2 === 1 ? [a, b] : [b, a];
    put({...first, game: g, round, pair: Math.floor((g - 1) / 2), white, black});
    if (g > count - withMoves)
      for (const m of moves) put({...m, game: g});
    let result;
    if (g % 3 === 0) result = {outcome: "draw", reason: "repetition", loser_at_fault: null, detail: null};
    else if (g % 25 === 0)
      result = {outcome: "white_wins", reason: "illegal_move", loser_at_fault: "black", detail: null};
    else result = {outcome: "white_wins", reason: "checkmate", loser_at_fault: null, detail: null};
    put({...end, game: g, round, pair: Math.floor((g - 1) / 2), white, black, result});
  }
  put(finish);
  writeFileSync(log, `${lines.join("\n")}\n`);
}
