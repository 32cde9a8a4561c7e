// The notices at the top of the Setup page, which stay until the user
// dismisses them: why the configuration named on the command line did not
// load or its run did not start, and a recorded run that stopped before its
// end and can be resumed.
//
// Pure module, no DOM.

import {eventNameOf, historyEntries, progressText} from "../history_logic.js";

/**
 * @typedef {object} SetupNotice
 * @property {string} key     the notice's identity, also what dismissing it remembers
 * @property {"error" | "warning"} tone
 * @property {string} text
 * @property {string} resume  the run folder its "Resume" resumes, "" without one
 */

/**
 * The notices to show: the launch error while not dismissed, and the most
 * recent unfinished run of the history (the store keeps the latest first)
 * while no run is open and it is not dismissed.
 * @param {string} launchError  the command line's error text, "" for none
 * @param {unknown} history     the lifecycle mirror's history
 * @param {boolean} runOpen     a run is running, or its results are on view
 * @param {readonly string[]} dismissed  the keys dismissed
 * @returns {SetupNotice[]}
 */
export function setupNotices(launchError, history, runOpen, dismissed) {
  /** @type {SetupNotice[]} */
  const out = [];
  if (launchError !== "") out.push({key: "launch", tone: "error", text: launchError, resume: ""});
  const unfinished = runOpen ? undefined : historyEntries(history).find((e) => e.status === "unfinished");
  if (unfinished) {
    out.push({
      key: `resume:${unfinished.run_dir}`,
      tone: "warning",
      text: `“${eventNameOf(unfinished)}” stopped at ${progressText(unfinished)} before its end and can be resumed (${
          unfinished.run_dir}).`,
      resume: unfinished.run_dir,
    });
  }
  return out.filter((n) => !dismissed.includes(n.key));
}
