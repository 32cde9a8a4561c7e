// The session's queries and the operator's actions through the bridge, on a
// running round robin of three pellmora engines: what each answers, and what
// the run then does and logs.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import path from "node:path";
import {Bridge, Stage, pellmoraConfig} from "./support.mjs";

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

const csv = (file) => readFileSync(file, "utf8").split("\n");

test("before any run the actions are refused and the queries answer an empty session", async () => {
  for (const [cmd, args] of [
           ["stop", {}], ["pause", {}], ["resume", {}], ["void_game", {game: 1, reason: "x"}],
           ["override_result", {game: 1, result: "1-0", reason: "x"}],
           ["withdraw_engine", {engine: "A", reason: "x"}]]) {
    assert.equal(await page.failure(cmd, args), "no tournament is running", cmd);
  }
  // The result text is checked before the session is asked.
  for (const result of ["½-½", "1/2", "1-0 ", "draw"]) {
    assert.equal(await page.failure("override_result", {game: 1, result, reason: "x"}), `bad result '${result}'`);
  }
  assert.equal(await page.failure("read_text_file", {path: "/etc/hostname"}), "no tournament directory is open");
  assert.deepEqual(
      await page.invoke("transcript_excerpt", {}),
      {available: false, path: null, text: "", truncated: false, bytes: 0});
  assert.deepEqual(await page.invoke("completed_games", {filters: {}}).then((p) => p.total), 0);
  const file = stage.file("empty.csv");
  assert.equal(await page.invoke("export_results_csv", {path: file}), null);
  assert.deepEqual(csv(file).slice(0, 10), [
    "section,key,value", "metadata,application,\"0.2.0-rc.1\"", "metadata,platform,\"linux\"", "metadata,event,\"\"",
    "metadata,seed,0", "metadata,format,\"\"", "metadata,stop_cause,\"\"", "metadata,score,",
    "metadata,verdict,\"in progress\"",
    "standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal"
  ]);
  const missing = stage.file("no-folder", "x.csv");
  assert.match(await page.failure("export_results_csv", {path: missing}), new RegExp(`^writing ${missing}: `));
});

test("the operator steers a running round robin and the queries follow it", async () => {
  const cfg = pellmoraConfig({engines: 3, delay: 30, extra: {seed: 7, maxmoves: 20}, output: {debug: true}});
  const folder = await page.invoke("start_tournament", {cfg});
  const moved = (game) =>
      page.runEvent((e) => e.type === "move_played" && e.game === game && e.ply >= 2, `moves of game ${game}`);
  const action = (name, from = 0) => page.runEvent(
      (e) => e.type === "operator_action" && e.action === name && e.seq >= from, `operator action ${name}`);

  // An override ends the game in play before its next ply.
  await moved(1);
  assert.equal(await page.invoke("override_result", {game: 1, result: "0-1", reason: "arbiter decision"}), null);
  const first = await page.runEvent((e) => e.type === "game_ended" && e.game === 1, "end of game 1");
  assert.deepEqual(
      first.result,
      {outcome: "black_wins", reason: "operator_decision", loser_at_fault: null, detail: "arbiter decision"});

  // A void ends it as well, and the game goes back to be played again.
  await moved(2);
  assert.equal(await page.invoke("void_game", {game: 2, reason: "replay it"}), null);
  const voided = await action("void-replay");
  assert.equal(voided.game, 2);
  assert.equal(voided.reason, "replay it");
  assert.equal(page.runEvents().find((e) => e.type === "game_ended" && e.game === 2), undefined);

  // A withdrawn engine forfeits its later games; an unknown name is refused.
  assert.equal(
      await page.failure("withdraw_engine", {engine: "Nobody", reason: "x"}),
      "cannot withdraw 'Nobody': no participant of this run has that name");
  assert.equal(await page.invoke("withdraw_engine", {engine: "C", reason: "broken"}), null);
  assert.equal(
      await page.failure("withdraw_engine", {engine: "C", reason: "still broken"}), "'C' is already withdrawn");
  const withdrawn = await action("withdraw");
  assert.deepEqual([withdrawn.engine, withdrawn.reason], ["C", "broken"]);
  // (A game of C already handed to the worker is played to its end.)
  const forfeit = await page.runEvent(
      (e) => e.type === "game_ended" && e.game !== 1 && (e.white === "C" || e.black === "C") &&
          e.result.reason === "operator_decision",
      "a forfeit of C");
  assert.equal(forfeit.plies, 0);
  assert.equal(forfeit.result.outcome, forfeit.white === "C" ? "black_wins" : "white_wins");

  // Pause and resume, each logged as it is asked for.
  const before = page.runEvents().at(-1).seq;
  assert.equal(await page.invoke("pause"), null);
  await action("pause", before);
  assert.equal((await page.invoke("snapshot")).paused, true);
  assert.equal(await page.invoke("resume"), null);
  const resumed = await action("resume", before);
  assert.equal(resumed.reason, "operator resumed dispatch");
  assert.equal((await page.invoke("snapshot")).paused, false);

  // The queries see the games played so far.
  const games = await page.invoke("completed_games", {filters: {}});
  assert.ok(games.total >= 2, JSON.stringify(games));
  const review = await page.invoke("game_review", {game: 1});
  assert.equal(review.game, 1);
  assert.equal(review.plies.length, first.plies);
  assert.match(await page.invoke("read_text_file", {path: path.join(folder, "config.toml")}), /event = "Bridge test"/);
  const excerpt = await page.invoke("transcript_excerpt", {});
  assert.equal(excerpt.available, true);
  assert.equal(path.dirname(excerpt.path), path.join(folder, "transcripts"));
  const during = stage.file("during.csv");
  assert.equal(await page.invoke("export_results_csv", {path: during}), null);
  assert.ok(csv(during).includes("metadata,event,\"Bridge test\""));
  assert.ok(
      csv(during).some(
          (line) => line.startsWith(`games,1,1,"${first.white}","${first.black}","0-1","Adjudicated by operator",`)),
      readFileSync(during, "utf8"));

  // Stop answers at once; the run then ends with the operator's cause.
  assert.equal(await page.invoke("stop"), null);
  await page.finished();
  const snapshot = await page.invoke("snapshot");
  assert.equal(snapshot.stop_cause, "operator");
  assert.equal(snapshot.running, false);
  const after = stage.file("after.csv");
  assert.equal(await page.invoke("export_results_csv", {path: after}), null);
  assert.ok(csv(after).includes("metadata,stop_cause,\"operator\""));
  assert.ok(csv(after).includes("metadata,verdict,\"completed\""));
  assert.equal(await page.failure("stop"), "no tournament is running");
});
