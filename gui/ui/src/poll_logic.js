// What the snapshot polling loop decides, without timers or the page: the
// render signature that tells a real change from a tick of the clocks, the
// drain that folds poll requests into one request in flight and never draws
// an answer for a selection that is no longer current, the cadence of the
// timed poll, and what the header shows of a snapshot (the run-state token,
// the status chip, the run controls) and the end-of-run notification.
//
// Pure module, no DOM; the drain only awaits the function it is given.

import {stringifyJson} from "./json64.js";

/** @typedef {import("./json64.js").JsonObject} Snapshot */

// Fields that change on every poll of a running tournament without anything
// to redraw but the health strip.
export const VOLATILE_KEYS = new Set(["active_elapsed_ms", "paused_elapsed_ms", "games_per_hour", "eta_ms"]);

/**
 * The render signature of a snapshot: its JSON text with the volatile keys
 * left out at every depth. Equal signatures need only the health strip
 * redrawn.
 * @param {unknown} snapshot
 */
export function renderSignature(snapshot) {
  return stringifyJson(snapshot, {omit: VOLATILE_KEYS});
}

// Milliseconds from a timed poll's end to the next one.
export const RUNNING_POLL_MS = 400;
export const IDLE_POLL_MS = 1500;
// Milliseconds from the first native event of a burst to its extra poll.
export const EVENT_POLL_MS = 50;

/**
 * The delay before the next timed poll: 400 ms while the last snapshot says
 * running, else 1500 ms (also before any snapshot).
 * @param {Snapshot | null} last
 */
export function nextPollDelay(last) {
  return last && last.running === true ? RUNNING_POLL_MS : IDLE_POLL_MS;
}

/** @typedef {number | bigint | null} GameNumber */

/**
 * @typedef {object} DrainOptions
 * @property {(selectedGame: GameNumber) => Promise<Snapshot>} fetchSnapshot  calls `snapshot`
 * @property {() => GameNumber} selectedGame   the selection now (null for none)
 * @property {(snapshot: Snapshot, changed: boolean) => void} accept
 *   an answer to draw: `changed` asks for every page, else only the health strip
 */

/**
 * The one drain loop of snapshot requests. `request()` marks a poll as
 * wanted and returns the promise of the drain that will serve it, which
 * resolves with the last snapshot that drain accepted (null when none). At
 * most one `fetchSnapshot` is in flight; requests made meanwhile fold into
 * one more round. An answer for a selection that changed while it was in
 * flight is dropped unseen and asked again with the new selection; a failed
 * request is dropped. Signatures are remembered across drains.
 * @param {DrainOptions} options
 */
export function createDrain(options) {
  let requested = false;
  // Set and cleared synchronously, so a request made as a drain ends always
  // starts the next one.
  let draining = false;
  /** @type {Promise<Snapshot | null>} */
  let current = Promise.resolve(null);
  /** @type {string | null} */
  let lastSignature = null;

  async function drain() {
    /** @type {Snapshot | null} */
    let last = null;
    try {
      while (requested) {
        requested = false;
        const asked = options.selectedGame();
        /** @type {Snapshot} */
        let answer;
        try {
          answer = await options.fetchSnapshot(asked);
        } catch {
          continue;
        }
        if (options.selectedGame() !== asked) {
          requested = true;
          continue;
        }
        const signature = renderSignature(answer);
        const changed = signature !== lastSignature;
        lastSignature = signature;
        last = answer;
        options.accept(answer, changed);
      }
    } finally {
      draining = false;
    }
    return last;
  }

  return {
    /** @returns {Promise<Snapshot | null>} */
    request() {
      requested = true;
      if (!draining) {
        draining = true;
        current = drain();
      }
      return current;
    },
    /** Forgets the last signature, so the next answer redraws every page. */
    forget() {
      lastSignature = null;
    },
  };
}

// ---- The header's view of a snapshot ----

/**
 * @typedef {object} RunState
 * @property {"paused" | "stopping" | "running" | "failed" | "finished" | "idle"} token  the body's `data-run`
 * @property {string} status    the status chip's status text
 * @property {string} progress  the status chip's progress text
 */

/**
 * @param {unknown} v
 * @returns {v is Record<string, unknown>}
 */
function isRecord(v) {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/**
 * A count as the snapshot holds it, 0 when it holds none.
 * @param {unknown} v
 */
function count(v) {
  return typeof v === "number" || typeof v === "bigint" ? v : 0;
}

/**
 * The run-state token and the status chip's texts (first match wins).
 * @param {Snapshot | null} snapshot  the last snapshot, null before the first
 * @returns {RunState}
 */
export function runState(snapshot) {
  if (!snapshot) return {token: "idle", status: "not started", progress: "idle"};
  const s = snapshot;
  const planned = s.planned_games;
  const completed = typeof s.completed === "number" || typeof s.completed === "bigint" ? s.completed : 0;
  let progress =
      typeof planned === "number" || typeof planned === "bigint" ? `${completed} / ${planned}` : `${completed} games`;
  // A human tournament plays no games: its own figures are its rounds and
  // the results recorded of those it can record.
  if (s.human_mode === true) {
    const round = isRecord(s.human_round) ? count(s.human_round.round) : 0;
    progress = `round ${round} / ${count(s.human_total_rounds)} · ${completed} / ${count(planned)} results`;
  }
  /** @type {[RunState["token"], string]} */
  let state;
  if (s.running === true && s.paused === true) state = ["paused", "paused"];
  else if (s.running === true && s.stopping === true) state = ["stopping", "stopping"];
  else if (s.running === true) state = ["running", "running"];
  else if (s.persistence_failure !== null && s.persistence_failure !== undefined)
    state = ["failed", "recording failed"];
  else if (s.finished === true)
    state = ["finished", typeof s.stop_cause === "string" && s.stop_cause !== "" ? s.stop_cause : "finished"];
  else state = ["idle", "not started"];
  return {token: state[0], status: state[1], progress};
}

/** @typedef {{hidden: boolean, disabled: boolean}} ControlState */

/**
 * The header's run controls for the last snapshot.
 * @param {Snapshot | null} snapshot
 * @param {{onSetupPage: boolean, startPending: boolean}} page
 * @returns {{start: ControlState, resumeSaved: ControlState, pause: ControlState, resume: ControlState, stop: ControlState}}
 */
export function runControls(snapshot, page) {
  const running = snapshot?.running === true;
  const paused = snapshot?.paused === true;
  const stopping = snapshot?.stopping === true;
  const engineRun = snapshot?.human_mode !== true;
  return {
    start: {hidden: running || page.onSetupPage, disabled: running || page.startPending},
    resumeSaved: {hidden: running, disabled: running},
    pause: {hidden: !(engineRun && running && !paused && !stopping), disabled: !running || paused},
    resume: {hidden: !paused, disabled: !(running && paused)},
    stop: {hidden: !(engineRun && running && !stopping), disabled: !running || stopping},
  };
}

/**
 * The desktop notification at the end of a run.
 * @param {Snapshot | null} snapshot
 * @returns {{title: string, body: string}}
 */
export function completionNotice(snapshot) {
  const name =
      typeof snapshot?.event_name === "string" && snapshot.event_name !== "" ? snapshot.event_name : "Tournament";
  const completed = snapshot && (typeof snapshot.completed === "number" || typeof snapshot.completed === "bigint") ?
      snapshot.completed :
      0;
  const cause =
      typeof snapshot?.stop_cause === "string" && snapshot.stop_cause !== "" ? snapshot.stop_cause : "completed";
  return {title: "Tournament finished", body: `${name}: ${completed} game(s), ${cause}.`};
}
