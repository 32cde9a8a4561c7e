// The Live page tests' stage beside app_support.mjs: run configurations of
// pellmora and Debian engines, a run started through the bridge beside the
// page, and waits on what the Live page shows. Every wait has a deadline
// only a hang reaches; nothing waits for a time.
import {mkdirSync} from "node:fs";
import {chromium} from "playwright-core";

import {Bridge, CHROMIUM, PATIENCE, call, parseJson, stringifyJson} from "./app_support.mjs";

/**
 * A run's configuration in its JSON form: `engines` are [name, cmd, args]
 * triples; the run folder goes under the stage.
 */
export function runConfig(stage, {
  engines,
  format = "round-robin",
  games = 2,
  rounds = 1,
  concurrency = 2,
  tc = "60+1",
  event = "Live check",
  debug = false,
  extra = {}
}) {
  return {
    "schema-version": 2,
    mode: "engine",
    event,
    format,
    games,
    rounds,
    concurrency,
    engine: engines.map(([name, cmd, args = []]) => ({name, cmd, ...(args.length > 0 ? {args} : {})})),
    each: {tc, restart: "auto"},
    output: {dir: stage.file("runs", `${event.replace(/\W+/g, "-")}-${Date.now()}`), debug},
    ...extra,
  };
}

/** Starts a run beside the page; the run folder. */
export async function startRun(app, cfg) {
  return call(app.bridge, "start_tournament", {cfg, fresh: true});
}

/** Leaves the welcome overlay and shows the Live page. */
export async function openLive(app) {
  await app.create();
  await app.page.locator("#tab-live").click();
  await app.page.locator("#page-live .live-toolbar").waitFor();
}

/** Waits until `fn` (run in the page) returns a truthy value; that value. */
export async function until(page, fn, arg) {
  const handle = await page.waitForFunction(fn, arg);
  return handle.jsonValue();
}

/** Waits for the toolbar's count text to match. */
export async function countText(page, pattern) {
  return until(page, (source) => {
    const text = document.querySelector(".live-count")?.textContent ?? "";
    return new RegExp(source).test(text) ? text : null;
  }, pattern.source);
}

// ---- Snapshots of our own, for what a real run will not show on demand ----


const FENS = [
  "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
  "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
  "r1bqkbnr/pp1ppppp/2n5/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
  "r1bqkb1r/pp1ppppp/2n2n2/2p5/4P3/2N2N2/PPPP1PPP/R1BQKB1R w KQkq - 4 4",
];
const MOVES = ["e2e4", "c7c5", "b8c6", "g8f6"];

/**
 * A snapshot of a run with `n` games in flight; `tick` moves every game on
 * (positions, clocks, evaluations), as one poll after another would.
 * `selected` carries its move list and series, as the real snapshot does.
 */
export function syntheticSnapshot(n, tick = 0, {selected = 1, incidents = 3, engines = 8} = {}) {
  const names = Array.from({length: engines}, (_, i) => `Engine ${String.fromCharCode(65 + i)}`);
  const live = Array.from({length: n}, (_, i) => {
    const k = (i + tick) % FENS.length;
    const game = i + 1;
    const sans =
        game === selected ? Array.from({length: 60 + (tick % 40)}, (_, j) => ["e4", "c5", "Nf3", "Nc6"][j % 4]) : [];
    return {
      game,
      round: 1 + (i % 7),
      pair: 1 + (i >> 1),
      white: names[i % engines],
      black: names[(i + 1) % engines],
      opening: `EPD #${i}`,
      fen: FENS[k],
      ply: 10 + tick,
      turn: k % 2 === 0 ? "black" : "white",
      sans,
      series: sans.map((_, j) => ({
                         side: j % 2 === 0 ? "white" : "black",
                         cp: (j * 7) % 90,
                         depth: 12,
                         nodes: 100000 + j,
                         ms: 150,
                         book: j < 4
                       })),
      last_move: MOVES[k],
      white_clock_ms: 60000 - ((tick * 37 + i * 11) % 55000),
      black_clock_ms: 58000 - ((tick * 41 + i * 13) % 50000),
      white_eval: {
        score_cp: ((tick + i) % 200) - 100,
        depth: 14,
        seldepth: 20,
        nodes: 1234567,
        time_ms: 400,
        pv: "e2e4 e7e5 g1f3"
      },
      black_eval:
          {score_cp: 100 - ((tick + i) % 200), depth: 13, seldepth: 19, nodes: 1134567, time_ms: 380, pv: "c7c5 g1f3"},
      white_pv:
          {tokens: ["4. d4", "cxd4", "5. Nxd4"], fens: [FENS[0], FENS[1], FENS[2]], ucis: ["d2d4", "c5d4", "f3d4"]},
      black_pv: {tokens: ["4… e6", "5. d4"], fens: [FENS[0], FENS[1]], ucis: ["e7e6", "d2d4"]},
      chess960: false,
      finished: false,
      result: null,
      reason: null,
    };
  });
  return {
    running: true,
    started: true,
    finished: false,
    paused: false,
    stopping: false,
    stop_cause: null,
    event_name: "Synthetic run",
    format: "round-robin",
    seed: 18446744073709551615n,
    participants: names,
    human_mode: false,
    human_total_rounds: 0,
    human_round: null,
    human_standings: [],
    planned_games: 10000,
    completed: 500 + tick,
    active_elapsed_ms: 1000 * tick,
    paused_elapsed_ms: 0,
    active_games: n,
    queued_games: 9436 - tick,
    configured_workers: n,
    games_per_hour: 300.5,
    eta_ms: 3600000 * 30,
    throughput_state: "healthy",
    warning_count: incidents,
    critical_count: 0,
    incidents:
        Array.from({length: incidents}, (_, i) => ({
                                          id: `inc-${i}`,
                                          severity: "warning",
                                          code: "slow-response",
                                          engine: names[i % engines],
                                          game: (i % n) + 1,
                                          first_seen: 1700000000000,
                                          last_seen: 1700000000000 + i,
                                          occurrence_count: 1 + i,
                                          summary: `Slow response ${i}`,
                                          detail: "took long",
                                          recovery_attempted: false,
                                          recovery_result: null,
                                          tournament_continues: true,
                                          available_actions: [],
                                          recent_events: [{seq: 10 + i, t_ms: 5000, kind: "move", detail: "late"}],
                                        })),
    standings: names.map((name, i) => ({
                           rank: i + 1,
                           shared_rank: false,
                           name,
                           points: 60 - i,
                           games: 120,
                           wins: 40,
                           losses: 30,
                           draws: 50,
                           time_losses: 0,
                           crashes: 0,
                           illegal: 0,
                           tie_breaks: [{criterion: "sonneborn-berger", value: 100.25 - i}]
                         })),
    crosstable: {names: [], cells: []},
    live,
    recent: Array.from({length: 20}, (_, i) => ({
                                       game: 1000 + i + tick,
                                       round: 1,
                                       white: names[i % engines],
                                       black: names[(i + 3) % engines],
                                       result: ["1-0", "0-1", "1/2-1/2"][i % 3],
                                       reason: "adjudication",
                                       plies: 80 + i
                                     })),
    sprt: null,
    pentanomial: [0, 0, 0, 0, 0],
    wins: 0,
    losses: 0,
    draws: 0,
    stats: null,
    persistence_failure: null,
    run_dir: "/tmp/synthetic/run",
    artifact_paths: [{kind: "pgn_file", path: "/tmp/synthetic/run/games.pgn"}],
    errors: [],
    notes: [],
  };
}

/**
 * The real page on a bridge whose `snapshot` answers come from `answer(args)`
 * (a snapshot object, or undefined to let the bridge answer); every other
 * command goes to the bridge. The test's own browser routes the page's
 * WebSocket: nothing of this is in the program or reachable from outside.
 */
export class InjectedApp {
  static async open(stage, answer, {viewport = {width: 1400, height: 900}, init = null} = {}) {
    const app = new InjectedApp();
    app.pageErrors = [];
    app.stage = stage;
    app.bridge = await Bridge.start(stage);
    mkdirSync(stage.file("profiles"), {recursive: true});
    app.context = await chromium.launchPersistentContext(stage.file("profiles", `injected-${Date.now()}`), {
      executablePath: CHROMIUM,
      headless: true,
      viewport,
      args: [
        "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync"
      ],
    });
    app.snapshots = 0;
    // The test's own answers to other commands, by name (the page's calls are kept in `calls`).
    app.answers = {};
    app.calls = [];
    await app.context.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const frame = typeof message === "string" ? parseJson(message) : null;
        if (frame && app.answers[frame.cmd]) {
          app.calls.push({cmd: frame.cmd, args: frame.args ?? {}});
          ws.send(stringifyJson({id: frame.id, ok: true, result: app.answers[frame.cmd](frame.args ?? {})}));
          return;
        }
        if (frame && frame.cmd === "snapshot") {
          const result = answer(frame.args ?? {});
          if (result !== undefined) {
            app.snapshots += 1;
            ws.send(stringifyJson({id: frame.id, ok: true, result}));
            return;
          }
        }
        server.send(message);
      });
      server.onMessage((message) => ws.send(message));
    });
    // A script of the test's own that runs before the page's (the benchmark's timers).
    if (init) await app.context.addInitScript(init);
    app.page = app.context.pages()[0] ?? (await app.context.newPage());
    app.page.setDefaultTimeout(PATIENCE);
    app.page.on("pageerror", (error) => app.pageErrors.push(String(error)));
    // A view that throws is logged by the store's redraw ("drawing live failed"); the
    // browser's own favicon request, which the bridge refuses, is no fault of the page.
    app.page.on("console", (msg) => {
      if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) app.pageErrors.push(msg.text());
    });
    await app.page.goto(app.bridge.url);
    return app;
  }

  async close() {
    await this.context?.close();
    await this.bridge?.stop();
  }
}
