// What the validation box shows of a preflight report, and which control a
// finding's field leads to ("Go to {field}").
//
// Pure module, no DOM.

import {isSet} from "./form.js";
import {commandFileName} from "./roster.js";
import {isObject} from "../values.js";

/** @typedef {import("./roster.js").EngineCard} EngineCard */

/**
 * Where "Go to" moves the focus: a setup control by its form key, or a field
 * of the engine card at `index` (counted from 0 over all cards; the seated
 * cards come first, so it is also the index of the configuration's entry).
 * @typedef {{kind: "control", key: string} | {kind: "card", index: number, field: CardFieldKey}} FieldTarget
 */

/** @typedef {"cmd" | "name" | "dir" | "args" | "proto" | "tc" | "depth" | "nodes" | "book" | "bookDepth" | "resourceThreads" | "resourceMemoryMb" | "priority"} CardFieldKey */

/**
 * The card field of each key of an engine entry.
 * @type {Record<string, CardFieldKey>}
 */
const CARD_FIELD_OF_KEY = {
  cmd: "cmd",
  name: "name",
  dir: "dir",
  args: "args",
  proto: "proto",
  tc: "tc",
  st: "tc",
  delay: "tc",
  bronstein: "tc",
  depth: "depth",
  nodes: "nodes",
  book: "book",
  "book-depth": "bookDepth",
  "resource-threads": "resourceThreads",
  "resource-memory-mb": "resourceMemoryMb",
  priority: "priority",
};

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
 * The engine card and field a configuration error names, or null. The
 * configuration's errors have one field, "tournament", for all of them; the
 * problem names the engine: by its place when it has no command (the first
 * entry without one), else by its name ("engine 'A': …"), and the key at
 * fault in backticks or by its name.
 * @param {string} problem
 * @param {readonly EngineCard[]} engines  the cards in the order the configuration lists them
 * @returns {FieldTarget | null}
 */
function engineErrorTarget(problem, engines) {
  if (problem.includes("engine missing `cmd`")) {
    const index = engines.findIndex((c) => !isSet(c.cmd));
    return index >= 0 ? {kind: "card", index, field: "cmd"} : null;
  }
  const named = /engine '(.*?)': (.*)$/s.exec(problem);
  if (!named) return null;
  const [, name, rest] = named;
  // The run names an unnamed engine after its command's file stem.
  const nameOf = (/** @type {EngineCard} */ c) =>
      (isSet(c.name) ? c.name.trim() : commandFileName(c.cmd).replace(/\.[^.]*$/, ""));
  const index = engines.findIndex((c) => nameOf(c) === name);
  if (index < 0) return null;
  const key = /`([a-z-]+)`/.exec(rest)?.[1] ??
      /\b(resource-threads|resource-memory-mb|tc|depth|nodes)\b/.exec(rest)?.[1] ?? "name";
  return {kind: "card", index, field: CARD_FIELD_OF_KEY[key] ?? "name"};
}

/**
 * The control a preflight finding's field names, or null when none does.
 * `problem` and the validated `engines` place a configuration error that
 * names an engine on that engine's card.
 * @param {string} field
 * @param {string} [problem]
 * @param {readonly EngineCard[]} [engines]
 * @returns {FieldTarget | null}
 */
export function findingTarget(field, problem = "", engines = []) {
  const card = /^engine\[(\d+)\]\.([a-z-]+)$/.exec(field);
  if (card) return {kind: "card", index: Number(card[1]), field: CARD_FIELD_OF_KEY[card[2]] ?? "cmd"};
  if (field === "openings.genfens") return {kind: "control", key: "genfens"};
  if (field === "openings" || field.startsWith("openings.")) return {kind: "control", key: "openFile"};
  if (field === "pairings-file") return {kind: "control", key: "pairingsFile"};
  if (field === "pairing-engine") return {kind: "control", key: "pairingEngine"};
  if (field === "tb.path") return {kind: "control", key: "tbPath"};
  if (field === "output" || field.startsWith("output.")) return {kind: "control", key: "outDir"};
  if (field === "tournament") return engineErrorTarget(problem, engines) ?? {kind: "control", key: "format"};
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
 * @param {readonly EngineCard[]} engines
 * @returns {FindingView}
 */
function findingView(finding, engines) {
  const f = isObject(finding) ? finding : {};
  const code = text(f.code);
  const field = text(f.field);
  return {
    head: field !== "" ? `${code} · ${field}` : code,
    problem: text(f.problem),
    fix: `Fix: ${text(f.remediation)}`,
    field,
    target: field !== "" ? findingTarget(field, text(f.problem), engines) : null,
  };
}

/**
 * The validation box of a preflight report.
 * @param {unknown} report  the `validate_config` answer
 * @param {readonly EngineCard[]} [engines]  the cards of the configuration validated, in its order
 * @returns {ValidationView}
 */
export function validationView(report, engines = []) {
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
    admission = `Admission: ${threads} threads, ${memory} memory, ${
        text(plan.affinity)} affinity, concurrency ceiling ${concurrency}.`;
  }
  return {
    ready,
    summary,
    host,
    admission,
    groups: [
      {
        title: `Blocking errors (${errors.length})`,
        severity: "error",
        findings: errors.map((f) => findingView(f, engines))
      },
      {
        title: `Warnings (${warnings.length})`,
        severity: "warning",
        findings: warnings.map((f) => findingView(f, engines))
      },
    ],
  };
}
