// The polling loop's decisions: the render signature, the drain, the cadence
// and what the header shows of a snapshot.
import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {parseJson} from "../../../gui/ui/src/json64.js";
import {
  completionNotice,
  createDrain,
  nextPollDelay,
  renderSignature,
  runControls,
  runState
} from "../../../gui/ui/src/poll_logic.js";

describe("render signature", () => {
  test("leaves the rate and time fields out at every depth and keeps 64-bit values exact", () => {
    const a = parseJson(
        "{\"running\":true,\"seed\":18446744073709551615,\"active_elapsed_ms\":10,\"paused_elapsed_ms\":1,\"games_per_hour\":3.5,\"eta_ms\":99,\"stats\":{\"eta_ms\":5,\"elo\":1}}");
    const b = {
      ...a,
      active_elapsed_ms: 20,
      paused_elapsed_ms: 2,
      games_per_hour: null,
      eta_ms: null,
      stats: {eta_ms: 6, elo: 1}
    };
    assert.equal(renderSignature(a), renderSignature(b));
    assert.equal(renderSignature(a), "{\"running\":true,\"seed\":18446744073709551615,\"stats\":{\"elo\":1}}");
    assert.notEqual(renderSignature(a), renderSignature({...a, seed: 18446744073709551614n}));
    assert.notEqual(renderSignature(a), renderSignature({...a, completed: 1}));
  });
});

/**
 * A snapshot command whose answers the test releases one by one.
 */
function scriptedSnapshots() {
  const calls = [];
  return {
    calls,
    fetch(selected) {
      let settle;
      const promise = new Promise((resolve, reject) => {
        settle = {resolve, reject};
      });
      calls.push({selected, ...settle});
      return promise;
    },
  };
}

/** Lets every pending promise reaction run. */
const settled = () => new Promise((resolve) => setImmediate(resolve));

describe("the drain", () => {
  test("a burst of requests while one is in flight folds into one more request", async () => {
    const server = scriptedSnapshots();
    const drawn = [];
    const drain = createDrain(
        {fetchSnapshot: server.fetch, selectedGame: () => null, accept: (s, changed) => drawn.push([s.n, changed])});
    const first = drain.request();
    const burst = Array.from({length: 20}, () => drain.request());
    assert.ok(burst.every((p) => p === first));
    assert.equal(server.calls.length, 1);
    server.calls[0].resolve({n: 1});
    await settled();
    assert.equal(server.calls.length, 2);
    server.calls[1].resolve({n: 1});
    assert.deepEqual(await first, {n: 1});
    assert.equal(server.calls.length, 2);
    // The second answer is the same snapshot: only the health strip is redrawn.
    assert.deepEqual(drawn, [[1, true], [1, false]]);
  });

  test("an answer for an old selection is never drawn and the new selection is asked at once", async () => {
    const server = scriptedSnapshots();
    let selected = 3;
    const drawn = [];
    const drain = createDrain({
      fetchSnapshot: server.fetch, selectedGame: () => selected, accept: (s) => drawn.push(s.for)
    });
    const done = drain.request();
    selected = 7;
    server.calls[0].resolve({ for: 3
    });
    await settled();
    assert.deepEqual(server.calls.map((c) => c.selected), [3, 7]);
    server.calls[1].resolve({ for: 7
    });
    assert.deepEqual(await done, { for: 7
    });
    assert.deepEqual(drawn, [7]);
  });

  test("a failed request is dropped; a request made meanwhile still gets its attempt", async () => {
    const server = scriptedSnapshots();
    const drawn = [];
    const drain = createDrain({fetchSnapshot: server.fetch, selectedGame: () => null, accept: (s) => drawn.push(s)});
    const failing = drain.request();
    server.calls[0].reject(new Error("window closing"));
    assert.equal(await failing, null);
    assert.deepEqual(drawn, []);

    const next = drain.request();
    drain.request();
    server.calls[1].reject(new Error("again"));
    await settled();
    assert.equal(server.calls.length, 3);
    server.calls[2].resolve({ok: 1});
    assert.deepEqual(await next, {ok: 1});
  });

  test("a request made as a drain ends starts the next drain", async () => {
    const server = scriptedSnapshots();
    const drain = createDrain({fetchSnapshot: server.fetch, selectedGame: () => null, accept: () => {}});
    const first = drain.request();
    server.calls[0].resolve({n: 1});
    await first;
    const again = drain.request();
    assert.notEqual(again, first);
    assert.equal(server.calls.length, 2);
    server.calls[1].resolve({n: 2});
    assert.deepEqual(await again, {n: 2});
  });

  test("a snapshot command that throws at once fails no drain", async () => {
    let calls = 0;
    const drain = createDrain({
      fetchSnapshot: () => {
        calls++;
        throw new Error("no bridge");
      },
      selectedGame: () => null,
      accept: () => {}
    });
    assert.equal(await drain.request(), null);
    assert.equal(await drain.request(), null);
    assert.equal(calls, 2);
  });

  test("signatures are remembered across drains until forgotten", async () => {
    const changes = [];
    const drain = createDrain({
      fetchSnapshot: async () => ({same: true}),
      selectedGame: () => null,
      accept: (_, changed) => changes.push(changed)
    });
    await drain.request();
    await drain.request();
    drain.forget();
    await drain.request();
    assert.deepEqual(changes, [true, false, true]);
  });
});

test("the timed poll runs every 400 ms while running, else every 1500 ms", () => {
  assert.equal(nextPollDelay({running: true}), 400);
  assert.equal(nextPollDelay({running: false, finished: true}), 1500);
  assert.equal(nextPollDelay(null), 1500);
});

describe("run state", () => {
  const base = {
    running: false,
    paused: false,
    stopping: false,
    finished: false,
    persistence_failure: null,
    stop_cause: null,
    completed: 3,
    planned_games: 10
  };
  const cases = [
    ["paused", {running: true, paused: true, stopping: true}, "paused", "paused", "3 / 10"],
    ["stopping", {running: true, stopping: true}, "stopping", "stopping", "3 / 10"],
    ["running without a plan", {running: true, planned_games: null}, "running", "running", "3 games"],
    [
      "a recording failure", {finished: true, persistence_failure: {path: "events.jsonl"}, stop_cause: "completed"},
      "failed", "recording failed", "3 / 10"
    ],
    ["finished with a cause", {finished: true, stop_cause: "sprt-h1"}, "finished", "sprt-h1", "3 / 10"],
    ["finished without a cause", {finished: true}, "finished", "finished", "3 / 10"],
    ["idle", {}, "idle", "not started", "3 / 10"],
    [
      "64-bit counts", {running: true, completed: 18446744073709551615n, planned_games: 18446744073709551615n},
      "running", "running", "18446744073709551615 / 18446744073709551615"
    ],
    [
      "a human tournament by its rounds and results", {
        human_mode: true,
        finished: true,
        stop_cause: "completed",
        completed: 7,
        planned_games: 7,
        human_total_rounds: 3,
        human_round: {round: 3}
      },
      "finished", "completed", "round 3 / 3 · 7 / 7 results"
    ],
    [
      "a human tournament before its first round",
      {human_mode: true, running: true, completed: 0, human_total_rounds: 5}, "running", "running",
      "round 0 / 5 · 0 / 10 results"
    ],
  ];
  for (const [name, change, token, status, progress] of cases) {
    test(name, () => assert.deepEqual(runState({...base, ...change}), {token, status, progress}));
  }
  test("before the first snapshot", () => {
    assert.deepEqual(runState(null), {token: "idle", status: "not started", progress: "idle"});
  });
});

describe("run controls", () => {
  const hiddenOf = (c) => Object.fromEntries(Object.entries(c).map(([k, v]) => [k, v.hidden]));
  const disabledOf = (c) => Object.fromEntries(Object.entries(c).map(([k, v]) => [k, v.disabled]));
  const page = {onSetupPage: false, startPending: false};

  test("idle on another page", () => {
    const c = runControls({running: false}, page);
    assert.deepEqual(hiddenOf(c), {start: false, resumeSaved: false, pause: true, resume: true, stop: true});
    assert.deepEqual(disabledOf(c), {start: false, resumeSaved: false, pause: true, resume: true, stop: true});
    assert.equal(runControls(null, {onSetupPage: true, startPending: false}).start.hidden, true);
    assert.equal(runControls(null, {onSetupPage: false, startPending: true}).start.disabled, true);
  });

  test("a running engine run", () => {
    const c = runControls({running: true}, page);
    assert.deepEqual(hiddenOf(c), {start: true, resumeSaved: true, pause: false, resume: true, stop: false});
    assert.deepEqual(disabledOf(c), {start: true, resumeSaved: true, pause: false, resume: true, stop: false});
  });

  test("paused and stopping", () => {
    const paused = runControls({running: true, paused: true}, page);
    assert.deepEqual(
        [paused.pause.hidden, paused.resume.hidden, paused.resume.disabled, paused.stop.hidden],
        [true, false, false, false]);
    const stopping = runControls({running: true, stopping: true}, page);
    assert.deepEqual([stopping.pause.hidden, stopping.stop.hidden, stopping.stop.disabled], [true, true, true]);
  });

  test("a human tournament has no pause or stop", () => {
    const c = runControls({running: true, human_mode: true}, page);
    assert.deepEqual([c.pause.hidden, c.stop.hidden], [true, true]);
  });
});

test("the end-of-run notification", () => {
  assert.deepEqual(
      completionNotice({event_name: "", completed: null, stop_cause: null}),
      {title: "Tournament finished", body: "Tournament: 0 game(s), completed."});
  assert.deepEqual(completionNotice(null), {title: "Tournament finished", body: "Tournament: 0 game(s), completed."});
  assert.equal(
      completionNotice({event_name: "Cup", completed: 12, stop_cause: "operator"}).body, "Cup: 12 game(s), operator.");
});
