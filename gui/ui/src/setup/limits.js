// Values a configuration cannot hold, checked where they are typed. The file
// is TOML, whose integers stop at 2^63 − 1: an unsigned 64-bit key can hold
// no more there, though its type could, so the Setup page refuses a larger
// value at its own field, with its own text, before anything is validated or
// saved. A time control the `tc` grammar refuses is refused the same way, at
// the field it was typed in, with the reader's text.
//
// Pure module, no DOM.

import {LABELS, isSet} from "./form.js";
import {perMoveTime} from "./rules.js";
import {timeControlProblem} from "./time_control.js";

/** @typedef {import("./form.js").FormState} FormState */
/** @typedef {import("./validation.js").FieldTarget} FieldTarget */

export const TOML_INTEGER_MAX = 9223372036854775807n;

// The form's fields and the cards' fields that fill an unsigned 64-bit key.
const FORM_FIELDS = [
  "concurrency",
  "wait",
  "seed",
  "maxCrashes",
  "sprtMaxGames",
  "maxMemoryMb",
  "nodes",
  "timemargin",
  "overhead",
  "delay",
  "bronstein",
  "openStart",
];
/** @type {Record<string, string>} */
const CARD_FIELDS = {
  nodes: "Nodes override",
  resourceMemoryMb: "Reserved memory (MiB)"
};
const CARD_TC_LABEL = "Time control override";

/**
 * The refusal of a field's text, or "" when the file can hold it: only
 * whole numbers above the largest TOML integer are refused here (anything
 * else is the validation's to judge).
 * @param {string} label
 * @param {string} text
 */
export function rangeProblem(label, text) {
  const t = text.trim();
  if (!/^\+?\d+$/.test(t) || BigInt(t) <= TOML_INTEGER_MAX) return "";
  return `${label} can be at most ${TOML_INTEGER_MAX}, the largest integer a configuration file holds.`;
}

/**
 * The refusal of a time control's text, "" when it reads or is empty.
 * @param {string} label
 * @param {string} text
 */
function tcProblem(label, text) {
  if (!isSet(text)) return "";
  const problem = timeControlProblem(text);
  return problem === "" ? "" : `${label}: ${problem}.`;
}

/**
 * The refusal of a form field by its key, "" when none.
 * @param {FormState} form
 * @param {string} key
 */
export function formFieldProblem(form, key) {
  if (key === "tc") return tcProblem(LABELS.tc, form.tc);
  if (!FORM_FIELDS.includes(key)) return "";
  const value = /** @type {any} */ (form)[key];
  const labels = /** @type {Record<string, string>} */ (LABELS);
  return typeof value === "string" ? rangeProblem(labels[key] ?? key, value) : "";
}

/**
 * The refusal of an engine card's field by its key, "" when none.
 * @param {import("./roster.js").EngineCard} card
 * @param {string} key
 */
export function cardFieldProblem(card, key) {
  if (key === "tc") return tcProblem(CARD_TC_LABEL, card.tc);
  const label = CARD_FIELDS[key];
  const value = /** @type {any} */ (card)[key];
  return label !== undefined && typeof value === "string" ? rangeProblem(label, value) : "";
}

/**
 * Every refused field of the form, the form's own first, then the cards'.
 * @param {FormState} form
 * @returns {{target: FieldTarget, text: string}[]}
 */
export function rangeProblems(form) {
  /** @type {{target: FieldTarget, text: string}[]} */
  const out = [];
  // Human mode and a time per move in force send no time control, neither
  // the form's nor a card's.
  const tcSent = form.mode !== "human" && !perMoveTime(form);
  for (const key of tcSent ? ["tc", ...FORM_FIELDS] : FORM_FIELDS) {
    const text = formFieldProblem(form, key);
    if (text !== "") out.push({target: {kind: "control", key}, text});
  }
  form.engines.forEach((card, index) => {
    for (const key of tcSent ? ["tc", ...Object.keys(CARD_FIELDS)] : Object.keys(CARD_FIELDS)) {
      const text = cardFieldProblem(card, key);
      if (text !== "") out.push({target: {kind: "card", index, field: /** @type {any} */ (key)}, text});
    }
  });
  return out;
}
