// What the Results page says about a run: the verdict rules, the tiles, the
// two summaries, recent form, the completed-games query and its pager, and
// the statistics rows.
import assert from "node:assert/strict";
import {test} from "node:test";

const logic = await import("../../../gui/ui/src/results_logic.js");
const {tieBreakCode, tieBreakSummary} = await import("../../../gui/ui/src/format.js");

const TB = {
  summary: tieBreakSummary,
  code: tieBreakCode
};
const APP = {
  version: "2.1.0",
  platform: "linux-x86_64"
};

/** A finished two-engine snapshot, changed by `over`. */
function match(over = {}) {
  return {
    completed: 6,
    finished: true,
    participants: ["Alpha", "Beta"],
    wins: 3,
    losses: 1,
    draws: 2,
    stats: {
      score: 0.6666666,
      elo: 120.4123,
      elo_error: 80.123,
      los: 0.91,
      nelo: 0.5,
      nelo_error: 1.2049,
      draw_ratio: 1 / 3,
      pairs: 3,
      paired: true
    },
    sprt: null,
    standings: [],
    stop_cause: null,
    persistence_failure: null,
    pentanomial: [0, 1, 1, 1, 0],
    ...over,
  };
}

test("the verdict: the first rule that applies", () => {
  const rows = [
    // A recording failure wins even before any game; no durable event reads none.
    [
      {completed: 0, persistence_failure: {failed_seq: 18446744073709551615n, last_durable_seq: null}}, {
        style: "error",
        headline: "Recording failed — result incomplete",
        detail:
            "Failed at event 18446744073709551615; last durable event none. Resume from the event log after fixing storage."
      }
    ],
    [{completed: 0, participants: ["Alpha", "Beta"], standings: [{name: "Alpha"}]}, null],
    [{completed: 4, participants: ["A", "B", "C"], standings: []}, null],
    // SPRT: the bounds themselves decide; its figures are over its pairs, the
    // games' apart, with those played out after the verdict.
    [
      match({sprt: {llr: 2.94, lower: -2.94, upper: 2.94, games: 5}}), {
        style: "success",
        headline: "H1 accepted — the change is an improvement",
        detail: "SPRT: H1 accepted after 5 games, pentanomial [0, 1, 1, 1, 0] over 3 pairs, +120.41 ± 80.12 Elo, " +
            "LLR 2.94 ∈ [-2.94, 2.94] · 6 games: 3–1–2 (W–L–D), 66.7% · 1 more game played out after the verdict"
      }
    ],
    [
      match({sprt: {llr: -2.94, lower: -2.94, upper: 2.94, games: 6}}), {
        style: "error",
        headline: "H0 accepted — no improvement shown",
        detail: "SPRT: H0 accepted after 6 games, pentanomial [0, 1, 1, 1, 0] over 3 pairs, +120.41 ± 80.12 Elo, " +
            "LLR -2.94 ∈ [-2.94, 2.94] · 6 games: 3–1–2 (W–L–D), 66.7% · 0 more games played out after the verdict"
      }
    ],
    [
      match({sprt: {llr: 0.5, lower: -2.94, upper: 2.94, games: 6}}), {
        style: "neutral",
        headline: "Inconclusive — no bound reached",
        detail: "SPRT: no verdict after 6 games, pentanomial [0, 1, 1, 1, 0] over 3 pairs, +120.41 ± 80.12 Elo, " +
            "LLR 0.50 ∈ [-2.94, 2.94] · 6 games: 3–1–2 (W–L–D), 66.7%"
      }
    ],
    // Before its first pair the Elo is the games' own.
    [
      match({
        finished: false,
        completed: 1,
        wins: 1,
        losses: 0,
        draws: 0,
        pentanomial: [0, 0, 0, 0, 0],
        stats: {score: 1, elo: null, elo_error: null, paired: false, pairs: 0},
        sprt: {llr: null, lower: -2.94, upper: 2.94, games: 0},
      }),
      {
        style: "neutral",
        headline: "In progress",
        detail: "SPRT: no verdict after 0 games, pentanomial [0, 0, 0, 0, 0] over 0 pairs, LLR — ∈ [-2.94, 2.94] · " +
            "1 game: 1–0–0 (W–L–D), 100.0%, +∞ Elo"
      }
    ],
    // A match without SPRT.
    [match(), {style: "success", headline: "Alpha leads the match", detail: "+120.41 ± 80.12 Elo · 3–1–2 in 6 games"}],
    [
      match({wins: 1, losses: 3, stats: {score: 0.33, elo: -120.5, elo_error: null}}),
      {style: "error", headline: "Beta leads the match", detail: "-120.50 Elo · 1–3–2 in 6 games"}
    ],
    [
      match({wins: 3, losses: 3, draws: 0, stats: {score: 0.5, elo: 0, elo_error: 200}}),
      {style: "neutral", headline: "Match level", detail: "+0.00 ± 200.00 Elo · 3–3–0 in 6 games"}
    ],
    [
      match({wins: 6, losses: 0, draws: 0, stats: {score: 1, elo: null, elo_error: null}}),
      {style: "success", headline: "Alpha leads the match", detail: "+∞ Elo · 6–0–0 in 6 games"}
    ],
    [match({stats: null}), {style: "success", headline: "Alpha leads the match", detail: "— · 3–1–2 in 6 games"}],
    // More engines: the first standings row.
    [
      {
        completed: 9,
        finished: true,
        participants: ["A", "B", "C"],
        standings: [{name: "<b>C</b>", points: 3, games: 6}],
        stop_cause: "operator"
      },
      {style: "success", headline: "Winner: <b>C</b>", detail: "3.0 / 6 · 9 games played · operator"}
    ],
    [
      {completed: 2, finished: false, participants: ["A", "B", "C"], standings: [{name: "A", points: 1.5, games: 2}]},
      {style: "neutral", headline: "Leader: A", detail: "1.5 / 2 · 2 games played"}
    ],
  ];
  for (const [snapshot, expected] of rows)
    assert.deepEqual(logic.verdictOf(snapshot), expected, JSON.stringify(expected));
  assert.equal(logic.verdictOf(null), null);
});

test("the key-metric tiles", () => {
  const tiles = (s) => Object.fromEntries(logic.metricTiles(s).map((t) => [t.label, t.value]));
  assert.deepEqual(
      tiles(match({format: "match", seed: 18446744073709551615n})),
      {Games: "6", Format: "match", Seed: "18446744073709551615", Score: "66.7%", "Stop cause": "completed"});
  assert.deepEqual(
      tiles({completed: 0, format: "", stats: null, wins: 0, losses: 0, draws: 0, finished: false}),
      {Games: "0", Format: "—", Seed: "—", Score: "0–0–0", "Stop cause": "in progress"});
  // A round robin has no score of one engine against another.
  assert.deepEqual(
      tiles({
        completed: 3,
        format: "round-robin",
        seed: 1,
        participants: ["A", "B", "C"],
        wins: 0,
        losses: 0,
        draws: 0,
        finished: true
      }),
      {Games: "3", Format: "round-robin", Seed: "1", "Stop cause": "completed"});
  assert.equal(tiles(match({stop_cause: "sprt: H1 accepted"}))["Stop cause"], "sprt: H1 accepted");
  assert.equal(
      tiles(match({stop_cause: "operator", persistence_failure: {failed_seq: 3}}))["Stop cause"],
      "persistence failure");
});

test("a human tournament shows its rounds and results recorded, not engine-game figures", () => {
  const human = (extra = {}) => ({
    human_mode: true,
    format: "swiss / FIDE Dutch 2026",
    seed: 0,
    completed: 9,
    wins: 0,
    losses: 0,
    draws: 0,
    stats: null,
    human_total_rounds: 3,
    human_round: {round: 3, published: true, pairings: [], results: []},
    human_standings: [{id: "p2", name: "Bob", "points-half": 5}, {id: "p1", name: "Ann", "points-half": 4}],
    finished: true,
    stop_cause: "completed",
    ...extra,
  });
  const tiles = Object.fromEntries(logic.metricTiles(human()).map((t) => [t.label, t.value]));
  assert.deepEqual(tiles, {
    Rounds: "3 of 3",
    Format: "swiss / FIDE Dutch 2026",
    Players: "2",
    "Results recorded": "9",
    "Stop cause": "completed"
  });
  assert.deepEqual(
      logic.verdictOf(human()),
      {style: "success", headline: "Winner: Bob", detail: "2½ points · round 3 of 3 · 9 results recorded · completed"});
  assert.equal(logic.verdictOf(human({finished: false, stop_cause: null})).headline, "Leader: Bob");
  assert.equal(logic.verdictOf(human({completed: 0})), null);
  assert.deepEqual(
      logic.statisticsRows(human()),
      [["Rounds", "3 of 3"], ["Results recorded", "9"], ["Players", "2"], ["Stop cause", "completed"]]);
  // Its standings head players, with none of an engine's columns.
  assert.deepEqual(logic.standingsColumns(human()), {name: "Player", after: ["Games", "W", "L", "D"]});
  assert.deepEqual(
      logic.standingsColumns({}),
      {name: "Engine", after: ["Games", "W", "L", "D", "Form", "Elo", "Time losses", "Crashes", "Illegal"]});
});

test("the plain-text summary", () => {
  const s = {
    ...match(),
    event_name: "Spring <i>open</i>",
    format: "match",
    seed: 18446744073709551557n,
    standings: [
      {
        rank: 1,
        shared_rank: false,
        name: "Alpha the engine with a long name",
        points: 4,
        games: 6,
        wins: 3,
        losses: 1,
        draws: 2,
        elo: 120.44,
        tie_breaks: [{criterion: "sonneborn-berger", value: 7.25}, {criterion: "wins", value: 3}]
      },
      {rank: 2, shared_rank: false, name: "Beta", points: 2, games: 6, wins: 1, losses: 3, draws: 2, tie_breaks: []},
    ],
  };
  assert.equal(logic.plainSummary(s, APP, TB), [
    "Thandrosil 2.1.0 · linux-x86_64",
    "Spring <i>open</i>",
    "Format: match · Seed: 18446744073709551557",
    "Stop cause: completed",
    "Alpha leads the match",
    "+120.41 ± 80.12 Elo · 3–1–2 in 6 games",
    "",
    "# Engine                Pts     G    W    L    D     Elo  Tie-breaks",
    "1  Alpha the engine wit   4.0     6    3    1    2   120.4  SB 7.25 · WIN 3",
    "2  Beta                   2.0     6    1    3    2       —  —",
  ].join("\n"));
  // Without a verdict the two verdict lines are left out, not left empty.
  const bare = logic.plainSummary({completed: 0, standings: [], finished: false}, APP, TB).split("\n");
  assert.deepEqual(
      bare.slice(0, 3), ["Thandrosil 2.1.0 · linux-x86_64", "Format: — · Seed: —", "Stop cause: in progress"]);
  assert.equal(bare[3], "");
});

test("the Markdown summary escapes the table's bars and heads the tie-break columns by code", () => {
  const s = {
    ...match(),
    event_name: "",
    format: "round-robin",
    seed: 7,
    standings: [
      {
        rank: 1,
        shared_rank: true,
        name: "A|B",
        points: 2.5,
        games: 4,
        wins: 2,
        losses: 1,
        draws: 1,
        elo: -3.25,
        tie_breaks: [{criterion: "buchholz", value: 5.5}, {criterion: "tournament-pairing-number", value: 2}]
      },
      {
        rank: 1,
        shared_rank: true,
        name: "C",
        points: 2.5,
        games: 4,
        wins: 2,
        losses: 1,
        draws: 1,
        tie_breaks: [{criterion: "buchholz", value: 4}]
      },
    ],
  };
  assert.equal(logic.markdownSummary(s, APP, TB), [
    "# Thandrosil tournament",
    "",
    "- Application: Thandrosil 2.1.0 (linux-x86_64)",
    "- Format: round-robin",
    "- Seed: 7",
    "- Stop cause: completed",
    "- Score: 3–1–2",
    "- Verdict: Alpha leads the match — +120.41 ± 80.12 Elo · 3–1–2 in 6 games",
    "",
    "| # | Engine | Points | BH | TPN | Games | W | L | D | Elo |",
    "| ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
    "| 1= | A\\|B | 2.5 | 5.5 | 2 | 4 | 2 | 1 | 1 | -3.3 |",
    "| 1= | C | 2.5 | 4 | — | 4 | 2 | 1 | 1 | — |",
  ].join("\n"));
  // A round robin's summary has no pairing score.
  const roundRobin = logic.markdownSummary({...s, participants: ["A|B", "C", "D"], sprt: null}, APP, TB).split("\n");
  assert.deepEqual(
      roundRobin.filter((l) => l.startsWith("- Score") || l.startsWith("- Stop")), ["- Stop cause: completed"]);
  // The standings' tie-break columns carry the criterion's full name as their tooltip.
  assert.deepEqual(logic.tieBreakCriteria(s).map(logic.tieBreakName), ["Buchholz", "Pairing number"]);
  assert.equal(logic.tieBreakName("sonneborn-berger"), "Sonneborn–Berger");
  assert.equal(logic.tieBreakName("future-criterion"), "future-criterion");
});

test("recent form: the last five games, oldest first, from the engine's side", () => {
  const g = (white, black, result) => ({white, black, result});
  const s = {
    recent: [
      g("A", "B", "1-0"), g("B", "A", "0-1"), g("A", "C", "0-1"), g("C", "B", "1-0"), g("C", "A", "1/2-1/2"),
      g("B", "A", "1-0"), g("A", "B", "1-0")
    ],
  };
  assert.deepEqual(logic.recentForm(s, "A"), ["W", "L", "D", "L", "W"]);
  assert.deepEqual(logic.recentForm(s, "C"), ["W", "W", "D"]);
  assert.deepEqual(logic.recentForm(s, "D"), []);
});

test("a standings Elo: one decimal, a level one never negative, the rating bound said as such", () => {
  const rows = [
    [{elo: 224.89}, "224.9"], [{elo: -4.5e-16}, "0.0"], [{elo: -0.04}, "0.0"], [{elo: -0.05}, "-0.1"], [{}, "—"],
    [{elo: null}, "—"], [{elo: 3599.99}, ">+3600"], [{elo: -3600}, "<−3600"], [{elo: 3599.4}, "3599.4"]
  ];
  for (const [row, text] of rows) assert.equal(logic.standingEloText(row), text, JSON.stringify(row));
});

test("the completed-games query sends what the filters hold", () => {
  const f = {...logic.emptyGameFilters(), engine: "Alpha", termination: "  illegal ", round: "3", opening: "   "};
  assert.deepEqual(logic.gamesQuery(f, 2), {
    engine: "Alpha",
    opponent: null,
    result: null,
    termination: "illegal",
    round: 3,
    opening: null,
    technical: null,
    page: 2,
    page_size: 50,
    at_fault: null,
  });
  assert.equal(logic.gamesQuery({...f, atFault: "Alpha"}, 1).at_fault, "Alpha");
  assert.equal(logic.gamesQuery({...f, technical: true}, 1).technical, true);
  assert.equal(logic.gamesQuery({...f, round: ""}, 1).round, null);
  assert.equal(logic.gamesQuery({...f, round: "1.5"}, 1).round, null);
  // The fault links name ending codes the query matches.
  assert.deepEqual(logic.FAULT_LINKS.map((l) => l.termination), ["time_forfeit", "engine_crash", "illegal_move"]);
});

test("the pager reads the answer", () => {
  const rows = [
    [
      {total: 120, page: 3, page_size: 50},
      {summary: "101–120 of 120 games", pageText: "Page 3", page: 3, previousDisabled: false, nextDisabled: true}
    ],
    [
      {total: 120, page: 1, page_size: 50},
      {summary: "1–50 of 120 games", pageText: "Page 1", page: 1, previousDisabled: true, nextDisabled: false}
    ],
    [
      {total: 100, page: 2, page_size: 50},
      {summary: "51–100 of 100 games", pageText: "Page 2", page: 2, previousDisabled: false, nextDisabled: true}
    ],
    [
      {total: 0, page: 1, page_size: 50},
      {summary: "0 games", pageText: "Page 1", page: 1, previousDisabled: true, nextDisabled: true}
    ],
  ];
  for (const [answer, expected] of rows) assert.deepEqual(logic.pagerView(answer), expected);
});

test("the statistics rows", () => {
  assert.deepEqual(logic.statisticsRows(match({stop_cause: "operator"})), [
    ["Completed games", "6"],
    ["Score", "3 - 1 - 2 (66.7%)"],
    ["Paired score", "66.7% over 3 pairs"],
    ["Elo difference", "+120.41 ± 80.12"],
    ["LOS", "91.0%"],
    ["Normalized Elo", "+0.50 ± 1.20"],
    ["Draw ratio", "33.3%"],
    ["Pentanomial", "LL 0 · LD 1 · DD/WL 1 · WD 1 · WW 0"],
    ["Pairs", "3"],
    ["Stop cause", "operator"],
  ]);
  const nelo = (stats) =>
      logic.statisticsRows(match({stats: {...match().stats, ...stats}})).find(([k]) => k === "Normalized Elo")[1];
  assert.deepEqual(
      [nelo({nelo: -3.054, nelo_error: null}), nelo({nelo: null, nelo_error: 2}), nelo({nelo: 0, nelo_error: 0})],
      ["-3.05", "—", "+0.00 ± 0.00"]);
  const trinomial = logic.statisticsRows(match({stats: {...match().stats, paired: false, nelo: 0, pairs: 0}}));
  assert.equal(trinomial.find(([k]) => k === "Normalized Elo"), undefined);
  assert.deepEqual(logic.statisticsRows({completed: 0, stats: null, sprt: null}), [["Completed games", "0"]]);
});

// A paired match whose last pair is still open: 4–1–2 of 7 games is 71.4%,
// while the paired statistics are over the 3 completed pairs (75%).
test("a paired match's score is over the games it names, its paired score over its pairs", () => {
  const open = match({completed: 7, wins: 4, losses: 1, draws: 2, stats: {...match().stats, score: 0.75, pairs: 3}});
  const rows = logic.statisticsRows(open);
  assert.deepEqual(rows.find(([k]) => k === "Score"), ["Score", "4 - 1 - 2 (71.4%)"]);
  assert.deepEqual(rows.find(([k]) => k === "Paired score"), ["Paired score", "75.0% over 3 pairs"]);
  assert.equal(logic.metricTiles(open).find((t) => t.label === "Score").value, "71.4%");
  const trinomial = logic.statisticsRows(match({stats: {...match().stats, paired: false}}));
  assert.equal(trinomial.find(([k]) => k === "Paired score"), undefined);
});

// The games' score is over every finished game, the SPRT's over the pairs it
// counted up to its verdict (a pair completed after it counts as two games
// only); the games played out after the verdict are shown apart.
test("an SPRT's figures are labelled as its own, apart from the games'", async () => {
  // 7 games, 19 points of 24 in the SPRT's pairs, verdict after 5 games.
  const decided = match({
    completed: 7,
    wins: 5,
    losses: 1,
    draws: 1,
    pentanomial: [0, 0, 0, 1, 1],
    stats: {...match().stats, score: 0.875, pairs: 2, draw_ratio: 1 / 7},
    sprt: {llr: 3.1, lower: -2.94, upper: 2.94, games: 5},
    stop_cause: "sprt-h1",
  });
  assert.deepEqual(logic.statisticsRows(decided), [
    ["Completed games", "7"],
    ["Score", "5 - 1 - 1 (78.6%) in 7 games"],
    ["Draw ratio", "14.3%"],
    ["SPRT verdict", "H1 accepted after 5 games"],
    ["After the verdict", "2 more games played out after the verdict"],
    ["SPRT score", "87.5% over 2 pairs"],
    ["SPRT Elo difference", "+120.41 ± 80.12"],
    ["SPRT LOS", "91.0%"],
    ["SPRT normalized Elo", "+0.50 ± 1.20"],
    ["SPRT pentanomial", "LL 0 · LD 0 · DD/WL 0 · WD 1 · WW 1 over 2 pairs"],
    ["SPRT LLR", "3.10 (-2.94, 2.94)"],
    ["Stop cause", "sprt-h1"],
  ]);
  const tiles = (s) => Object.fromEntries(logic.metricTiles(s).map((t) => [t.label, t.value]));
  assert.equal(tiles(decided).Score, "78.6%");
  // Counts beyond 2^53 stay exact; a verdict counted after more games than are
  // booked plays none out after it.
  const cases = [
    [{completed: 2n ** 60n + 3n, sprt: {llr: -3, lower: -2.94, upper: 2.94, games: 2n ** 60n}}, "3 more games"],
    [{completed: 5, sprt: {llr: -3, lower: -2.94, upper: 2.94, games: 6}}, "0 more games"],
    [{completed: 6, sprt: {llr: 3, lower: -2.94, upper: 2.94, games: 5}}, "1 more game"],
    [{completed: 6, sprt: {llr: 0, lower: -2.94, upper: 2.94, games: 5}}, null],
  ];
  for (const [over, after] of cases) {
    const figures = logic.sprtFigures(match(over));
    assert.equal(figures.after, after === null ? null : `${after} played out after the verdict`, String(after));
  }
  assert.equal(logic.sprtFigures(match()), null);
  // The Live page's rows say the same.
  const live = await import("../../../gui/ui/src/live_logic.js");
  const rows = Object.fromEntries(live.overviewRows(decided));
  assert.equal(rows["Alpha score"], "5 - 1 - 1  (78.6%) in 7 games");
  assert.equal(rows["SPRT verdict"], "H1 accepted after 5 games");
  assert.equal(rows["SPRT Ptnml(0-2)"], "[0, 0, 0, 1, 1] over 2 pairs");
  assert.equal(rows["After the verdict"], "2 more games played out after the verdict");
  assert.equal(rows["Ptnml(0-2)"], undefined);
});
