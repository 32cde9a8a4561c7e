// What the History page reads of history entries and comparison reports.
import assert from "node:assert/strict";
import {test} from "node:test";

// Dates are local: fix the zone before the first date is made.
process.env.TZ = "UTC";

const h = await import("../../../gui/ui/src/history_logic.js");

test("a history row's texts, with what is missing shown as such", () => {
  const rows = [
    [
      {
        run_dir: "/r/1",
        event_name: "Club",
        participants: ["A", "B", "C"],
        format: "round-robin",
        updated_ms: 1714572180000,
        completed_games: 4,
        planned_games: 6,
        status: "unfinished"
      },
      {
        name: "Club",
        activity: "2024-05-01 14:03",
        participants: "A vs B vs C",
        format: "round-robin",
        progress: "4 / 6",
        status: "unfinished",
        resumable: true,
        error: ""
      }
    ],
    // A Swiss run without a planned count; a finished run offers no Resume.
    [
      {
        run_dir: "/r/2",
        event_name: "Swiss",
        participants: [],
        format: "swiss",
        updated_ms: 0,
        completed_games: 7,
        planned_games: null,
        status: "finished"
      },
      {
        name: "Swiss",
        activity: "1970-01-01 00:00",
        participants: "—",
        format: "swiss",
        progress: "7 games",
        status: "finished",
        resumable: false,
        error: ""
      }
    ],
    // A hand-edited entry: no name, no count, a bigint count elsewhere, an error of its folder.
    [
      {
        run_dir: "/r/3",
        completed_games: 9007199254740993n,
        planned_games: 9007199254740995n,
        status: "empty",
        error: "replaying /r/3: log error: line 2"
      },
      {
        name: "Tournament",
        activity: "—",
        participants: "—",
        format: "—",
        progress: "9007199254740993 / 9007199254740995",
        status: "empty",
        resumable: false,
        error: "replaying /r/3: log error: line 2"
      }
    ],
    // An empty event name is the run's own name and stays empty.
    [
      {run_dir: "/r/4", event_name: "", status: ""}, {
        name: "",
        activity: "—",
        participants: "—",
        format: "—",
        progress: "0 games",
        status: "—",
        resumable: false,
        error: ""
      }
    ],
  ];
  for (const [entry, expected] of rows) {
    assert.deepEqual(h.historyRow(entry), {key: entry.run_dir, folder: entry.run_dir, ...expected}, entry.run_dir);
  }
});

test("a run folder splits before its own name, which the page keeps whole", () => {
  const cases = [
    ["/home/u/Tournaments/2026-12-17_1030_club-match", "/home/u/Tournaments/", "2026-12-17_1030_club-match"],
    ["/home/u/Tournaments/run/", "/home/u/Tournaments/", "run/"],
    ["C:\\Users\\u\\Tournaments\\night one", "C:\\Users\\u\\Tournaments\\", "night one"],
    ["plain", "", "plain"],
  ];
  for (const [folder, head, tail] of cases) assert.deepEqual(h.folderParts(folder), {head, tail}, folder);
});

test("the history's entries keep the store's order and need a run folder", () => {
  const history = [
    {run_dir: "/b"},
    null,
    {run_dir: ""},
    {event_name: "no folder"},
    {run_dir: "/a"},
    {run_dir: "/b", event_name: "again"},
  ];
  assert.deepEqual(h.historyEntries(history).map((e) => e.run_dir), ["/b", "/a"]);
  assert.deepEqual(h.historyEntries(undefined), []);
  assert.deepEqual(
      h.comparisonChoices([
        {run_dir: "/a", event_name: "Gauntlet", completed_games: 3, planned_games: 10},
        {run_dir: "/b", completed_games: 2, planned_games: null},
      ]),
      [{value: "/a", label: "Gauntlet · 3 / 10"}, {value: "/b", label: "Tournament · 2 games"}]);
});

test("the comparison's arguments: both runs needed, an empty anchor sent as null", () => {
  assert.equal(h.comparisonArgs("", "/c", "A"), null);
  assert.equal(h.comparisonArgs("/b", "", ""), null);
  assert.deepEqual(h.comparisonArgs("/b", "/c", "   "), {baseline: "/b", current: "/c", anchor: null});
  assert.deepEqual(h.comparisonArgs("/b", "/c", "  Demo A "), {baseline: "/b", current: "/c", anchor: "Demo A"});
});

test("a comparison report's lines by verdict", () => {
  const report = (verdict) => ({
    anchor: "A <b>",
    baseline: {score: 0.5, games: 20},
    current: {score: 0.123456, games: 7},
    signals: [
      {metric: "score", status: "regressed", detail: "independent-run 95% score-difference threshold is 0.2000"},
      {metric: "nps", status: "inconclusive", detail: "hardware differs"},
    ],
    config_differences: [
      {path: "tc", performance_relevant: true}, {path: "event", performance_relevant: false},
      {path: "engine", performance_relevant: true}
    ],
    warnings: ["runs used different hardware"],
    verdict,
  });
  for (const [verdict, kind, heading] of [
           ["regression", "regression", "Regression detected for A <b>"],
           ["pass", "pass", "No regression detected for A <b>"],
           ["inconclusive", "inconclusive", "Comparison inconclusive for A <b>"],
           ["something new", "inconclusive", "Comparison inconclusive for A <b>"],
  ]) {
    assert.deepEqual(
        h.comparisonView(report(verdict)), {
          verdict: kind,
          heading,
          scores: "Baseline 50.00% (20 games); current 12.35% (7 games).",
          signals: [
            "regressed: score — independent-run 95% score-difference threshold is 0.2000",
            "inconclusive: nps — hardware differs",
          ],
          changes: "3 configuration change(s), 2 performance-relevant.",
          warnings: ["Warning: runs used different hardware"],
        },
        verdict);
  }
  // Identical runs: a full and an empty score, no signal, no difference.
  assert.deepEqual(
      h.comparisonView({
        anchor: "A",
        verdict: "pass",
        baseline: {score: 1, games: 4},
        current: {score: 0, games: 4},
        signals: [],
        config_differences: [],
        warnings: []
      }),
      {
        verdict: "pass",
        heading: "No regression detected for A",
        scores: "Baseline 100.00% (4 games); current 0.00% (4 games).",
        signals: [],
        changes: "0 configuration change(s), 0 performance-relevant.",
        warnings: [],
      });
  // A report missing its parts still reads.
  assert.equal(h.comparisonView(null).scores, "Baseline —% (0 games); current —% (0 games).");
});

test("the row of the run going on reads its snapshot's progress and state, and offers no Resume", () => {
  const entry = {run_dir: "/r/cup", completed_games: 22, planned_games: 60, status: "unfinished"};
  const snapshot = (more) => ({running: true, run_dir: "/r/cup", completed: 32, planned_games: 60, ...more});
  // [case, snapshot, progress, status, resumable]
  const cases = [
    ["the run going on", snapshot({}), "32 / 60", "running", false],
    ["paused", snapshot({paused: true}), "32 / 60", "paused", false],
    ["stopping", snapshot({stopping: true}), "32 / 60", "stopping", false],
    ["its folder written with a trailing separator", snapshot({run_dir: "/r/cup/"}), "32 / 60", "running", false],
    ["another run going on", snapshot({run_dir: "/r/other"}), "22 / 60", "unfinished", true],
    ["the run over", snapshot({running: false, finished: true}), "22 / 60", "unfinished", true],
    ["no snapshot", null, "22 / 60", "unfinished", true],
  ];
  for (const [what, snap, progress, status, resumable] of cases) {
    const row = h.historyRow(entry, h.liveRunOf(snap));
    assert.deepEqual([row.progress, row.status, row.resumable], [progress, status, resumable], what);
  }
});

test("a human tournament's progress is its results recorded of those it can record", () => {
  const human = {run_dir: "/r/h", format: "swiss / FIDE Dutch 2026", completed_games: 7, planned_games: 7};
  assert.equal(h.historyRow(human).progress, "7 / 7 results");
  assert.equal(h.historyRow({...human, planned_games: null}).progress, "7 games");
  const live = h.liveRunOf({running: true, human_mode: true, run_dir: "/r/h", completed: 2, planned_games: 7});
  assert.equal(h.historyRow(human, live).progress, "2 / 7 results");
  assert.equal(h.historyRow({...human, format: "swiss"}).progress, "7 / 7");
});
