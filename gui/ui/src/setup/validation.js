// What the validation box shows of a preflight report, and which control a
// finding's field leads to ("Go to {field}").
//
// Pure module, no DOM.

import {isSet} from "./form.js";
import {commandFileName} from "./roster.js";
import {timeControlProblem} from "./time_control.js";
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
 * The setup a report was made for, as far as its findings are placed by it:
 * the cards in the order the configuration lists them, and the tournament's
 * Time control ("" when none is sent).
 * @typedef {{engines?: readonly EngineCard[], tc?: string}} Validated
 */

/**
 * The field, as a configuration key, and the control of a configuration
 * error, or null when it names none. The configuration's errors have one
 * field, "tournament", for all of them; the problem names the engine: by its
 * place when it has no command (the first entry without one), else by its
 * name ("engine 'A': …"), and the key at fault in backticks or by its name.
 * A time control the grammar refuses names neither engine nor key, only the
 * text ("bad increment in tc '10+abc'"): it is the first engine's time control
 * that gives this very refusal, its card's own or else the tournament's.
 * @param {string} problem
 * @param {Validated} validated
 * @returns {{field: string, target: FieldTarget} | null}
 */
function configErrorPlace(problem, {engines = [], tc = ""}) {
  const onCard = (/** @type {number} */ index, /** @type {CardFieldKey} */ field, /** @type {string} */ key) =>
      ({field: `engine[${index}].${key}`, target: /** @type {FieldTarget} */ ({kind: "card", index, field})});
  if (problem.includes("engine missing `cmd`")) {
    const index = engines.findIndex((c) => !isSet(c.cmd));
    return index >= 0 ? onCard(index, "cmd", "cmd") : null;
  }
  const refused = problem.replace(/^config error: /, "");
  const refuses = (/** @type {string} */ t) => isSet(t) && timeControlProblem(t) === refused;
  const atTc = {field: "each.tc", target: /** @type {FieldTarget} */ ({kind: "control", key: "tc"})};
  for (const [index, card] of engines.entries()) {
    if (isSet(card.tc) ? refuses(card.tc) : refuses(tc)) return isSet(card.tc) ? onCard(index, "tc", "tc") : atTc;
  }
  if (refuses(tc)) return atTc;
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
  const field = CARD_FIELD_OF_KEY[key] ?? "name";
  return onCard(index, field, CARD_FIELD_OF_KEY[key] ? key : "name");
}

/**
 * The control a preflight finding's field names, or null when none does.
 * `problem` and the validated setup place a configuration error that names
 * an engine on that engine's card, and a refused time control at its field.
 * @param {string} field
 * @param {string} [problem]
 * @param {readonly EngineCard[]} [engines]
 * @param {string} [tc]
 * @returns {FieldTarget | null}
 */
export function findingTarget(field, problem = "", engines = [], tc = "") {
  const card = /^engine\[(\d+)\]\.([a-z-]+)$/.exec(field);
  if (card) return {kind: "card", index: Number(card[1]), field: CARD_FIELD_OF_KEY[card[2]] ?? "cmd"};
  if (field === "each.tc") return {kind: "control", key: "tc"};
  if (field === "each.st") return {kind: "control", key: "st"};
  if (field === "openings.genfens") return {kind: "control", key: "genfens"};
  if (field === "openings" || field.startsWith("openings.")) return {kind: "control", key: "openFile"};
  if (field === "pairings-file") return {kind: "control", key: "pairingsFile"};
  if (field === "pairing-engine") return {kind: "control", key: "pairingEngine"};
  if (field === "tb.path") return {kind: "control", key: "tbPath"};
  if (field === "output" || field.startsWith("output.")) return {kind: "control", key: "outDir"};
  if (field === "tournament")
    return configErrorPlace(problem, {engines, tc})?.target ?? {kind: "control", key: "format"};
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
 * A finding as the box shows it. A configuration error that names its place
 * is shown at that place's key ("engine[1].cmd", "each.tc") rather than at
 * the report's one field for every configuration error.
 * @param {unknown} finding
 * @param {Validated} validated
 * @returns {FindingView}
 */
function findingView(finding, validated) {
  const f = isObject(finding) ? finding : {};
  const code = text(f.code);
  const problem = text(f.problem);
  let field = text(f.field);
  if (field === "tournament") field = configErrorPlace(problem, validated)?.field ?? field;
  return {
    head: field !== "" ? `${code} · ${field}` : code,
    problem,
    fix: `Fix: ${text(f.remediation)}`,
    field,
    target: field !== "" ? findingTarget(field, problem, validated.engines, validated.tc) : null,
  };
}

/**
 * The validation box of a preflight report.
 * @param {unknown} report  the `validate_config` answer
 * @param {readonly EngineCard[]} [engines]  the cards of the configuration validated, in its order
 * @param {string} [tc]  the tournament's Time control validated ("" when none was sent)
 * @returns {ValidationView}
 */
export function validationView(report, engines = [], tc = "") {
  const validated = {engines, tc};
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
        findings: errors.map((f) => findingView(f, validated))
      },
      {
        title: `Warnings (${warnings.length})`,
        severity: "warning",
        findings: warnings.map((f) => findingView(f, validated))
      },
    ],
  };
}
