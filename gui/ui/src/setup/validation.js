// What the validation box shows of a preflight report, and which control a
// finding's field leads to ("Go to {field}").
//
// Pure module, no DOM.

import { isObject } from "../values.js";

/**
 * Where "Go to" moves the focus: a setup control by its form key, or a field
 * of the engine card at `index` (counted from 0 over all cards).
 * @typedef {{kind: "control", key: string} | {kind: "card", index: number, field: "cmd" | "book"}} FieldTarget
 */

/**
 * @typedef {object} FindingView
 * @property {string} head      "{code} · {field}" (the code alone without a field)
 * @property {string} problem
 * @property {string} fix       "Fix: {remediation}"
 * @property {string} field
 * @property {FieldTarget | null} target
 */

/**
 * @typedef {object} ValidationView
 * @property {boolean} ready     no blocking errors
 * @property {string} summary
 * @property {string} host      "" without a hardware profile
 * @property {string} admission "" without a resource plan
 * @property {{title: string, severity: "error" | "warning", findings: FindingView[]}[]} groups
 */

export const NOT_READY = "Not ready — resolve every blocking finding before Start.";
export const CHECKING = "Checking engines, openings, and resources…";

/**
 * The control a preflight field names, or null when none does.
 * @param {string} field
 * @returns {FieldTarget | null}
 */
export function findingTarget(field) {
  const card = /^engine\[(\d+)\]\.(cmd|book)$/.exec(field);
  if (card) return { kind: "card", index: Number(card[1]), field: /** @type {"cmd" | "book"} */ (card[2]) };
  if (field === "openings.genfens") return { kind: "control", key: "genfens" };
  if (field === "openings" || field.startsWith("openings.")) return { kind: "control", key: "openFile" };
  if (field === "pairings-file") return { kind: "control", key: "pairingsFile" };
  if (field === "pairing-engine") return { kind: "control", key: "pairingEngine" };
  if (field === "tb.path") return { kind: "control", key: "tbPath" };
  if (field === "output" || field.startsWith("output.")) return { kind: "control", key: "outDir" };
  if (field === "tournament") return { kind: "control", key: "format" };
  return null;
}

/** @param {unknown} value */
function text(value) {
  return typeof value === "string" ? value : "";
}

/** @param {unknown} value */
function isCount(value) {
  return typeof value === "number" || typeof value === "bigint";
}

/**
 * @param {unknown} finding
 * @returns {FindingView}
 */
function findingView(finding) {
  const f = isObject(finding) ? finding : {};
  const code = text(f.code);
  const field = text(f.field);
  return {
    head: field !== "" ? `${code} · ${field}` : code,
    problem: text(f.problem),
    fix: `Fix: ${text(f.remediation)}`,
    field,
    target: field !== "" ? findingTarget(field) : null,
  };
}

/**
 * The validation box of a preflight report.
 * @param {unknown} report  the `validate_config` answer
 * @returns {ValidationView}
 */
export function validationView(report) {
  const r = isObject(report) ? report : {};
  const errors = Array.isArray(r.blocking_errors) ? r.blocking_errors : [];
  const warnings = Array.isArray(r.warnings) ? r.warnings : [];
  // Only a report can say a setup is ready.
  const ready = isObject(report) && errors.length === 0;
  let summary = NOT_READY;
  if (ready) {
    const names = Array.isArray(r.resolved_participants) ? r.resolved_participants.map(text).join(", ") : "";
    const games = isCount(r.planned_games) ? String(r.planned_games) : "result-dependent";
    const openings = isObject(r.opening_summary) ? text(r.opening_summary.source) : "";
    summary = `Ready — participants: ${names}; planned games: ${games}; openings: ${openings}.`;
  }
  let host = "";
  if (isObject(r.hardware)) {
    const hw = r.hardware;
    const memory = isCount(hw.physical_memory_mb) ? `${hw.physical_memory_mb} MiB RAM` : "unknown RAM";
    host = `Host ${text(hw.fingerprint)}: ${isCount(hw.logical_cpus) ? hw.logical_cpus : "?"} logical CPUs, ${memory}.`;
  }
  let admission = "";
  if (isObject(r.resource_plan)) {
    const plan = r.resource_plan;
    const threads = isCount(plan.thread_capacity) ? String(plan.thread_capacity) : "unlimited";
    const memory = isCount(plan.memory_capacity_mb) ? `${plan.memory_capacity_mb} MiB` : "unlimited";
    const concurrency = isCount(plan.concurrency) ? String(plan.concurrency) : "?";
    admission = `Admission: ${threads} threads, ${memory} memory, ${text(plan.affinity)} affinity, concurrency ceiling ${concurrency}.`;
  }
  return {
    ready,
    summary,
    host,
    admission,
    groups: [
      { title: `Blocking errors (${errors.length})`, severity: "error", findings: errors.map(findingView) },
      { title: `Warnings (${warnings.length})`, severity: "warning", findings: warnings.map(findingView) },
    ],
  };
}
