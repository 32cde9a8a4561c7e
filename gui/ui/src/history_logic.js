// What the History page shows of the run history and of a comparison
// report: the table's row texts, the comparison lists' entries, and the
// result area's lines. The records come from the lifecycle store and from
// `compare_runs` as the native side wrote them; any field may be missing or
// of the wrong type in a store that was edited by hand, so every reader here
// falls back to "—" or an empty text instead of throwing.
//
// Pure module, no DOM.

import {MISSING, dateTimeText} from "./format.js";
import {isNumeric} from "./values.js";

/**
 * One history entry as the lifecycle store answers it (only the keys the
 * page reads). `error` is there when the folder's log could not be read at
 * the last refresh.
 * @typedef {object} HistoryEntry
 * @property {string} run_dir
 * @property {string} [event_name]
 * @property {string} [format]
 * @property {string[]} [participants]
 * @property {number | bigint} [updated_ms]
 * @property {number | bigint} [completed_games]
 * @property {number | bigint | null} [planned_games]
 * @property {string} [status]
 * @property {string} [error]
 */

/**
 * The texts of one table row.
 * @typedef {object} HistoryRow
 * @property {string} key       the run folder, the row's identity
 * @property {string} name      the event name, or "Tournament"
 * @property {string} folder
 * @property {string} activity  the last activity as a local date and time
 * @property {string} participants
 * @property {string} format
 * @property {string} progress
 * @property {string} status
 * @property {boolean} resumable
 * @property {string} error     the folder's read failure, or ""
 */

// The format text of a human tournament: its progress is results, not games.
const HUMAN_FORMAT = "swiss / FIDE Dutch 2026";

/** @param {unknown} v */
function textOf(v) {
  return typeof v === "string" ? v : "";
}

/**
 * "{completed} / {planned}", or "{completed} games" without a planned count.
 * @param {{completed_games?: unknown, planned_games?: unknown}} entry
 */
export function progressText(entry) {
  const done = isNumeric(entry.completed_games) ? String(entry.completed_games) : "0";
  return isNumeric(entry.planned_games) ? `${done} / ${String(entry.planned_games)}` : `${done} games`;
}

/**
 * The event name, or "Tournament" when the entry has none (an empty name
 * stays empty: the run was named so).
 * @param {{event_name?: unknown}} entry
 */
export function eventNameOf(entry) {
  return typeof entry.event_name === "string" ? entry.event_name : "Tournament";
}

/**
 * The participants joined by " vs ", or "—".
 * @param {{participants?: unknown}} entry
 */
export function participantsText(entry) {
  const names = Array.isArray(entry.participants) ? entry.participants.filter((n) => typeof n === "string") : [];
  return names.length > 0 ? names.join(" vs ") : MISSING;
}

/**
 * The entries that name a run folder, in the store's order; an entry
 * without one cannot be opened, compared or told apart and is left out, and
 * so is a second entry of the same folder.
 * @param {unknown} history
 * @returns {HistoryEntry[]}
 */
export function historyEntries(history) {
  if (!Array.isArray(history)) return [];
  const seen = new Set();
  /** @type {HistoryEntry[]} */
  const out = [];
  for (const entry of history) {
    if (typeof entry !== "object" || entry === null || typeof entry.run_dir !== "string" || entry.run_dir === "")
      continue;
    if (seen.has(entry.run_dir)) continue;
    seen.add(entry.run_dir);
    out.push(entry);
  }
  return out;
}

/**
 * A run folder split before its last name, which tells runs apart (the
 * folders of one tournament directory share everything before it): the
 * page cuts the head when the cell is short and keeps the name whole.
 * @param {string} folder
 * @returns {{head: string, tail: string}}
 */
export function folderParts(folder) {
  // A trailing separator belongs to the name it follows.
  const body = folder.replace(/[\\/]+$/, "");
  const cut = Math.max(body.lastIndexOf("/"), body.lastIndexOf("\\")) + 1;
  return {head: folder.slice(0, cut), tail: folder.slice(cut)};
}

/**
 * The run going on now, as the snapshot tells it: its folder, its progress
 * and its state ("running", "paused" or "stopping"); null while no run is.
 * @typedef {{dir: string, completed: unknown, planned: unknown, status: string}} LiveRun
 */

/**
 * @param {unknown} snapshot
 * @returns {LiveRun | null}
 */
export function liveRunOf(snapshot) {
  if (typeof snapshot !== "object" || snapshot === null) return null;
  const s = /** @type {Record<string, unknown>} */ (snapshot);
  if (s.running !== true || typeof s.run_dir !== "string" || s.run_dir === "") return null;
  const status = s.paused === true ? "paused" : s.stopping === true ? "stopping" : "running";
  return {dir: s.run_dir, completed: s.completed, planned: s.planned_games, status};
}

/**
 * A folder's text without the separators it may end with.
 * @param {string} dir
 */
function folderKey(dir) {
  return dir.replace(/(.)[\\/]+$/, "$1");
}

/**
 * The progress of a row: a human tournament's is its results recorded of
 * those it can record.
 * @param {{completed_games?: unknown, planned_games?: unknown}} progress
 * @param {string} format
 */
function humanProgress(progress, format) {
  const text = progressText(progress);
  return format === HUMAN_FORMAT && isNumeric(progress.planned_games) ? `${text} results` : text;
}

/**
 * The row of an entry. The row of the run going on now reads that run's
 * progress and state, which the entry (built when the store last looked at
 * the folder) trails, and offers no "Resume" of a run that runs.
 * @param {HistoryEntry} entry
 * @param {LiveRun | null} [live]
 * @returns {HistoryRow}
 */
export function historyRow(entry, live = null) {
  const now = live !== null && folderKey(live.dir) === folderKey(entry.run_dir) ? live : null;
  const status = now ? now.status : textOf(entry.status);
  return {
    key: entry.run_dir,
    name: eventNameOf(entry),
    folder: entry.run_dir,
    activity: dateTimeText(entry.updated_ms),
    participants: participantsText(entry),
    format: textOf(entry.format) || MISSING,
    progress:
        humanProgress(now ? {completed_games: now.completed, planned_games: now.planned} : entry, textOf(entry.format)),
    status: status || MISSING,
    resumable: status === "unfinished",
    error: textOf(entry.error),
  };
}

/**
 * The entries of the "Baseline" and "Current" lists after "Choose a run…".
 * @param {HistoryEntry[]} entries
 * @returns {{value: string, label: string}[]}
 */
export function comparisonChoices(entries) {
  return entries.map((e) => ({value: e.run_dir, label: `${eventNameOf(e)} · ${progressText(e)}`}));
}

// ---- The comparison ----

export const CHOOSE_BOTH = "Choose both a baseline and a current run.";
export const COMPARING = "Comparing durable run evidence…";

/**
 * The `compare_runs` arguments, or null when a run is not chosen; an anchor
 * that is empty after trimming is null, so the comparison chooses one.
 * @param {string} baseline
 * @param {string} current
 * @param {string} anchor
 * @returns {{baseline: string, current: string, anchor: string | null} | null}
 */
export function comparisonArgs(baseline, current, anchor) {
  if (baseline === "" || current === "") return null;
  const trimmed = anchor.trim();
  return {baseline, current, anchor: trimmed === "" ? null : trimmed};
}

/**
 * What the result area shows for a report.
 * @typedef {object} ComparisonView
 * @property {"regression" | "pass" | "inconclusive"} verdict
 * @property {string} heading
 * @property {string} scores
 * @property {string[]} signals
 * @property {string} changes
 * @property {string[]} warnings
 */

/**
 * A score (a fraction) as a percentage with two decimals, "—" when missing.
 * @param {unknown} score
 */
function percent(score) {
  return typeof score === "number" && Number.isFinite(score) ? (score * 100).toFixed(2) : MISSING;
}

/** @param {unknown} v */
function countOf(v) {
  return isNumeric(v) ? String(v) : "0";
}

/**
 * @param {unknown} value
 * @returns {any[]}
 */
function listOf(value) {
  return Array.isArray(value) ? value : [];
}

/**
 * The result area's lines for a `compare_runs` report.
 * @param {unknown} report
 * @returns {ComparisonView}
 */
export function comparisonView(report) {
  /** @type {Record<string, any>} */
  const r = typeof report === "object" && report !== null ? report : {};
  const anchor = textOf(r.anchor);
  /** @type {ComparisonView["verdict"]} */
  const verdict = r.verdict === "regression" ? "regression" : r.verdict === "pass" ? "pass" : "inconclusive";
  const heading = verdict === "regression" ? `Regression detected for ${anchor}` :
      verdict === "pass" ? `No regression detected for ${anchor}` :
                           `Comparison inconclusive for ${anchor}`;
  const b = typeof r.baseline === "object" && r.baseline !== null ? r.baseline : {};
  const c = typeof r.current === "object" && r.current !== null ? r.current : {};
  const scores = `Baseline ${percent(b.score)}% (${countOf(b.games)} games); current ${percent(c.score)}% (${
      countOf(c.games)} games).`;
  const signals = listOf(r.signals)
                      .filter((s) => typeof s === "object" && s !== null)
                      .map((s) => `${textOf(s.status)}: ${textOf(s.metric)} — ${textOf(s.detail)}`);
  const differences = listOf(r.config_differences);
  const relevant =
      differences.filter((d) => typeof d === "object" && d !== null && d.performance_relevant === true).length;
  const changes = `${differences.length} configuration change(s), ${relevant} performance-relevant.`;
  const warnings = listOf(r.warnings).filter((w) => typeof w === "string").map((w) => `Warning: ${w}`);
  return {verdict, heading, scores, signals, changes, warnings};
}
