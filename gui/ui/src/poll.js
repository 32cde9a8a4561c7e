// The snapshot loop: the timed poll (400 ms while a run is active, else
// 1500 ms, counted from the end of the last one), one extra poll 50 ms after
// the first native event of a burst, and polls asked for by actions. All of
// them fold into the one drain of poll_logic.js, so at most one `snapshot`
// request is in flight and an answer for an old selection is never drawn.

import {invoke} from "./bridge.js";
import {EVENT_POLL_MS, createDrain, nextPollDelay} from "./poll_logic.js";
import {invalidate, state} from "./store.js";

/** @typedef {import("./json64.js").JsonObject} Snapshot */

/** @type {Set<(snapshot: Snapshot, changed: boolean) => void>} */
const acceptors = new Set();

/**
 * Listens to every accepted snapshot; `changed` is false when only the
 * fast-moving rate and time fields differ from the last one.
 * @param {(snapshot: Snapshot, changed: boolean) => void} fn
 */
export function onSnapshot(fn) {
  acceptors.add(fn);
}

const drain = createDrain({
  fetchSnapshot: (selectedGame) => invoke("snapshot", {selectedGame}),
  selectedGame: () => state.selectedGame,
  accept(snapshot, changed) {
    state.snapshot = snapshot;
    if (changed) invalidate("header", "setup", "pages");
    for (const fn of acceptors) fn(snapshot, changed);
  },
});

/**
 * Asks for a snapshot now; resolves with the last snapshot the drain that
 * serves it received (null when every request failed).
 */
export function requestPoll() {
  return drain.request();
}

let started = false;

async function timedPoll() {
  await requestPoll();
  window.setTimeout(timedPoll, nextPollDelay(state.snapshot));
}

/** Starts the timed polling (once): one poll now, then at the cadence. */
export function startPolling() {
  if (started) return;
  started = true;
  timedPoll();
}

let eventTimer = 0;

/** A native event arrived: one poll 50 ms after the first of a burst. */
export function eventArrived() {
  if (eventTimer) return;
  eventTimer = window.setTimeout(() => {
    eventTimer = 0;
    requestPoll();
  }, EVENT_POLL_MS);
}
