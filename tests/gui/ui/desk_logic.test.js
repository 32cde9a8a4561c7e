// The human tournament desk's texts and rules, from snapshots as the native
// side reports them.
import assert from "node:assert/strict";
import {test} from "node:test";

import {
  byeRows,
  correctionQuestion,
  currentRound,
  deskHead,
  playerName,
  pointsFromHalves,
  rankText,
  resultLabel,
  standingRows,
  statusText,
  swapped,
  swapKey,
  tieBreaksText,
} from "../../../gui/ui/src/desk_logic.js";

const pairings = [{white: "p1", board: 1, black: "p4"}, {white: "p3", board: 2, black: "p2"}];
const result = (board, kind, extra = {}) =>
    ({round: 1, board, white: "p1", black: "p4", kind, "reversed-colors": false, revision: 1, reason: null, ...extra});

/** A snapshot of a running tournament of `total` rounds at `round` (null before the first). */
function snapshot(total, round, extra = {}) {
  return {
    human_mode: true,
    running: true,
    human_total_rounds: total,
    human_round: round,
    human_standings: [],
    ...extra
  };
}

test("the head follows the round from none to the finish", () => {
  const none = "Generate the deterministic round, review it, then publish before entering results.";
  const preview = "Pairings are a preview. Publishing locks this round.";
  const complete = "Round complete. Generate the next round or finish the tournament.";
  const rows = [
    // [what, snapshot, title, generate label or null when hidden, publish shown, finish shown, note, availability]
    ["no round", snapshot(3, null), "Ready for round 1", "Generate round", false, false, none, true],
    [
      "generated", snapshot(3, {round: 1, published: false, pairings, "pairing-bye": null, results: []}),
      "Round 1 of 3 · review", null, true, false, preview, false
    ],
    [
      "published, one result", snapshot(3, {round: 1, published: true, pairings, results: [result(1, "draw")]}),
      "Round 1 of 3 · published", null, false, false, "1 of 2 results recorded.", false
    ],
    [
      "complete, more to come",
      snapshot(3, {round: 2, published: true, pairings, results: [result(1, "draw"), result(2, "black-win")]}),
      "Round 2 of 3 · published", "Generate next round", false, false, complete, true
    ],
    [
      "complete, the last",
      snapshot(3, {round: 3, published: true, pairings, results: [result(1, "draw"), result(2, "black-win")]}),
      "Round 3 of 3 · published", null, false, true, complete, true
    ],
    [
      "the last, incomplete", snapshot(3, {round: 3, published: true, pairings, results: [result(2, "draw")]}),
      "Round 3 of 3 · published", null, false, false, "1 of 2 results recorded.", false
    ],
  ];
  for (const [what, s, title, generate, publish, finish, note, availability] of rows) {
    const head = deskHead(s);
    assert.deepEqual(
        [
          head.title, head.generateHidden ? null : head.generateLabel, !head.publishHidden, !head.finishHidden,
          head.note, head.availabilityEnabled
        ],
        [title, generate, publish, finish, note, availability], what);
    assert.equal(head.closed, false, what);
  }
});

test("a tournament with no model behind the desk offers nothing but the export", () => {
  const last = {round: 3, published: true, pairings, results: [result(1, "draw"), result(2, "draw")]};
  const rows = [
    [
      "finished", snapshot(3, last, {running: false, finished: true}), "Tournament finished · 3 of 3 rounds",
      "Final standings. Export TRF26… gives the report for independent checking.", "Final standings"
    ],
    [
      "opened unfinished", snapshot(3, {...last, round: 2}, {running: false, finished: false}),
      "Round 2 of 3 · not running", "This tournament is not running: resume it from History to go on.", "Standings"
    ],
  ];
  for (const [what, s, title, note, standings] of rows) {
    const head = deskHead(s);
    assert.deepEqual(
        [
          head.title, head.generateHidden, head.publishHidden, head.finishHidden, head.availabilityEnabled, head.closed,
          head.note, head.standingsTitle
        ],
        [title, true, true, true, false, true, note, standings], what);
  }
});

test("the round's byes: requested ones and the pairing's, named and scored", () => {
  const standings = [
    {id: "p5", name: "Eve", availability: "active"}, {id: "p6", name: "Fay", availability: "withdrawn"},
    {id: "p7", name: "Gus", availability: "active"}
  ];
  const round = currentRound(snapshot(
      3, {
        round: 2,
        published: false,
        pairings,
        "pairing-bye": "p7",
        results: [],
        byes: [
          {participant: "p5", kind: "H", "points-half": 1}, {participant: "p6", kind: "Z", "points-half": 0},
          {participant: "p7", kind: "U", "points-half": 2}
        ],
      },
      {human_standings: standings}));
  assert.deepEqual(byeRows(round, standings), [
    {participant: "p5", name: "Eve", label: "½-point bye", points: "0½"},
    {participant: "p6", name: "Fay", label: "Withdrawn", points: "0"},
    {participant: "p7", name: "Gus", label: "Pairing-allocated bye", points: "1"},
  ]);
  // A view without the list still shows the pairing's bye.
  const older = currentRound(snapshot(3, {round: 1, published: false, pairings, "pairing-bye": "p9", results: []}));
  assert.deepEqual(byeRows(older, []), [{participant: "p9", name: "p9", label: "Pairing-allocated bye", points: "1"}]);
});

test("result labels and the status column", () => {
  const labels = [
    [null, "Pending"],
    ["white-win", "1–0"],
    ["draw", "½–½"],
    ["black-win", "0–1"],
    ["white-forfeit-win", "1–0 forfeit"],
    ["black-forfeit-win", "0–1 forfeit"],
    ["double-forfeit", "0–0"],
    ["adjourned-draw-for-pairing", "Adjourned (½ for pairing)"],
    ["bye-of-sorts", "bye-of-sorts"],
    ["constructor", "constructor"],
    ["__proto__", "__proto__"],
  ];
  for (const [kind, label] of labels) assert.equal(resultLabel(kind), label, String(kind));
  const round = currentRound(snapshot(3, {
    round: 1,
    published: true,
    pairings,
    results: [result(1, "white-win", {revision: 1}), result(2, "draw", {revision: 3, "reversed-colors": true})]
  }));
  assert.equal(statusText(round.results.get(1)), "1–0");
  assert.equal(statusText(round.results.get(2)), "½–½ · rev 3");
  assert.equal(statusText(round.results.get(3)), "Pending");
  assert.equal(
      correctionQuestion(2, "draw", "black-forfeit-win"),
      "Correct board 2 from ½–½ to 0–1 forfeit. Enter the audit reason:");
});

test("the colours-swapped box: the arbiter's choice in this round, else the recorded one", () => {
  const round1 = currentRound(
      snapshot(3, {round: 1, published: true, pairings, results: [result(2, "draw", {"reversed-colors": true})]}));
  const round2 = currentRound(snapshot(3, {round: 2, published: true, pairings, results: []}));
  const choices = new Map();
  assert.deepEqual([swapped(choices, round1, 1), swapped(choices, round1, 2)], [false, true]);
  choices.set(swapKey(1, 1), true);
  choices.set(swapKey(1, 2), false);
  // Unticking a recorded swap is the arbiter's to do: a correction may clear it.
  assert.deepEqual([swapped(choices, round1, 1), swapped(choices, round1, 2)], [true, false]);
  // Board 1 of the next round is another game.
  assert.deepEqual([swapped(choices, round2, 1), swapped(choices, round2, 2)], [false, false]);
});

test("standings: ranks, points from half points, tie-breaks and names", () => {
  for (const [half, text] of [[0, "0"], [1, "0½"], [6, "3"], [7, "3½"], [null, "—"], [7n, "3½"]]) {
    assert.equal(pointsFromHalves(half), text, String(half));
  }
  assert.equal(rankText({rank: 2, "shared-rank": true}), "2=");
  assert.equal(rankText({rank: 1, "shared-rank": false}), "1");
  assert.equal(
      tieBreaksText([
        {criterion: "buchholz-cut1", value: 4.5},
        {criterion: "buchholz", value: 6},
        {criterion: "sonneborn-berger", value: 3.25},
        {criterion: "direct-encounter", value: 0},
        {criterion: "wins", value: 2},
        {criterion: "black-wins", value: 1},
        {criterion: "progressive", value: 10.5},
        {criterion: "tournament-pairing-number", value: 3},
        {criterion: "koya", value: 1.5},
      ]),
      "BH-C1 4.50 · BH 6 · SB 3.25 · DE 0 · WIN 2 · BWG 1 · PS 10.50 · TPN 3 · KOYA 1.50");
  assert.equal(tieBreaksText([]), "");
  const rows = standingRows({human_standings: [{id: "p1", name: "<b>Ann</b>"}, null, "x", {id: "p2"}]});
  assert.equal(rows.length, 2);
  assert.equal(playerName(rows, "p1"), "<b>Ann</b>");
  assert.equal(playerName(rows, "p2"), "p2", "a row without a name shows the identifier");
  assert.equal(playerName(rows, "p9"), "p9");
});
