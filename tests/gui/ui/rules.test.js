// The setup form's rules: availability with its reasons, format profiles,
// Swiss rounds, the two-seat formats, human mode, hints and the summary.
import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {applyConfig, buildConfig} from "../../../gui/ui/src/setup/model.js";
import {emptyCard, emptyPlayer} from "../../../gui/ui/src/setup/roster.js";
import {
  BENCHED_TEXT,
  addEngine,
  availability,
  cardAvailability,
  chooseFormat,
  chooseMode,
  choosePairingSystem,
  choosePreset,
  enginesChanged,
  formatHint,
  hiddenControls,
  infiniteWarning,
  isBenched,
  presetFor,
  refresh,
  removeEngine,
  seatBadge,
  suggestedSwissRounds,
  tieBreakNote,
} from "../../../gui/ui/src/setup/rules.js";
import {summary} from "../../../gui/ui/src/setup/summary.js";
import {setupForm} from "./support.js";

const OK = "";
const LOCKED = {
  locked: true
};

// [case, form change, {control: reason, "" when available, LOCKED when disabled without a reason}]
const availabilityCases = [
  [
    "a new tournament", {}, {
      rounds: OK,
      games: OK,
      repeat: OK,
      noswap: OK,
      reverse: OK,
      tcPreset: OK,
      tc: OK,
      timemargin: OK,
      overhead: OK,
      delay: OK,
      bronstein: OK,
      hourglass: OK,
      openFile: OK,
      openChoose: OK,
      genfens: OK,
      format: OK,
      concurrency: OK,
      seeds: "Only gauntlet uses challenger seeds.",
      swissBye: "Only Swiss awards bye points.",
      pairingsFile: "Only scheduled format reads a pairings file.",
      startpos: "Only Chess960 accepts a fixed start position.",
      st: "Clear Time control to use a fixed time per move.",
      openFormat: "Choose an opening file first.",
      openPlies: "Choose an opening file first.",
      openOrder: "Choose an opening source first.",
      openStart: "Choose an opening source first.",
      openPolicy: "Choose an opening source first.",
      openExhaustion: "Choose an opening source first.",
      drawMoveCount: "Set Draw: after move to enable the draw rule.",
      drawScore: "Set Draw: after move to enable the draw rule.",
      resignScore: "Set Resign: consecutive moves to enable the resign rule.",
      resignTwoSided: "Set Resign: consecutive moves to enable the resign rule.",
      tbPieces: "Set a Syzygy path to configure tablebase pieces.",
      pgnPv: "Set a PGN file before appending principal variations.",
      tieOrder: "Choose Custom ordered criteria before editing this order.",
    }
  ],
  [
    "SPRT", (f) => chooseFormat(f, "sprt"), {
      rounds: "SPRT stops at a bound or Max games.",
      games: "SPRT is capped by Max games.",
      repeat: "SPRT requires paired games.",
      noswap: "Only paired games can swap colours.",
      reverse: OK,
    }
  ],
  ["knockout", (f) => chooseFormat(f, "knockout"), {rounds: "The bracket determines the rounds.", games: OK}],
  [
    "scheduled", (f) => chooseFormat(f, "scheduled"), {
      rounds: "The pairings file determines the rounds.",
      games: "Scheduled pairings list individual games.",
      repeat: "Scheduled pairings already define each game.",
      noswap: "Only paired games can swap colours.",
      reverse: "Scheduled pairings already define colours.",
      pairingsFile: OK,
    }
  ],
  [
    "FIDE Dutch", (f) => chooseFormat(f, "swiss"), {
      rounds: OK,
      swissBye: "FIDE Dutch pairing-allocated byes are worth one point.",
      games: "FIDE Dutch uses one game per pairing.",
      repeat: "FIDE Dutch pairings are single games with assigned colours.",
      reverse: "FIDE Dutch assigns colours.",
      noswap: "Only paired games can swap colours.",
    }
  ],
  [
    "a legacy Swiss", (f) => choosePairingSystem(chooseFormat(f, "swiss"), "score-swiss-legacy"),
    {swissBye: OK, games: OK, repeat: OK, reverse: OK}
  ],
  ["a gauntlet", (f) => chooseFormat(f, "gauntlet"), {seeds: OK}],
  ["Chess960 without openings", {variant: "chess960"}, {startpos: OK}],
  [
    "Chess960 with an opening file", {variant: "chess960", openFile: "a.pgn"},
    {startpos: "An opening source overrides the generated Chess960 start."}
  ],
  [
    "Chess960 with genfens", {variant: "chess960", genfens: "64"},
    {startpos: "An opening source overrides the generated Chess960 start."}
  ],
  [
    "a time per move", {tc: "", st: "0.5"}, {
      tcPreset: "Clear Seconds per move to select a session time control.",
      tc: "Clear Seconds per move to enter a session time control.",
      st: OK,
      timemargin: OK,
      overhead: OK,
      delay: "Delay needs a session time control.",
      bronstein: "Delay needs a session time control.",
      hourglass: "Hourglass needs a session time control.",
    }
  ],
  [
    "an engine's time-control override",
    (f) => ({...f, tc: "", engines: [{...f.engines[0], tc: "60+1"}, f.engines[1]]}), {
      st: "Clear engine time-control overrides before using Seconds per move.",
    }
  ],
  [
    "no clock at all", {tc: ""}, {
      timemargin: "Only clocked searches use a time margin.",
      overhead: "Only clocked searches use move overhead.",
      st: OK,
    }
  ],
  [
    "an infinite search", {tc: "Infinite"}, {
      timemargin: "Only clocked searches use a time margin.",
      delay: "Delay needs a session time control.",
      hourglass: "Hourglass needs a session time control.",
      st: "Clear Time control to use a fixed time per move.",
    }
  ],
  ["a US delay", {delay: "100"}, {delay: OK, bronstein: "US delay and Bronstein delay cannot be combined."}],
  ["a Bronstein delay", {bronstein: "100"}, {bronstein: OK, delay: "US delay and Bronstein delay cannot be combined."}],
  [
    "genfens", {genfens: "64"}, {
      openFile: "Clear genfens to use an opening file.",
      openChoose: "Clear genfens to choose an opening file.",
      openOrder: OK,
      openStart: OK,
      openPolicy: OK,
      openExhaustion: OK,
      openPlies: "Choose an opening file first.",
    }
  ],
  [
    "an EPD file by its extension", {openFile: "/o/book.EPD"}, {
      genfens: "Clear the opening file to use genfens.",
      openFormat: OK,
      openOrder: OK,
      openPlies: "EPD/FEN positions have no move line to truncate.",
    }
  ],
  ["a FEN file", {openFile: "start.fen"}, {openPlies: "EPD/FEN positions have no move line to truncate."}],
  ["a Polyglot book", {openFile: "book.bin"}, {openPlies: OK}],
  ["an EPD-named file read as PGN", {openFile: "odd.epd", openFormat: "pgn"}, {openPlies: OK}],
  [
    "a file read as EPD", {openFile: "lines.pgn", openFormat: "epd"},
    {openPlies: "EPD/FEN positions have no move line to truncate."}
  ],
  [
    "the draw and resign rules set", {drawMoveNumber: "40", resignMoveCount: "3", tbPath: "/tb", outPgn: "g.pgn"}, {
      drawMoveCount: OK,
      drawScore: OK,
      resignScore: OK,
      resignTwoSided: OK,
      tbPieces: OK,
      pgnPv: OK,
    }
  ],
  ["custom tie-breaks", {tieMode: "custom"}, {tieOrder: OK}],
  [
    "human mode", (f) => chooseMode(f, "human", () => "id"), {
      format: LOCKED,
      concurrency: LOCKED,
      variant: LOCKED,
      pairingSystem: LOCKED,
      games: "FIDE Dutch uses one game per pairing.",
      repeat: "FIDE Dutch pairings are single games with assigned colours.",
    }
  ],
  [
    "back in engine mode",
    (f) => choosePairingSystem(chooseMode(chooseMode(f, "human", () => "id"), "engine"), "score-swiss-legacy"), {
      format: OK,
      concurrency: OK,
      variant: OK,
      pairingSystem: OK,
      games: OK,
    }
  ],
];

describe("availability", () => {
  for (const [name, change, expected] of availabilityCases) {
    test(name, () => {
      const avail = availability(setupForm(change));
      for (const [control, reason] of Object.entries(expected)) {
        const got = avail[control] ?? {available: true, reason: ""};
        if (reason === LOCKED) assert.deepEqual(got, {available: false, reason: ""}, control);
        else assert.deepEqual(got, {available: reason === OK, reason}, control);
      }
    });
  }

  test("an engine card's override and book depth", () => {
    const f = setupForm({tc: "", st: "1"});
    const card = f.engines[0];
    assert.deepEqual(cardAvailability(f, card), {
      tc: {available: false, reason: "Clear Seconds per move before setting an engine time-control override."},
      bookDepth: {available: false, reason: "Set a Polyglot book before choosing its depth."},
    });
    const g = setupForm();
    assert.deepEqual(cardAvailability(g, {...card, book: "b.bin"}), {
      tc: {available: true, reason: ""},
      bookDepth: {available: true, reason: ""},
    });
  });

  test("unavailable format fields are hidden unless asked for; human mode hides the engine-only controls", () => {
    const rr = setupForm((f) => chooseFormat(f, "round-robin"));
    const hidden = hiddenControls(rr, false);
    for (const key of ["seeds", "swissBye", "pairingsFile", "startpos"]) assert.ok(hidden.has(key), key);
    assert.equal(hidden.has("addEngine"), false);
    assert.ok(hidden.has("playersStep"));
    const shown = hiddenControls(rr, true);
    for (const key of ["seeds", "swissBye", "pairingsFile", "startpos"]) assert.equal(shown.has(key), false, key);
    assert.ok(hiddenControls(setupForm(), true).has("addEngine"));
    const human = hiddenControls(setupForm((f) => chooseMode(f, "human", () => "id")), true);
    for (const key
             of ["tc", "st", "repeat", "sprtElo0", "noswap", "openingsStep", "adjudication", "clocks", "resources",
                 "outPgn", "debug", "pgnPv", "enginesStep"]) {
      assert.ok(human.has(key), key);
    }
    for (const key of ["outDir", "pairingEngine", "initialColor", "playersStep", "humanNote", "rounds"])
      assert.equal(human.has(key), false, key);
  });
});

describe("Swiss rounds", () => {
  test("the suggestion for n engines", () => {
    const table = [[0, 1], [1, 1], [2, 1], [3, 2], [4, 3], [5, 4], [6, 4], [8, 4], [9, 5], [16, 5], [17, 6], [64, 7]];
    for (const [n, rounds] of table) assert.equal(suggestedSwissRounds(n), rounds, `${n} engines`);
  });

  test("five engines give 4 rounds, a sixth keeps 4, and an operator's 6 ends the management", () => {
    let f = setupForm((g) => chooseFormat(g, "swiss"));
    assert.equal(f.rounds, "1");
    f = addEngine(addEngine(addEngine(f)));
    assert.equal(f.engines.length, 5);
    assert.equal(f.rounds, "4");
    assert.equal(
        formatHint(f),
        "FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 4 rounds for 5 engines, and a one-point bye.");
    f = addEngine(f);
    assert.equal(f.rounds, "4");
    f = removeEngine(removeEngine(removeEngine(f, 6), 5), 4);
    assert.equal(f.rounds, "2");
    f = {...f, rounds: "6"};
    f = addEngine(addEngine(addEngine(f)));
    assert.equal(f.rounds, "6");
    assert.equal(f.managedRounds, null);
  });

  test("one round is a round", () => {
    assert.equal(
        formatHint(setupForm((f) => chooseFormat(f, "swiss"))),
        "FIDE Dutch via bbpPairings: one game per pairing, assigned colours, 1 round for 2 engines, and a one-point bye.");
  });

  test("picking another format or applying a configuration stops the management", () => {
    const swiss = setupForm((f) => chooseFormat(f, "swiss"));
    assert.equal(addEngine(chooseFormat(swiss, "round-robin")).rounds, "1");
    const applied = applyConfig({format: "swiss", rounds: 1, engine: [{cmd: "a"}, {cmd: "b"}]});
    assert.equal(addEngine(addEngine(applied)).rounds, "1");
  });
});

describe("format profiles", () => {
  const profiles = [
    ["match", "2", "1", true, "180+2"],
    ["round-robin", "2", "1", true, "180+2"],
    ["gauntlet", "2", "1", true, "180+2"],
    ["pyramid", "2", "1", true, "180+2"],
    ["knockout", "2", "1", true, "180+2"],
    ["double-round-robin", "1", "1", false, "180+2"],
    ["swiss", "1", "1", false, "180+2"],
    ["scheduled", "1", "1", false, "180+2"],
    ["sprt", "2", "1", true, "10+0.1"],
  ];
  for (const [format, games, rounds, repeat, tc] of profiles) {
    test(format, () => {
      const before = setupForm(
          {games: "7", rounds: "9", noswap: true, reverse: true, st: "3", tieMode: "custom", sprtConflict: true});
      const f = chooseFormat(before, format);
      assert.deepEqual(
          [f.games, f.rounds, f.repeat, f.tc, f.noswap, f.reverse, f.st, f.tieMode, f.sprtConflict],
          [games, rounds, repeat, tc, false, false, "", "format", false],
      );
    });
  }

  test("swiss sets its bye, FIDE Dutch, white and a missing pairing program", () => {
    const f = chooseFormat(
        setupForm({swissBye: "0.5", pairingSystem: "score-swiss-legacy", initialColor: "black", pairingEngine: ""}),
        "swiss");
    assert.deepEqual(
        [f.swissBye, f.pairingSystem, f.initialColor, f.pairingEngine],
        ["1", "fide-dutch-2026", "white", "bbpPairings"]);
    assert.equal(chooseFormat(setupForm({pairingEngine: "/opt/bbp"}), "swiss").pairingEngine, "/opt/bbp");
  });

  test("gauntlet seeds one engine", () => {
    assert.equal(chooseFormat(setupForm({seeds: "3"}), "gauntlet").seeds, "1");
  });

  test("SPRT fills empty bounds once and its error rates and cap when empty", () => {
    let f = chooseFormat(setupForm({sprtAlpha: "", sprtBeta: "0.1", sprtMaxGames: ""}), "sprt");
    assert.deepEqual(
        [f.sprtElo0, f.sprtElo1, f.sprtAlpha, f.sprtBeta, f.sprtMaxGames], ["0", "2", "0.05", "0.1", "20000"]);
    f = refresh({...f, sprtElo0: "", sprtElo1: ""});
    f = refresh({...f, event: "edited"});
    assert.deepEqual([f.sprtElo0, f.sprtElo1], ["", ""]);
    const kept = chooseFormat(setupForm({sprtElo0: "", sprtElo1: "5"}), "sprt");
    assert.deepEqual([kept.sprtElo0, kept.sprtElo1], ["", "5"]);
  });

  test("bounds typed under SPRT come back when SPRT is chosen again", () => {
    const f = chooseFormat(
        chooseFormat({...chooseFormat(setupForm(), "sprt"), sprtElo0: "-1", sprtElo1: "3"}, "round-robin"), "sprt");
    assert.deepEqual([f.sprtElo0, f.sprtElo1], ["-1", "3"]);
    assert.deepEqual([buildConfig(f).sprt.elo0, buildConfig(f).sprt.elo1], [-1, 3]);
  });

  test("FIDE Dutch under swiss sets single games, no colour swap or reversal, and a one-point bye", () => {
    const legacy = {
      ...choosePairingSystem(chooseFormat(setupForm(), "swiss"), "score-swiss-legacy"),
      games: "2",
      repeat: true,
      noswap: true,
      reverse: true,
      swissBye: "0.5"
    };
    const f = choosePairingSystem(legacy, "fide-dutch-2026");
    assert.deepEqual([f.games, f.repeat, f.noswap, f.reverse, f.swissBye], ["1", false, false, false, "1"]);
    const rr = choosePairingSystem({...setupForm(), format: "round-robin", games: "2"}, "fide-dutch-2026");
    assert.equal(rr.games, "2");
  });
});

describe("two-seat formats", () => {
  test("a match seats two cards; a third is benched and back in a pool format", () => {
    const f = addEngine(setupForm());
    assert.deepEqual([0, 1, 2].map((i) => isBenched(f, i)), [false, false, true]);
    assert.deepEqual([0, 1, 2].map((i) => seatBadge(f, i)), ["Seat 1", "Seat 2", ""]);
    const sprt = chooseFormat(f, "sprt");
    assert.deepEqual([0, 1].map((i) => seatBadge(sprt, i)), ["Candidate", "Baseline"]);
    const pool = chooseFormat(f, "round-robin");
    assert.equal(isBenched(pool, 2), false);
    assert.equal(seatBadge(pool, 0), "");
    assert.equal(
        BENCHED_TEXT, "Benched — this format seats exactly two engines. Switching to a pool format restores it.");
  });

  test("a two-seat format always has two cards", () => {
    const f = applyConfig({format: "match", engine: [{cmd: "only"}]});
    assert.deepEqual(f.engines.map((c) => [c.number, c.cmd]), [[1, "only"], [2, ""]]);
    assert.equal(f.nextCardNumber, 3);
    const removed = removeEngine(setupForm(), 1);
    assert.deepEqual(removed.engines.map((c) => c.number), [2, 3]);
  });

  test("entering SPRT ticks paired games and unticks the colour swap; applying an SPRT configuration does not", () => {
    const f = chooseFormat({...setupForm(), repeat: false, noswap: true}, "sprt");
    assert.deepEqual([f.repeat, f.noswap], [true, false]);
    const applied =
        applyConfig({format: "match", repeat: false, sprt: {elo0: 0, elo1: 2}, engine: [{cmd: "a"}, {cmd: "b"}]});
    assert.deepEqual([applied.format, applied.repeat], ["sprt", false]);
  });
});

describe("human mode", () => {
  test("reshapes the form and gives an empty roster two players", () => {
    const f = chooseMode(
        setupForm({format: "round-robin", games: "4", concurrency: "6", repeat: true, variant: "dfrc", rounds: ""}),
        "human", () => "id");
    assert.deepEqual(
        [f.mode, f.format, f.games, f.concurrency, f.repeat, f.variant, f.rounds, f.pairingSystem],
        ["human", "swiss", "1", "1", false, "standard", "7", "fide-dutch-2026"],
    );
    assert.deepEqual(f.players.map((p) => [p.name, p.rating]), [["Player 1", "2000"], ["Player 2", "1900"]]);
  });

  test("keeps a round count and an existing roster", () => {
    const players = [emptyPlayer("a", "Ana")];
    assert.equal(chooseMode(setupForm({rounds: "5", players}), "human").rounds, "5");
    assert.equal(chooseMode(setupForm({rounds: "0", players}), "human").rounds, "7");
    assert.deepEqual(chooseMode(setupForm({players}), "human").players, players);
  });

  test("back in engine mode the roster stays but is not sent", () => {
    const f = chooseMode(chooseMode(setupForm(), "human", () => "id"), "engine");
    assert.equal(f.players.length, 2);
    assert.deepEqual(buildConfig(f).player, []);
    assert.equal(buildConfig(f).engine.length, 2);
  });
});

describe("guidance", () => {
  test("the preset list follows the time control", () => {
    assert.equal(presetFor("180+2"), "180+2");
    assert.equal(presetFor("40/3600"), "40/3600");
    assert.equal(presetFor("180+3"), "custom");
    assert.equal(presetFor(""), "custom");
    assert.deepEqual(choosePreset(setupForm({st: "2", tc: "5+1"}), "custom").tc, "5+1");
    assert.deepEqual(choosePreset(setupForm({st: "2"}), "custom").st, "");
  });

  test("format hints", () => {
    const hints = {
      match: "Recommended start: one two-game, colour-swapped mini-match at Blitz 3+2.",
      "double-round-robin":
          "Recommended start: one game per encounter; the format supplies the colour-reversed second cycle.",
      scheduled:
          "Recommended start: the pairings file supplies individual games, colours, and rounds, so paired repeat is off.",
      sprt: "SPRT profile: STC 10+0.1, mandatory paired games, Elo [0, 2], 5% errors, and a 20,000-game safety cap.",
    };
    for (const [format, hint] of Object.entries(hints))
      assert.equal(formatHint(chooseFormat(setupForm(), format)), hint, format);
  });

  test("the tie-break note", () => {
    assert.equal(
        tieBreakNote(setupForm({tieMode: "shared"})),
        "Equal points share a competition place (for example 1, 2, 2, 4).");
    assert.equal(
        tieBreakNote(setupForm({format: "gauntlet"})),
        "Applied left to right: Direct encounter → Sonneborn–Berger → Wins → Wins with Black → Pairing number. Equal values after the last criterion share a place.");
    assert.equal(
        tieBreakNote(setupForm({tieMode: "custom", tieOrder: "progressive, mystery"})),
        "Applied left to right: Progressive score → mystery. Equal values after the last criterion share a place.");
    assert.equal(
        tieBreakNote(setupForm()),
        "Applied left to right: no secondary criteria. Equal values after the last criterion share a place.");
  });

  test("the tie-break order field follows the standings choice", () => {
    assert.equal(refresh(setupForm({format: "knockout", tieMode: "format"})).tieOrder, "");
    assert.equal(
        refresh(setupForm({format: "pyramid", tieMode: "format"})).tieOrder,
        "direct-encounter, sonneborn-berger, wins, black-wins, tournament-pairing-number");
    assert.equal(refresh(setupForm({tieMode: "shared", tieOrder: "wins"})).tieOrder, "");
    assert.equal(refresh(setupForm({tieMode: "custom", tieOrder: "wins"})).tieOrder, "wins");
  });

  test("an infinite search without a limit is warned about", () => {
    const warning = "Infinite search needs a depth or node limit, or a maximum-moves draw rule.";
    assert.equal(infiniteWarning(setupForm({tc: "INF"})), warning);
    assert.equal(infiniteWarning(setupForm({tc: "INF", depth: "10"})), "");
    assert.equal(infiniteWarning(setupForm({tc: "inf", nodes: "10"})), "");
    assert.equal(infiniteWarning(setupForm({tc: "infinite", maxmoves: "100"})), "");
    assert.equal(infiniteWarning(setupForm()), "");
  });
});

describe("summary card", () => {
  const named = (f, ...names) => ({...f, engines: f.engines.map((c, i) => ({...c, name: names[i] ?? ""}))});
  const cases = [
    [
      "two named engines", (f) => named(f, "Alpha", "Beta"), {
        participants: "Alpha vs Beta",
        Format: "match",
        "Clock / limit": "180+2",
        Openings: "Standard starting position",
        Schedule: "2 games / encounter · 1 rounds / cycles",
        Concurrency: "2 simultaneous games",
        next: "Validate to check engines, openings, and resources before starting.",
        button: "Review engines",
        target: {kind: "card", number: 1},
      }
    ],
    ["a card without a name shows its command's file name", (f) => named(f, "Alpha"), {participants: "Alpha vs e2"}],
    [
      "no commands and no names", (f) => ({...f, engines: f.engines.map((c) => ({...c, cmd: ""}))}), {
        participants: "2 engines (unset)",
        next: "Choose 2 engine executables. Names and options fill in automatically.",
        button: "Choose engines",
        target: {kind: "card", number: 1},
      }
    ],
    [
      "one command missing", (f) => ({...f, engines: [f.engines[0], {...f.engines[1], cmd: ""}]}), {
        next: "Choose 1 engine executable. Names and options fill in automatically.",
        target: {kind: "card", number: 2},
      }
    ],
    [
      "a benched card does not count", (f) => addEngine(f),
      {participants: "e1 vs e2", next: "Validate to check engines, openings, and resources before starting."}
    ],
    [
      "a pool of engines", (f) => addEngine(chooseFormat(f, "round-robin"), {...emptyCard(0), cmd: "/x/e3"}),
      {participants: "3 engines"}
    ],
    [
      "FIDE Dutch", (f) => chooseFormat(f, "swiss"),
      {Format: "Swiss · FIDE Dutch 2026", Schedule: "1 games / encounter · 1 rounds / cycles"}
    ],
    ["SPRT with a bound missing", (f) => ({...chooseFormat(f, "sprt"), sprtElo1: ""}), {Format: "SPRT [0, ?]"}],
    ["a time per move", {tc: "", st: "0.5"}, {"Clock / limit": "0.5s/move"}],
    ["a depth", {tc: "", depth: "12"}, {"Clock / limit": "depth 12"}],
    ["a node count", {tc: "", nodes: "5000"}, {"Clock / limit": "5000 nodes"}],
    ["no limit", {tc: ""}, {"Clock / limit": "no limit set"}],
    [
      "a variant with generated positions", {variant: "dfrc"},
      {Variant: "DFRC", Openings: "Generated variant positions"}
    ],
    ["an opening file", {openFile: "/books/8moves.pgn"}, {Openings: "8moves.pgn"}],
    ["genfens", {genfens: "64"}, {Openings: "Generated positions"}],
    ["a time control the grammar refuses", {tc: "10+abc"}, {"Clock / limit": "10+abc — not a valid time control"}],
    [
      "empty counts", {games: "", rounds: "", concurrency: ""},
      {Schedule: "2 games / encounter · 1 rounds / cycles", Concurrency: "1 simultaneous games"}
    ],
    [
      "human mode",
      (f) => ({...chooseMode(f, "human", () => "id"), players: [emptyPlayer("a", "Ana"), emptyPlayer("b", "")]}), {
        participants: "1 player",
        Format: "Swiss · FIDE Dutch 2026",
        Schedule: "1 rounds",
        "Clock / limit": undefined,
        Openings: undefined,
        Concurrency: undefined,
        next: "Review the player roster and pairing engine, then Validate to check readiness.",
        button: "Review players",
        target: {kind: "player", index: 0},
      }
    ],
    [
      "human mode without players", (f) => ({...chooseMode(f, "human", () => "id"), players: []}), {
        participants: "0 players",
        target: {kind: "add-player"},
      }
    ],
    [
      "no cards in a pool", (f) => ({...chooseFormat(f, "round-robin"), engines: []}), {
        participants: "0 engines (unset)",
        button: "Review engines",
        target: {kind: "add-engine"},
      }
    ],
  ];
  for (const [name, change, expected] of cases) {
    test(name, () => {
      const s = summary(setupForm(change));
      const rows = Object.fromEntries(s.rows.map((r) => [r.label, r.value]));
      for (const [key, value] of Object.entries(expected)) {
        const got = key in s && key !== "rows" ? s[key] : rows[key];
        assert.deepEqual(got, value, key);
      }
      // Only a value the configuration cannot take is marked refused.
      assert.deepEqual(
          s.rows.filter((r) => r.refused).map((r) => r.label), name.includes("refuses") ? ["Clock / limit"] : []);
    });
  }
});

test("enginesChanged without Swiss management only refreshes", () => {
  const f = setupForm((g) => chooseFormat(g, "round-robin"));
  assert.deepEqual(enginesChanged(f), refresh(f));
});
