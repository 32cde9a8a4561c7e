// The events held for a page that is not there yet: a run that writes more
// than the bridge holds leaves the newest in order, within the byte bound,
// however long it played before a page said it was ready.
import {test} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync, readdirSync} from "node:fs";
import path from "node:path";
import {Bridge, Stage, consecutive, pellmoraConfig, poll, seqsOf} from "./support.mjs";

// The bridge's bound on the bytes of the frames it holds (gui/bridge/hub.h).
const HELD_BYTES = 1 << 20;

// Whether an event log under `folder` records the end of its run.
function finishedLog(folder) {
  if (!existsSync(folder)) return false;
  for (const entry of readdirSync(folder, {recursive: true})) {
    const file = path.join(folder, entry);
    if (path.basename(file) === "events.jsonl" &&
        readFileSync(file, "utf8").includes("\"type\":\"tournament_finished\"")) {
      return true;
    }
  }
  return false;
}

test("a page that says ready after a long run gets its newest events within the bound, in order", async () => {
  const stage = new Stage();
  const bridge = await Bridge.start(stage);
  try {
    const page = await bridge.page();
    // Sixty games of up to eighty plies: a few MiB of frames, far below the count bound.
    await page.invoke("start_tournament", {cfg: pellmoraConfig({games: 60, concurrency: 2})});
    await poll(() => finishedLog(stage.tournaments), "the run's end in its log");
    page.ready();
    await page.finished();
    const frames = page.events();
    const bytes = frames.reduce((sum, frame) => sum + JSON.stringify(frame).length, 0);
    assert.ok(bytes <= HELD_BYTES * 1.05, `${bytes} bytes of held frames`);
    const events = page.runEvents();
    assert.ok(events[0].seq > 0, "the oldest events went");
    assert.deepEqual(seqsOf(events), consecutive(events[0].seq, events.length));
    assert.equal(events.at(-1).type, "tournament_finished");
  } finally {
    await bridge.stop();
    stage.remove();
  }
});
