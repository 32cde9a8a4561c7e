// An over-the-board Swiss of four players directed through the bridge's
// human-desk commands: rounds generated and published, results recorded and
// corrected, a bye asked for, the TRF report, the finish; every desk record
// reaches the page as the log holds it.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import path from "node:path";
import {Bridge, Stage, consecutive, seqsOf} from "./support.mjs";

let stage;
let bridge;
let page;
before(async () => {
  stage = new Stage();
  bridge = await Bridge.start(stage);
  page = await bridge.page();
  page.ready();
});
after(async () => {
  await bridge.stop();
  stage.remove();
});

const names = ["Ann", "Bob", "Cid", "Dee"];
const clubNight = {
  mode: "human",
  event: "Club Night",
  format: "swiss",
  "pairing-system": "fide-dutch-2026",
  rounds: 3,
  games: 1,
  repeat: false,
  "dutch-backend": "builtin-preview",
  player: names.map((name, i) => ({id: `p${i + 1}`, name, rating: 2400 - 100 * i})),
};

function logRecords(folder) {
  return readFileSync(path.join(folder, "events.jsonl"), "utf8")
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => JSON.parse(l));
}

async function nextRound(number) {
  const generated = await page.invoke("generate_human_round");
  assert.equal(generated.round, number);
  assert.equal(generated.published, false);
  assert.deepEqual((await page.invoke("snapshot")).human_round, generated);
  const published = await page.invoke("publish_human_round");
  assert.deepEqual(published, {...generated, published: true});
  return published;
}

test("the desk directs a Swiss of four players from the first round to the finish", async () => {
  assert.equal(await page.failure("generate_human_round"), "no human tournament is running");
  const folder = await page.invoke("start_tournament", {cfg: clubNight});
  assert.equal(path.dirname(folder), stage.tournaments);
  let snapshot = await page.invoke("snapshot");
  assert.deepEqual(
      [snapshot.running, snapshot.human_mode, snapshot.human_total_rounds, snapshot.human_round],
      [true, true, 3, null]);
  assert.deepEqual(snapshot.human_standings.map((row) => row.name), names);
  // The engine run's steering does not reach a human tournament.
  for (const cmd of ["pause", "resume", "stop"]) assert.equal(await page.failure(cmd), "no tournament is running", cmd);

  // Round 1: every board.
  let round = await nextRound(1);
  assert.equal(round.pairings.length, 2);
  await page.invoke("record_human_result", {board: 1, result: "white-win"});
  const second =
      await page.invoke("record_human_result", {board: 2, result: "draw", reversedColors: false, reason: null});
  assert.deepEqual(
      second.results.map((r) => [r.board, r.kind, r["reversed-colors"], r.revision]),
      [[1, "white-win", false, 1], [2, "draw", false, 1]]);
  assert.equal((await page.invoke("snapshot")).completed, 2);
  assert.match(await page.failure("record_human_result", {board: 1, result: "win"}), /unknown variant `win`/);
  assert.match(
      await page.failure("record_human_result", {board: -1, result: "draw"}),
      /^invalid args `board` for command `record_human_result`: /);

  // Round 2, and a correction of board 1.
  round = await nextRound(2);
  await page.invoke("record_human_result", {board: 1, result: "black-win"});
  await page.invoke("record_human_result", {board: 2, result: "white-win"});
  const corrected = await page.invoke("record_human_result", {board: 1, result: "draw", reason: "scoresheet misread"});
  assert.deepEqual(
      [corrected.results[0].kind, corrected.results[0].revision, corrected.results[0].reason],
      ["draw", 2, "scoresheet misread"]);
  assert.equal((await page.invoke("snapshot")).completed, 4, "a correction is no new game");

  // Round 3 without Dee, who asked for a half-point bye.
  assert.match(
      await page.failure("set_human_availability", {participant: "p4", availability: "sick"}),
      /^invalid args `availability` for command `set_human_availability`: unknown variant `sick`/);
  assert.equal(await page.invoke("set_human_availability", {participant: "p4", availability: "half-point-bye"}), null);
  snapshot = await page.invoke("snapshot");
  assert.equal(snapshot.human_standings.find((row) => row.id === "p4").availability, "half-point-bye");
  assert.match(await page.failure("finish_human_tournament"), /every declared round is complete/);
  round = await nextRound(3);
  assert.equal(round.pairings.length, 1);
  assert.ok(round["pairing-bye"] && round["pairing-bye"] !== "p4", JSON.stringify(round));
  // Both byes of the round, the requested one first.
  assert.deepEqual(round.byes, [
    {participant: "p4", kind: "H", "points-half": 1}, {participant: round["pairing-bye"], kind: "U", "points-half": 2}
  ]);
  await page.invoke("record_human_result", {board: 1, result: "white-win"});
  assert.equal((await page.invoke("snapshot")).completed, 5, "byes are no games");

  const trf = stage.file("club.trf");
  assert.equal(await page.invoke("export_human_trf", {path: trf}), null);
  const report = readFileSync(trf, "utf8");
  assert.match(report, /^012 Club Night$/m);
  assert.equal(report.split("\n").filter((line) => line.startsWith("001 ")).length, 4);

  // Every desk record reached the page as the log holds it, once.
  const recorded = logRecords(folder);
  await page.until(() => page.runEvents().length === recorded.length, "every desk record");
  assert.deepEqual(page.runEvents(), recorded);

  assert.equal(await page.invoke("finish_human_tournament"), null);
  snapshot = await page.invoke("snapshot");
  assert.deepEqual(
      [snapshot.running, snapshot.finished, snapshot.stop_cause, snapshot.completed], [false, true, "completed", 5]);
  const final = logRecords(folder);
  assert.equal(final.length, recorded.length + 1);
  assert.equal(final.at(-1).type, "tournament_finished");
  await page.until(() => page.runEvents().length === final.length, "the finish record");
  assert.deepEqual(seqsOf(page.runEvents()), consecutive(0, final.length));
  // The page hears of the end as of an engine run's, once.
  await page.finished();
  assert.equal(page.events("thandrosil://finished").length, 1);
  assert.equal(page.events("thandrosil://finished")[0].payload, null);
  assert.equal(await page.failure("generate_human_round"), "no human tournament is running");
  // The report goes out after the last round: rebuilt from the finished run's log.
  const after = stage.file("after-finish.trf");
  assert.equal(await page.invoke("export_human_trf", {path: after}), null);
  assert.equal(readFileSync(after, "utf8"), report);
});
