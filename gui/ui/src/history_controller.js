// What the History page's own controls do: compare two recorded runs into
// the comparison box, and show a run folder in the file manager. Opening
// and resuming recorded runs are the setup's actions (setup_controller.js),
// shared with the menu and the header.

import {invoke} from "./bridge.js";
import {errorText} from "./dom.js";
import {CHOOSE_BOTH, COMPARING, comparisonArgs, comparisonView} from "./history_logic.js";
import {revealPath} from "./run_commands.js";
import {update} from "./store.js";
import {toastError} from "./views/toast.js";

/** @typedef {import("./store.js").ComparisonBox} ComparisonBox */

// The comparison asked for last: an earlier one that answers later is not shown.
let latest = 0;

/** @param {ComparisonBox} box */
function show(box) {
  update({comparison: box}, "history");
}

/**
 * "Compare": the result area says what to choose, or shows the report (or
 * the failure) of `compare_runs` for the two runs. A failure stays in the
 * area; it is no toast.
 * @param {{baseline: string, current: string, anchor: string}} chosen
 */
export async function compareRuns(chosen) {
  const args = comparisonArgs(chosen.baseline, chosen.current, chosen.anchor);
  const ticket = ++latest;
  if (args === null) {
    show({kind: "message", text: CHOOSE_BOTH, error: true});
    return;
  }
  show({kind: "message", text: COMPARING, error: false});
  /** @type {ComparisonBox} */
  let box;
  try {
    box = {kind: "report", view: comparisonView(await invoke("compare_runs", args))};
  } catch (error) {
    box = {kind: "message", text: `Comparison failed: ${errorText(error)}`, error: true};
  }
  if (ticket === latest) show(box);
}

/**
 * A row's "Files": the run folder in the file manager; a failure toasts.
 * @param {string} dir
 */
export async function revealRun(dir) {
  try {
    await revealPath(dir);
  } catch (error) {
    toastError(errorText(error));
  }
}
