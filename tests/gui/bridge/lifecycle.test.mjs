// What the program keeps between uses (on the stage's home), the setup
// screen's commands, and the engine tools that run on the blocking pool.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {Bridge, PELLMORA, Stage, pellmoraConfig, poll} from "./support.mjs";

let stage;
let bridge;
let page;
before(async () => {
  stage = new Stage();
  bridge = await Bridge.start(stage);
  page = await bridge.page();
  page.ready();
});
after(async () => {
  await bridge.stop();
  stage.remove();
});

test("the store keeps the draft, presets, engine profiles and preferences, across a restart", async () => {
  assert.deepEqual(await page.invoke("lifecycle_overview"), {
    version: 1,
    recent_configs: [],
    presets: [],
    engine_profiles: [],
    history: [],
    draft: null,
    onboarding_completed: false,
    notifications_enabled: true
  });

  const draft = pellmoraConfig({event: "Draft"});
  assert.equal(await page.invoke("save_setup_draft", {config: draft}), null);
  assert.deepEqual((await page.invoke("lifecycle_overview")).draft.config, draft);
  assert.equal(await page.invoke("clear_setup_draft"), null);
  assert.equal((await page.invoke("lifecycle_overview")).draft, null);
  assert.equal(await page.invoke("save_setup_draft", {config: {event: "Kept"}}), null);

  assert.equal(await page.invoke("save_named_setup", {kind: "preset", name: " Quick ", value: {games: 2}}), null);
  assert.equal(await page.invoke("save_named_setup", {kind: "preset", name: "Gone", value: {}}), null);
  assert.equal(await page.invoke("save_named_setup", {kind: "engine", name: "Pell", value: {cmd: PELLMORA}}), null);
  assert.equal(
      await page.failure("save_named_setup", {kind: "book", name: "x", value: {}}),
      "kind must be 'preset' or 'engine'");
  assert.equal(await page.failure("save_named_setup", {kind: "preset", name: "  ", value: {}}), "a name is required");
  assert.equal(
      await page.failure("delete_named_setup", {kind: "Preset", name: "Gone"}), "kind must be 'preset' or 'engine'");
  assert.equal(await page.invoke("delete_named_setup", {kind: "preset", name: "Gone"}), null);

  assert.equal(await page.invoke("set_lifecycle_preferences", {onboardingCompleted: true}), null);
  let overview = await page.invoke("lifecycle_overview");
  assert.deepEqual([overview.onboarding_completed, overview.notifications_enabled], [true, true]);
  // The notification goes to the desktop's service, which this stage lacks.
  assert.match(
      await page.failure("notify_completion", {title: "Done", body: "The run ended"}),
      /^showing the desktop notification: /);
  assert.equal(
      await page.invoke("set_lifecycle_preferences", {notificationsEnabled: false, onboardingCompleted: null}), null);
  assert.equal(await page.invoke("notify_completion", {title: "Done", body: "The run ended"}), null);

  overview = await page.invoke("lifecycle_overview");
  assert.deepEqual(overview.draft.config, {event: "Kept"});
  assert.deepEqual(overview.presets.map((p) => [p.name, p.value]), [["Quick", {games: 2}]]);
  assert.deepEqual(overview.engine_profiles.map((p) => [p.name, p.value]), [["Pell", {cmd: PELLMORA}]]);
  assert.deepEqual([overview.onboarding_completed, overview.notifications_enabled], [true, false]);
  assert.ok(existsSync(path.join(stage.dataFolder, "lifecycle.json")));

  const again = await Bridge.start(stage);
  try {
    const next = await again.page();
    assert.deepEqual(await next.invoke("lifecycle_overview"), overview);
  } finally {
    await again.stop();
  }
});

test("configuration files go to TOML and back, and the setup screen's checks answer", async () => {
  const file = stage.file("setup.toml");
  const cfg = pellmoraConfig({event: "Saved", games: 4});
  assert.equal(await page.invoke("save_config", {path: file, cfg}), null);
  assert.match(readFileSync(file, "utf8"), /^event = "Saved"$/m);
  const loaded = await page.invoke("load_config", {path: file, ignored: true});
  assert.equal(loaded.event, "Saved");
  assert.equal(loaded.games, 4);
  assert.deepEqual(loaded.engine.map((e) => e.name), ["A", "B"]);
  const recent = (await page.invoke("lifecycle_overview")).recent_configs.map((r) => r.path);
  assert.ok(recent.includes(file), JSON.stringify(recent));

  assert.match(await page.failure("load_config", {path: stage.file("none.toml")}), /^io error: /);
  writeFileSync(stage.file("bad.toml"), "games = \"many\"\n");
  assert.match(await page.failure("load_config", {path: stage.file("bad.toml")}), /^config error: /);
  assert.equal(
      await page.failure("save_config", {path: stage.file("number.toml"), cfg: 5}),
      "invalid configuration: invalid type: integer `5`, expected struct TournamentConfig");
  assert.equal(existsSync(stage.file("number.toml")), false);

  const report = await page.invoke("validate_config", {cfg});
  assert.deepEqual(report.blocking_errors, []);
  const broken = pellmoraConfig();
  broken.engine[1].cmd = stage.file("no-engine");
  const refused = await page.invoke("validate_config", {cfg: broken});
  assert.deepEqual(
      refused.blocking_errors.map((e) => [e.code, e.field]), [["engine.executable_missing", "engine[1].cmd"]]);
  assert.equal(await page.invoke("output_status", {cfg: {output: {dir: stage.file("empty-folder")}}}), "empty");
  assert.match(await page.failure("start_tournament", {cfg: 7}), /^invalid configuration: /);

  // The file manager is shown the folder of a file, or the folder itself.
  assert.equal(await page.invoke("reveal_path", {path: file}), null);
  assert.equal(await page.invoke("reveal_path", {path: stage.home}), null);
  await poll(
      () => existsSync(stage.opened) && readFileSync(stage.opened, "utf8").split("\n").length === 3,
      "the file manager called twice");
  // Two detached openers: in either order.
  assert.deepEqual(
      readFileSync(stage.opened, "utf8").split("\n").filter((l) => l !== "").sort(),
      [`1:${stage.root}`, `1:${stage.home}`].sort());
});

test("the engine probe, the compliance test and the run comparison answer through the pool", async () => {
  assert.deepEqual(
      await page.invoke("probe_engine", {cmd: PELLMORA, proto: "auto", args: []}),
      {name: "pellmora", protocol: "uci", options: [{name: "UCI_Chess960", type: "check", default: "false"}]});
  const cecp = await page.invoke("probe_engine", {cmd: PELLMORA, dir: null, proto: "cecp", args: ["--proto", "cecp"]});
  assert.equal(cecp.protocol, "cecp");
  assert.match(await page.failure("probe_engine", {cmd: stage.file("none"), proto: "uci", args: []}), /^engine '/);

  const compliance = await page.invoke("compliance_engine", {cmd: PELLMORA, args: []});
  assert.equal(compliance.compliant, true);
  assert.ok(compliance.checks.every((check) => check.status === "pass"), JSON.stringify(compliance.checks));
  assert.equal(compliance.benchmark ?? null, null);

  // Two short recorded runs of the same setup, compared.
  const folders = [];
  for (const event of ["Baseline", "Current"]) {
    folders.push(await page.invoke("start_tournament", {cfg: pellmoraConfig({event})}));
    await page.finished(folders.length);
  }
  const comparison = await page.invoke("compare_runs", {baseline: folders[0], current: folders[1], anchor: null});
  assert.equal(typeof comparison, "object");
  assert.match(JSON.stringify(comparison), /"A"/);
  assert.equal(
      await page.failure("compare_runs", {baseline: stage.file("x"), current: folders[1]}),
      `io error: reading ${stage.file("x", "config.toml")}: No such file or directory (os error 2)`);
});
