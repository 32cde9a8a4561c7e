// The demonstration match started through the bridge as the interface starts
// it: its events reach every ready page in sequence, then the end of the run,
// and the finished run answers the queries; events wait for a page to be
// ready.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {Bridge, Stage, consecutive, poll, seqsOf} from "./support.mjs";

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

// The run's events as a page saw them: in sequence from 0, the finished frame
// (null) after every one of them, once.
function assertWholeRun(page, games) {
  const events = page.runEvents();
  assert.deepEqual(seqsOf(events), consecutive(0, events.length));
  assert.equal(events[0].type, "tournament_started");
  assert.equal(events.at(-1).type, "tournament_finished");
  assert.equal(events.filter((e) => e.type === "game_ended").length, games);
  const finished = page.events("thandrosil://finished");
  assert.deepEqual(finished, [{event: "thandrosil://finished", payload: null}]);
  const last = page.frames.findLastIndex((frame) => frame.event === "thandrosil://event");
  assert.ok(page.frames.indexOf(finished[0]) > last);
  return events;
}

test(
    "the demo setup plays through the bridge: events in sequence, then the end, then a finished snapshot", async () => {
      const page = await bridge.page();
      const other = await bridge.page();
      page.ready();
      other.ready();
      const demo = await page.invoke("demo_setup");
      assert.equal(demo.available, true);
      assert.equal(demo.reason, null);
      assert.equal(demo.config.event, "Thandrosil demo match");

      const folder = await page.invoke("start_tournament", {cfg: demo.config});
      assert.equal(path.dirname(folder), stage.tournaments);
      assert.equal(await page.failure("start_tournament", {cfg: demo.config}), "a tournament is already running");

      await page.finished();
      await other.finished();
      const events = assertWholeRun(page, 4);
      assert.deepEqual(other.runEvents(), events, "every ready page gets the same events");

      const snapshot = await page.invoke("snapshot");
      assert.equal(snapshot.running, false);
      assert.equal(snapshot.finished, true);
      assert.equal(snapshot.completed, 4);
      assert.equal((await page.invoke("completed_games", {filters: {}})).total, 4);
      assert.equal(await page.invoke("output_status", {cfg: {output: {dir: folder}}}), "finished");
      const overview = await page.invoke("lifecycle_overview");
      assert.ok(overview.history.some((entry) => entry.run_dir === folder), JSON.stringify(overview.history));
      assert.equal(await page.failure("stop"), "no tournament is running");
    });

test("events wait until a page is ready, and the first ready page receives them all in order", async () => {
  const fresh = new Stage();
  const own = await Bridge.start(fresh);
  try {
    const starter = await own.page();
    const demo = await starter.invoke("demo_setup");
    await starter.invoke("start_tournament", {cfg: demo.config});
    // The run plays to its end with no page listening.
    await poll(async () => (await starter.invoke("snapshot")).finished, "finished snapshot");
    assert.deepEqual(starter.events(), []);

    const listener = await own.page();
    listener.ready();
    await listener.finished();
    assertWholeRun(listener, 4);
    // The queue was handed over once: a page ready later gets none of it.
    starter.ready();
    assert.deepEqual(await starter.quietly(), []);
  } finally {
    await own.stop();
    fresh.remove();
  }
});
