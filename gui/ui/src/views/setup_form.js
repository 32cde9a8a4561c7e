// The controls of the setup form (steps 1 and 3 and the side column's
// disclosures), made once from the layout table and updated in place: the
// value of each control, whether it applies (disabled, dimmed, its reason
// under the label and as its tooltip), whether it shows, and the notes.

import {el, setHidden, setText} from "../dom.js";
import {DISCLOSURES, disclosureOpen, writeItem} from "../prefs.js";
import {storage} from "../store.js";
import {LABELS} from "../setup/form.js";
import {setupHelp, helpButtonLabel} from "../setup/help.js";
import {disclosuresOf, hiddenOnPage} from "../setup/layout.js";
import {formFieldProblem} from "../setup/limits.js";
import {
  HUMAN_NOTE,
  SPRT_CONFLICT,
  availability,
  formatHint,
  infiniteWarning,
  presetFor,
  tieBreakNote,
} from "../setup/rules.js";

/** @typedef {import("../setup/form.js").FormState} FormState */
/** @typedef {import("../setup/layout.js").Block} Block */
/** @typedef {import("../setup/layout.js").Field} Field */
/** @typedef {import("../setup/layout.js").Step} Step */

/**
 * @typedef {object} FieldNodes
 * @property {Field} field
 * @property {HTMLElement} wrap
 * @property {HTMLInputElement | HTMLSelectElement} input
 * @property {HTMLElement} label
 * @property {HTMLElement} reason
 * @property {HTMLButtonElement | null} button
 */

/** @type {Map<string, FieldNodes>} */
const fields = new Map();
/** Every keyed block (grids, notes, disclosures, steps) that may be hidden. */
/** @type {Map<string, HTMLElement>} */
const blocks = new Map();
/** @type {Map<string, HTMLElement>} */
const notes = new Map();
/** @type {Map<string, HTMLDetailsElement>} */
const disclosures = new Map();

let helpCounter = 0;

/**
 * The help "i" of a labelled control and its floating note.
 * @param {string} label
 * @param {string} text
 * @returns {HTMLElement[]}
 */
export function helpButton(label, text) {
  const id = `help-${++helpCounter}`;
  const note = el("span", {class: "help-note", role: "tooltip", id, text});
  const button = el("button", {
    type: "button",
    class: "help",
    "aria-label": helpButtonLabel(label),
    "aria-describedby": id,
    text: "i",
  });
  return [button, note];
}

/**
 * @param {Field} field
 * @returns {HTMLInputElement | HTMLSelectElement}
 */
function inputOf(field) {
  const id = `f-${field.key}`;
  if (field.kind === "select") {
    return el(
        "select",
        {id, "data-field": field.key},
        ...(field.choices ?? []).map((c) => el("option", {value: c.value, text: c.label})),
    );
  }
  if (field.kind === "check") return el("input", {id, type: "checkbox", "data-field": field.key});
  return el("input", {
    id,
    type: field.kind === "number" ? "number" : "text",
    "data-field": field.key,
    placeholder: field.placeholder,
    min: field.min,
    max: field.max,
    step: field.step,
    autocomplete: "off",
    spellcheck: "false",
  });
}

/**
 * @param {Field} field
 * @returns {HTMLElement}
 */
function fieldNode(field) {
  const labelText = /** @type {Record<string, string>} */ (LABELS)[field.key] ?? field.key;
  const input = inputOf(field);
  const reason = el("div", {class: "field-reason", hidden: true});
  const [help, note] = helpButton(labelText, setupHelp(field.key, labelText));
  /** @type {HTMLElement} */
  let wrap;
  /** @type {HTMLElement} */
  let label;
  /** @type {HTMLButtonElement | null} */
  let button = null;
  if (field.kind === "check") {
    label = el("label", { class: "field-label", for: input.id }, input, " ", labelText);
      wrap =
          el("div", {class: "field field-check", "data-key": field.key},
             el("div", {class: "field-head"}, label, help, note), reason);
  } else {
    label = el("label", { class: "field-label", for: input.id, text: labelText });
        /** @type {HTMLElement} */
        let control = input;
        if (field.button) {
          button =
              el("button",
                 {type: "button", class: "btn small", "data-button": field.button.key, text: field.button.label});
          control = el("div", {class: "field-with-button"}, input, button);
        }
        wrap =
            el("div", {class: "field", "data-key": field.key}, el("div", {class: "field-head"}, label, help, note),
               reason, control);
  }
  fields.set(field.key, { field, wrap, input, label, reason, button });
  return wrap;
}

/**
 * @param {Block[]} items
 * @returns {HTMLElement[]}
 */
function blockNodes(items) {
      return items.map((block) => {
        if (block.kind === "grid") {
          const grid = el("div", {class: "field-grid"}, ...block.fields.map(fieldNode));
          if (block.key) {
            grid.dataset.key = block.key;
            blocks.set(block.key, grid);
          }
          return grid;
        }
        if (block.kind === "note") {
          const note = el("p", {class: `note note-${block.key}`, "data-key": block.key, text: block.text ?? ""});
          notes.set(block.key, note);
          blocks.set(block.key, note);
          return note;
        }
        const details =
            el("details", {class: "disc", "data-key": block.key},
               el("summary", {class: "disc-title", text: block.title}), ...blockNodes(block.items));
        if (DISCLOSURES.includes(block.key)) {
          details.open = disclosureOpen(storage(), block.key);
          details.addEventListener("toggle", () => writeItem(storage(), `open:${block.key}`, details.open ? "1" : "0"));
        }
        disclosures.set(block.key, details);
        blocks.set(block.key, details);
        return details;
      });
}

/**
 * A numbered setup step.
 * @param {Step} step
 * @param {HTMLElement[]} [extra]  nodes after the step's own blocks
 * @returns {HTMLElement}
 */
export function stepNode(step, extra = []) {
      const section =
          el("section", {class: "step", "data-key": step.key, "aria-labelledby": `${step.key}-title`},
             el("h3", {class: "step-title", id: `${step.key}-title`},
                el("span", {class: "step-number", "aria-hidden": "true", text: String(step.number)}), step.title),
             ...blockNodes(step.items), ...extra);
      blocks.set(step.key, section);
      return section;
}

/**
 * The side column's disclosures.
 * @param {Block[]} items
 */
export function sideNodes(items) {
      return blockNodes(items);
}

/**
 * Registers a block drawn by another view (the Engines and Players steps,
 * "Add engine") so the hiding rules reach it.
 * @param {string} key
 * @param {HTMLElement} node
 */
export function registerBlock(key, node) {
      blocks.set(key, node);
}

/**
 * The value a control holds now, as the form keeps it.
 * @param {HTMLInputElement | HTMLSelectElement} input
 * @returns {string | boolean}
 */
export function controlValue(input) {
      if (input instanceof HTMLInputElement && input.type === "checkbox") return input.checked;
      return input.value;
}

/**
 * The form value of a control key ("tcPreset" follows Time control).
 * @param {FormState} form
 * @param {string} key
 * @returns {string | boolean}
 */
function formValue(form, key) {
      if (key === "tcPreset") return presetFor(form.tc);
      return /** @type {any} */ (form)[key];
}

/**
 * Marks a field whose value the configuration cannot hold (`refused` is its
 * text, "" for none).
 * @param {HTMLElement} wrap
 * @param {HTMLElement} input
 * @param {string} refused
 */
export function showRefusal(wrap, input, refused) {
      wrap.classList.toggle("refused", refused !== "");
      if (refused !== "") input.setAttribute("aria-invalid", "true");
      else if (input.hasAttribute("aria-invalid")) input.removeAttribute("aria-invalid");
}

/**
 * Updates every control of the form in place.
 * @param {FormState} form
 * @param {boolean} showUnavailable
 */
export function renderForm(form, showUnavailable) {
      const avail = availability(form);
      const hidden = hiddenOnPage(form, showUnavailable);
      for (const [key, nodes] of fields) {
        const value = formValue(form, key);
        const input = nodes.input;
        if (typeof value === "boolean") {
          if (/** @type {HTMLInputElement} */ (input).checked !== value) /** @type {HTMLInputElement} */
            (input).checked = value;
        } else if (typeof value === "string" && input.value !== value) {
          input.value = value;
        }
        const a = avail[key];
        const unavailable = a !== undefined && !a.available;
        if (input.disabled !== unavailable) input.disabled = unavailable;
        nodes.wrap.classList.toggle("unavailable", unavailable && a.reason !== "");
        const refused = unavailable ? "" : formFieldProblem(form, key);
        showRefusal(nodes.wrap, input, refused);
        const reason = unavailable ? a.reason : refused;
        setText(nodes.reason, reason);
        setHidden(nodes.reason, reason === "");
        const tip = unavailable ? a.reason : "";
        if (input.title !== tip) input.title = tip;
        if (nodes.button) {
          const b = nodes.field.button?.key === "openChoose" ? avail.openChoose : a;
          const off = b !== undefined && !b.available;
          if (nodes.button.disabled !== off) nodes.button.disabled = off;
          if (nodes.button.title !== (off ? b.reason : "")) nodes.button.title = off ? b.reason : "";
        }
      }
      /** @type {[string, string][]} */
      const texts = [
        ["humanNote", HUMAN_NOTE],
        ["formatHint", formatHint(form)],
        ["infiniteWarning", infiniteWarning(form)],
        ["sprtConflict", form.sprtConflict ? SPRT_CONFLICT : ""],
        ["tieNote", tieBreakNote(form)],
      ];
      for (const [key, text] of texts) {
        const note = notes.get(key);
        if (note) setText(note, text);
        if (text === "") hidden.add(key);
      }
      for (const [key, node] of blocks) setHidden(node, hidden.has(key));
      for (const [key, nodes] of fields) setHidden(nodes.wrap, hidden.has(key));
}

/**
 * The input of a form control, or null.
 * @param {string} key
 */
export function controlInput(key) {
      return fields.get(key)?.input ?? null;
}

/**
 * Opens every disclosure around a control (or a disclosure itself).
 * @param {string} key
 */
export function openAround(key) {
      for (const around of disclosuresOf(key)) {
        const details = disclosures.get(around);
        if (details && !details.open) details.open = true;
      }
}
