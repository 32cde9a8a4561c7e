// The configuration the setup form builds, rule by rule.
import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {TC_PRESETS} from "../../../gui/ui/src/setup/form.js";
import {applyConfig, buildConfig, fingerprint} from "../../../gui/ui/src/setup/model.js";
import {emptyPlayer} from "../../../gui/ui/src/setup/roster.js";
import {addEngine, chooseFormat, chooseMode, choosePreset, presetFor} from "../../../gui/ui/src/setup/rules.js";
import {setupForm as form} from "./support.js";

const ABSENT = Symbol("absent");

/** The value at a dotted path ("each.tc", "engine.0.cmd"), or ABSENT. */
function at(value, path) {
  let v = value;
  for (const part of path.split(".")) {
    if (v === null || typeof v !== "object" || !(part in v)) return ABSENT;
    v = v[part];
  }
  return v;
}

/** Every null in a value, by path. */
function nulls(value, path = "") {
  if (value === null) return [path];
  if (typeof value !== "object") return [];
  return Object.entries(value).flatMap(([k, v]) => nulls(v, path ? `${path}.${k}` : k));
}

const cases = [
  [
    "a new tournament", {}, {
      "schema-version": 2,
      mode: "engine",
      format: "match",
      "pairing-system": "score-swiss-legacy",
      "dutch-backend": "builtin-preview",
      "initial-color": "white",
      games: 2,
      rounds: 1,
      concurrency: 2,
      repeat: true,
      noswap: false,
      reverse: false,
      armageddon: false,
      recover: true,
      variant: "standard",
      wait: 0,
      "tie-breaks": {mode: "shared", criteria: []},
      each: {tc: "180+2", timemargin: 50, restart: "auto"},
      output: {"rating-interval": 10, debug: false},
      seeds: ABSENT,
      "swiss-bye": ABSENT,
      resources: ABSENT,
      openings: ABSENT,
      event: ABSENT,
      seed: ABSENT,
      "pairing-engine": ABSENT,
      "pairings-file": ABSENT,
      "engine.0": {cmd: "/engines/e1", proto: "auto", option: {}},
    }
  ],
  [
    "empty counts give 2, 1, 1 and 1, an empty wait 0",
    (f) => ({...chooseFormat(f, "gauntlet"), games: "", rounds: "", concurrency: "", seeds: "", wait: ""}),
    {games: 2, rounds: 1, concurrency: 1, seeds: 1, wait: 0}
  ],
  ["texts are sent when set", {event: "Cup", site: "Lab", seed: "12"}, {event: "Cup", site: "Lab", seed: 12}],
  ["a seed beyond 2^53 is sent exactly", {seed: "18446744073709551615"}, {seed: 18446744073709551615n}],
  [
    "SPRT is a match with an sprt table",
    (f) => ({...chooseFormat(f, "sprt"), sprtAlpha: "", sprtMaxGames: "", sprtElo1: "3.5"}), {
      format: "match",
      rounds: ABSENT,
      noswap: ABSENT,
      "each.tc": "10+0.1",
      sprt: {elo0: 0, elo1: 3.5, alpha: 0.05, beta: 0.05, model: "logistic"},
    }
  ],
  ["SPRT with a bound empty has no table", (f) => ({...chooseFormat(f, "sprt"), sprtElo0: ""}), {sprt: ABSENT}],
  [
    "bounds typed under SPRT never reach another format",
    (f) => chooseFormat({...chooseFormat(f, "sprt"), sprtElo1: "5"}, "round-robin"),
    {sprt: ABSENT, format: "round-robin"}
  ],
  [
    "FIDE Dutch names its program and colour", (f) => ({...chooseFormat(f, "swiss"), initialColor: "black"}), {
      "pairing-system": "fide-dutch-2026",
      "dutch-backend": "bbp-pairings",
      "pairing-engine": "bbpPairings",
      "initial-color": "black",
      "swiss-bye": 1,
      games: 1,
      repeat: false,
      noswap: ABSENT,
      "tie-breaks": {
        mode: "ordered",
        criteria: [
          "direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins", "black-wins",
          "tournament-pairing-number"
        ]
      },
    }
  ],
  [
    "a legacy Swiss has no pairing program",
    (f) => ({...chooseFormat(f, "swiss"), pairingSystem: "score-swiss-legacy", initialColor: "black", swissBye: "0.5"}),
    {
      "pairing-system": "score-swiss-legacy",
      "dutch-backend": "builtin-preview",
      "pairing-engine": ABSENT,
      "initial-color": "white",
      "swiss-bye": 0.5,
    }
  ],
  [
    "outside Swiss the pairing system is the legacy one", {pairingSystem: "fide-dutch-2026", format: "round-robin"},
    {"pairing-system": "score-swiss-legacy", "pairing-engine": ABSENT}
  ],
  [
    "scheduled games come from the pairings file",
    (f) => ({...chooseFormat(f, "scheduled"), pairingsFile: "pairs.txt"}), {
      games: ABSENT,
      rounds: ABSENT,
      repeat: ABSENT,
      noswap: ABSENT,
      reverse: ABSENT,
      "pairings-file": "pairs.txt",
    }
  ],
  ["a pairings file outside scheduled is not sent", {pairingsFile: "pairs.txt"}, {"pairings-file": ABSENT}],
  ["knockout has no rounds", (f) => chooseFormat(f, "knockout"), {rounds: ABSENT, games: 2}],
  ["without paired games there is no colour swap", {repeat: false, noswap: true}, {repeat: false, noswap: ABSENT}],
  ["a Chess960 start position", {variant: "chess960", startpos: "518"}, {startpos: 518}],
  [
    "an opening source overrides the start position", {variant: "chess960", startpos: "518", openFile: "a.epd"},
    {startpos: ABSENT}
  ],
  ["standard chess has no start position", {startpos: "518"}, {startpos: ABSENT}],
  [
    "resources are sent when not the defaults", {affinity: "compact"},
    {resources: {affinity: "compact", priority: "normal"}}
  ],
  ["a resource ceiling", {maxThreads: "8"}, {resources: {"max-threads": 8, affinity: "off", priority: "normal"}}],
  [
    "a time per move replaces the time control", {tc: "", st: "0.5"}, {each: {st: 0.5, timemargin: 50, restart: "auto"}}
  ],
  ["a time control wins over a stale time per move", {st: "0.5"}, {"each.tc": "180+2", "each.st": ABSENT}],
  [
    "an infinite search is not clocked", {tc: "INF", depth: "12", overhead: "5", delay: "100", hourglass: true},
    {each: {tc: "INF", depth: 12, restart: "auto"}}
  ],
  [
    "delays and hourglass under a session time control",
    {delay: "100", overhead: "5", hourglass: true, ponder: true, nodes: "1000"}, {
      each: {
        tc: "180+2",
        nodes: 1000,
        timemargin: 50,
        overhead: 5,
        delay: 100,
        restart: "auto",
        hourglass: true,
        ponder: true
      },
    }
  ],
  ["no openings without a file or genfens", {openOrder: "random"}, {openings: ABSENT}],
  [
    "an opening file", {openFile: "book.pgn", openPlies: "", openStart: ""}, {
      openings: {file: "book.pgn", order: "sequential", plies: 1024, start: 1, policy: "default", exhaustion: "wrap"},
    }
  ],
  [
    "genfens leaves the file, its format and plies out",
    {openFile: "book.pgn", openFormat: "pgn", genfens: "64", openPlies: "8"}, {
      openings: {order: "sequential", start: 1, policy: "default", exhaustion: "wrap", genfens: "64"},
    }
  ],
  ["draw adjudication with its defaults", {drawMoveNumber: "40"}, {draw: {movenumber: 40, movecount: 8, score: 20}}],
  ["no draw rule without its move number", {drawMoveCount: "5", drawScore: "10"}, {draw: ABSENT}],
  [
    "resign adjudication with its defaults", {resignMoveCount: "3", resignTwoSided: true},
    {resign: {movecount: 3, score: 900, twosided: true}}
  ],
  ["a tablebase folder with pieces left empty", {tbPath: "/tb"}, {tb: {path: ["/tb"], pieces: null}}],
  ["a tablebase folder with pieces", {tbPath: "/tb", tbPieces: "5"}, {tb: {path: ["/tb"], pieces: 5}}],
  [
    "without an output folder the run gets a fresh automatic one", {outDir: "", outPgn: "g.pgn", pgnPv: true}, {
      output: {pgn: "g.pgn", "rating-interval": 10, debug: false, "pgn-pv": true},
    }
  ],
  ["PVs in PGN comments need a PGN file", {pgnPv: true}, {"output.pgn-pv": ABSENT}],
  ["shared places", {tieMode: "shared"}, {"tie-breaks": {mode: "shared", criteria: []}}],
  [
    "custom tie-breaks are split, trimmed and empties dropped",
    {format: "round-robin", tieMode: "custom", tieOrder: " wins, ,koya ,buchholz"},
    {"tie-breaks": {mode: "ordered", criteria: ["wins", "koya", "buchholz"]}}
  ],
  [
    "the recommended list of a round robin", {format: "round-robin"}, {
      "tie-breaks": {
        mode: "ordered",
        criteria: ["direct-encounter", "sonneborn-berger", "koya", "wins", "black-wins", "tournament-pairing-number"]
      }
    }
  ],
  [
    "human mode", (f) => ({
                    ...chooseMode({...f, concurrency: "4", variant: "chess960"}, "human", () => "id"),
                    players: [
                      {...emptyPlayer("p1", "Ana", "2405"), title: "IM", federation: "bra ", fideId: "2101234"},
                      emptyPlayer("p2", "Bo", "n/a"),
                      emptyPlayer("p3", "   "),
                    ],
                    maxThreads: "4",
                    tbPath: "/tb",
                  }),
    {
      mode: "human",
      format: "swiss",
      games: 1,
      concurrency: 1,
      repeat: false,
      variant: "standard",
      rounds: 1,
      each: ABSENT,
      openings: ABSENT,
      sprt: ABSENT,
      resources: ABSENT,
      engine: [],
      player: [
        {id: "p1", name: "Ana", rating: 2405, title: "IM", federation: "BRA", "fide-id": 2101234},
        {id: "p2", name: "Bo", rating: 0},
      ],
    }
  ],
  ["engine mode sends no players", (f) => chooseMode(chooseMode(f, "human", () => "id"), "engine"), {player: []}],
  [
    "an engine entry", (f) => ({
                         ...f,
                         engines: [
                           {
                             ...f.engines[0],
                             name: "SF",
                             dir: "/opt",
                             proto: "cecp",
                             tc: "60+1",
                             args: "  -a   b ",
                             depth: "20",
                             nodes: "1000",
                             bookDepth: "8",
                             resourceThreads: "2",
                             resourceMemoryMb: "256",
                             priority: "high"
                           },
                           {...f.engines[1], book: "b.bin", bookDepth: "8"},
                         ],
                       }),
    {
      "engine.0": {
        cmd: "/engines/e1",
        name: "SF",
        dir: "/opt",
        proto: "cecp",
        tc: "60+1",
        args: ["-a", "b"],
        depth: 20,
        nodes: 1000,
        "resource-threads": 2,
        "resource-memory-mb": 256,
        priority: "high",
        option: {}
      },
      "engine.1": {cmd: "/engines/e2", proto: "auto", book: "b.bin", "book-depth": 8, option: {}},
    }
  ],
  [
    "an engine's time control waits while a time per move is set",
    (f) => ({...f, tc: "", st: "1", engines: [{...f.engines[0], tc: "60+1"}, f.engines[1]]}), {"engine.0.tc": ABSENT}
  ],
  ["a third card in a match is benched", (f) => addEngine(f), {"engine.2": ABSENT, "engine.1.cmd": "/engines/e2"}],
  [
    "the benched card plays again in a pool format", (f) => chooseFormat({...addEngine(f)}, "round-robin"),
    {"engine.2": {option: {}}}
  ],
];

describe("buildConfig", () => {
  for (const [name, change, expected] of cases) {
    test(name, () => {
      const built = buildConfig(form(change));
      for (const [path, value] of Object.entries(expected)) {
        assert.deepEqual(at(built, path), value, path);
      }
      // The only null a configuration carries is a tablebase's empty piece count.
      assert.deepEqual(nulls(built).filter((p) => p !== "tb.pieces"), []);
    });
  }

  test("the top-level keys stand in the form's order", () => {
    const built = buildConfig(form((f) => ({
                                     ...chooseFormat(f, "sprt"),
                                     event: "E",
                                     drawMoveNumber: "1",
                                     resignMoveCount: "1",
                                     tbPath: "/t",
                                     openFile: "a.epd"
                                   })));
    assert.deepEqual(Object.keys(built), [
      "schema-version", "mode",        "event",  "format",  "pairing-system", "dutch-backend", "initial-color",
      "games",          "concurrency", "repeat", "reverse", "armageddon",     "recover",       "variant",
      "wait",           "tie-breaks",  "engine", "player",  "each",           "output",        "openings",
      "draw",           "resign",      "tb",     "sprt",
    ]);
  });

  test("building leaves the form unchanged and gives the same fingerprint twice", () => {
    const f = form({seed: "18446744073709551615"});
    const copy = structuredClone(f);
    assert.equal(fingerprint(f), fingerprint(f));
    assert.deepEqual(f, copy);
  });
});

describe("applyConfig with each time-control preset", () => {
  for (const preset of TC_PRESETS) {
    test(preset.label, () => {
      const tc = preset.value === "custom" ? "40/60:20/30+0.5" : preset.value;
      const f = applyConfig({format: "match", each: {tc}, engine: [{cmd: "a"}, {cmd: "b"}]});
      assert.equal(f.tc, tc);
      assert.equal(f.st, "");
      assert.equal(presetFor(f.tc), preset.value);
      assert.equal(buildConfig(f).each.tc, tc);
      if (preset.value !== "custom") {
        const chosen = choosePreset({...f, tc: "", st: "2"}, preset.value);
        assert.equal(chosen.tc, preset.value);
        assert.equal(chosen.st, "");
      }
    });
  }
});

describe("applyConfig", () => {
  test("an sprt table in a match of two engines selects the SPRT format", () => {
    const f = applyConfig({format: "match", sprt: {elo0: 0, elo1: 2}, engine: [{cmd: "a"}, {cmd: "b"}]});
    assert.equal(f.format, "sprt");
    assert.equal(f.sprtConflict, false);
    const built = buildConfig(f);
    assert.equal(built.format, "match");
    assert.deepEqual(built.sprt, {elo0: 0, elo1: 2, alpha: 0.05, beta: 0.05, model: "logistic"});
  });

  test("an sprt table with three engines is a conflict, and saving drops it", () => {
    const f =
        applyConfig({format: "round-robin", sprt: {elo0: 0, elo1: 2}, engine: [{cmd: "a"}, {cmd: "b"}, {cmd: "c"}]});
    assert.equal(f.format, "round-robin");
    assert.equal(f.sprtConflict, true);
    assert.equal(f.sprtElo1, "2");
    assert.equal("sprt" in buildConfig(f), false);
    assert.equal(chooseFormat(f, "gauntlet").sprtConflict, false);
  });

  test("tie-breaks: absent is the format's list, shared is shared, any other is custom", () => {
    assert.equal(applyConfig({}).tieMode, "format");
    assert.equal(applyConfig({"tie-breaks": {mode: "shared", criteria: []}}).tieMode, "shared");
    const custom = applyConfig({"tie-breaks": {mode: "ordered", criteria: ["wins", "koya"]}});
    assert.equal(custom.tieMode, "custom");
    assert.equal(custom.tieOrder, "wins, koya");
  });

  test("cards are numbered from 1 and keep their option values waiting; players keep their ids", () => {
    const f = applyConfig(
        {
          mode: "human",
          engine: [{cmd: "x", option: {Hash: 8}, args: ["a", "b c"]}],
          player: [{id: "p9", name: "Ana", "fide-id": 5}, {name: "Bo"}],
        },
        {newId: () => "made"});
    assert.deepEqual(f.engines.map((c) => [c.number, c.cmd, c.args, c.waiting]), [[1, "x", "a b c", {Hash: 8}]]);
    assert.equal(f.nextCardNumber, 2);
    assert.deepEqual(f.players.map((p) => [p.id, p.name, p.fideId]), [["p9", "Ana", "5"], ["made", "Bo", ""]]);
  });

  test("an argument holding a blank stays one argument until the text is edited", () => {
    const config = {format: "round-robin", engine: [{cmd: "x", args: ["--name", "two words"]}, {cmd: "y"}, {cmd: "z"}]};
    const f = applyConfig(config);
    assert.deepEqual(buildConfig(f).engine[0].args, ["--name", "two words"]);
    const edited = {...f, engines: [{...f.engines[0], args: "--name two words --x"}, ...f.engines.slice(1)]};
    assert.deepEqual(buildConfig(edited).engine[0].args, ["--name", "two", "words", "--x"]);
  });

  test("an engine that named no protocol names none while its choice stays on auto", () => {
    const f = applyConfig({format: "match", engine: [{cmd: "x"}, {cmd: "y", proto: "auto"}]});
    const built = buildConfig(f);
    assert.equal("proto" in built.engine[0], false);
    assert.equal(built.engine[1].proto, "auto");
    const changed = buildConfig({...f, engines: [{...f.engines[0], proto: "cecp"}, f.engines[1]]});
    assert.equal(changed.engine[0].proto, "cecp");
  });

  test("the extra Syzygy folders stay while the first is unchanged", () => {
    const f = applyConfig({tb: {path: ["/a", "/b"], pieces: 5}});
    assert.deepEqual(buildConfig(f).tb, {path: ["/a", "/b"], pieces: 5});
    assert.deepEqual(buildConfig({...f, tbPath: "/c"}).tb, {path: ["/c"], pieces: 5});
  });

  test("the configuration's own Dutch backend stands while it is still a FIDE Dutch Swiss", () => {
    const f = applyConfig({format: "swiss", "pairing-system": "fide-dutch-2026", "dutch-backend": "builtin-preview"});
    assert.equal(buildConfig(f)["dutch-backend"], "builtin-preview");
    assert.equal(buildConfig({...f, pairingSystem: "score-swiss-legacy"})["dutch-backend"], "builtin-preview");
    // A draft of a round robin names the built-in backend; turned into a FIDE Dutch Swiss it takes the program.
    const draft = applyConfig({format: "round-robin", "dutch-backend": "builtin-preview"});
    assert.equal(buildConfig(chooseFormat(draft, "swiss"))["dutch-backend"], "bbp-pairings");
  });

  test("applying never writes a format's starting profile", () => {
    const f = applyConfig({
      format: "swiss",
      "pairing-system": "fide-dutch-2026",
      games: 3,
      repeat: true,
      rounds: 9,
      engine: [{cmd: "a"}, {cmd: "b"}, {cmd: "c"}]
    });
    assert.deepEqual([f.games, f.repeat, f.rounds, f.managedRounds], ["3", true, "9", null]);
  });

  test("two hundred engines", () => {
    const engine = Array.from({length: 200}, (_, i) => ({cmd: `/e/${i}`, name: `<b>${i}</b>`}));
    const f = addEngine(chooseFormat(applyConfig({format: "round-robin", engine}), "swiss"));
    assert.deepEqual([f.engines[199].number, f.engines[200].number, f.rounds], [200, 201, "9"]);
    const built = buildConfig(f);
    assert.equal(built.engine.length, 201);
    assert.equal(built.engine[7].name, "<b>7</b>");
  });

  test("a value of the wrong kind is sent as it came, for the reader to name", () => {
    const built = buildConfig(form({games: "two", seed: "-1"}));
    assert.equal(built.games, "two");
    assert.equal(built.seed, -1);
  });
});
