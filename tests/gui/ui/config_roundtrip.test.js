// A configuration loaded into the setup form and built back: against the
// JSON form the native side writes, through its own reader and writer.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {describe, test} from "node:test";

import {parseJson, stringifyJson} from "../../../gui/ui/src/json64.js";
import {applyConfig, buildConfig} from "../../../gui/ui/src/setup/model.js";
import {probeFailed, probeStarted, probeSucceeded} from "../../../gui/ui/src/setup/roster.js";
import {recommendedTieBreaks, updateEngine} from "../../../gui/ui/src/setup/rules.js";
import {fixtureNames, goldenJson, nativeJson, noNativeForm, readFixture, root} from "./support.js";


const roundTrip = (config) => buildConfig(applyConfig(config, {newId: () => "fresh-id"}));

describe("round trip through the native side", {skip: noNativeForm}, () => {
  const forms = fixtureNames().map((name) => [name, nativeJson("toml", readFixture(name))]);

  for (const [name, written] of forms) {
    test(`${name}: the built configuration reads back as the same 38 keys`, () => {
      const built = stringifyJson(roundTrip(parseJson(written)));
      assert.equal(nativeJson("json", built), written);
    });
  }

  test("the fixtures give every one of the 38 keys, and every engine and output key, a value of its own", () => {
    const defaults = parseJson(goldenJson("default.json"));
    assert.equal(Object.keys(defaults).length, 38);
    const configs = forms.map(([, text]) => parseJson(text));
    const unexercised = Object.keys(defaults).filter(
        (key) => !configs.some((c) => c[key] !== null && stringifyJson(c[key]) !== stringifyJson(defaults[key])),
    );
    assert.deepEqual(unexercised, []);
    const engines = configs.flatMap((c) => c.engine);
    const engineKeys = Object.keys(engines[0]);
    assert.equal(engineKeys.length, 28);
    const isEmpty = (v) =>
        v === null || (Array.isArray(v) && v.length === 0) || (typeof v === "object" && Object.keys(v).length === 0);
    assert.deepEqual(engineKeys.filter((k) => !engines.some((e) => !isEmpty(e[k]))), []);
    const outputs = configs.map((c) => c.output);
    assert.deepEqual(Object.keys(outputs[0]).filter((k) => !outputs.some((o) => o[k] !== defaults.output[k])), []);
  });

  test("the worked examples of the configuration note differ only in the defaults the form writes out", () => {
    const note = fs.readFileSync(path.join(root, "doc/configuration.md"), "utf8");
    const examples = [...note.matchAll(/```toml\n([\s\S]*?)```/g)].map((m) => m[1]);
    assert.equal(examples.length, 3);
    for (const toml of examples) {
      const written = parseJson(nativeJson("toml", toml));
      const back = parseJson(nativeJson("json", stringifyJson(roundTrip(written))));
      // A file without these says what the form writes: restarts after a
      // crash, and the format's own tie-breaks.
      const expected = structuredClone(written);
      expected["schema-version"] = 2;
      expected.each.restart ??= "auto";
      if (expected["tie-breaks"] === null) {
        const criteria = recommendedTieBreaks(written.format);
        expected["tie-breaks"] = {criteria, mode: criteria.length > 0 ? "ordered" : "shared"};
      }
      assert.deepEqual(back, expected);
    }
  });

  test("a seed of 2^64 − 1 is carried exactly, and the native reader names its limit", () => {
    const config = parseJson(forms[0][1]);
    config.seed = 18446744073709551615n;
    const built = roundTrip(config);
    assert.equal(built.seed, 18446744073709551615n);
    assert.match(stringifyJson(built), /"seed":18446744073709551615,/);
    // The configuration keeps every value writable as TOML, whose integers are signed.
    assert.throws(() => nativeJson("json", stringifyJson(built)), /9223372036854775807/);
  });
});

describe("round trip of the golden JSON forms", () => {
  test("keys the form does not model come back unchanged; only keys the chosen format ignores are left out", () => {
    const full = parseJson(goldenJson("full.json"));
    const built = roundTrip(full);
    // The swiss of full.json holds values its format does not use.
    const dropped = Object.keys(full).filter((k) => full[k] !== null && !(k in built));
    assert.deepEqual(dropped.sort(), ["noswap", "pairings-file", "seeds", "sprt", "startpos"]);
    assert.deepEqual(built.player, []);
    assert.deepEqual(built.kibitzer, full.kibitzer);
    for (const key of ["args", "env", "init", "option"])
      assert.deepEqual(built.each[key], full.each[key], `each.${key}`);
    assert.equal(built.each.st, 2);
    assert.equal(built.each.tc, undefined);
    for (const key of ["outcome-interval", "quiet", "keep-logs", "jsonl", "live-pgn"]) {
      assert.deepEqual(built.output[key], full.output[key], `output.${key}`);
    }
    assert.deepEqual(built.tb.path, ["/tb/3-4-5", "/tb/6"]);
    assert.equal(built.seed, 9223372036854775807n);
    const [sf] = built.engine;
    for (const key
             of ["env", "init", "whitepov", "trust", "start-timeout", "stall-timeout", "restart", "delay", "timemargin",
                 "overhead", "ponder", "hourglass"]) {
      assert.deepEqual(sf[key], full.engine[0][key], `engine[0].${key}`);
    }
    assert.deepEqual(sf.option, full.engine[0].option);
    assert.equal(built.engine[1].st, 1.5);
    // With genfens set, the opening file's keys are not sent.
    assert.deepEqual(Object.keys(built.openings).sort(), ["exhaustion", "genfens", "order", "policy", "start"]);
  });

  test("a configuration's silence stays silence: no authored default is filled in", () => {
    const built = roundTrip(parseJson(goldenJson("default.json")));
    assert.deepEqual(built.each, {restart: "auto"});
    assert.deepEqual(built.output, {debug: false, quiet: false});
    for (const key
             of ["event", "site", "seed", "pairing-engine", "maxmoves", "max-crashes", "openings", "draw", "resign",
                 "tb", "sprt", "resources"]) {
      assert.equal(key in built, false, key);
    }
    assert.equal(built.concurrency, 1);
    assert.equal(built.games, 2);
  });

  test("a fixed time per move without a time control stays a fixed time per move", () => {
    const built = roundTrip(
        {format: "round-robin", each: {st: 0.5, timemargin: 20}, engine: [{cmd: "a"}, {cmd: "b"}, {cmd: "c"}]});
    assert.deepEqual(built.each, {st: 0.5, timemargin: 20, restart: "auto"});
  });

  test("unknown keys anywhere are carried through", () => {
    const built = roundTrip({
      "future-key": {nested: [1, 18446744073709551615n]},
      format: "round-robin",
      each: {tc: "10+0.1", "each-extra": true},
      engine: [{cmd: "a", "engine-extra": "x"}, {cmd: "b"}],
      output: {"output-extra": 3},
      "tie-breaks": {mode: "ordered", criteria: ["wins"], "tb-extra": 1},
      draw: {movenumber: 30, movecount: 4, score: 5, "draw-extra": "y"},
    });
    assert.deepEqual(built["future-key"], {nested: [1, 18446744073709551615n]});
    assert.equal(built.each["each-extra"], true);
    assert.equal(built.engine[0]["engine-extra"], "x");
    assert.equal(built.output["output-extra"], 3);
    assert.equal(built["tie-breaks"]["tb-extra"], 1);
    assert.equal(built.draw["draw-extra"], "y");
  });
});

describe("engine option values waiting for a probe", () => {
  const config = {
    format: "match",
    engine: [{cmd: "/usr/games/stockfish", option: {Hash: 64, Ghost: "x", Threads: 2}}, {cmd: "b"}]
  };

  test("are sent as they came while no probe has succeeded, also after a failed one", () => {
    let form = applyConfig(config);
    assert.deepEqual(buildConfig(form).engine[0].option, {Hash: 64, Ghost: "x", Threads: 2});
    form = updateEngine(form, 1, (c) => probeFailed(probeStarted(c), c.cmd, "spawn failed"));
    assert.deepEqual(buildConfig(form).engine[0].option, {Hash: 64, Ghost: "x", Threads: 2});
  });

  test("after a successful probe every written value is still sent, as written and in its order", () => {
    let form = applyConfig(config);
    const options = [
      {name: "Hash", type: "spin", default: "16", min: 1, max: 33554432},
      {name: "Threads", type: "spin", default: "2", min: 1, max: 1024},
      {name: "Contempt", type: "spin", default: "0"},
    ];
    form = updateEngine(
        form, 1, (c) => probeSucceeded(probeStarted(c), c.cmd, {name: "Stockfish", protocol: "uci", options}));
    // Threads equals the engine's default and Ghost is not offered: both stay.
    assert.deepEqual(
        Object.entries(buildConfig(form).engine[0].option), [["Hash", 64], ["Ghost", "x"], ["Threads", 2]]);
    // An option only the user set follows, when it differs from the default.
    form = updateEngine(
        form, 1, (c) => ({...c, options: c.options.map((o) => (o.name === "Contempt" ? {...o, value: "5"} : o))}));
    assert.deepEqual(
        Object.entries(buildConfig(form).engine[0].option),
        [["Hash", 64], ["Ghost", "x"], ["Threads", 2], ["Contempt", 5]]);
  });
});
