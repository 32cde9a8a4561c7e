// The Results page's ways back into the setup: run the same setup again in
// a fresh automatic folder, or copy it into the setup to change it first.
// Both go through the Setup page's own start and apply paths. And the
// page's own commands: a page of the completed games, the results CSV.

import {dialogs, invoke} from "./bridge.js";
import {isObject} from "./values.js";
import {buildConfig} from "./setup/model.js";
import {applyToForm, scheduleDraft, startRun} from "./setup_actions.js";
import {markUnclean, running, setForm, state, update} from "./store.js";
import {showPage} from "./views/header.js";
import {toast} from "./views/toast.js";

/** Starts the setup again with its Output directory emptied (not while a run is active). */
export function runAgain() {
  if (state.startPending || running()) return;
  if (state.form.outDir !== "") setForm({...state.form, outDir: ""}, {edit: true});
  startRun();
}

/** Puts a copy of the built setup, without its output folder, into the setup. */
export function duplicateSetup() {
  const config = buildConfig(state.form);
  if (isObject(config.output)) delete config.output.dir;
  applyToForm(config);
  state.configPath = null;
  update({validation: {kind: "none"}}, "setup");
  markUnclean();
  scheduleDraft();
  showPage("setup");
  toast("Duplicated setup with a fresh automatic output folder.");
}

/**
 * One page of the completed games that pass the filters.
 * @param {object} filters  as gamesQuery builds them
 */
export function completedGames(filters) {
  return invoke("completed_games", {filters});
}

/**
 * Asks where the results CSV goes: a path, or null when the operator cancels.
 * @returns {Promise<string | null>}
 */
export function chooseCsvPath() {
  return dialogs.save({
    title: "Export results CSV",
    defaultPath: "thandrosil-results.csv",
    filters: [{name: "CSV", extensions: ["csv"]}],
  });
}

/** @param {string} path */
export function exportResultsCsv(path) {
  return invoke("export_results_csv", {path});
}
