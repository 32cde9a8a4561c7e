// The Results page's ways back into the setup: run the same setup again in
// a fresh automatic folder, or copy it into the setup to change it first.
// Both go through the Setup page's own start and apply paths.

import {isObject} from "./values.js";
import {buildConfig} from "./setup/model.js";
import {applyToForm, scheduleDraft, startRun} from "./setup_controller.js";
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
