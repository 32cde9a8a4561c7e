// The interface's state: the one shared mutable object of the page. Changes
// go through the functions below, which mark the parts of the page that must
// be redrawn and schedule a single redraw on the next animation frame; the
// views read the state and update their elements in place.
//
// Nothing but the local-storage preferences (prefs.js) survives a restart.

import {fingerprint, newTournament} from "./setup/model.js";
import {KEYS, readPreferences, writeItem} from "./prefs.js";
import {LINGER_MS, gameKey, initialLiveState, navigableGames, resolveSelection} from "./live_logic.js";

/** @typedef {import("./setup/form.js").FormState} FormState */
/** @typedef {import("./json64.js").JsonObject} JsonObject */
/** @typedef {import("./prefs.js").Preferences} Preferences */
/** @typedef {import("./setup/validation.js").ValidationView} ValidationView */
/** @typedef {import("./live_logic.js").LiveState} LiveState */

/**
 * @typedef {object} Lifecycle  the lifecycle mirror (the store's overview)
 * @property {{path: string, name: string}[]} recent_configs
 * @property {{name: string, value: any}[]} presets
 * @property {{name: string, value: any}[]} engine_profiles
 * @property {any[]} history
 * @property {{config: any, saved_ms: number} | null} draft
 * @property {boolean} onboarding_completed
 * @property {boolean} notifications_enabled
 */

/**
 * The validation box: nothing, a check in flight, a report, or an error
 * text; `fingerprint` is that of the configuration the result was made for.
 * @typedef {{kind: "none"}
 *   | {kind: "checking"}
 *   | {kind: "report", fingerprint: string, view: ValidationView}
 *   | {kind: "error", fingerprint: string | null, text: string}} ValidationBox
 */

/** @typedef {"setup" | "live" | "results" | "history"} PageName */

/**
 * The History page's comparison result area: nothing yet, a message (what
 * to choose, the comparison in flight, or its failure in the error style),
 * or a report's lines.
 * @typedef {{kind: "none"}
 *   | {kind: "message", text: string, error: boolean}
 *   | {kind: "report", view: import("./history_logic.js").ComparisonView}} ComparisonBox
 */

/**
 * The parts of the page a redraw may touch.
 * @typedef {"header" | "setup" | "welcome" | "settings" | "pages" | "live" | "liveHealth" | "desk" | "results" | "history"} Part
 */

/**
 * @typedef {object} State
 * @property {Lifecycle} lifecycle
 * @property {{version: string, platform: string, internet_sharing: boolean}} appInfo
 * @property {boolean} appInfoPending  the About block reads "…" until `app_info` answers
 * @property {JsonObject | null} snapshot   the last snapshot
 * @property {number | bigint | null} selectedGame
 * @property {string | null} configPath     the current configuration path
 * @property {string | null} baseline       the setup's fingerprint at its last clean point
 * @property {boolean} startPending
 * @property {boolean} validationPending
 * @property {PageName} page
 * @property {Preferences} prefs
 * @property {FormState} form
 * @property {ValidationBox} validation
 * @property {Map<number, {text: string, failed: boolean, running: boolean}>} compliance  per card number
 * @property {{open: boolean, draft: boolean}} welcome  the welcome overlay, with its draft block or not
 * @property {boolean} notificationsChecked  the settings' tick box
 * @property {LiveState} live  the Live page: its preferences, selected incident, transcript, drawer
 * @property {ComparisonBox} comparison  the History page's comparison result
 * @property {number} lifecycleRefreshes  the store's overviews asked for and not yet answered
 * @property {{launch: string, dismissed: string[]}} notices  the Setup page's notices: the command line's error, and the keys dismissed
 */

/** @returns {Lifecycle} */
function emptyLifecycle() {
  return {
    recent_configs: [],
    presets: [],
    engine_profiles: [],
    history: [],
    draft: null,
    onboarding_completed: true,
    notifications_enabled: true,
  };
}

/** @returns {Storage | null} */
export function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function prefersDark() {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

/** @type {State} */
export const state = {
  lifecycle: emptyLifecycle(),
  appInfo: {version: "unknown", platform: "unknown", internet_sharing: false},
  appInfoPending: true,
  snapshot: null,
  selectedGame: null,
  configPath: null,
  baseline: null,
  startPending: false,
  validationPending: false,
  page: "setup",
  prefs: readPreferences(storage(), prefersDark()),
  form: newTournament(),
  validation: {kind: "none"},
  compliance: new Map(),
  welcome: {open: false, draft: false},
  notificationsChecked: true,
  live: initialLiveState(storage()),
  comparison: {kind: "none"},
  lifecycleRefreshes: 0,
  notices: {launch: "", dismissed: []},
};

/** @type {Map<Part, (state: State) => void>} */
const renderers = new Map();
/** @type {Set<Part>} */
const dirty = new Set();
let scheduled = false;
// The order parts are drawn in when several are dirty.
/** @type {Part[]} */
const ORDER = ["pages", "setup", "header", "settings", "welcome", "live", "liveHealth", "desk", "results", "history"];

/**
 * Registers the function that draws one part.
 * @param {Part} part
 * @param {(state: State) => void} fn
 */
export function onRender(part, fn) {
  renderers.set(part, fn);
}

function frame() {
  scheduled = false;
  const parts = ORDER.filter((p) => dirty.has(p));
  dirty.clear();
  for (const part of parts) {
    const fn = renderers.get(part);
    if (!fn) continue;
    try {
      fn(state);
    } catch (error) {
      console.error(`drawing ${part} failed`, error);
    }
  }
}

/**
 * Marks parts as changed; one redraw follows on the next animation frame.
 * @param {...Part} parts
 */
export function invalidate(...parts) {
  for (const part of parts) dirty.add(part);
  if (scheduled) return;
  scheduled = true;
  // A hidden page gets no animation frames; a timer stands in so the state
  // and the elements still agree when it is shown again.
  if (document.visibilityState === "hidden") setTimeout(frame, 0);
  else requestAnimationFrame(frame);
}

/** Draws every dirty part now (before a layout read that needs them). */
export function flush() {
  if (scheduled) frame();
}

/** @type {Set<(form: FormState) => void>} */
const formListeners = new Set();

/**
 * Listens to every change of the setup form (the draft timer, the title).
 * @param {(form: FormState) => void} fn
 */
export function onFormChange(fn) {
  formListeners.add(fn);
}

/**
 * Replaces the setup form.
 * @param {FormState} form
 * @param {{edit?: boolean}} [how]  `edit`: the operator changed it (schedules a draft)
 */
export function setForm(form, how = {}) {
  state.form = form;
  invalidate("setup", "header");
  if (how.edit)
    for (const fn of formListeners) fn(form);
}

/**
 * Changes other fields of the state.
 * @param {Partial<State>} changes
 * @param {...Part} parts
 */
export function update(changes, ...parts) {
  Object.assign(state, changes);
  invalidate(...parts);
}

// The fingerprint of the last form asked about: a form is never changed in
// place, so the same object has the same fingerprint, and a keystroke's
// header, summary and draft share one build of a setup of many engines.
/** @type {{form: FormState | null, text: string}} */
const fingerprinted = {
  form: null,
  text: ""
};

/** The fingerprint of the setup as the form builds it now. */
export function currentFingerprint() {
  if (fingerprinted.form !== state.form) {
    fingerprinted.text = fingerprint(state.form);
    fingerprinted.form = state.form;
  }
  return fingerprinted.text;
}

/**
 * The setup has unsaved changes: a baseline exists and the form no longer
 * builds the configuration it was taken from.
 */
export function setupDirty() {
  return state.baseline !== null && currentFingerprint() !== state.baseline;
}

/** Marks the setup clean: its present configuration becomes the baseline. */
export function markClean() {
  state.baseline = currentFingerprint();
  invalidate("header", "setup");
}

/** Leaves the setup without a clean point (preset, demo, restored draft). */
export function markUnclean() {
  state.baseline = "";
  invalidate("header", "setup");
}

/**
 * The run is active (the last snapshot says running).
 */
export function running() {
  return state.snapshot?.running === true;
}

/**
 * Merges a lifecycle overview over the mirror, key by key.
 * @param {unknown} overview
 */
export function mergeLifecycle(overview) {
  if (typeof overview !== "object" || overview === null || Array.isArray(overview)) return;
  state.lifecycle = {...state.lifecycle, ...overview};
  state.notificationsChecked = state.lifecycle.notifications_enabled !== false;
  invalidate("setup", "header", "settings", "welcome", "history");
}

/**
 * Selects a live game (the operator's choice): its number is kept, stored
 * for the next start, and the Live page is redrawn.
 * @param {number | bigint} game
 * @returns {boolean} whether another game was selected before
 */
export function selectLiveGame(game) {
  const changed = gameKey(state.selectedGame) !== gameKey(game);
  state.selectedGame = game;
  writeItem(storage(), KEYS.selectedGame, String(game));
  invalidate("live");
  return changed;
}

// The redraw that comes when the selected game stops lingering after its end.
let lingerTimer = 0;

/**
 * The Live page's navigable games and its selection after the last
 * snapshot, for its redraw. A selection that is no longer navigable moves
 * to the first game, which is kept and stored for the next start (drawn by
 * the redraw that asked); while the selected game lingers after its end, one
 * more redraw comes when its time is up. `choice.refetch` says a snapshot
 * that carries the new selection's details is needed.
 * @param {number} now  performance.now()
 */
export function resolveLiveSelection(now) {
  const selected = gameKey(state.selectedGame);
  const {games, lingering} = navigableGames(state.snapshot, selected, state.live.seen, now);
  window.clearTimeout(lingerTimer);
  if (lingering) lingerTimer = window.setTimeout(() => invalidate("live"), LINGER_MS + 50);
  const choice = resolveSelection(selected, games);
  if (choice.changed && choice.game) {
    state.selectedGame = /** @type {number | bigint} */ (choice.game.game);
    writeItem(storage(), KEYS.selectedGame, choice.key);
  }
  return {navigable: games, choice};
}
