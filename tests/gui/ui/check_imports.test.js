// scripts/check-includes holds the interface's modules to the table of kinds
// in doc/interface.md: run on the project itself and on small made-up
// projects that carry the real table.
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {after, test} from "node:test";

import {root} from "./support.js";

const script = path.join(root, "scripts/check-includes");
/** @type {string[]} */
const made = [];
after(() => {
  for (const folder of made) fs.rmSync(folder, {recursive: true, force: true});
});

/** Runs the check on a folder: its exit status and its whole output. */
function check(folder) {
  const run = spawnSync("python3", [script, folder], {encoding: "utf8"});
  return {status: run.status, output: `${run.stdout}${run.stderr}`};
}

/**
 * A project with one C++ layer, the real table of kinds and these modules.
 * @param {Record<string, string>} modules  path under gui/ui/src → text
 */
function project(modules) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "check-imports-"));
  made.push(folder);
  fs.writeFileSync(
      path.join(folder, "README.md"), "| layer | folder | holds |\n|---|---|---|\n| base | `core/base/` | x |\n");
  fs.mkdirSync(path.join(folder, "doc"));
  fs.copyFileSync(path.join(root, "doc/interface.md"), path.join(folder, "doc/interface.md"));
  for (const [name, text] of Object.entries(modules)) {
    fs.mkdirSync(path.dirname(path.join(folder, "gui/ui/src", name)), {recursive: true});
    fs.writeFileSync(path.join(folder, "gui/ui/src", name), text);
  }
  return folder;
}

const FINE = {
  "bridge.js": "export function invoke() {}\n",
  "format.js": "export const MISSING = \"—\";\n",
  "store.js": "import { MISSING } from './format.js';\nexport const state = {};\n",
  "desk_commands.js": "import { invoke } from \"./bridge.js\";\nexport const go = () => invoke(\"go\");\n",
  // A type named in a comment is no import, nor is a text that names one.
  "views/desk.js":
      "/** @type {import(\"../bridge.js\").Listener} */\nimport * as commands from \"../desk_commands.js\";\n" +
      "export const note = `import(\"../bridge.js\")`; // import(\"../bridge.js\")\n",
  "setup_controller.js": "import { go } from \"./desk_commands.js\";\nimport { toast } from \"./views/toast.js\";\n",
};

test("the project's own modules follow the table", () => {
  const {status, output} = check(root);
  assert.equal(status, 0, output);
  assert.match(output, /imports: \d+ interface modules follow doc\/interface\.md/);
});

test("an import its kind does not allow is reported at its line, however it is written", () => {
  const cases = [
    // [module, text, reported line, what the report says]
    [
      "views/desk.js", "// the desk\nimport {\n  invoke,\n} from \"../bridge.js\";\n", 2,
      "imports gui/ui/src/bridge.js, but a view module may import only command, drawing, loop, pure, state, view modules, and that one is bridge."
    ],
    // A regular expression with a quote in it hides nothing after it.
    [
      "views/desk.js",
      "const quoted = /[\"']/g;\nexport const go = async () => (await import(\"../bridge.js\")).invoke(\"go\");\n", 2,
      "imports gui/ui/src/bridge.js, but a view module may import only"
    ],
    [
      "views/desk.js", "export const later = () => import(\n  `../setup_controller.js`);\n", 1, "that one is controller"
    ],
    ["views/results_page.js", "import { runAgain } from \"../results_controller.js\";\n", 1, "that one is controller"],
    [
      "desk_commands.js", "import { toast } from \"./views/toast.js\";\n", 1,
      "a command module may import only bridge, pure modules, and that one is view."
    ],
    [
      "views/desk.js", "const where = \"../bridge.js\";\nexport const later = () => import(where);\n", 2,
      "imports a module whose name is computed"
    ],
    ["views/desk.js", "export const later = (part) => import(\"../\" + part);\n", 1, "whose name is computed"],
    ["views/desk.js", "import '../bridge.js';\n", 1, "that one is bridge"],
    [
      "format.js", "export { state } from \"./store.js\";\n", 1,
      "a pure module may import only pure modules, and that one is state."
    ],
    ["setup/model.js", "import { state } from \"../store.js\";\n", 1, "that one is state"],
  ];
  for (const [name, text, line, says] of cases) {
    const {status, output} = check(project({...FINE, [name]: text}));
    assert.equal(status, 1, `${name}: ${output}`);
    assert.ok(output.includes(`gui/ui/src/${name}:${line}: `), `${name}: ${output}`);
    assert.ok(output.includes(says), `${name}: ${output}`);
  }
  assert.equal(check(project(FINE)).status, 0, "the same project without them passes");
});

test("a module that no row of the table names is reported", () => {
  const {status, output} = check(project({...FINE, "helpers.js": "export {};\n"}));
  assert.equal(status, 1, output);
  assert.match(output, /gui\/ui\/src\/helpers\.js: has no kind: give it exactly one row/);
});
