// The bridge's command line (the desktop program's rules, plus --help), the
// autostarted run, a start that cannot set up, the connector double it
// accepts, and the exit a page confirms.
import {test, before, after} from "node:test";
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import {copyFileSync, mkdirSync, symlinkSync} from "node:fs";
import path from "node:path";
import {BIN, Bridge, Stage, consecutive, pellmoraConfig, seqsOf} from "./support.mjs";

let stage;
let good;     // a configuration file that loads and can run
let lasting;  // one whose run lasts until it is stopped
let other;    // another one, told apart by its event name
let blocked;  // one that loads but whose run cannot start
before(async () => {
  stage = new Stage();
  // The files are written by the program itself, from the interface's form.
  const bridge = await Bridge.start(stage);
  const page = await bridge.page();
  good = stage.file("good.toml");
  other = stage.file("other.toml");
  lasting = stage.file("lasting.toml");
  blocked = stage.file("blocked.toml");
  await page.invoke("save_config", {path: good, cfg: pellmoraConfig({event: "Good"})});
  await page.invoke("save_config", {path: other, cfg: pellmoraConfig({event: "Other"})});
  await page.invoke("save_config", {path: lasting, cfg: pellmoraConfig({event: "Good", games: 1000, delay: 10})});
  const missing = pellmoraConfig({event: "Blocked"});
  missing.engine[0].cmd = stage.file("no-such-engine");
  await page.invoke("save_config", {path: blocked, cfg: missing});
  await bridge.stop();
});
after(() => stage.remove());

// Starts a bridge with `args`, reads its launch options, stops it.
async function launchWith(args) {
  const run = new Stage();
  const bridge = await Bridge.start(run, args);
  try {
    const page = await bridge.page();
    return {options: await page.invoke("launch_options"), stderr: bridge.stderr, bridge, page};
  } finally {
    await bridge.stop();
    run.remove();
  }
}

test("the arguments are read as the desktop program reads them", async () => {
  const cases = [
    {args: [], event: null, autostarted: false, error: null},
    {args: ["-r"], event: null, autostarted: false, error: null},
    {args: [good, other], event: "Other", autostarted: false, error: null},
    {args: ["--config", good], event: "Good", autostarted: false, error: null},
    {args: ["-R", good], event: "Good", autostarted: false, error: null},
    {args: ["--RUN", good], event: "Good", autostarted: false, error: null},
    {args: ["--run=1", good], event: "Good", autostarted: false, error: null},
    {args: [""], event: null, autostarted: false, error: /^could not load : io error: /},
    {
      args: ["-r", stage.file("missing.toml")],
      event: null,
      autostarted: false,
      error: new RegExp(`^could not load ${stage.file("missing.toml")}: io error: `)
    },
  ];
  for (const c of cases) {
    const {options} = await launchWith(c.args);
    assert.equal(options.config?.event ?? null, c.event, JSON.stringify(c.args));
    assert.equal(options.autostarted, c.autostarted, JSON.stringify(c.args));
    if (c.error) assert.match(options.error, c.error);
    else assert.equal(options.error, null);
  }
});

test("\"-r CONFIG\" starts the run before the first command is served; its events wait for the page", async () => {
  const run = new Stage();
  // A run that cannot end on its own before the test stops it, so the second
  // start below meets it running however slow the machine is.
  const bridge = await Bridge.start(run, ["-r", lasting]);
  try {
    const page = await bridge.page();
    const options = await page.invoke("launch_options");
    assert.equal(options.autostarted, true);
    assert.equal(options.config.event, "Good");
    // Started already: a second start is refused.
    assert.equal(await page.failure("start_tournament", {cfg: options.config}), "a tournament is already running");
    page.ready();
    assert.equal(await page.invoke("stop"), null);
    await page.finished();
    const events = page.runEvents();
    assert.deepEqual(seqsOf(events), consecutive(0, events.length));
    assert.equal(events[0].name, "Good");
    assert.equal(bridge.stderr, "");
  } finally {
    await bridge.stop();
    run.remove();
  }
});

test("\"-r CONFIG\" whose run cannot start says so on standard error and serves all the same", async () => {
  const {options, stderr} = await launchWith(["-r", blocked]);
  assert.equal(options.autostarted, true);
  assert.equal(options.config.event, "Blocked");
  assert.match(stderr, /^autostart failed: \[engine\.executable_missing\] engine\[0\]\.cmd: /);
  assert.equal(stderr.split("\n").filter((line) => line.startsWith("autostart failed")).length, 1);
});

test("a start that cannot set up its state ends with 101 before serving", () => {
  const broken = new Stage();
  try {
    const noHome = broken.env();
    delete noHome.HOME;
    mkdirSync(path.join(broken.dataFolder, "lifecycle.json"), {recursive: true});
    const cases = [
      {env: noHome, error: "cannot locate app data: neither XDG_DATA_HOME nor HOME is set"},
      {env: broken.env(), error: `reading ${path.join(broken.dataFolder, "lifecycle.json")}: `},
    ];
    for (const c of cases) {
      const result =
          spawnSync(path.join(BIN, "thandrosil-bridge"), [], {env: c.env, encoding: "utf8", timeout: 60_000});
      assert.equal(result.status, 101, result.stderr);
      assert.equal(result.stdout, "");
      assert.ok(result.stderr.startsWith(`failed to start the Thandrosil bridge: ${c.error}`), result.stderr);
    }
  } finally {
    broken.remove();
  }
});

test("the connector double is taken only as a plain file of the tools folder", async () => {
  const run = new Stage();
  try {
    const tools = path.join(run.dataFolder, "tools");
    mkdirSync(tools, {recursive: true});
    copyFileSync("/bin/true", path.join(tools, "double"));
    symlinkSync("/bin/true", path.join(tools, "link"));
    for (const name of ["/bin/true", "../../../../../../../../bin/true", "link", "..", "missing"]) {
      const started = await Bridge.start(run, [], {THANDROSIL_BRIDGE_CONNECTOR: name}).catch((error) => error);
      if (started instanceof Bridge) {
        await started.stop();
        assert.fail(`'${name}' was taken as the connector`);
      }
      assert.ok(
          started.message.includes(
              `stderr: failed to start the Thandrosil bridge: the connector double must be a plain file of ${
                  tools}, not '${name}'\n`),
          started.message);
    }
    const served = await Bridge.start(run, [], {THANDROSIL_BRIDGE_CONNECTOR: "double"});
    await served.stop();
  } finally {
    run.remove();
  }
});

test("--help names the bridge's own options and serves nothing", () => {
  const result =
      spawnSync(path.join(BIN, "thandrosil-bridge"), ["--help"], {env: stage.env(), encoding: "utf8", timeout: 60_000});
  assert.equal(result.status, 0);
  assert.match(result.stdout, /^usage: thandrosil-bridge \[-r\|--run\] \[CONFIG\]/);
  assert.match(result.stdout, /POST \/TOKEN\/test\/dialog/);
  assert.doesNotMatch(result.stdout, /^bridge: /m);
});

test("confirm_exit ends the process with code 0, a run going on or not", async () => {
  for (const args of [[], ["-r", good]]) {
    const run = new Stage();
    const bridge = await Bridge.start(run, args);
    try {
      const page = await bridge.page();
      page.send({id: "bye", cmd: "confirm_exit", args: {}});
      assert.deepEqual(await bridge.ended, {code: 0, signal: null}, JSON.stringify(args));
    } finally {
      await bridge.stop();
      run.remove();
    }
  }
});
