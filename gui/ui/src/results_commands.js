// The Results page's own commands: a page of the completed games and the
// results CSV. Each gives the program's answer as it came, or rejects with
// its error for the page to show.

import {dialogs, invoke} from "./bridge.js";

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
