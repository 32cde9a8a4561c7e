// What the Setup page does with the form: edits through the rules, engine
// probes and compliance checks, engine profiles and tournament presets,
// validation, starting a run, the autosaved draft, configuration files, a
// new tournament, and moving the focus to a control. Every failed command
// shows its text (a toast unless a place of its own is named) and leaves the
// setup as it was.

import {dialogs, invoke} from "./bridge.js";
import {errorText} from "./dom.js";
import {stringifyJson} from "./json64.js";
import {requestPoll} from "./poll.js";
import {isSet} from "./setup/form.js";
import {applyConfig, buildConfig, newTournament} from "./setup/model.js";
import {
  COMPLIANCE_NEEDS_COMMAND,
  COMPLIANCE_RUNNING,
  applyProfile,
  complianceArgs,
  complianceCouldNotRun,
  complianceText,
  emptyPlayer,
  entryFromCard,
  needsProbe,
  newPlayerId,
  pastedPlayers,
  probeArgs,
  probeFailed,
  probeStarted,
  probeSucceeded,
} from "./setup/roster.js";
import {
  addEngine,
  chooseFormat,
  chooseMode,
  choosePairingSystem,
  choosePreset,
  perMoveTime,
  refresh,
  removeEngine,
  seatedCards,
  updateEngine,
} from "./setup/rules.js";
import {rangeProblems} from "./setup/limits.js";
import {validationView} from "./setup/validation.js";
import {isObject} from "./values.js";
import {
  flush,
  invalidate,
  markClean,
  markUnclean,
  mergeLifecycle,
  running,
  setForm,
  setupDirty,
  state,
  update,
} from "./store.js";
import {cardInput, chosenProfile, selectProfile} from "./views/engine_cards.js";
import {closeMenus, showPage} from "./views/header.js";
import {PASTE_QUESTION, playerInput} from "./views/players.js";
import {controlInput, openAround} from "./views/setup_form.js";
import {chosenPreset, focusValidate, focusValidation, gotoTarget, selectPreset} from "./views/summary_card.js";
import {toast, toastError} from "./views/toast.js";

/** @typedef {import("./setup/form.js").FormState} FormState */
/** @typedef {import("./setup/roster.js").EngineCard} EngineCard */
/** @typedef {import("./setup/validation.js").FieldTarget} FieldTarget */
/** @typedef {import("./setup/summary.js").FocusTarget} FocusTarget */
/** @typedef {import("./json64.js").JsonValue} JsonValue */

export const DRAFT_DELAY_MS = 700;
const CONFIG_FILTERS = [{name: "TOML configuration", extensions: ["toml"]}];

// ---- Lifecycle mirror ----

/**
 * Refreshes the lifecycle mirror from the store.
 * @param {{toastErrors?: boolean}} [how]
 */
export async function refreshLifecycle(how = {}) {
  // The History page reads busy while any refresh (which saves the store) runs.
  update({lifecycleRefreshes: state.lifecycleRefreshes + 1}, "history");
  try {
    mergeLifecycle(await invoke("lifecycle_overview"));
  } catch (error) {
    if (how.toastErrors) toastError(`Could not refresh tournament history: ${errorText(error)}`);
  } finally {
    update({lifecycleRefreshes: state.lifecycleRefreshes - 1}, "history");
  }
}

// ---- Replacing the setup ----

/**
 * Asks before a dirty setup is replaced; true when it may go ahead.
 * @param {string} action
 */
export function confirmReplace(action) {
  if (!setupDirty()) return true;
  return window.confirm(`This setup has unsaved changes.\n\nDiscard them and ${action}?`);
}

// Probes in flight, by card number, with the token of the latest one: an
// answer for a card that was replaced or probed again is dropped.
/** @type {Map<number, object>} */
const probeTokens = new Map();
/** @type {Set<Promise<void>>} */
const probesInFlight = new Set();
/** @type {Map<number, object>} */
const complianceTokens = new Map();

/**
 * Replaces the form (a configuration applied, a new tournament): the probes
 * and compliance results of the old cards are forgotten, and every card with
 * a command is probed.
 * @param {FormState} form
 */
function replaceForm(form) {
  probeTokens.clear();
  complianceTokens.clear();
  state.compliance = new Map();
  setForm(form);
  for (const card of form.engines) probeCard(card.number);
}

/**
 * Fills the setup from a configuration.
 * @param {JsonValue} config
 */
export function applyToForm(config) {
  replaceForm(applyConfig(config));
}

// ---- Drafts ----

let draftTimer = 0;

async function saveDraft() {
  draftTimer = 0;
  if (!setupDirty() || running()) return;
  try {
    await invoke("save_setup_draft", {config: buildConfig(state.form)});
  } catch {
    // Drafts fail silently.
  }
}

/** After an edit: a draft 700 ms after the last change, while dirty and no run is active. */
export function scheduleDraft() {
  window.clearTimeout(draftTimer);
  draftTimer = 0;
  if (setupDirty() && !running()) draftTimer = window.setTimeout(saveDraft, DRAFT_DELAY_MS);
}

/** A clean point: the stored draft is dropped. */
export function clearDraft() {
  window.clearTimeout(draftTimer);
  draftTimer = 0;
  state.lifecycle = {...state.lifecycle, draft: null};
  invoke("clear_setup_draft").catch(() => {});
}

// ---- Form edits ----

/**
 * A form control changed.
 * @param {string} key
 * @param {string | boolean} value
 */
export function editField(key, value) {
  const f = state.form;
  /** @type {FormState} */
  let next;
  if (key === "mode") next = chooseMode(f, value === "human" ? "human" : "engine");
  else if (key === "format")
    next = chooseFormat(f, /** @type {import("./setup/form.js").FormatChoice} */ (String(value)));
  else if (key === "pairingSystem") next = choosePairingSystem(f, String(value));
  else if (key === "tcPreset") next = choosePreset(f, String(value));
  else next = refresh({...f, [key]: value});
  setForm(next, {edit: true});
  if (key === "tcPreset" && value === "custom") focusControl("tc");
}

/**
 * "Choose…" beside a form field.
 * @param {string} button
 */
export async function chooseForField(button) {
  const key = button === "openChoose" ? "openFile" : "pairingEngine";
  const title = button === "openChoose" ? "Choose an opening book" : "Choose bbpPairings executable";
  let path;
  try {
    path = await dialogs.open({title});
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  if (typeof path === "string" && path !== "") editField(key, path);
}

/**
 * @param {number} number
 * @returns {EngineCard | undefined}
 */
function cardOf(number) {
  return state.form.engines.find((c) => c.number === number);
}

/**
 * A card field changed; a committed Command is probed.
 * @param {number} number
 * @param {string} field
 * @param {string} value
 * @param {boolean} committed
 */
export function editCard(number, field, value, committed) {
  const card = cardOf(number);
  if (!card) return;
  if (/** @type {any} */ (card)[field] !== value) {
    setForm(updateEngine(state.form, number, (c) => ({...c, [field]: value})), {edit: true});
  }
  if (committed && field === "cmd") probeCard(number);
}

/**
 * An engine option control changed.
 * @param {number} number
 * @param {number} index
 * @param {string | boolean} value
 */
export function editOption(number, index, value) {
  setForm(
      updateEngine(state.form, number, (c) => ({
                                         ...c,
                                         options: (c.options ?? []).map((o, i) => (i === index ? {...o, value} : o)),
                                       })),
      {edit: true});
}

/**
 * Probes a card's command when it needs it (set, and not already probed or
 * being probed on this card).
 * @param {number} number
 */
export function probeCard(number) {
  const card = cardOf(number);
  if (!card || !needsProbe(card)) return;
  const token = {};
  probeTokens.set(number, token);
  const cmd = card.cmd;
  const args = probeArgs(card);
  setForm(updateEngine(state.form, number, probeStarted));
  const current = () => probeTokens.get(number) === token;
  /** @param {(c: EngineCard) => EngineCard} change */
  const land = (change) => {
    if (!current()) return;
    // A probe is no edit: a setup that was clean stays clean.
    const wasClean = state.baseline !== null && state.baseline !== "" && !setupDirty();
    setForm(updateEngine(state.form, number, change));
    if (wasClean) markClean();
  };
  const done =
      invoke("probe_engine", args)
          .then(
              (result) => land(
                  (c) => probeSucceeded(
                      c, cmd, isObject(result) ? /** @type {any} */ (result) : {name: "", protocol: "", options: []})),
              (error) => land((c) => probeFailed(c, cmd, errorText(error))),
              )
          .finally(() => {
            probesInFlight.delete(done);
            if (current()) probeTokens.delete(number);
          });
  probesInFlight.add(done);
}

/** Waits until every probe in flight has answered. */
export async function probesSettled() {
  while (probesInFlight.size > 0) await Promise.allSettled([...probesInFlight]);
}

/**
 * A card's buttons.
 * @param {number} number
 * @param {string} action
 */
export async function cardAction(number, action) {
  const card = cardOf(number);
  if (!card) return;
  if (action === "remove") {
    probeTokens.delete(number);
    setForm(removeEngine(state.form, number), {edit: true});
  } else if (action === "choose") {
    let path;
    try {
      path = await dialogs.open({title: "Choose an engine executable"});
    } catch (error) {
      toastError(errorText(error));
      return;
    }
    if (typeof path === "string" && path !== "") editCard(number, "cmd", path, true);
  } else if (action === "comply") {
    await checkCompliance(number);
  } else if (action === "profile-apply") {
    const name = chosenProfile(number);
    const profile = (state.lifecycle.engine_profiles ?? []).find((p) => p?.name === name);
    if (!profile) return;
    probeTokens.delete(number);
    setForm(updateEngine(state.form, number, (c) => applyProfile(c, structuredClone(profile.value))), {edit: true});
    probeCard(number);
  } else if (action === "profile-save") {
    const proposed = isSet(card.name) ? card.name : `Engine ${card.number}`;
    const name = window.prompt("Profile name", proposed);
    if (name === null) return;
    try {
      const value = entryFromCard(card, {perMoveTime: perMoveTime(state.form)});
      await invoke("save_named_setup", {kind: "engine", name, value});
    } catch (error) {
      toastError(errorText(error));
      return;
    }
    selectProfile(number, name.trim());
    await refreshLifecycle();
    toast(`Saved engine profile “${name.trim()}”.`);
  } else if (action === "profile-delete") {
    const name = chosenProfile(number);
    if (name !== "") await deleteNamedSetup("engine", name, "engine profile");
  }
}

/**
 * Deletes a saved engine profile or tournament preset once the user confirms.
 * @param {"engine" | "preset"} kind
 * @param {string} name
 * @param {string} what  "engine profile" or "tournament preset"
 */
async function deleteNamedSetup(kind, name, what) {
  if (!window.confirm(`Delete ${what} “${name}”?`)) return;
  try {
    await invoke("delete_named_setup", {kind, name});
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  await refreshLifecycle();
  toast(`Deleted ${what} “${name}”.`);
}

/**
 * "Check UCI compliance" on a card.
 * @param {number} number
 */
async function checkCompliance(number) {
  const card = cardOf(number);
  if (!card) return;
  /** @param {{text: string, failed: boolean, running: boolean}} line */
  const show = (line) => {
    state.compliance = new Map(state.compliance).set(number, line);
    invalidate("setup");
  };
  if (!isSet(card.cmd)) {
    show({text: COMPLIANCE_NEEDS_COMMAND, failed: true, running: false});
    return;
  }
  const token = {};
  complianceTokens.set(number, token);
  const bench = /** @type {HTMLInputElement | null} */ (document.getElementById(`card-${number}-bench`));
  show({text: COMPLIANCE_RUNNING, failed: false, running: true});
  let line;
  try {
    const report = await invoke("compliance_engine", complianceArgs(card, bench?.checked === true));
    line = complianceText(isObject(report) ? /** @type {any} */ (report) : {compliant: false, checks: []});
  } catch (error) {
    line = {text: complianceCouldNotRun(errorText(error)), failed: true};
  }
  if (complianceTokens.get(number) !== token) return;
  complianceTokens.delete(number);
  show({...line, running: false});
}

/** "Add engine". */
export function addEngineCard() {
  setForm(addEngine(state.form), {edit: true});
}

// ---- Players ----

export function addPlayer() {
  setForm({...state.form, players: [...state.form.players, emptyPlayer(newPlayerId())]}, {edit: true});
}

/** @param {number} index */
export function removePlayer(index) {
  if (index < 0) return;
  setForm({...state.form, players: state.form.players.filter((_, i) => i !== index)}, {edit: true});
}

/**
 * @param {number} index
 * @param {string} field
 * @param {string} value
 */
export function editPlayer(index, field, value) {
  if (index < 0) return;
  const players = state.form.players.map((p, i) => (i === index ? {...p, [field]: value} : p));
  setForm({...state.form, players}, {edit: true});
}

export function pastePlayers() {
  const text = window.prompt(PASTE_QUESTION, "");
  if (text === null) return;
  const rows = pastedPlayers(text, newPlayerId);
  if (rows.length === 0) return;
  setForm({...state.form, players: [...state.form.players, ...rows]}, {edit: true});
}

// ---- Focus ----

/**
 * Moves the focus to a setup control: the Setup page shown, every
 * disclosure around it opened, the control scrolled to the middle.
 * @param {string} key  a form key
 */
export function focusControl(key) {
  showPage("setup");
  openAround(key);
  flush();
  const input = controlInput(key);
  if (input) reveal(input);
}

/** @param {HTMLElement} node */
function reveal(node) {
  node.focus({preventScroll: true});
  node.scrollIntoView({block: "center", inline: "nearest"});
}

/**
 * "Go to" a finding's field, or the summary's next step.
 * @param {FieldTarget | FocusTarget | null} target
 */
export function focusTarget(target) {
  if (!target) return;
  if (target.kind === "control") {
    focusControl(target.key);
    return;
  }
  showPage("setup");
  flush();
  /** @type {HTMLElement | null} */
  let node = null;
  if (target.kind === "card" && "index" in target) {
    const card = state.form.engines[target.index];
    if (!card) return;
    node = cardInput(card.number, target.field);
    // Fields past Command and Name sit in the card's folded block.
    const details = node?.closest("details");
    if (details) details.open = true;
  } else if (target.kind === "card") {
    node = cardInput(target.number, "cmd");
  } else if (target.kind === "player") {
    node = /** @type {HTMLElement | null} */ (playerInput(target.index));
  } else if (target.kind === "add-player") {
    node = document.querySelector("[data-setup='add-player']");
  } else if (target.kind === "add-engine") {
    node = document.querySelector("[data-setup='add-engine']");
  }
  if (node) reveal(node);
}

/** @param {number} index */
export function gotoFinding(index) {
  focusTarget(gotoTarget(index));
}

/** "Review setup ↓": the focus to "Validate". */
export function reviewSetup() {
  showPage("setup");
  flush();
  focusValidate();
}

// ---- Validation ----

/**
 * A field whose value no configuration file can hold stops Validate and
 * Start there: its text shows in the validation box and the focus goes to
 * the field, which shows it too. True when one did.
 */
function refusedField() {
  const [first] = rangeProblems(state.form);
  if (!first) return false;
  update({validation: {kind: "error", fingerprint: null, text: first.text}}, "setup");
  focusTarget(first.target);
  return true;
}

/**
 * The tournament's time control a built configuration sends, "" for none.
 * @param {import("./json64.js").JsonObject} cfg
 */
function sentTc(cfg) {
  const each = cfg.each;
  return isObject(each) && typeof each.tc === "string" ? each.tc : "";
}

export async function validate() {
  if (state.validationPending || refusedField()) return;
  update({validationPending: true, validation: {kind: "checking"}}, "setup");
  try {
    await probesSettled();
    const validated = state.form;
    const cfg = buildConfig(validated);
    const fp = stringifyJson(cfg);
    /** @type {import("./store.js").ValidationBox} */
    let box;
    try {
      const report = await invoke("validate_config", {cfg});
      box = {kind: "report", fingerprint: fp, view: validationView(report, seatedCards(validated), sentTc(cfg))};
    } catch (error) {
      box = {kind: "error", fingerprint: fp, text: errorText(error)};
    }
    // A form changed meanwhile shows the stale text (the box's fingerprint
    // no longer matches).
    update({validation: box}, "setup");
  } finally {
    update({validationPending: false}, "setup");
  }
}

// ---- Starting ----

/**
 * @param {string} dir
 */
function archiveQuestion(dir) {
  return `${
      dir} holds an unfinished tournament.\n\nStarting a new run archives that log aside (it is kept, not deleted), but it will no longer be resumable from the app.\nArchive it and start fresh?`;
}

/**
 * What the validation box shows for a refused start: the report, findings
 * with their "Go to", when the refusal was the preflight's (its summary
 * reads "[code] field: problem"; the start checks what Validate checks),
 * else the refusal's text.
 * @param {import("./json64.js").JsonObject} cfg
 * @param {string} text
 * @returns {Promise<import("./store.js").ValidationBox>}
 */
async function refusal(cfg, text) {
  if (!text.startsWith("[")) return {kind: "error", fingerprint: null, text};
  const fp = stringifyJson(cfg);
  try {
    const report = await invoke("validate_config", {cfg});
    if (isObject(report) && Array.isArray(report.blocking_errors) && report.blocking_errors.length > 0) {
      return {kind: "report", fingerprint: fp, view: validationView(report, seatedCards(state.form), sentTc(cfg))};
    }
  } catch {
    // The refusal's own text says it.
  }
  return {kind: "error", fingerprint: null, text};
}

export async function startRun() {
  if (state.startPending || running() || refusedField()) return;
  update({startPending: true}, "setup", "header");
  try {
    await probesSettled();
    const cfg = buildConfig(state.form);
    let fresh = false;
    const output = cfg.output;
    const dir = isObject(output) && typeof output.dir === "string" ? output.dir : "";
    if (dir !== "") {
      let status = null;
      try {
        status = await invoke("output_status", {cfg});
      } catch {
        // Unknown: start without archiving.
      }
      if (status === "unfinished") {
        if (!window.confirm(archiveQuestion(dir))) return;
        fresh = true;
      }
    }
    let folder;
    try {
      folder = await invoke("start_tournament", {cfg, fresh});
    } catch (error) {
      const text = errorText(error);
      update({validation: await refusal(cfg, text)}, "setup");
      flush();
      focusValidation();
      toastError(text);
      return;
    }
    state.selectedGame = null;
    markClean();
    clearDraft();
    refreshLifecycle();
    showPage("live");
    toast(`Tournament files: ${String(folder)}`);
    requestPoll();
  } finally {
    update({startPending: false}, "setup", "header");
  }
}

// ---- Presets ----

/**
 * The summary card's preset tools.
 * @param {"preset-apply" | "preset-save" | "preset-delete"} action
 */
export async function presetAction(action) {
  if (action === "preset-save") {
    const name = window.prompt("Preset name", isSet(state.form.event) ? state.form.event : "Tournament preset");
    if (name === null) return;
    const value = buildConfig(state.form);
    if (isObject(value.output)) delete value.output.dir;
    try {
      await invoke("save_named_setup", {kind: "preset", name, value});
    } catch (error) {
      toastError(errorText(error));
      return;
    }
    selectPreset(name.trim());
    await refreshLifecycle();
    toast(`Saved tournament preset “${name.trim()}”.`);
    return;
  }
  const name = chosenPreset();
  if (name === "") return;
  const preset = (state.lifecycle.presets ?? []).find((p) => p?.name === name);
  if (action === "preset-apply") {
    if (!preset || !confirmReplace(`apply preset “${name}”`)) return;
    applyToForm(structuredClone(preset.value));
    state.configPath = null;
    update({validation: {kind: "none"}}, "setup");
    markUnclean();
    scheduleDraft();
    toast(`Applied preset “${name}”.`);
  } else if (action === "preset-delete") {
    await deleteNamedSetup("preset", name, "tournament preset");
  }
}

// ---- Files ----

/**
 * Opens a configuration file: from the dialog, or the given path (a recent
 * entry).
 * @param {string} [given]
 */
export async function openConfig(given) {
  closeMenus();
  if (!confirmReplace("open another config")) return;
  let path = given ?? null;
  if (path === null) {
    try {
      path = await dialogs.open({title: "Open tournament config", filters: CONFIG_FILTERS});
    } catch (error) {
      toastError(errorText(error));
      return;
    }
  }
  if (typeof path !== "string" || path === "") return;
  let config;
  try {
    config = await invoke("load_config", {path});
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  applyToForm(config);
  state.configPath = path;
  update({validation: {kind: "none"}}, "setup");
  markClean();
  clearDraft();
  refreshLifecycle();
  showPage("setup");
  toast(`Opened ${path}.`);
}

/**
 * Saves the configuration: to the current path without a dialog, unless
 * `ask` ("Save as…") or there is none.
 * @param {{ask?: boolean}} [how]
 */
export async function saveConfig(how = {}) {
  closeMenus();
  let path = how.ask ? null : state.configPath;
  if (path === null) {
    try {
      path = await dialogs.save({
        title: "Save tournament config",
        defaultPath: state.configPath ?? "tournament.toml",
        filters: CONFIG_FILTERS,
      });
    } catch (error) {
      toastError(errorText(error));
      return;
    }
  }
  if (typeof path !== "string" || path === "") return;
  try {
    await invoke("save_config", {path, cfg: buildConfig(state.form)});
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  state.configPath = path;
  markClean();
  clearDraft();
  refreshLifecycle();
  toast(`Saved ${path}.`);
}

/**
 * A new tournament: the authored defaults in engine mode with two empty
 * engine cards.
 * @param {{ask?: boolean}} [how]  `ask: false` skips the replacement question
 */
export function newSetup(how = {}) {
  closeMenus();
  if (running()) {
    toastError("Stop the running tournament before creating a new one.");
    return;
  }
  if (how.ask !== false && !confirmReplace("create a new tournament")) return;
  replaceForm(newTournament());
  state.configPath = null;
  update({validation: {kind: "none"}}, "setup");
  markClean();
  clearDraft();
  showPage("setup");
}

// ---- Recorded runs ----

/**
 * Fills the setup from a recorded run's answer and marks it clean.
 * @param {unknown} answer
 */
function takeRunAnswer(answer) {
  if (isObject(answer) && isObject(answer.config)) applyToForm(answer.config);
  state.configPath = null;
  update({validation: {kind: "none"}}, "setup");
  markClean();
}

/** @param {unknown} answer */
function completedOf(answer) {
  return isObject(answer) && (typeof answer.completed === "number" || typeof answer.completed === "bigint") ?
      answer.completed :
      0;
}

/**
 * Takes a recorded run: asks first when the setup has unsaved changes, asks
 * for its folder unless one is given, and hands the folder to `command`.
 * Gives `{ answer }`, the command's answer, once its run is taken; null when
 * nothing was (cancelled, or the failure already shown).
 * @param {string | undefined} given
 * @param {{ action: string, title: string, command: string }} how
 */
async function takeRecordedRun(given, {action, title, command}) {
  closeMenus();
  if (!confirmReplace(action)) return null;
  let dir = given ?? null;
  if (dir === null) {
    try {
      dir = await dialogs.open({title, folder: true});
    } catch (error) {
      toastError(errorText(error));
      return null;
    }
  }
  if (typeof dir !== "string" || dir === "") return null;
  let answer;
  try {
    answer = await invoke(command, {dir});
  } catch (error) {
    toastError(errorText(error));
    return null;
  }
  takeRunAnswer(answer);
  return {answer};
}

/**
 * Opens a recorded run read-only (a folder from the dialog).
 * @param {string} [given]
 */
export async function openRecordedRun(given) {
  const taken = await takeRecordedRun(given, {
    action: "open a recorded tournament",
    title: "Open tournament folder",
    command: "open_tournament",
  });
  if (taken === null) return;
  refreshLifecycle();
  requestPoll();
  showPage("results");
  toast(`Opened ${completedOf(taken.answer)} recorded game(s).`);
}

/**
 * Resumes a recorded run ("Resume saved…": a folder from the dialog).
 * @param {string} [given]
 */
export async function resumeRecordedRun(given) {
  const taken = await takeRecordedRun(given, {
    action: "resume this tournament",
    title: "Choose saved tournament folder",
    command: "resume_tournament",
  });
  if (taken === null) return;
  clearDraft();
  refreshLifecycle();
  requestPoll();
  showPage("live");
  toast(`Resuming ${completedOf(taken.answer)} finished game(s).`);
}
