// The Setup page's pure parts: where every control stands and when it
// shows, what the validation box makes of a preflight report and where its
// "Go to" leads, and the stored preferences with their fallbacks.
import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {LABELS} from "../../../gui/ui/src/setup/form.js";
import {allFields, disclosuresOf, hiddenOnPage} from "../../../gui/ui/src/setup/layout.js";
import {newTournament} from "../../../gui/ui/src/setup/model.js";
import {availability, chooseFormat, chooseMode, choosePairingSystem} from "../../../gui/ui/src/setup/rules.js";
import {cardFieldProblem, formFieldProblem, rangeProblems} from "../../../gui/ui/src/setup/limits.js";
import {timeControlProblem} from "../../../gui/ui/src/setup/time_control.js";
import {emptyCard} from "../../../gui/ui/src/setup/roster.js";
import {NOT_READY, findingTarget, validationView} from "../../../gui/ui/src/setup/validation.js";
import {disclosureOpen, readPreferences, storedSelectedGame} from "../../../gui/ui/src/prefs.js";
import {parseJson} from "../../../gui/ui/src/json64.js";

describe("layout", () => {
  test("every control of the form stands on the page exactly once, and nothing else does", () => {
    const keys = allFields().map((f) => f.key);
    assert.deepEqual([...keys].sort(), Object.keys(LABELS).sort());
    assert.equal(new Set(keys).size, keys.length);
  });

  test("every control the rules govern has a place on the page", () => {
    const placed = new Set(allFields().map((f) => f.key));
    const governed = Object.keys(availability(newTournament())).filter((k) => k !== "openChoose");
    assert.deepEqual(governed.filter((k) => !placed.has(k)), []);
  });

  test("the disclosures around a control are named outermost first", () => {
    assert.deepEqual(disclosuresOf("genfens"), ["openings-adv"]);
    assert.deepEqual(disclosuresOf("tieOrder"), ["colors"]);
    assert.deepEqual(disclosuresOf("outDir"), ["output"]);
    assert.deepEqual(disclosuresOf("tbPath"), ["adjudication"]);
    assert.deepEqual(disclosuresOf("format"), []);
  });

  // [case, form, shown, hidden]
  const cases = [
    [
      "a new match", newTournament(), ["format", "tc", "repeat", "formatHint", "openFile"],
      [
        "sprtBlock", "sprtNote", "pairingSystem", "pairingEngine", "initialColor", "seeds", "playersStep", "humanNote",
        "addEngine"
      ]
    ],
    ["SPRT", chooseFormat(newTournament(), "sprt"), ["sprtBlock", "sprtNote"], ["pairingSystem", "addEngine"]],
    [
      "a FIDE Dutch Swiss", chooseFormat(newTournament(), "swiss"),
      ["pairingSystem", "pairingEngine", "initialColor", "addEngine"], ["sprtBlock", "swissBye"]
    ],
    [
      "a legacy Swiss", choosePairingSystem(chooseFormat(newTournament(), "swiss"), "score-swiss-legacy"),
      ["pairingSystem", "swissBye"], ["pairingEngine", "initialColor"]
    ],
    [
      "human mode", chooseMode(chooseFormat(newTournament(), "sprt"), "human", () => "id"),
      ["playersStep", "humanNote", "pairingSystem", "pairingEngine", "initialColor"],
      [
        "enginesStep", "sprtBlock", "sprtNote", "tc", "formatHint", "openingsStep", "adjudication", "clocks",
        "resources", "outPgn"
      ]
    ],
  ];
  for (const [name, form, shown, hidden] of cases) {
    test(`what ${name} shows and hides`, () => {
      const h = hiddenOnPage(form, false);
      assert.deepEqual(shown.filter((k) => h.has(k)), [], "shown");
      assert.deepEqual(hidden.filter((k) => !h.has(k)), [], "hidden");
    });
  }
});

describe("validation box", () => {
  const hardware =
      {os: "linux", arch: "x86_64", logical_cpus: 8, physical_memory_mb: 16000, fingerprint: "hw-v1-0123456789abcdef"};
  const finding = (code, field, severity = "error") =>
      ({code, severity, field, problem: `${code} problem`, remediation: `${code} fix`});

  test("a ready report names the participants, the planned games and the openings", () => {
    const v = validationView({
      blocking_errors: [],
      warnings: [],
      resolved_participants: ["Alpha", "Beta <b>"],
      planned_games: 4,
      opening_summary: {source: "standard start"},
      hardware,
      resource_plan: {thread_capacity: null, memory_capacity_mb: 2048, concurrency: 2, affinity: "off"},
    });
    assert.equal(v.ready, true);
    assert.equal(v.summary, "Ready — participants: Alpha, Beta <b>; planned games: 4; openings: standard start.");
    assert.equal(v.host, "Host hw-v1-0123456789abcdef: 8 logical CPUs, 16000 MiB RAM.");
    assert.equal(v.admission, "Admission: unlimited threads, 2048 MiB memory, off affinity, concurrency ceiling 2.");
    assert.deepEqual(v.groups.map((g) => g.title), ["Blocking errors (0)", "Warnings (0)"]);
  });

  test("a report with blocking errors is not ready and lists each finding with its way to the field", () => {
    const v = validationView({
      blocking_errors: [finding("engine.executable_missing", "engine[1].cmd")],
      warnings: [finding("resources.unknown", "", "warning")],
      resolved_participants: [],
      planned_games: null,
      opening_summary: {source: "x"},
    });
    assert.equal(v.ready, false);
    assert.equal(v.summary, NOT_READY);
    assert.equal(v.host, "");
    assert.equal(v.admission, "");
    const [errors, warnings] = v.groups;
    assert.equal(errors.title, "Blocking errors (1)");
    assert.deepEqual(errors.findings[0], {
      head: "engine.executable_missing · engine[1].cmd",
      problem: "engine.executable_missing problem",
      fix: "Fix: engine.executable_missing fix",
      field: "engine[1].cmd",
      target: {kind: "card", index: 1, field: "cmd"},
    });
    assert.equal(warnings.findings[0].head, "resources.unknown");
    assert.equal(warnings.findings[0].target, null);
  });

  test("unknown planned games, memory and an exact 64-bit count read as the report gives them", () => {
    const v = validationView(parseJson(
        "{\"blocking_errors\":[],\"warnings\":[],\"resolved_participants\":[\"A\"],\"planned_games\":null," +
        "\"opening_summary\":{\"source\":\"s\"},\"hardware\":{\"logical_cpus\":2,\"fingerprint\":\"hw\"}," +
        "\"resource_plan\":{\"thread_capacity\":18446744073709551615,\"memory_capacity_mb\":null,\"concurrency\":1,\"affinity\":\"spread\"}}"));
    assert.match(v.summary, /planned games: result-dependent;/);
    assert.equal(v.host, "Host hw: 2 logical CPUs, unknown RAM.");
    assert.equal(
        v.admission,
        "Admission: 18446744073709551615 threads, unlimited memory, spread affinity, concurrency ceiling 1.");
  });

  test("an answer that is no report shows as not ready rather than failing", () => {
    assert.equal(validationView(null).ready, false);
    assert.equal(validationView(null).summary, NOT_READY);
    assert.equal(validationView({blocking_errors: "x"}).groups[0].findings.length, 0);
  });

  // [field, target]
  const targets = [
    ["engine[0].cmd", {kind: "card", index: 0, field: "cmd"}],
    ["engine[12].book", {kind: "card", index: 12, field: "book"}],
    ["engine[0].name", {kind: "card", index: 0, field: "name"}],
    ["engine[1].resource-threads", {kind: "card", index: 1, field: "resourceThreads"}],
    ["openings.genfens", {kind: "control", key: "genfens"}],
    ["openings.file", {kind: "control", key: "openFile"}],
    ["openings", {kind: "control", key: "openFile"}],
    ["openingsx", null],
    ["pairings-file", {kind: "control", key: "pairingsFile"}],
    ["pairing-engine", {kind: "control", key: "pairingEngine"}],
    ["tb.path", {kind: "control", key: "tbPath"}],
    ["output", {kind: "control", key: "outDir"}],
    ["output.pgn", {kind: "control", key: "outDir"}],
    ["tournament", {kind: "control", key: "format"}],
    ["each.tc", {kind: "control", key: "tc"}],
    ["each.st", {kind: "control", key: "st"}],
    ["each.timemargin", null],
  ];
  for (const [field, target] of targets) {
    test(`"Go to" for ${field}`, () => assert.deepEqual(findingTarget(field), target));
  }

  // A configuration error names its engine in the problem: "Go to" leads to that card and field.
  const engines = [
    {...emptyCard(1), cmd: "/opt/alpha.exe"},
    {...emptyCard(2), cmd: "/opt/beta", name: "Beta"},
    {...emptyCard(3)},
  ];
  const configErrors = [
    ["config error: engine missing `cmd`", {kind: "card", index: 2, field: "cmd"}],
    ["config error: engine 'Beta': needs `tc`, `st`, `depth`, or `nodes`", {kind: "card", index: 1, field: "tc"}],
    [
      "config error: engine 'alpha': `delay` and `bronstein` are mutually exclusive",
      {kind: "card", index: 0, field: "tc"}
    ],
    [
      "config error: engine 'Beta': resource-threads (9) exceeds resources.max-threads (4)",
      {kind: "card", index: 1, field: "resourceThreads"}
    ],
    [
      "config error: engine 'Beta': infinite tc requires depth/nodes limits or maxmoves",
      {kind: "card", index: 1, field: "tc"}
    ],
    ["config error: engine 'Gamma': needs `tc`, `st`, `depth`, or `nodes`", {kind: "control", key: "format"}],
    ["config error: at least two engines are required", {kind: "control", key: "format"}],
  ];
  for (const [problem, target] of configErrors) {
    test(`"Go to" for ${problem}`, () => assert.deepEqual(findingTarget("tournament", problem, engines), target));
  }
  test(
      "a configuration error is shown at its own field, and a refused time control leads to where it was typed", () => {
        const withTc = [{...engines[0], tc: "40/x"}, engines[1]];
        // [problem, cards, the tournament's tc, field shown, target]
        const cases = [
          ["config error: engine missing `cmd`", engines, "", "engine[2].cmd", {kind: "card", index: 2, field: "cmd"}],
          [
            "config error: engine 'Beta': `tc` and `st` are mutually exclusive", engines, "", "engine[1].tc",
            {kind: "card", index: 1, field: "tc"}
          ],
          ["config error: bad increment in tc '10+abc'", engines, "10+abc", "each.tc", {kind: "control", key: "tc"}],
          [
            "config error: bad base time in tc '40/x'", withTc, "10+abc", "engine[0].tc",
            {kind: "card", index: 0, field: "tc"}
          ],
          ["config error: bad increment in tc '10+abc'", withTc, "10+abc", "each.tc", {kind: "control", key: "tc"}],
          [
            "config error: at least two engines are required", engines, "", "tournament",
            {kind: "control", key: "format"}
          ],
        ];
        for (const [problem, cards, tc, field, target] of cases) {
          const [view] =
              validationView({blocking_errors: [{code: "config.invalid", field: "tournament", problem}]}, cards, tc)
                  .groups[0]
                  .findings;
          assert.deepEqual([view.head, view.field, view.target], [`config.invalid · ${field}`, field, target], problem);
        }
      });

  test("a report's configuration error leads to the card of the configuration validated", () => {
    const v = validationView(
        {
          blocking_errors:
              [{code: "config.invalid", field: "tournament", problem: "config error: engine missing `cmd`"}]
        },
        engines);
    assert.deepEqual(v.groups[0].findings[0].target, {kind: "card", index: 2, field: "cmd"});
  });
});

describe("preferences", () => {
  const storage = (items) => ({
    getItem: (k) => (k in items ? items[k] : null),
    setItem() {},
    removeItem() {},
  });
  const throwing = {
    getItem() {
      throw new Error("denied");
    },
    setItem() {
      throw new Error("denied");
    },
    removeItem() {}
  };

  // [case, stored, prefers dark, expected]
  const cases = [
    [
      "nothing stored, light system", {}, false,
      {theme: "light", fontSize: "default", parameterHelp: true, showUnavailable: false}
    ],
    [
      "nothing stored, dark system", {}, true,
      {theme: "dark", fontSize: "default", parameterHelp: true, showUnavailable: false}
    ],
    [
      "every choice stored",
      {"arb-theme": "amoled", "arb-font-size": "xlarge", "arb-parameter-help": "off", "arb-show-unavailable": "true"},
      false, {theme: "amoled", fontSize: "xlarge", parameterHelp: false, showUnavailable: true}
    ],
    [
      "bad values fall back",
      {"arb-theme": "<b>", "arb-font-size": "huge", "arb-parameter-help": "maybe", "arb-show-unavailable": "1"}, true,
      {theme: "dark", fontSize: "default", parameterHelp: true, showUnavailable: false}
    ],
  ];
  for (const [name, items, dark, expected] of cases) {
    test(name, () => assert.deepEqual(readPreferences(storage(items), dark), expected));
  }

  test("a storage that refuses reads as empty", () => {
    assert.deepEqual(readPreferences(throwing, false).theme, "light");
    assert.equal(disclosureOpen(throwing, "output"), false);
    assert.equal(storedSelectedGame(throwing), null);
  });

  test("disclosures and the selected game", () => {
    const s = storage({"open:output": "1", "open:event": "0", "arb-live-selected-game": "42"});
    assert.equal(disclosureOpen(s, "output"), true);
    assert.equal(disclosureOpen(s, "event"), false);
    assert.equal(disclosureOpen(s, "clocks"), false);
    assert.equal(storedSelectedGame(s), 42);
    assert.equal(storedSelectedGame(storage({"arb-live-selected-game": "-3"})), null);
    assert.equal(storedSelectedGame(storage({"arb-live-selected-game": "4x"})), null);
  });
});

describe("the integer range of a configuration file", () => {
  test("a value above the largest TOML integer is refused at its field with its own text", () => {
    const cases = [
      ["9223372036854775807", ""],
      [
        "9223372036854775808",
        "Seed can be at most 9223372036854775807, the largest integer a configuration file holds."
      ],
      [
        " 18446744073709551615 ",
        "Seed can be at most 9223372036854775807, the largest integer a configuration file holds."
      ],
      ["-5", ""],
      ["1e30", ""],
      ["", ""],
    ];
    for (const [text, problem] of cases)
      assert.equal(formFieldProblem({...newTournament(), seed: text}, "seed"), problem, text);
    // Only keys of 64 bits are judged here.
    assert.equal(formFieldProblem({...newTournament(), games: "9223372036854775808"}, "games"), "");
  });

  test("a time control the grammar refuses is refused at its field with the reader's text", () => {
    // [text, the reader's refusal ("" when it reads)]
    const cases = [
      ["10+0.1", ""],
      ["  INF ", ""],
      ["Infinite", ""],
      ["40/60:20/30:15+0.5", ""],
      ["40 / 60 + 0.1", ""],
      ["+40/60", ""],
      ["0/60", ""],
      ["1e5", ""],
      ["5.", ""],
      [".5+-0", ""],
      ["4294967295/1e300", ""],
      ["1e-400", ""],
      ["10+abc", "bad increment in tc '10+abc'"],
      ["   ", "bad base time in tc ''"],
      ["40/60:", "bad base time in tc ''"],
      ["infinity", "time in tc 'infinity' must be a finite number"],
      ["60:40/30", "only the final session of tc '60:40/30' may omit a move count"],
      ["0/60:30", "only the final session of tc '0/60:30' may omit a move count"],
      ["4294967296/60", "bad move count in tc '4294967296/60'"],
      ["/60", "bad move count in tc '/60'"],
      ["-1/60", "bad move count in tc '-1/60'"],
      ["+/60", "bad move count in tc '+/60'"],
      ["60+", "bad increment in tc '60+'"],
      ["40/60+1+2", "bad increment in tc '40/60+1+2'"],
      ["1e+5", "bad base time in tc '1e+5'"],
      ["0x10", "bad base time in tc '0x10'"],
      ["1,5", "bad base time in tc '1,5'"],
      ["1 5", "bad base time in tc '1 5'"],
      ["40/-5", "negative time in tc '40/-5'"],
      ["40/5+-1", "negative time in tc '40/5+-1'"],
      ["40/-inf", "negative time in tc '40/-inf'"],
      ["40/nan", "time in tc '40/nan' must be a finite number"],
      ["40/5+inf", "time in tc '40/5+inf' must be a finite number"],
      ["1e400", "time in tc '1e400' must be a finite number"],
      ["40/x:-1/5", "bad base time in tc '40/x'"],
      ["x/5:40/-1", "bad move count in tc 'x/5'"],
    ];
    for (const [text, problem] of cases) assert.equal(timeControlProblem(text), problem, text);
    const form = newTournament();
    assert.equal(formFieldProblem({...form, tc: "10+abc"}, "tc"), "Time control: bad increment in tc '10+abc'.");
    assert.equal(formFieldProblem({...form, tc: ""}, "tc"), "");
    assert.equal(
        cardFieldProblem({...form.engines[0], tc: "x"}, "tc"), "Time control override: bad base time in tc 'x'.");
    // Validate and Start stop at it, the tournament's before a card's, unless no time control is sent.
    const engines = form.engines.map((c, i) => (i === 1 ? {...c, tc: "x"} : c));
    const refused = {...form, tc: "10+abc", engines};
    assert.deepEqual(rangeProblems(refused).map((p) => p.target), [
      {kind: "control", key: "tc"},
      {kind: "card", index: 1, field: "tc"},
    ]);
    assert.deepEqual(rangeProblems({...refused, tc: "", st: "1"}), []);
    assert.deepEqual(rangeProblems({...refused, mode: "human"}), []);
  });

  test("Validate and Start are stopped at the first refused field, the form's before the cards'", () => {
    const form = newTournament();
    const huge = "99999999999999999999";
    assert.deepEqual(rangeProblems(form), []);
    const engines = form.engines.map((c, i) => (i === 1 ? {...c, nodes: huge} : c));
    assert.deepEqual(rangeProblems({...form, wait: huge, engines}).map((p) => [p.target, p.text]), [
      [
        {kind: "control", key: "wait"},
        "Wait between games (ms) can be at most 9223372036854775807, the largest integer a configuration file holds."
      ],
      [
        {kind: "card", index: 1, field: "nodes"},
        "Nodes override can be at most 9223372036854775807, the largest integer a configuration file holds."
      ],
    ]);
  });
});
