// Recorded runs for the History page's browser tests, made the way a user's
// runs come about: `play` plays a configuration of pellmora engines into a
// run folder under the stage's tournaments root (stopped by a signal after
// some games for an unfinished one), and a human tournament is started and
// left mid-round through a bridge of its own. Every step waits for what it
// expects.
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {mkdirSync, readFileSync, writeFileSync} from "node:fs";
import path from "node:path";

import {PLAY, within} from "../bridge/support.mjs";
import {Bridge, PELLMORA} from "./app_support.mjs";

export {PLAY};

/** A TOML string literal. */
function quoted(text) {
  return JSON.stringify(text);
}

/**
 * The configuration text of a match of pellmora engines: `engines` are
 * [name, seed, ...extra arguments]; a fixed tournament `seed` makes two
 * plays of one configuration the same run.
 */
export function matchToml({event, engines, games = 10, tc = "10+0.1", maxmoves = 150, seed = 7, delay = 0}) {
  const lines = [
    `event = ${quoted(event)}`, "format = \"match\"", `games = ${games}`, `maxmoves = ${maxmoves}`, `seed = ${seed}`, ""
  ];
  for (const [name, engineSeed, ...extra] of engines) {
    const args = ["--name", name, "--seed", String(engineSeed), "--delay-ms", String(delay), ...extra];
    lines.push(
        "[[engine]]", `name = ${quoted(name)}`, `cmd = ${quoted(PELLMORA)}`, `args = [${args.map(quoted).join(", ")}]`,
        "");
  }
  lines.push("[each]", `tc = ${quoted(tc)}`, "", "[output]", "pgn = \"games.pgn\"", "");
  return lines.join("\n");
}

/**
 * Plays the configuration `toml` into `folder`; with `stopAfter`, play gets
 * SIGTERM once that many games have ended (it finishes the games in play
 * and leaves the run unfinished). Gives the folder.
 */
export async function playRun(stage, folder, toml, {stopAfter} = {}) {
  mkdirSync(path.dirname(folder), {recursive: true});
  const config = stage.file(`${path.basename(folder)}.toml`);
  writeFileSync(config, toml);
  const child = spawn(PLAY, [config, folder], {env: stage.env(), stdio: ["ignore", "pipe", "pipe"]});
  let out = "";
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  const ended = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  if (stopAfter !== undefined) {
    await within(
        new Promise((resolve) => {
          const look = () => {
            if ((out.match(/^\[\d+\/\d+\] game /gm) ?? []).length >= stopAfter) resolve();
          };
          child.stdout.on("data", (text) => {
            out += text;
            look();
          });
          child.stderr.on("data", (text) => {
            out += text;
          });
        }),
        `${stopAfter} games played by play`);
    child.kill("SIGTERM");
  } else {
    child.stdout.on("data", (text) => {
      out += text;
    });
    child.stderr.on("data", (text) => {
      out += text;
    });
  }
  const code = await within(ended, "the end of play");
  assert.equal(code, stopAfter === undefined ? 0 : 143, out);
  return folder;
}

/**
 * A human Swiss started and left after its first round's results, through
 * a bridge of its own on the stage (ended as a closed program ends). Gives
 * the run folder.
 */
export async function humanRun(stage, event) {
  const bridge = await Bridge.start(stage);
  try {
    const page = await bridge.page();
    page.ready();
    const names = ["Ann", "Bob", "Cid", "Dee"];
    const folder = await page.invoke("start_tournament", {
      cfg: {
        mode: "human",
        event,
        format: "swiss",
        "pairing-system": "fide-dutch-2026",
        rounds: 3,
        games: 1,
        repeat: false,
        "dutch-backend": "builtin-preview",
        player: names.map((name, i) => ({id: `p${i + 1}`, name, rating: 2400 - 100 * i})),
      },
    });
    await page.invoke("generate_human_round");
    await page.invoke("publish_human_round");
    await page.invoke("record_human_result", {board: 1, result: "white-win"});
    await page.invoke("record_human_result", {board: 2, result: "draw"});
    page.close();
    return folder;
  } finally {
    await bridge.stop();
  }
}

/** Breaks a line in the middle of a run folder's event log. */
export function corruptLog(folder) {
  const file = path.join(folder, "events.jsonl");
  const lines = readFileSync(file, "utf8").split("\n");
  lines[Math.floor(lines.length / 2)] = "{\"seq\":";
  writeFileSync(file, lines.join("\n"));
}
