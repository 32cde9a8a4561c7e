// The summary card "Tournament at a glance": the summary, Start and
// Validate with the validation box, the configuration files and the
// tournament presets.

import {el, setAttribute, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {summary, STALE_VALIDATION} from "../setup/summary.js";
import {CHECKING} from "../setup/validation.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../store.js").ValidationBox} ValidationBox */
/** @typedef {import("../setup/validation.js").FieldTarget} FieldTarget */

/** @type {{root: HTMLElement, participants: HTMLElement, rows: HTMLElement, next: HTMLElement, nextButton: HTMLButtonElement, start: HTMLButtonElement, validate: HTMLButtonElement, box: HTMLElement, presets: HTMLSelectElement} | null} */
let nodes = null;
/** @type {ValidationBox | null} */
let drawnBox = null;
let drawnStale = false;
const drawn = drawnParts();
/** @type {string | null} a preset to select once the list holds it */
let wantedPreset = null;
/** @type {(FieldTarget | null)[]} */
let gotoTargets = [];

/** @returns {HTMLElement} */
export function makeSummaryCard() {
  const participants = el("p", {class: "summary-participants"});
  const rows = el("dl", {class: "summary-rows"});
  const next = el("p", {class: "summary-next"});
  const nextButton = el("button", {type: "button", class: "btn small", "data-summary": "next"});
  const start =
      el("button", {type: "button", class: "btn primary", id: "setup-start", "data-summary": "start", text: "Start"});
  const validate =
      el("button", {type: "button", class: "btn", id: "setup-validate", "data-summary": "validate", text: "Validate"});
  const box = el("div", {
    class: "validation",
    id: "validation-box",
    tabindex: "-1",
    role: "region",
    "aria-label": "Validation result",
    "aria-live": "polite",
  });
  const presets =
      el("select", {id: "preset-list", "data-summary": "preset-list"},
         el("option", {value: "", text: "Choose a saved preset…"}));
  const root = el("section", { class: "panel summary", "aria-labelledby": "summary-title" },
    el("h3", { class: "panel-title", id: "summary-title", text: "Tournament at a glance" }),
    participants, rows,
    el("div", { class: "summary-step" }, next, nextButton),
    el("div", { class: "summary-actions" }, start, validate),
    box,
    el("div", { class: "summary-files" },
      el("button", { type: "button", class: "btn", "data-summary": "load", text: "Load config…" }),
      el("button", { type: "button", class: "btn", "data-summary": "save", text: "Save config…" })),
    el("div", { class: "summary-presets" },
      el("label", { class: "field-label", for: "preset-list", text: "Tournament preset" }),
      el("div", { class: "summary-preset-row" }, presets,
        el("button", { type: "button", class: "btn small", "data-summary": "preset-apply", text: "Apply" }),
        el("button", { type: "button", class: "btn small", "data-summary": "preset-save", text: "Save current…" }),
        el("button", { type: "button", class: "btn small", "data-summary": "preset-delete", text: "Delete" }))));
    nodes = {root, participants, rows, next, nextButton, start, validate, box, presets};
    return root;
}

/**
 * The target of a "Go to" button.
 * @param {number} index
 */
export function gotoTarget(index) {
    return gotoTargets[index] ?? null;
}

/**
 * @param {ValidationBox} box
 * @param {boolean} stale
 * @returns {HTMLElement[]}
 */
function boxNodes(box, stale) {
    gotoTargets = [];
    if (box.kind === "none") return [];
    if (box.kind === "checking") return [el("p", {class: "validation-line", text: CHECKING})];
    if (stale) return [el("p", {class: "validation-line warning", text: STALE_VALIDATION})];
    if (box.kind === "error") return [el("p", {class: "validation-line error", text: box.text})];
    const v = box.view;
    /** @type {HTMLElement[]} */
    const out = [el("p", {class: `validation-summary ${v.ready ? "ready" : "error"}`, text: v.summary})];
    if (v.host) out.push(el("p", {class: "validation-line muted", text: v.host}));
    if (v.admission) out.push(el("p", {class: "validation-line muted", text: v.admission}));
    for (const group of v.groups) {
      // A group with no finding is no alarm: it takes the muted colour.
      out.push(el(
          "h4", {class: `validation-group ${group.findings.length > 0 ? group.severity : "none"}`, text: group.title}));
      if (group.findings.length === 0) continue;
      out.push(el("ul", {class: "validation-findings"}, ...group.findings.map((f) => {
        /** @type {HTMLElement | null} */
        let button = null;
        if (f.target) {
          gotoTargets.push(f.target);
          button = el("button", {
            type: "button",
            class: "btn small",
            "data-goto": String(gotoTargets.length - 1),
            text: `Go to ${f.field}`
          });
        }
        return el(
            "li", {class: `finding ${group.severity}`}, el("div", {class: "finding-head", text: f.head}),
            el("div", {class: "finding-problem", text: f.problem}), el("div", {class: "finding-fix", text: f.fix}),
            button);
      })));
    }
    return out;
}

/**
 * @param {State} s
 * @param {string} fingerprintNow  the form's configuration fingerprint
 * @param {boolean} active  a run is active
 */
export function renderSummary(s, fingerprintNow, active) {
    if (!nodes) return;
    const sum = summary(s.form);
    setText(nodes.participants, sum.participants);
    if (drawn.changed(nodes.rows, sum.rows)) {
      nodes.rows.replaceChildren(...sum.rows.flatMap(
          (r) =>
              [el("dt", {text: r.label}), el("dd", r.refused ? {class: "refused", text: r.value} : {text: r.value})]));
    }
    setText(nodes.next, sum.next);
    setText(nodes.nextButton, sum.button);
    setHidden(nodes.nextButton, active);
    setAttribute(nodes.nextButton, "data-target", JSON.stringify(sum.target));

    setText(nodes.start, s.startPending ? "Starting…" : "Start");
    nodes.start.disabled = s.startPending || active;
    setText(nodes.validate, s.validationPending ? "Validating…" : "Validate");
    nodes.validate.disabled = s.validationPending;

    const box = s.validation;
    const stale = (box.kind === "report" || box.kind === "error") && box.fingerprint !== null &&
        box.fingerprint !== fingerprintNow;
    if (box !== drawnBox || stale !== drawnStale) {
      drawnBox = box;
      drawnStale = stale;
      // The box stays in place while empty: it holds the room its findings take.
      nodes.box.replaceChildren(...boxNodes(box, stale));
    }

    const names = (Array.isArray(s.lifecycle.presets) ? s.lifecycle.presets : []).map((p) => String(p?.name ?? ""));
    if (drawn.changed("presets", names)) {
      const chosen = nodes.presets.value;
      nodes.presets.replaceChildren(
          el("option", {value: "", text: "Choose a saved preset…"}),
          ...names.map((n) => el("option", {value: n, text: n})));
      nodes.presets.value = names.includes(chosen) ? chosen : "";
    }
    if (wantedPreset !== null && names.includes(wantedPreset)) {
      nodes.presets.value = wantedPreset;
      wantedPreset = null;
    }
}

/**
 * Selects a preset in the list (after a save).
 * @param {string} name
 */
export function selectPreset(name) {
    wantedPreset = name;
}

/** The chosen preset name, "" for none. */
export function chosenPreset() {
    return nodes?.presets.value ?? "";
}

/** Focuses the validation box. */
export function focusValidation() {
    nodes?.box.focus();
}

/** Focuses the Validate button. */
export function focusValidate() {
    nodes?.validate.focus();
}
