// @ts-check
// The commands about the open run that the Live and Results pages share:
// its games' reviews and engines' transcripts, its files in the file
// manager, and the operator's actions on it. Each gives the program's answer
// as it came, or rejects with its error for the caller to show.

import {invoke} from "./bridge.js";

/**
 * Shows a file or folder in the desktop's file manager.
 * @param {string} path
 */
export function revealPath(path) {
  return invoke("reveal_path", {path});
}

/**
 * A finished game's review record (its plies, evaluations and start).
 * @param {unknown} game  its number, as the snapshot gave it
 */
export function gameReview(game) {
  return invoke("game_review", {game});
}

/**
 * The bounded end of an engine's debug transcript: the one of the worker
 * that played the game when one is given and known, else the newest.
 * @param {string} engine
 * @param {number} maxBytes
 * @param {unknown} [game]  its number, as the snapshot gave it
 */
export function transcriptExcerpt(engine, maxBytes, game = null) {
  return invoke("transcript_excerpt", {engine, game, maxBytes});
}

/** Starts no new games; those running play on. */
export function pauseRun() {
  return invoke("pause");
}

/**
 * @param {string} engine
 * @param {string} reason
 */
export function withdrawEngine(engine, reason) {
  return invoke("withdraw_engine", {engine, reason});
}

/**
 * @param {unknown} game  its number, as the snapshot gave it
 * @param {string} result
 * @param {string} reason
 */
export function overrideResult(game, result, reason) {
  return invoke("override_result", {game, result, reason});
}

/**
 * @param {unknown} game  its number, as the snapshot gave it
 * @param {string} reason
 */
export function voidGame(game, reason) {
  return invoke("void_game", {game, reason});
}
