// Shared by the interface's node tests: the project's folders and the
// configuration's JSON form as the native side writes it.
import {execFileSync} from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {fileURLToPath} from "node:url";

import {newTournament} from "../../../gui/ui/src/setup/model.js";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../../..");

// The program that prints the native side's JSON form of a configuration
// (tests/gui/ui/config_json_form.cc), or null when it is not built.
const tool = process.env.THANDROSIL_CONFIG_JSON_FORM ?? null;
export const nativeForm = tool && fs.existsSync(tool) ? tool : null;
export const noNativeForm =
    nativeForm ? false : "needs config_json_form (build the normal tree, or set THANDROSIL_CONFIG_JSON_FORM)";

/**
 * The native side's JSON form of a TOML or JSON configuration text. Throws
 * with the reader's text when the native side refuses it.
 * @param {"toml" | "json"} form
 * @param {string} text
 */
export function nativeJson(form, text) {
  try {
    return execFileSync(nativeForm, [form], {input: text, encoding: "utf8"}).trim();
  } catch (error) {
    throw new Error(`the native side refused the configuration: ${error.stderr}`);
  }
}

export function readFixture(name) {
  return fs.readFileSync(path.join(here, "fixtures", name), "utf8");
}

export function fixtureNames() {
  return fs.readdirSync(path.join(here, "fixtures")).filter((n) => n.endsWith(".toml")).sort();
}

export function goldenJson(name) {
  return fs.readFileSync(path.join(root, "tests/config/data", name), "utf8");
}

/**
 * A new tournament's form whose two cards have commands, then changed by
 * `change` (fields to set, or a function of the form).
 */
export function setupForm(change = {}) {
  let f = newTournament();
  f = {...f, engines: f.engines.map((c, i) => ({...c, cmd: `/engines/e${i + 1}`}))};
  return typeof change === "function" ? change(f) : {...f, ...change};
}
