// Run folders recorded before: a finished one (played by `play`) opens
// read-only, an interrupted one (play stopped by a signal, or the bridge left
// through confirm_exit mid-run) opens as unfinished and resumes to its end
// with its sequence numbers going on.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {Bridge, PELLMORA, PLAY, Stage, consecutive, seqsOf, within} from "./support.mjs";

let stage;
before(() => {
  stage = new Stage();
});
after(() => stage.remove());

function configText(event, games, delay) {
  const engine = (name, seed) =>
      `[[engine]]\nname = "${name}"\ncmd = "${PELLMORA}"\nargs = ["--seed", "${seed}", "--delay-ms", "${delay}"]\n\n`;
  return `event = "${event}"\nformat = "round-robin"\ngames = ${games}\nmaxmoves = 40\n\n` + engine("A", 1) +
      engine("B", 2) + "[each]\ntc = \"60+1\"\n\n[output]\ndebug = true\n";
}

// Plays `config` into `folder` with play; with `stopAfter`, play is sent
// SIGTERM once that many games have ended and finishes the games in play.
async function play(event, games, folder, {delay = 0, stopAfter} = {}) {
  const config = stage.file(`${event}.toml`);
  writeFileSync(config, configText(event, games, delay));
  const child = spawn(PLAY, [config, folder], {env: stage.env(), stdio: ["ignore", "pipe", "pipe"]});
  let out = "";
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  const ended = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const wanted = stopAfter ?? games;
  await within(
      new Promise((resolve) => {
        const look = () => {
          if ((out.match(/^\[\d+\/\d+\] game /gm) ?? []).length >= wanted) resolve();
        };
        child.stdout.on("data", (text) => {
          out += text;
          look();
        });
        child.stderr.on("data", (text) => {
          out += text;
        });
      }),
      `${wanted} games played by play`);
  if (stopAfter !== undefined) child.kill("SIGTERM");
  const code = await within(ended, "the end of play");
  assert.equal(code, stopAfter === undefined ? 0 : 143, out);
}

function logLines(folder) {
  return readFileSync(path.join(folder, "events.jsonl"), "utf8").split("\n").filter((line) => line !== "");
}

test("a finished folder opens read-only and answers the queries of its games", async () => {
  const folder = stage.file("finished-run");
  await play("Finished", 2, folder);
  const bridge = await Bridge.start(stage);
  try {
    const page = await bridge.page();
    page.ready();
    const opened = await page.invoke("open_tournament", {dir: folder});
    assert.deepEqual(Object.keys(opened), ["completed", "config", "status"]);
    assert.equal(opened.completed, 2);
    assert.equal(opened.status, "finished");
    assert.equal(opened.config.event, "Finished");

    const snapshot = await page.invoke("snapshot");
    assert.equal(snapshot.running, false);
    assert.equal(snapshot.completed, 2);
    const games = await page.invoke("completed_games", {filters: {}});
    assert.equal(games.total, 2);
    const review = await page.invoke("game_review", {game: 1});
    assert.equal(review.game, 1);
    assert.equal(review.plies.length, 80);
    assert.equal(await page.failure("game_review", {game: 99}), "game 99 is no longer in the review history");
    const config = await page.invoke("read_text_file", {path: path.join(folder, "config.toml")});
    assert.match(config, /event = "Finished"/);
    const transcript = path.join(folder, "transcripts", "A-worker0.log");
    const tail = await page.invoke("read_text_file", {path: transcript, maxBytes: 10});
    assert.equal(tail, readFileSync(transcript, "utf8").slice(-1024));
    const outside = path.join(folder, "..", "Finished.toml");
    for (const [wrong, error] of [
             [outside, `${outside} is outside the tournament directory`],
             [path.join(folder, "nothing.txt"), `resolving ${path.join(folder, "nothing.txt")}: `],
             [folder, `reading ${folder}: `]]) {
      assert.ok((await page.failure("read_text_file", {path: wrong})).startsWith(error), wrong);
    }
    const excerpt = await page.invoke("transcript_excerpt", {engine: "A", maxBytes: 100});
    assert.deepEqual(excerpt, {
      available: true,
      path: transcript,
      text: readFileSync(transcript, "utf8").slice(-256),
      truncated: true,
      bytes: 256
    });

    assert.equal(
        await page.failure("resume_tournament", {dir: folder}), "this tournament already finished; nothing to resume");
    for (const cmd of ["stop", "pause", "resume"])
      assert.equal(await page.failure(cmd), "no tournament is running", cmd);
    // Opening emits nothing.
    assert.deepEqual((await page.quietly()).filter((frame) => "event" in frame), []);
    assert.deepEqual(page.events(), []);
    assert.equal(await page.invoke("output_status", {cfg: {output: {dir: folder}}}), "finished");
  } finally {
    await bridge.stop();
  }
});

test("a run play stopped opens as unfinished and resumes to its end", async () => {
  const folder = stage.file("stopped-run");
  await play("Stopped", 6, folder, {delay: 10, stopAfter: 1});
  const recorded = logLines(folder).length;
  const bridge = await Bridge.start(stage);
  try {
    const page = await bridge.page();
    page.ready();
    const opened = await page.invoke("open_tournament", {dir: folder});
    assert.equal(opened.status, "unfinished");
    assert.ok(opened.completed >= 1 && opened.completed < 6, JSON.stringify(opened.completed));
    assert.equal(await page.invoke("output_status", {cfg: {output: {dir: folder}}}), "unfinished");

    const resumed = await page.invoke("resume_tournament", {dir: folder});
    assert.deepEqual(Object.keys(resumed), ["completed", "config"]);
    assert.equal(resumed.completed, opened.completed);
    assert.equal(resumed.config.event, "Stopped");
    await page.finished();
    const events = page.runEvents();
    // The resumed bus goes on after the last recorded line.
    assert.deepEqual(seqsOf(events), consecutive(recorded, events.length));
    assert.equal(events.filter((e) => e.type === "game_ended").length, 6 - opened.completed);
    assert.equal(events.at(-1).type, "tournament_finished");
    assert.equal((await page.invoke("snapshot")).completed, 6);
    assert.equal(logLines(folder).length, recorded + events.length);
  } finally {
    await bridge.stop();
  }
});

test("a run left through confirm_exit resumes in the next bridge", async () => {
  const home = new Stage();
  try {
    const first = await Bridge.start(home);
    const page = await first.page();
    page.ready();
    const cfg = {
      event: "Left",
      format: "round-robin",
      games: 4,
      maxmoves: 40,
      engine: ["A", "B"].map((name, i) => ({name, cmd: PELLMORA, args: ["--seed", String(i + 1), "--delay-ms", "10"]})),
      each: {tc: "60+1"}
    };
    const folder = await page.invoke("start_tournament", {cfg});
    await page.runEvent((e) => e.type === "game_ended", "a finished game");
    page.send({id: "bye", cmd: "confirm_exit"});
    assert.deepEqual(await first.ended, {code: 0, signal: null});

    const second = await Bridge.start(home);
    try {
      const next = await second.page();
      next.ready();
      const opened = await next.invoke("open_tournament", {dir: folder});
      assert.equal(opened.status, "unfinished");
      const resumed = await next.invoke("resume_tournament", {dir: folder});
      assert.equal(resumed.completed, opened.completed);
      await next.finished();
      assert.equal((await next.invoke("snapshot")).completed, 4);
      const overview = await next.invoke("lifecycle_overview");
      assert.ok(overview.history.some((entry) => entry.run_dir === folder));
    } finally {
      await second.stop();
    }
  } finally {
    home.remove();
  }
});
