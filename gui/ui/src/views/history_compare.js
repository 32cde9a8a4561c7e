// The History page's block "Compare recorded runs": two lists of recorded
// runs, the anchor engine, "Compare" and the result area. The lists are
// rebuilt only when the history's choices change, each keeping a run that
// is still there; the result area shows what the comparison box of the
// state holds (history_controller.js fills it).

import {el} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {comparisonChoices} from "../history_logic.js";

/** @typedef {import("../history_logic.js").HistoryEntry} HistoryEntry */
/** @typedef {import("../store.js").ComparisonBox} ComparisonBox */

export const CHOOSE_RUN = "Choose a run…";

/** @type {{baseline: HTMLSelectElement, current: HTMLSelectElement, anchor: HTMLInputElement, result: HTMLElement} | null} */
let nodes = null;
const drawn = drawnParts();

/**
 * @param {string} id
 * @param {string} label
 * @param {HTMLElement} control
 */
function field(id, label, control) {
  control.id = id;
  return el("div", { class: "history-field" }, el("label", { for: id, class: "history-label", text: label }), control);
}

/**
 * Builds the block once.
 * @param {HTMLElement} host
 * @param {(args: {baseline: string, current: string, anchor: string}) => void} compare
 */
export function mountComparison(host, compare) {
    const baseline = el("select", {});
    const current = el("select", {});
    const anchor = el("input", {type: "text", placeholder: "first baseline participant", autocomplete: "off"});
    const result =
        el("div", {class: "history-result", id: "compare-result", role: "status", "aria-live": "polite", hidden: true});
    const button = el("button", {type: "button", class: "btn primary", id: "compare-run", text: "Compare"});
    host.replaceChildren(
        el("h3", {class: "history-compare-title", id: "history-compare-title", text: "Compare recorded runs"}),
        el("p", {
          class: "muted history-note",
          text: "Strength uses a 95% evidence threshold; speed requires matching hardware."
        }),
        el("div", {class: "history-compare-form"}, field("compare-baseline", "Baseline", baseline),
           field("compare-current", "Current", current), field("compare-anchor", "Anchor engine", anchor),
           el("div", {class: "history-field history-compare-go"}, button)),
        result);
    nodes = {baseline, current, anchor, result};
    fillList(baseline, []);
    fillList(current, []);
    button.addEventListener(
        "click", () => compare({baseline: baseline.value, current: current.value, anchor: anchor.value}));
}

/**
 * Rebuilds one list, keeping its run when it is still offered.
 * @param {HTMLSelectElement} list
 * @param {{value: string, label: string}[]} choices
 */
function fillList(list, choices) {
    const kept = list.value;
    list.replaceChildren(
        el("option", {value: "", text: CHOOSE_RUN}),
        ...choices.map((c) => el("option", {value: c.value, text: c.label})));
    list.value = choices.some((c) => c.value === kept) ? kept : "";
}

/**
 * @param {ComparisonBox} box
 * @returns {Node[]}
 */
function resultLines(box) {
    if (box.kind === "message") return [el("p", {text: box.text})];
    if (box.kind !== "report") return [];
    const v = box.view;
    /** @type {Node[]} */
    const lines =
        [el("h4", {class: "history-verdict", text: v.heading}), el("p", {class: "history-scores", text: v.scores})];
    if (v.signals.length > 0)
      lines.push(el("ul", {class: "history-signals"}, ...v.signals.map((s) => el("li", {text: s}))));
    lines.push(el("p", {class: "history-changes", text: v.changes}));
    for (const w of v.warnings) lines.push(el("p", {class: "muted history-warning", text: w}));
    return lines;
}

/**
 * The block after a state change.
 * @param {HistoryEntry[]} entries
 * @param {ComparisonBox} box
 */
export function renderComparison(entries, box) {
    if (!nodes) return;
    const choices = comparisonChoices(entries);
    if (drawn.changed("choices", choices)) {
      fillList(nodes.baseline, choices);
      fillList(nodes.current, choices);
    }
    if (!drawn.changed("result", box)) return;
    const result = nodes.result;
    result.hidden = box.kind === "none";
    const failed =
        (box.kind === "message" && box.error) || (box.kind === "report" && box.view.verdict === "regression");
    result.classList.toggle("error", failed);
    result.dataset.verdict = box.kind === "report" ? box.view.verdict : "";
    result.replaceChildren(...resultLines(box));
}
