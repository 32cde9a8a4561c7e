// The Live page's rules: derived values, filters and sorts, counts and
// empty lines, the health strip, the lingering selection, the Alert Center
// and inspector texts, the layout bounds, stored preferences and the PGN.
import assert from "node:assert/strict";
import {test} from "node:test";

process.env.TZ = "UTC";

const live = await import("../../../gui/ui/src/live_logic.js");
const {START_FEN} = await import("../../../gui/ui/src/board_logic.js");

const NO_CLOCK = 18446744073709551615n;

/** A live game with defaults. */
function game(n, extra = {}) {
  return {
    game: n,
    round: 1,
    pair: 1,
    white: `W${n}`,
    black: `B${n}`,
    fen: "8/8/8/8/8/8/8/8 w - - 0 1",
    ply: 0,
    turn: "white",
    sans: [],
    series: [],
    last_move: null,
    white_clock_ms: null,
    black_clock_ms: null,
    white_eval: null,
    black_eval: null,
    finished: false,
    result: null,
    reason: null,
    ...extra,
  };
}

const none = live.noFilters();
const filtered = (games, f, incidents = []) =>
    games.filter((g) => live.passes(g, {...none, ...f}, incidents)).map((g) => g.game);

test("time trouble passes a clock of exactly 10000 ms and excludes games without clocks", () => {
  const games = [
    game(1, {white_clock_ms: 10000}),
    game(2),
    game(3, {white_clock_ms: 10001, black_clock_ms: 20000}),
    game(4, {white_clock_ms: NO_CLOCK, black_clock_ms: 9000}),
    game(5, {white_clock_ms: NO_CLOCK, black_clock_ms: NO_CLOCK}),
  ];
  assert.deepEqual(filtered(games, {time: true}), [1, 4]);
});

test("a mate in 3 outweighs any centipawn score under 997; decisive means at least 300", () => {
  const rows = [
    [{white_eval: {mate: 3}}, 997],
    [{black_eval: {mate: -3}, white_eval: {score_cp: 996}}, 997],
    [{white_eval: {score_cp: -300}}, 300],
    [{white_eval: {mate: 1200}}, 1],
    [{white_eval: {}}, 0],
    [{}, 0],
  ];
  for (const [extra, magnitude] of rows)
    assert.equal(live.evalMagnitude(game(1, extra)), magnitude, JSON.stringify(extra));
  const games = [
    game(1, {white_eval: {score_cp: 299}}), game(2, {black_eval: {score_cp: -300}}), game(3, {white_eval: {mate: 5}})
  ];
  assert.deepEqual(filtered(games, {decisive: true}), [2, 3]);
});

test("each filter alone, and the count of active filters without the search", () => {
  const incidents = [
    {id: "a", game: 2, severity: "warning", code: "slow-response"},
    {id: "b", game: 3, severity: "critical", code: "stall"},
    {id: "c", game: null, severity: "critical", code: "stall"},
  ];
  const games = [
    game(1, {white: "Alpha", black: "Beta", round: 1, opening: "EPD #12"}),
    game(2, {white: "Gamma", black: "Alpha", round: 2, finished: true, result: "1-0", reason: "checkmate"}),
    game(3, {white: "Beta", black: "Gamma", round: 2, opening: "book 7"}),
    game(12, {white: "Delta", black: "<b>x</b>", round: 3}),
  ];
  const rows = [
    [{search: "alp"}, [1, 2]],
    [{search: "12"}, [12]],
    [{search: "<B>"}, [12]],
    [{engine: "Alpha"}, [1, 2]],
    [{engine: "Alph"}, []],
    [{round: "2"}, [2, 3]],
    [{status: "active"}, [1, 3, 12]],
    [{status: "finished"}, [2]],
    [{opening: "epd"}, [1]],
    [{warning: true}, [2, 3]],
    [{stalled: true}, [3]],
    [{engine: "Gamma", status: "active"}, [3]],
  ];
  for (const [f, expected] of rows) assert.deepEqual(filtered(games, f, incidents), expected, JSON.stringify(f));
  assert.equal(live.activeFilterCount({...none, search: "x"}), 0);
  assert.equal(
      live.activeFilterCount({
        ...none,
        engine: "A",
        round: "2",
        status: "active",
        opening: " e ",
        warning: true,
        stalled: true,
        time: true,
        decisive: true
      }),
      8);
  assert.equal(live.filtersLabel(0), "No active filters");
  assert.equal(live.filtersLabel(1), "1 active filter");
  assert.equal(live.filtersLabel(3), "3 active filters");
});

test("sort orders, ties by game number", () => {
  const games = [
    game(3, {white: "Zed", black: "Bob", ply: 10, round: 2, white_clock_ms: 5000, white_eval: {score_cp: 50}}),
    game(1, {white: "Amy", black: "Cid", ply: 30, round: 2, black_clock_ms: 5000, white_eval: {mate: 2}}),
    game(2, {white: "Dan", black: "Eve", ply: 30, round: 1, white_clock_ms: NO_CLOCK}),
    game(4, {white: "Bob", black: "Fay", ply: 5, round: 1, black_clock_ms: 200}),
  ];
  const order = (sort) => live.sortGames(games, sort).map((g) => g.game);
  assert.deepEqual(order("game"), [1, 2, 3, 4]);
  assert.deepEqual(order("clock"), [4, 1, 3, 2]);
  assert.deepEqual(order("eval"), [1, 3, 2, 4]);
  assert.deepEqual(order("recent"), [1, 2, 3, 4]);
  assert.deepEqual(order("engine"), [1, 3, 4, 2]);
  assert.deepEqual(order("round"), [2, 4, 1, 3]);
  // The alphabetically first name, whatever its case.
  const mixed = [game(1, {white: "Beta", black: "gamma"}), game(2, {white: "alpha", black: "Zed"})];
  assert.deepEqual(live.sortGames(mixed, "engine").map((g) => g.game), [2, 1]);
});

test("count texts and the empty lines for each run state", () => {
  assert.equal(live.countLine(12, 12, 8), "12 games · first 8 boards shown");
  assert.equal(live.countLine(1, 1, 1), "1 game");
  assert.equal(live.countLine(0, 0, 0), "0 games");
  assert.equal(live.countLine(3, 12, 3), "3 of 12 games");
  const rows = [
    [null, false, "No games in progress. Configure engines in Setup and press Start."],
    [{live: [], running: true, paused: true}, false, "Tournament paused. Resume to start the next game."],
    [{live: [], running: true, stopping: true}, false, "Stopping after active games finish. No new games will start."],
    [{live: [], running: true}, false, "Preparing the next game. The tournament is still running."],
    [{live: [], finished: true}, false, "Tournament finished. Review the final result in Results."],
    [{live: [game(1)], running: true}, true, "No live games match the current filters."],
  ];
  for (const [snap, hidden, text] of rows) assert.equal(live.emptyLine(snap, hidden), text);
});

test("health strip: state labels, fall-backs, workers, queue, rate, ETA and the warning line", () => {
  const base = {
    running: true,
    completed: 2,
    planned_games: 10,
    active_games: 3,
    configured_workers: 4,
    queued_games: 5,
    games_per_hour: 123.4,
    eta_ms: null,
    live: []
  };
  const h = live.healthCells({...base, throughput_state: "warming-up"});
  assert.deepEqual(
      [h.state, h.tone, h.progress, h.workers, h.queued, h.rate, h.eta, h.warning],
      ["Warming up", "success", "2 / 10", "3 / 4", "5", "123", "Calculating…", ""]);
  assert.equal(
      h.label,
      "Tournament health: Warming up, 2 / 10 complete, 3 of 4 workers active, 5 queued, 123 games per hour, ETA Calculating…");
  const stall = live.healthCells(
      {...base, throughput_state: "possible-stall", completed: 4, eta_ms: 5400000, games_per_hour: 9.94});
  assert.deepEqual([stall.state, stall.tone, stall.eta, stall.rate], ["Possible stall", "error", "1h 30m", "9.9"]);
  assert.match(stall.warning, /^Possible stall: at least one active game/);
  assert.equal(live.healthCells({...base, throughput_state: "slow"}).tone, "warning");
  const rows = [
    [{running: true, paused: true}, "Paused", "warning"],
    [{running: true, stopping: true}, "Pausing", "warning"],
    [{running: true}, "Running", "success"],
    [{persistence_failure: {path: "p"}, finished: true}, "Recording failed", "error"],
    [{finished: true, stop_cause: "operator"}, "operator", "muted"],
    [{finished: true}, "Finished", "muted"],
    [{}, "Idle", "muted"],
  ];
  for (const [snap, state, tone] of rows) {
    const c = live.healthCells({throughput_state: "something-new", ...snap});
    assert.deepEqual([c.state, c.tone], [state, tone], JSON.stringify(snap));
  }
  // Without counts: unfinished live games stand in, the queue from the plan, unknown words in the label.
  const bare = live.healthCells(
      {completed: 3, planned_games: 10, live: [game(1), game(2, {finished: true})], configured_workers: 0});
  assert.deepEqual([bare.workers, bare.queued, bare.progress], ["—", "6", "3 / 10"]);
  assert.match(bare.label, /1 of unknown workers active, 6 queued/);
  const noPlan = live.healthCells({completed: 1, configured_workers: 2});
  assert.deepEqual([noPlan.progress, noPlan.queued, noPlan.eta], ["1 game", "—", "—"]);
  assert.match(noPlan.label, /unknown queued/);
});

test("a selected game that left the live list lingers 10 seconds with its recent result", () => {
  const seen = new Map();
  const first = {live: [game(5, {ply: 40}), game(6)], recent: []};
  assert.deepEqual(live.navigableGames(first, "5", seen, 1000).games.map((g) => g.game), [5, 6]);
  const after = {
    live: [game(6)],
    recent: [{game: 5, round: 1, white: "W5", black: "B5", result: "0-1", reason: "time forfeit", plies: 41}]
  };
  const kept = live.navigableGames(after, "5", seen, 10999);
  assert.deepEqual(kept.games.map((g) => g.game), [6, 5]);
  assert.deepEqual(
      [kept.lingering.finished, kept.lingering.result, kept.lingering.reason, kept.lingering.ply],
      [true, "0-1", "time forfeit", 40]);
  assert.equal(live.resolveSelection("5", kept.games).changed, false);
  const gone = live.navigableGames(after, "5", seen, 11000);
  assert.deepEqual(gone.games.map((g) => g.game), [6]);
  const choice = live.resolveSelection("5", gone.games);
  assert.deepEqual([choice.key, choice.changed, choice.refetch], ["6", true, true]);
  // A selected game that leaves without a result was voided: it goes at once,
  // and the selection moves on.
  const voidSeen = new Map();
  live.navigableGames({live: [game(5), game(6)], recent: []}, "5", voidSeen, 1000);
  const voided = live.navigableGames({live: [game(6)], recent: []}, "5", voidSeen, 1001);
  assert.deepEqual([voided.games.map((g) => g.game), voided.lingering], [[6], null]);
  assert.equal(live.resolveSelection("5", voided.games).key, "6");
  // A game never seen does not linger; no selection picks the first without a new request.
  assert.deepEqual(live.navigableGames(after, "9", new Map(), 0).games.map((g) => g.game), [6]);
  const fresh = live.resolveSelection("", [game(6)]);
  assert.deepEqual([fresh.key, fresh.refetch], ["6", false]);
  assert.equal(live.resolveSelection("", []).game, null);
});

test("Alert Center entries and the diagnostics facts", () => {
  const incident = {
    id: "i1",
    severity: "critical",
    code: "process-crash",
    engine: "Crashy",
    game: 3,
    first_seen: 0,
    last_seen: Date.UTC(2026, 0, 2, 13, 4, 5),
    occurrence_count: 3,
    summary: "Engine exited",
    detail: "exit code 3",
    recovery_attempted: true,
    recovery_result: null,
    tournament_continues: true,
    available_actions: [],
    recent_events: [
      {seq: 7, t_ms: 1000, kind: "engine_crashed", detail: "a"}, {seq: 9, t_ms: 61000, kind: "game_ended", detail: "b"}
    ],
  };
  assert.deepEqual(live.alertEntry(incident), {
    severity: "critical",
    summary: "Engine exited ×3",
    line: "Crashy · game #3 · 13:04:05 · play continues · recovery pending"
  });
  assert.deepEqual(
      live.alertEntry({
            ...incident,
            engine: null,
            game: null,
            occurrence_count: 1,
            last_seen: null,
            recovery_attempted: false,
            tournament_continues: false
          })
          .line,
      "Tournament · Unknown time · play stopped");
  assert.deepEqual(
      live.alertCounts({incidents: [incident, {severity: "warning"}], warning_count: null, critical_count: null}),
      {critical: 1, warning: 1});
  assert.deepEqual(live.alertCounts({incidents: [], warning_count: 4, critical_count: 2}), {critical: 2, warning: 4});

  const facts = Object.fromEntries(live.diagnosticFacts(incident, game(3, {last_move: "e2e4", ply: 12})));
  assert.equal(facts["Process state"], "Active and responding");
  assert.equal(facts["Last successful response"], "Move e2e4 at ply 12");
  assert.equal(facts.Recovery, "Attempt pending");
  assert.equal(Object.fromEntries(live.diagnosticFacts(incident, null))["Process state"], "No longer active");
  assert.equal(
      Object.fromEntries(live.diagnosticFacts({...incident, game: null}, null))["Process state"],
      "Tournament-level incident");
  assert.deepEqual(live.recentEventLines(incident), [
    {head: "#9 · 1m active", body: "game_ended — b"},
    {head: "#7 · 1s active", body: "engine_crashed — a"},
  ]);
  const second = {...incident, id: "i2", game: 4};
  assert.equal(live.diagnosticIncident([incident, second], "i2", "3").id, "i2");
  assert.equal(live.diagnosticIncident([incident, second], "gone", "4").id, "i2");
  assert.equal(live.diagnosticIncident([incident, second], "", ""), null);
});

test("overview rows, the SPRT bar and the operator labels", () => {
  const rows = Object.fromEntries(live.overviewRows({
    event_name: "",
    format: "match",
    seed: 18446744073709551615n,
    completed: 7,
    planned_games: 10,
    participants: ["A", "B"],
    wins: 3,
    losses: 2,
    draws: 2,
    pentanomial: [0, 1, 2, 0, 0],
    stop_cause: null,
  }));
  assert.deepEqual(rows, {
    Event: "—",
    Format: "match",
    Seed: "18446744073709551615",
    Games: "7 / 10",
    "A score": "3 - 2 - 2  (57.1%)",
    "Ptnml(0-2)": "[0, 1, 2, 0, 0]"
  });
  assert.equal(
      Object.fromEntries(live.overviewRows(
          {participants: ["A", "B"], wins: 0, losses: 0, draws: 0, pentanomial: [], completed: 0}))["A score"],
      "—");
  assert.equal(live.sprtBar({llr: 1, lower: 2, upper: 2, games: 5}).fill, 0);
  assert.deepEqual(
      live.sprtBar({llr: 2.94, lower: -2.94, upper: 2.94, games: 40}),
      {fill: 1, tone: "success", llr: "2.94", lower: "H0 -2.94", upper: "H1 2.94", games: "40"});
  assert.equal(live.sprtBar({llr: 0, lower: -2, upper: 2, games: 1}).fill, 0.5);
  assert.equal(live.sprtBar({llr: -3, lower: -2, upper: 2, games: 1}).tone, "error");
  assert.equal(live.sprtBar(null), null);
  assert.equal(live.armedLabel("override", {game: "4", result: "1/2-1/2", engine: ""}), "Confirm game #4 → ½-½");
  assert.equal(live.armedLabel("void", {game: "4", result: "", engine: ""}), "Confirm void game #4 and replay");
  assert.equal(
      live.armedLabel("withdraw", {game: "", result: "", engine: "X"}), "Confirm withdraw X from the tournament");
  assert.equal(live.pauseQuestion({active_games: 1}), "Pause after the current batch of 1 active game finishes?");
  assert.equal(
      live.pauseQuestion({active_games: null, live: [game(1), game(2)]}),
      "Pause after the current batch of 2 active games finishes?");
});

test("the game actions act on the selected game while it is in play, and say why not otherwise", () => {
  const cases = [
    [{game: 37, white: "PA", black: "PD"}, {game: "37", notice: ""}],
    [
      {game: 37, finished: true, result: "0-1"},
      {game: "", notice: "Game #37 has ended: it can no longer be overridden or voided."}
    ],
    [null, {game: "", notice: "Select a game in play to override or void it."}],
  ];
  for (const [selected, expected] of cases) assert.deepEqual(live.operatorGame(selected), expected);
  assert.equal(live.disarmNotice("void", "2", "3"), "Game #3 is selected now: the void of game #2 was cancelled.");
  assert.equal(live.disarmNotice("override", "2", ""), "Game #2 is no longer in play: its override was cancelled.");
});

test("list cells: evaluations, depth, last response and the status in order of precedence", () => {
  const incidents = [{game: 2, severity: "warning", code: "x"}, {game: 3, severity: "warning", code: "stall"}];
  const cells = live.listCells(
      game(1, {
        white_eval: {score_cp: 35, depth: 12},
        black_eval: {mate: -4, depth: 15},
        white_clock_ms: 187000,
        last_move: "e2e4",
        ply: 9,
        turn: "black"
      }),
      incidents);
  assert.deepEqual(cells, ["#1", "1", "W1", "3:07", "B1", "—", "9", "+0.35/12 / #-4", "15", "e2e4", "black to move"]);
  const status = (extra) => live.listCells(game(extra.n, extra), incidents)[10];
  assert.equal(status({n: 2, white_clock_ms: 10}), "Warning");
  assert.equal(status({n: 3}), "Stalled");
  assert.equal(status({n: 4, black_clock_ms: 10000}), "Time trouble");
  assert.equal(status({n: 3, finished: true, result: "1/2-1/2", reason: "stalemate"}), "1/2-1/2 stalemate");
  assert.deepEqual(live.listCells(game(5), [])[7], "—");
});

test("layout bounds and the stored layout read safely", () => {
  assert.equal(live.clampSplit(0.65, 2000), 0.65);
  assert.equal(live.clampSplit(0.1, 1200), 0.3);
  assert.equal(live.clampSplit(0.99, 1200), 0.74);
  // A window too narrow for both bounds keeps the lower one.
  assert.equal(live.clampSplit(0.5, 500), 0.72);
  assert.equal(live.clampHeight("games", 10, 1000), 220);
  assert.equal(live.clampHeight("files", 2000, 1000), 850);
  assert.equal(live.clampHeight("other", 10, 50), 72);
  assert.equal(live.clampHeight("broadcast", 400, 200), 250);
  assert.deepEqual(
      live.parseLayout("{\"split\":0.5,\"heights\":{\"games\":300,\"x\":\"tall\",\"y\":-1}}"),
      {split: 0.5, heights: {games: 300}});
  for (const bad of ["{", "[]", "null", "{\"split\":7}", "{\"heights\":[1]}"])
    assert.deepEqual(live.parseLayout(bad), {split: null, heights: {}}, bad);
  assert.equal(live.layoutText({split: null, heights: {}}), null);
  const store = new Map([
    ["arb-live-view", "list"], ["arb-live-sort", "sideways"], ["arb-board", "green"], ["arb-live-round-filter", "2x"],
    ["arb-live-warning-filter", "true"]
  ]);
  const prefs = live.readLivePrefs({getItem: (k) => store.get(k) ?? null, setItem() {}, removeItem() {}});
  assert.deepEqual(
      [prefs.view, prefs.sort, prefs.board, prefs.pieces, prefs.filters.round, prefs.filters.warning, prefs.tab],
      ["list", "game", "green", "svg", "", true, "overview"]);
  const broken = live.readLivePrefs({
    getItem() {
      throw new Error("denied");
    },
    setItem() {},
    removeItem() {}
  });
  assert.equal(broken.view, "grid");
});

test("Copy PGN: the start position's tags, numbering by the mover, safe tag values", () => {
  const ply = (san, side) => ({san, fen: "", side, book: false, ms: 1});
  const standard = live.pgnText({
    game: 1,
    round: 1,
    white: "Al \"the\" Pal",
    black: "B\\ob\nNext",
    result: "1-0",
    chess960: false,
    start_fen: START_FEN,
    plies: [ply("e4", "white"), ply("e5", "black"), ply("Qh5", "white")],
  });
  assert.equal(
      standard, "[White \"Al 'the' Pal\"]\n[Black \"B\\\\ob Next\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Qh5 1-0\n");
  const blackFirst = live.pgnText({
    white: "A",
    black: "B",
    start_fen: "4k3/8/8/8/8/8/8/4K2R b K - 3 40",
    plies: [ply("Kd7", "black"), ply("Rh7+", "white"), ply("Kc6", "black")],
  });
  assert.equal(
      blackFirst,
      "[White \"A\"]\n[Black \"B\"]\n[Result \"*\"]\n[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/8/4K2R b K - 3 40\"]\n\n40... Kd7 41. Rh7+ Kc6 *\n");
  // Sides missing from the plies follow the start FEN's side to move.
  assert.match(
      live.pgnText({
        white: "A",
        black: "B",
        result: "weird",
        start_fen: "8/8/8/8/8/8/8/K6k b - - 0 7",
        plies: [{san: "Kg1"}, {san: "Kb2"}]
      }),
      /\n\n7\.\.\. Kg1 8\. Kb2 \*\n$/);
  assert.equal(live.pgnText(null), "[White \"\"]\n[Black \"\"]\n[Result \"*\"]\n\n*\n");
  // The standard position numbered from a later move carries its FEN, so the numbers read back.
  const later = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 12";
  assert.match(
      live.pgnText({white: "A", black: "B", start_fen: later, plies: [ply("e4", "white")]}),
      new RegExp(`\\[SetUp "1"\\]\n\\[FEN "${later}"\\]\n\n12\\. e4 \\*\n$`));
  // A Chess960 game names its variant and its start, even the standard array.
  assert.equal(
      live.pgnText({white: "A", black: "B", chess960: true, start_fen: START_FEN, plies: []}),
      `[White "A"]\n[Black "B"]\n[Result "*"]\n[Variant "Chess960"]\n[SetUp "1"]\n[FEN "${START_FEN}"]\n\n*\n`);
});
