// Engine cards through their probe, profiles and compliance line; player rows.
import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {
  applyProfile,
  cardFromEntry,
  cardTitle,
  commandFileName,
  complianceArgs,
  complianceCouldNotRun,
  complianceText,
  emptyCard,
  entryFromCard,
  needsProbe,
  newPlayerId,
  pastedPlayers,
  playerCountText,
  probeArgs,
  probeFailed,
  probeStarted,
  probeSucceeded,
  unofferedWarnings,
} from "../../../gui/ui/src/setup/roster.js";

const clockFree = {
  perMoveTime: false
};

const OPTIONS = [
  {name: "Threads", type: "spin", default: "1", min: 1, max: 1024},
  {name: "Hash", type: "spin", default: "16", min: 1, max: 33554432},
  {name: "Ponder", type: "check", default: "TRUE"},
  {name: "Style", type: "combo", default: "Normal", vars: ["Solid", "Normal", "Risky"]},
  {name: "Empty combo", type: "combo", default: "x"},
  {name: "Clear Hash", type: "button"},
  {name: "NNUE file", type: "string", default: "nn.bin"},
  {name: "Contempt", type: "spin", default: "0"},
  {name: "<b>Markup</b>", type: "string", default: "<i>"},
];

/** A card for `cmd` whose probe answered with OPTIONS. */
function probed(card, name = "Stockfish 16") {
  return probeSucceeded(probeStarted(card), card.cmd, {name, protocol: "uci", options: OPTIONS});
}

describe("probing a card", () => {
  test("which commands are probed", () => {
    const card = {...emptyCard(1), cmd: "/usr/games/stockfish"};
    assert.equal(needsProbe(emptyCard(1)), false);
    assert.equal(needsProbe({...emptyCard(1), cmd: "   "}), false);
    assert.equal(needsProbe(card), true);
    assert.equal(needsProbe(probeStarted(card)), false);
    assert.equal(needsProbe(probed(card)), false);
    assert.equal(needsProbe({...probed(card), cmd: "/usr/games/toga2"}), true);
    assert.equal(needsProbe(probeFailed(probeStarted(card), card.cmd, "boom")), true);
  });

  test("the probe's arguments", () => {
    assert.deepEqual(
        probeArgs({...emptyCard(1), cmd: "sf", args: "  -a  b "}),
        {cmd: "sf", dir: null, proto: "auto", args: ["-a", "b"]});
    assert.deepEqual(
        probeArgs({...emptyCard(1), cmd: "sf", dir: "/opt", proto: "cecp"}),
        {cmd: "sf", dir: "/opt", proto: "cecp", args: []});
    assert.deepEqual(
        complianceArgs({...emptyCard(1), cmd: "sf"}, true), {cmd: "sf", dir: null, args: [], benchmark: true});
  });

  test("the probe and the compliance check start the engine with the arguments the run will", () => {
    // An argument holding a blank stays one argument, as the entry the run gets has it.
    const card = cardFromEntry({cmd: "pellmora", args: ["--name", "Demo A"]}, 1);
    assert.deepEqual(probeArgs(card).args, ["--name", "Demo A"]);
    assert.deepEqual(complianceArgs(card, false).args, ["--name", "Demo A"]);
    assert.deepEqual(entryFromCard(card, clockFree).args, ["--name", "Demo A"]);
    // Once the text is edited, it is split at blanks by both.
    const edited = {...card, args: "--name Demo  B"};
    assert.deepEqual(probeArgs(edited).args, ["--name", "Demo", "B"]);
    assert.deepEqual(entryFromCard(edited, clockFree).args, ["--name", "Demo", "B"]);
  });

  test("titles through a probe", () => {
    const card = {...emptyCard(3), cmd: "sf"};
    assert.equal(cardTitle(card), "Engine 3 — pick an executable; it is probed automatically");
    assert.equal(cardTitle(probeStarted(card)), "Probing…");
    assert.equal(cardTitle(probed(card)), "Stockfish 16 (uci)");
    assert.equal(
        cardTitle(probeFailed(probeStarted(card), "sf", "spawn 'sf': No such file or directory")),
        "✗ not a valid engine: spawn 'sf': No such file or directory");
  });

  test("a success names an unnamed card and builds the option block", () => {
    const card = probed({...emptyCard(1), cmd: "sf"});
    assert.equal(card.name, "Stockfish 16");
    assert.deepEqual(card.options.map((o) => [o.label, o.kind, o.value]), [
      ["Threads (1–1024)", "spin", "1"],
      ["Hash (1–33554432)", "spin", "16"],
      ["Ponder", "check", true],
      ["Style", "combo", "Normal"],
      ["Empty combo", "text", "x"],
      ["NNUE file", "text", "nn.bin"],
      ["Contempt", "spin", "0"],
      ["<b>Markup</b>", "text", "<i>"],
    ]);
    assert.equal(probed({...emptyCard(1), cmd: "sf", name: "Mine"}).name, "Mine");
  });

  test(
      "waiting values fill the option block; every written one is sent back as written, with a warning for those not offered",
      () => {
        const written = {hash: 128, Ponder: "false", Style: "Risky", Ghost: 1, Threads: 1, Contempt: "0"};
        const card = cardFromEntry({cmd: "sf", option: written}, 1);
        assert.deepEqual(unofferedWarnings(card), []);
        const after = probed(card);
        const values = Object.fromEntries(after.options.map((o) => [o.name, o.value]));
        assert.deepEqual([values.Hash, values.Ponder, values.Style, values.Threads], ["128", false, "Risky", "1"]);
        assert.equal(after.waiting, null);
        // Threads = 1 and Contempt = "0" are the engine's defaults, Ghost is not offered: all kept, as written.
        assert.deepEqual(entryFromCard(after, clockFree).option, written);
        assert.deepEqual(
            unofferedWarnings(after), ["The engine does not offer the option “Ghost”; it is kept as written."]);
        // A written value the user changes goes under its written name; one put back is as written again.
        const set = (c, name, value) => ({...c, options: c.options.map((o) => (o.name === name ? {...o, value} : o))});
        assert.deepEqual(
            entryFromCard(set(set(after, "Hash", "64"), "Ponder", true), clockFree).option,
            {...written, hash: 64, Ponder: true});
        assert.deepEqual(entryFromCard(set(set(after, "Hash", "128"), "Ponder", false), clockFree).option, written);
        // Probed again (another engine on the card), the kept option still goes out.
        const again = probed(probeStarted({...after, cmd: "sf2"}));
        assert.deepEqual(entryFromCard(again, clockFree).option.Ghost, 1);
      });

  test("a written value outside what the engine declares is warned of and kept as written", () => {
    const warned = (option) => unofferedWarnings(probed(cardFromEntry({cmd: "sf", option}, 1)));
    const cases = [
      [{Threads: 4, Hash: "64", Ponder: true, Style: "risky", Contempt: -5}, []],
      [{Ponder: "False", "NNUE file": 3}, []],
      [
        {Threads: 2000}, ["The engine's option “Threads” takes a whole number from 1 to 1024; 2000 is kept as written."]
      ],
      [{Threads: 0}, ["The engine's option “Threads” takes a whole number from 1 to 1024; 0 is kept as written."]],
      [
        {Threads: "two"}, ["The engine's option “Threads” takes a whole number from 1 to 1024; two is kept as written."]
      ],
      [
        {Hash: 99999999999n},
        ["The engine's option “Hash” takes a whole number from 1 to 33554432; 99999999999 is kept as written."]
      ],
      [{Contempt: 1.5}, ["The engine's option “Contempt” takes a whole number; 1.5 is kept as written."]],
      [{Ponder: 1}, ["The engine's option “Ponder” takes true or false; 1 is kept as written."]],
      [{Style: "Wild"}, ["The engine's option “Style” takes one of Solid, Normal, Risky; Wild is kept as written."]],
      [
        {Ghost: 1, Threads: 2000},
        [
          "The engine does not offer the option “Ghost”; it is kept as written.",
          "The engine's option “Threads” takes a whole number from 1 to 1024; 2000 is kept as written.",
        ]
      ],
    ];
    for (const [option, warnings] of cases)
      assert.deepEqual(
          warned(option), warnings, JSON.stringify(option, (k, v) => typeof v === "bigint" ? String(v) : v));
    // The value still goes out as written.
    assert.deepEqual(
        entryFromCard(probed(cardFromEntry({cmd: "sf", option: {Threads: 2000}}, 1)), clockFree).option,
        {Threads: 2000});
  });

  test("only values that differ from the engine's default are sent, each as its kind", () => {
    const card = probed({...emptyCard(1), cmd: "sf"});
    const set = (name, value) => card.options.map((o) => (o.name === name ? {...o, value} : o));
    let options = set("Threads", "1");
    assert.deepEqual(entryFromCard({...card, options}, clockFree).option, {});
    options = [
      ...set("Threads", "4").slice(0, 1),
      {...card.options[1], value: "9223372036854775807"},
      {...card.options[2], value: true},
      ...card.options.slice(3, 5),
      {...card.options[5], value: ""},
      {...card.options[6], value: "-20"},
      card.options[7],
    ];
    assert.deepEqual(
        entryFromCard({...card, options}, clockFree).option, {Threads: 4, Hash: 9223372036854775807n, Contempt: -20});
    const unticked = card.options.map((o) => (o.name === "Ponder" ? {...o, value: false} : o));
    assert.deepEqual(entryFromCard({...card, options: unticked}, clockFree).option, {Ponder: false});
  });

  test("on auto the protocol the probe of the card's command found is sent", () => {
    const found = (protocol, card) => probeSucceeded(probeStarted(card), card.cmd, {name: "E", protocol, options: []});
    const cases = [
      ["a CECP engine", found("cecp", {...emptyCard(1), cmd: "phalanx"}), "cecp"],
      ["a UCI engine", found("uci", {...emptyCard(1), cmd: "sf"}), "uci"],
      ["a chosen protocol stays", found("cecp", {...emptyCard(1), cmd: "x", proto: "uci"}), "uci"],
      ["another command since", {...found("cecp", {...emptyCard(1), cmd: "old"}), cmd: "new"}, "auto"],
      ["a failed probe", probeFailed(probeStarted({...emptyCard(1), cmd: "x"}), "x", "no"), "auto"],
      ["no probe yet", {...emptyCard(1), cmd: "x"}, "auto"],
    ];
    for (const [what, card, proto] of cases) assert.equal(entryFromCard(card, clockFree).proto, proto, what);
  });

  test("an answer for a command the card no longer probes changes nothing", () => {
    const started = probeStarted({...emptyCard(1), cmd: "old"});
    const moved = probeStarted({...started, cmd: "new"});
    assert.equal(probeSucceeded(moved, "old", {name: "Old", protocol: "uci", options: []}), moved);
    assert.equal(probeFailed(moved, "old", "late"), moved);
  });

  test("a failure leaves the typed name, keeps waiting values and empties another command's options", () => {
    const good = probed({...emptyCard(1), cmd: "sf", name: "Typed"});
    const retry = probeStarted({...good, cmd: "broken", waiting: {Hash: 1}});
    const failed = probeFailed(retry, "broken", "not an engine");
    assert.equal(failed.name, "Typed");
    assert.equal(failed.options, null);
    assert.deepEqual(failed.waiting, {Hash: 1});
    assert.deepEqual(entryFromCard(failed, clockFree).option, {Hash: 1});
  });
});

describe("engine profiles", () => {
  test("applying one fills every field, empties absent ones, keeps its options waiting and forgets the probe", () => {
    const card = probed({...emptyCard(2), cmd: "sf", dir: "/old", book: "old.bin", depth: "9"});
    const profile =
        {cmd: "sf", name: "SF fast", args: ["-x", "y"], proto: "uci", nodes: 1000, option: {Hash: 64}, env: {A: "1"}};
    const applied = applyProfile(card, profile);
    assert.deepEqual(
        [
          applied.number, applied.cmd, applied.name, applied.dir, applied.args, applied.proto, applied.depth,
          applied.nodes, applied.book
        ],
        [2, "sf", "SF fast", "", "-x y", "uci", "", "1000", ""],
    );
    assert.deepEqual(applied.waiting, {Hash: 64});
    assert.equal(needsProbe(applied), true);
    assert.deepEqual(
        entryFromCard(applied, clockFree),
        {cmd: "sf", name: "SF fast", proto: "uci", args: ["-x", "y"], nodes: 1000, option: {Hash: 64}, env: {A: "1"}});
  });

  test("a corrupt option list is ignored", () => {
    assert.equal(applyProfile(emptyCard(1), {cmd: "sf", option: [1, 2]}).waiting, null);
    assert.equal(applyProfile(emptyCard(1), "not a profile").cmd, "");
  });

  test("a time-control override replaces the entry's own time per move", () => {
    const card = cardFromEntry({cmd: "sf", st: 2}, 1);
    assert.equal(entryFromCard(card, clockFree).st, 2);
    const entry = entryFromCard({...card, tc: "60+1"}, clockFree);
    assert.deepEqual([entry.tc, "st" in entry], ["60+1", false]);
  });
});

describe("compliance line", () => {
  const check = (id, status, summary, detail = null) => ({id, status, summary, detail});
  const cases = [
    [
      "compliant",
      {compliant: true, checks: [check("uci.handshake", "pass", "ok"), check("uci.isready", "pass", "ok")]},
      "✓ UCI compliant (2 checks).", false
    ],
    [
      "compliant with warnings",
      {compliant: true, checks: [check("a", "pass", "s"), check("b", "warning", "s"), check("c", "warning", "s")]},
      "✓ UCI compliant (3 checks, 2 warning(s)).", false
    ],
    [
      "failed checks by detail, else summary", {
        compliant: false,
        checks: [
          check("uci.handshake", "fail", "No uciok", "timed out after 5000 ms"), check("uci.stop", "pass", "ok"),
          check("uci.quit", "fail", "Did not exit", "")
        ],
      },
      "✗ UCI compliance failed: uci.handshake: timed out after 5000 ms; uci.quit: Did not exit.", true
    ],
    [
      "with a benchmark", {compliant: true, checks: [], benchmark: {nodes: 18446744073709551615n, nps: null}},
      "✓ UCI compliant (0 checks). Benchmark: 18446744073709551615 nodes, ? nps.", false
    ],
  ];
  for (const [name, report, text, failed] of cases) {
    test(name, () => assert.deepEqual(complianceText(report), {text, failed}));
  }
  test("when the check could not run", () => {
    assert.equal(complianceCouldNotRun("no such engine"), "✗ compliance check could not run: no such engine");
  });
});

describe("players", () => {
  test("pasted lines split at tabs, else at commas", () => {
    let n = 0;
    const rows =
        pastedPlayers("Ana Souza\t2405\tim\tBRA\t2101234\r\n\n  \nBo, 1800 , XX, ger\nChen\nDee,abc", () => `id${++n}`);
    assert.deepEqual(rows.map((r) => [r.id, r.name, r.rating, r.title, r.federation, r.fideId]), [
      ["id1", "Ana Souza", "2405", "IM", "BRA", "2101234"],
      ["id2", "Bo", "1800", "", "ger", ""],
      ["id3", "Chen", "0", "", "", ""],
      ["id4", "Dee", "0", "", "", ""],
    ]);
  });

  test("counts and identifiers", () => {
    assert.deepEqual([0, 1, 2].map(playerCountText), ["0 players", "1 player", "2 players"]);
    const ids = new Set(Array.from({length: 50}, () => newPlayerId()));
    assert.equal(ids.size, 50);
  });
});

test("the file name of a command", () => {
  assert.equal(commandFileName("/usr/games/stockfish"), "stockfish");
  assert.equal(commandFileName("C:\\engines\\sf.exe"), "sf.exe");
  assert.equal(commandFileName("pellmora"), "pellmora");
});
