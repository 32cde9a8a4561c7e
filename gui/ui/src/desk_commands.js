// @ts-check
// The commands of the human tournament desk: rounds, results, availability,
// the TRF export and the finish. Each settles when the program has done it
// and rejects with its error; the desk shows either and polls afterwards.

import {dialogs, invoke} from "./bridge.js";

export function generateRound() {
  return invoke("generate_human_round");
}

export function publishRound() {
  return invoke("publish_human_round");
}

export function finishTournament() {
  return invoke("finish_human_tournament");
}

/**
 * Asks where the TRF export goes: a path, or null when the operator cancels.
 * @returns {Promise<string | null>}
 */
export function chooseTrfPath() {
  return dialogs.save({title: "Export tournament for independent checking", defaultPath: "tournament.trf"});
}

/** @param {string} path */
export function exportTrf(path) {
  return invoke("export_human_trf", {path});
}

/**
 * Records or corrects a board's result.
 * @param {{board: number, result: string, reversedColors: boolean, reason: string}} entry
 */
export function recordResult(entry) {
  return invoke("record_human_result", entry);
}

/**
 * @param {string} participant
 * @param {string} availability
 */
export function setAvailability(participant, availability) {
  return invoke("set_human_availability", {participant, availability});
}
