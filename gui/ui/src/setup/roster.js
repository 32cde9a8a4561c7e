// Engine cards and player rows as data: making them from configuration
// entries and profiles, turning them back into entries, the engine probe's
// effect on a card (name, title, option controls, waiting option values),
// the compliance result line, and pasted player lists.
//
// A card remembers the entry it was filled from (`source`): every key of an
// engine entry that the card has no field for (env, init, timeouts, restart,
// anything unknown) goes back into the entry unchanged, and option values
// from a configuration or profile wait on the card until a probe has shown
// which options the engine offers; while no probe has succeeded they are
// sent as they came. An option value the file wrote is sent as written for
// as long as the user leaves it be, even when it equals the engine's
// default or names an option the engine does not offer: the file is the
// user's, and Open then Save must not drop what they put in it.
//
// Every operation returns a new card or row and leaves its argument as it
// was. Pure module, no DOM.

import {isSet, numberValue, fieldText} from "./form.js";
import {isObject} from "../values.js";
import {exactInteger, toBigInt} from "../json64.js";

/** @typedef {import("../json64.js").JsonValue} JsonValue */
/** @typedef {import("../json64.js").JsonObject} JsonObject */

/**
 * One engine option as the card shows it.
 * @typedef {object} OptionControl
 * @property {string} name
 * @property {"check" | "combo" | "spin" | "text"} kind   tick box, list, number field, text field
 * @property {string} type            the type the engine declared
 * @property {string} defaultText     the default the engine reported ("" when none)
 * @property {string | boolean} value the control's value (boolean for a tick box)
 * @property {number | bigint | null} min
 * @property {number | bigint | null} max
 * @property {string[]} vars          the choices of a list
 * @property {string} label           the name, with the limits "(min–max)" when both are known
 * @property {{key: string, value: JsonValue}} [written]  the option as the configuration or profile wrote it
 */

/**
 * @typedef {object} ProbeState
 * @property {"none" | "probing" | "ok" | "failed"} status
 * @property {string} cmd        the command probed or being probed ("" for none)
 * @property {string} engineName the engine's own name after a successful probe
 * @property {string} protocol   "uci" or "cecp" after a successful probe
 * @property {string} error      the failure text after a failed probe
 */

/**
 * @typedef {object} EngineCard
 * @property {number} number        shown as "Engine {n}"; unique within a form
 * @property {string} cmd           Command
 * @property {string} name          Name
 * @property {string} dir           Working directory
 * @property {string} args          Arguments (space separated)
 * @property {string} proto         Protocol: "" (auto), "uci", "cecp"
 * @property {string} tc            Time control override
 * @property {string} depth         Depth override
 * @property {string} nodes         Nodes override
 * @property {string} book          Polyglot book
 * @property {string} bookDepth     Book depth (plies)
 * @property {string} resourceThreads   Reserved threads
 * @property {string} resourceMemoryMb  Reserved memory (MiB)
 * @property {string} priority      Process priority ("" inherits)
 * @property {OptionControl[] | null} options  the option block; null until a probe succeeds
 * @property {JsonObject | null} waiting       option values waiting for a probe
 * @property {JsonObject | null} unoffered     written option values the probed engine does not offer, kept as written
 * @property {ProbeState} probe
 * @property {JsonObject | null} source        the entry or profile the card was filled from
 */

/**
 * @typedef {object} PlayerRow
 * @property {string} id          stable identifier, kept when the name is corrected
 * @property {string} name        Player name
 * @property {string} rating      Rating
 * @property {string} title       FIDE title ("" for none)
 * @property {string} federation  Federation
 * @property {string} fideId      FIDE ID
 * @property {JsonObject | null} source  the entry the row was filled from
 */

// The keys of an engine entry a card has a field for; every other key of its
// source is carried through.
const CARD_KEYS = new Set([
  "cmd",
  "name",
  "dir",
  "proto",
  "tc",
  "book",
  "args",
  "depth",
  "nodes",
  "book-depth",
  "resource-threads",
  "resource-memory-mb",
  "priority",
  "option",
]);
const PLAYER_KEYS = new Set(["id", "name", "rating", "title", "federation", "fide-id"]);
const PLAYER_TITLES = new Set(["GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM"]);

/** @returns {ProbeState} */
function noProbe() {
  return {status: "none", cmd: "", engineName: "", protocol: "", error: ""};
}

/**
 * A list of texts joined with blanks, a text as it is, anything else empty.
 * @param {JsonValue | undefined} value
 */
function listText(value) {
  if (Array.isArray(value)) return value.map((v) => fieldText(v)).join(" ");
  return fieldText(value);
}

// ---- Engine cards ----

/**
 * An empty card.
 * @param {number} number
 * @returns {EngineCard}
 */
export function emptyCard(number) {
  return {
    number,
    cmd: "",
    name: "",
    dir: "",
    args: "",
    proto: "",
    tc: "",
    depth: "",
    nodes: "",
    book: "",
    bookDepth: "",
    resourceThreads: "",
    resourceMemoryMb: "",
    priority: "",
    options: null,
    waiting: null,
    unoffered: null,
    probe: noProbe(),
    source: null,
  };
}

/**
 * The card fields an engine entry (or a saved engine profile) gives; absent
 * keys leave the field empty. A `proto` of "auto" is the empty choice.
 * @param {JsonObject} entry
 */
function fieldsFromEntry(entry) {
  const proto = fieldText(entry.proto);
  return {
    cmd: fieldText(entry.cmd),
    name: fieldText(entry.name),
    dir: fieldText(entry.dir),
    args: listText(entry.args),
    proto: proto === "auto" ? "" : proto,
    tc: fieldText(entry.tc),
    depth: fieldText(entry.depth),
    nodes: fieldText(entry.nodes),
    book: fieldText(entry.book),
    bookDepth: fieldText(entry["book-depth"]),
    resourceThreads: fieldText(entry["resource-threads"]),
    resourceMemoryMb: fieldText(entry["resource-memory-mb"]),
    priority: fieldText(entry.priority),
  };
}

/**
 * Option values to keep waiting: a non-empty object, else none (a corrupt
 * list from a draft is ignored).
 * @param {JsonValue | undefined} option
 * @returns {JsonObject | null}
 */
function waitingFrom(option) {
  return isObject(option) && Object.keys(option).length > 0 ? {...option} : null;
}

/**
 * A card filled from a configuration's engine entry. Its option values wait
 * for the probe, which the caller starts because the card has a command.
 * @param {JsonObject} entry
 * @param {number} number
 * @returns {EngineCard}
 */
export function cardFromEntry(entry, number) {
  return {...emptyCard(number), ...fieldsFromEntry(entry), waiting: waitingFrom(entry.option), source: {...entry}};
}

/**
 * Applies a saved engine profile: every field from the profile (absent keys
 * empty the field), the profile's option values waiting, and the probe
 * forgotten so the profile's command is always probed again.
 * @param {EngineCard} card
 * @param {JsonValue} value  the saved profile (an engine entry)
 * @returns {EngineCard}
 */
export function applyProfile(card, value) {
  const entry = isObject(value) ? value : {};
  return {
    ...card,
    ...fieldsFromEntry(entry),
    waiting: waitingFrom(entry.option),
    unoffered: null,
    probe: noProbe(),
    source: {...entry},
  };
}

/**
 * The engine entry a card builds (also the value "Save profile…" stores).
 * `perMoveTime`: the form's Seconds per move is in force, which leaves the
 * card's time-control override out.
 * @param {EngineCard} card
 * @param {{perMoveTime: boolean}} context
 * @returns {JsonObject}
 */
export function entryFromCard(card, context) {
  /** @type {JsonObject} */
  const entry = {};
  const source = card.source;
  if (isSet(card.cmd)) entry.cmd = card.cmd;
  if (isSet(card.name)) entry.name = card.name;
  if (isSet(card.dir)) entry.dir = card.dir;
  // On auto, the protocol a probe of this very command found is sent, so each
  // of the run's engine processes is spoken to at once in its own protocol
  // rather than waiting out a UCI handshake first. Unprobed, "auto" is sent as
  // "auto": without `proto` an engine is spoken to as UCI only, and a CECP
  // engine would not start. An entry that named no protocol keeps naming none
  // while the choice stays on auto.
  const found = card.probe.status === "ok" && card.probe.cmd === card.cmd ? card.probe.protocol : "";
  if (card.proto !== "") entry.proto = card.proto;
  else if (found === "uci" || found === "cecp") entry.proto = found;
  else if (source ? source.proto !== undefined && source.proto !== null : isSet(card.cmd)) entry.proto = "auto";
  const tcSet = isSet(card.tc) && !context.perMoveTime;
  if (tcSet) entry.tc = card.tc;
  if (isSet(card.book)) entry.book = card.book;
  if (isSet(card.args)) entry.args = cardArgs(card);
  if (isSet(card.depth)) entry.depth = numberValue(card.depth);
  if (isSet(card.nodes)) entry.nodes = numberValue(card.nodes);
  if (isSet(card.book) && isSet(card.bookDepth)) entry["book-depth"] = numberValue(card.bookDepth);
  if (isSet(card.resourceThreads)) entry["resource-threads"] = numberValue(card.resourceThreads);
  if (isSet(card.resourceMemoryMb)) entry["resource-memory-mb"] = numberValue(card.resourceMemoryMb);
  if (isSet(card.priority)) entry.priority = card.priority;
  entry.option = optionValues(card);
  if (source) {
    for (const [key, value] of Object.entries(source)) {
      if (CARD_KEYS.has(key) || value === null || value === undefined) continue;
      // A time-control override replaces a fixed time per move of the entry.
      if (key === "st" && tcSet) continue;
      entry[key] = value;
    }
  }
  return entry;
}

/**
 * The option values a card sends: values still waiting for a probe, as they
 * came; a control the configuration wrote under its written name, as written
 * while its value is unchanged; every other control whose value differs from
 * the engine's default (compared as text); then the written values the
 * engine does not offer, as written. A changed value is a number for "spin",
 * a truth value for "check", text otherwise; empty texts are not sent.
 * @param {EngineCard} card
 * @returns {JsonObject}
 */
function optionValues(card) {
  /** @type {JsonObject} */
  const out = {};
  if (card.waiting) Object.assign(out, card.waiting);
  for (const control of card.options ?? []) {
    const written = control.written;
    if (written) {
      if (control.kind === "check") {
        out[written.key] = truthy(written.value) === (control.value === true) ? written.value : control.value === true;
        continue;
      }
      const text = String(control.value);
      if (text === fieldText(written.value)) out[written.key] = written.value;
      else if (text !== "") out[written.key] = control.kind === "spin" ? numberValue(text) : text;
      continue;
    }
    if (control.kind === "check") {
      const text = control.value === true ? "true" : "false";
      if (text !== control.defaultText.toLowerCase()) out[control.name] = control.value === true;
      continue;
    }
    const text = String(control.value);
    if (text === "" || text === control.defaultText) continue;
    out[control.name] = control.kind === "spin" ? numberValue(text) : text;
  }
  for (const [key, value] of Object.entries(card.unoffered ?? {})) {
    if (!Object.hasOwn(out, key)) out[key] = value;
  }
  // The keys the entry wrote keep its order, ahead of those the user set.
  const written = card.source && isObject(card.source.option) ? Object.keys(card.source.option) : [];
  /** @type {JsonObject} */
  const ordered = {};
  for (const key of written)
    if (Object.hasOwn(out, key)) ordered[key] = out[key];
  return Object.assign(ordered, out);
}

/**
 * What a control's declaration takes, as a warning says it, when the
 * written value is not one of those values; "" when it is (a text field
 * takes any value). Truth values and choices are compared without letter
 * case, as engines take them.
 * @param {OptionControl} control
 * @param {JsonValue} value
 * @returns {string}
 */
function declaredRangeMissed(control, value) {
  if (control.kind === "spin") {
    const number = typeof value === "string" ? toBigInt(exactInteger(value.trim())) : toBigInt(value);
    const min = toBigInt(control.min);
    const max = toBigInt(control.max);
    if (number !== null && (min === null || number >= min) && (max === null || number <= max)) return "";
    if (min !== null && max !== null) return `a whole number from ${min} to ${max}`;
    if (min !== null) return `a whole number of at least ${min}`;
    if (max !== null) return `a whole number of at most ${max}`;
    return "a whole number";
  }
  if (control.kind === "check") {
    const text = typeof value === "string" ? value.toLowerCase() : null;
    return typeof value === "boolean" || text === "true" || text === "false" ? "" : "true or false";
  }
  if (control.kind === "combo") {
    const text = fieldText(value).toLowerCase();
    return control.vars.some((v) => v.toLowerCase() === text) ? "" : `one of ${control.vars.join(", ")}`;
  }
  return "";
}

/**
 * The warnings of a probed card: one for each written option the engine
 * does not offer, then one for each written value outside what the engine
 * declares (its type, range or choices); both are still sent as written.
 * @param {EngineCard} card
 * @returns {string[]}
 */
export function unofferedWarnings(card) {
  const unoffered = Object.keys(card.unoffered ?? {})
                        .map((name) => `The engine does not offer the option “${name}”; it is kept as written.`);
  const outside = [];
  for (const control of card.options ?? []) {
    if (!control.written) continue;
    const takes = declaredRangeMissed(control, control.written.value);
    if (takes !== "") {
      outside.push(`The engine's option “${control.name}” takes ${takes}; ${
          fieldText(control.written.value) || String(control.written.value)} is kept as written.`);
    }
  }
  return [...unoffered, ...outside];
}

// ---- Probing ----

/**
 * True when the card's command should be probed now: it is set and is not
 * the command of a probe running or already successful on this card.
 * @param {EngineCard} card
 */
export function needsProbe(card) {
  if (!isSet(card.cmd)) return false;
  const p = card.probe;
  return !(p.cmd === card.cmd && (p.status === "probing" || p.status === "ok"));
}

/**
 * The argument list a card's engine is started with: the list as it came
 * while the text is unchanged, so an argument holding a blank is not split
 * in two; else the text split at blanks. The probe and the run both take it.
 * @param {EngineCard} card
 * @returns {string[]}
 */
export function cardArgs(card) {
  if (!isSet(card.args)) return [];
  const source = card.source;
  const original = source && Array.isArray(source.args) ? source.args : null;
  return original && listText(original) === card.args ? original.map((v) => fieldText(v)) :
                                                        card.args.trim().split(/\s+/);
}

/**
 * The `probe_engine` arguments of a card.
 * @param {EngineCard} card
 */
export function probeArgs(card) {
  return {
    cmd: card.cmd,
    dir: isSet(card.dir) ? card.dir : null,
    proto: card.proto === "" ? "auto" : card.proto,
    args: cardArgs(card),
  };
}

/**
 * The card while its command is probed.
 * @param {EngineCard} card
 * @returns {EngineCard}
 */
export function probeStarted(card) {
  return {...card, probe: {...noProbe(), status: "probing", cmd: card.cmd}};
}

/**
 * @typedef {object} EngineOptionRecord  an option as the probe reports it
 * @property {string} name
 * @property {string} type
 * @property {string} [default]
 * @property {number | bigint} [min]
 * @property {number | bigint} [max]
 * @property {string[]} [vars]
 */

/**
 * The card after a successful probe of `cmd`: an empty Name takes the
 * engine's name, the option block is rebuilt from the options (buttons
 * skipped), and the waiting values, with those the card kept from an earlier
 * probe as not offered, are applied to it, each control remembering what
 * was written; those for options the engine does not offer are kept aside,
 * as written. An answer for a command the card no longer probes changes
 * nothing.
 * @param {EngineCard} card
 * @param {string} cmd
 * @param {{name: string, protocol: string, options: EngineOptionRecord[]}} result
 * @returns {EngineCard}
 */
export function probeSucceeded(card, cmd, result) {
  if (card.probe.status !== "probing" || card.probe.cmd !== cmd) return card;
  const options = (Array.isArray(result.options) ? result.options : [])
                      .filter((o) => isObject(o) && o.type !== "button")
                      .map(optionControl);
  /** @type {JsonObject} */
  const unoffered = {};
  for (const [name, value] of Object.entries({...(card.unoffered ?? {}), ...(card.waiting ?? {})})) {
    // Option names are compared without letter case by UCI engines.
    const control =
        options.find((o) => o.name === name) ?? options.find((o) => o.name.toLowerCase() === name.toLowerCase());
    if (!control) {
      unoffered[name] = value;
      continue;
    }
    control.value = control.kind === "check" ? truthy(value) : fieldText(value);
    control.written = {key: name, value};
  }
  return {
    ...card,
    name: isSet(card.name) ? card.name : result.name,
    options,
    waiting: null,
    unoffered: Object.keys(unoffered).length > 0 ? unoffered : null,
    probe: {status: "ok", cmd, engineName: result.name, protocol: result.protocol, error: ""},
  };
}

/**
 * The card after a failed probe of `cmd`: the failure shows on the title, the
 * Name stays as typed, the option block is emptied (it belonged to another
 * command), waiting values stay, and the command may be probed again.
 * @param {EngineCard} card
 * @param {string} cmd
 * @param {string} error
 * @returns {EngineCard}
 */
export function probeFailed(card, cmd, error) {
  if (card.probe.status !== "probing" || card.probe.cmd !== cmd) return card;
  return {...card, options: null, probe: {...noProbe(), status: "failed", cmd, error}};
}

/** @param {JsonValue} value */
function truthy(value) {
  if (typeof value === "boolean") return value;
  if (typeof value === "string") return value.toLowerCase() === "true";
  if (typeof value === "number") return value !== 0;
  if (typeof value === "bigint") return value !== 0n;
  return false;
}

/**
 * @param {EngineOptionRecord} o
 * @returns {OptionControl}
 */
function optionControl(o) {
  const defaultText = fieldText(o.default);
  const min = typeof o.min === "number" || typeof o.min === "bigint" ? o.min : null;
  const max = typeof o.max === "number" || typeof o.max === "bigint" ? o.max : null;
  const vars = Array.isArray(o.vars) ? o.vars.map((v) => fieldText(v)) : [];
  /** @type {OptionControl["kind"]} */
  let kind = "text";
  if (o.type === "check") kind = "check";
  else if (o.type === "combo" && vars.length > 0) kind = "combo";
  else if (o.type === "spin") kind = "spin";
  const name = fieldText(o.name);
  return {
    name,
    kind,
    type: fieldText(o.type),
    defaultText,
    value: kind === "check" ? defaultText.toLowerCase() === "true" : defaultText,
    min,
    max,
    vars,
    label: min !== null && max !== null ? `${name} (${min}–${max})` : name,
  };
}

/**
 * The card's title line.
 * @param {EngineCard} card
 */
export function cardTitle(card) {
  switch (card.probe.status) {
    case "probing":
      return "Probing…";
    case "ok":
      return `${card.probe.engineName} (${card.probe.protocol})`;
    case "failed":
      return `✗ not a valid engine: ${card.probe.error}`;
    default:
      return `Engine ${card.number} — pick an executable; it is probed automatically`;
  }
}

/**
 * The last path component of a command (separators "/" and "\"), as the
 * summary names a card without a Name.
 * @param {string} cmd
 */
export function commandFileName(cmd) {
  const parts = cmd.trim().split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

// ---- Compliance ----

export const COMPLIANCE_NEEDS_COMMAND = "Choose an engine executable first.";
export const COMPLIANCE_RUNNING = "Checking handshake, readiness, legal search, stop, and quit…";

/**
 * The `compliance_engine` arguments of a card.
 * @param {EngineCard} card
 * @param {boolean} benchmark  the "include bench" tick box
 */
export function complianceArgs(card, benchmark) {
  const {cmd, dir, args} = probeArgs(card);
  return {cmd, dir, args, benchmark};
}

/**
 * @typedef {object} ComplianceReportRecord
 * @property {boolean} compliant
 * @property {{id: string, status: string, summary: string, detail?: string | null}[]} checks
 * @property {{nodes?: number | bigint | null, nps?: number | bigint | null} | null} [benchmark]
 */

/**
 * The compliance line for a report; `failed` asks for the error colour.
 * @param {ComplianceReportRecord} report
 * @returns {{text: string, failed: boolean}}
 */
export function complianceText(report) {
  const checks = Array.isArray(report.checks) ? report.checks : [];
  let text;
  if (report.compliant) {
    const warnings = checks.filter((c) => c.status === "warning").length;
    text = `✓ UCI compliant (${checks.length} checks${warnings > 0 ? `, ${warnings} warning(s)` : ""}).`;
  } else {
    const failed =
        checks.filter((c) => c.status === "fail")
            .map((c) => `${c.id}: ${typeof c.detail === "string" && c.detail !== "" ? c.detail : c.summary}`);
    text = `✗ UCI compliance failed: ${failed.join("; ")}.`;
  }
  const bench = report.benchmark;
  if (isObject(bench)) {
    const count = (/** @type {unknown} */ v) => (typeof v === "number" || typeof v === "bigint" ? String(v) : "?");
    text += ` Benchmark: ${count(bench.nodes)} nodes, ${count(bench.nps)} nps.`;
  }
  return {text, failed: !report.compliant};
}

/**
 * The compliance line when the command itself failed.
 * @param {string} error
 */
export function complianceCouldNotRun(error) {
  return `✗ compliance check could not run: ${error}`;
}

// ---- Players ----

let idCounter = 0;

/**
 * A fresh player identifier: a random UUID where the platform offers one,
 * else "player-{milliseconds}-{counter}".
 * @returns {string}
 */
export function newPlayerId() {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === "function") return uuid.call(globalThis.crypto);
  idCounter += 1;
  return `player-${Date.now()}-${idCounter}`;
}

/**
 * @param {string} id
 * @param {string} [name]
 * @param {string} [rating]
 * @returns {PlayerRow}
 */
export function emptyPlayer(id, name = "", rating = "") {
  return {id, name, rating, title: "", federation: "", fideId: "", source: null};
}

/**
 * A row filled from a configuration's player entry, keeping its `id`.
 * @param {JsonObject} entry
 * @param {() => string} newId  gives an identifier when the entry has none
 * @returns {PlayerRow}
 */
export function playerFromEntry(entry, newId) {
  const id = fieldText(entry.id);
  return {
    id: id !== "" ? id : newId(),
    name: fieldText(entry.name),
    rating: fieldText(entry.rating),
    title: fieldText(entry.title),
    federation: fieldText(entry.federation),
    fideId: fieldText(entry["fide-id"]),
    source: {...entry},
  };
}

/**
 * The player entry of a row, or null for a row without a name.
 * @param {PlayerRow} row
 * @returns {JsonObject | null}
 */
export function entryFromPlayer(row) {
  if (!isSet(row.name)) return null;
  const rating = isSet(row.rating) ? numberValue(row.rating) : 0;
  /** @type {JsonObject} */
  const entry = {id: row.id, name: row.name, rating: typeof rating === "string" ? 0 : rating};
  if (isSet(row.title)) entry.title = row.title;
  if (isSet(row.federation)) entry.federation = row.federation.trim().toUpperCase();
  if (isSet(row.fideId)) entry["fide-id"] = numberValue(row.fideId);
  if (row.source) {
    for (const [key, value] of Object.entries(row.source)) {
      if (!PLAYER_KEYS.has(key) && value !== null && value !== undefined) entry[key] = value;
    }
  }
  return entry;
}

/**
 * The rows "Paste names" adds: one per non-empty line, split at tabs when the
 * line holds one, else at commas, into name, rating (0 when not a number),
 * title, federation and FIDE ID.
 * @param {string} text
 * @param {() => string} newId
 * @returns {PlayerRow[]}
 */
export function pastedPlayers(text, newId) {
  /** @type {PlayerRow[]} */
  const rows = [];
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (!isSet(line)) continue;
    const cells = (line.includes("\t") ? line.split("\t") : line.split(",")).map((c) => c.trim());
    const rating = cells[1] ?? "";
    const title = (cells[2] ?? "").toUpperCase();
    rows.push({
      ...emptyPlayer(newId(), cells[0] ?? ""),
      rating: rating !== "" && Number.isFinite(Number(rating)) ? rating : "0",
      title: PLAYER_TITLES.has(title) ? title : "",
      federation: cells[3] ?? "",
      fideId: cells[4] ?? "",
    });
  }
  return rows;
}

/**
 * "{n} player" or "{n} players", counting every row, named or not.
 * @param {number} n
 */
export function playerCountText(n) {
  return `${n} ${n === 1 ? "player" : "players"}`;
}
