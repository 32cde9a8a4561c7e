// @ts-check
// The engine summary card: the two engines of one live game side by side,
// White's values left, the row label in the middle, Black's right. Shown in
// the Focus view's engine pane and in the inspector's Search tab. The card
// is built once per host and its texts updated in place on every poll.

import {el, setText} from "../dom.js";
import {summaryRows} from "../engine_summary_logic.js";

/** @typedef {import("../engine_summary_logic.js").LiveGameView} LiveGameView */

/**
 * @typedef {object} Card
 * @property {HTMLElement} root
 * @property {{white: HTMLElement, label: HTMLElement, sub: HTMLElement | null, black: HTMLElement}[]} cells
 */

/** @type {WeakMap<Element, Card>} */
const cards = new WeakMap();

// Rows by their place in summaryRows: the head, then one per label.
const ROW_CLASSES = ["head", "eval", "depth", "speed", "nodes", "time", "clock", "score"];

/**
 * @param {Element} host
 * @returns {Card}
 */
function build(host) {
  const cells = [];
  const root = el("div", {class: "esum", role: "table", "aria-label": "Engine summary"});
  for (const [index, name] of ROW_CLASSES.entries()) {
    const white = el("span", {class: "esum-white", role: "cell"});
    const label = el("span", {class: "esum-label", role: index === 0 ? "cell" : "rowheader"});
    const sub = index === 1 ? el("span", {class: "esum-sub"}) : null;
    const main = el("span", {class: "esum-label-text"});
    label.append(main);
    if (sub) label.append(sub);
    const black = el("span", {class: "esum-black", role: "cell"});
    root.append(el("div", {class: `esum-row esum-row-${name}`, role: "row"}, white, label, black));
    cells.push({white, label: main, sub, black});
  }
  host.replaceChildren(root);
  const card = {root, cells};
  cards.set(host, card);
  return card;
}

/**
 * Draws (or updates) the engine summary of `game` in `host`.
 * @param {Element} host
 * @param {LiveGameView} game
 * @param {{standings?: unknown} | null} snapshot  for the engines' standings
 */
export function renderEngineSummary(host, game, snapshot) {
  const known = cards.get(host);
  const card = known && known.root.parentNode === host ? known : build(host);
  const rows = summaryRows(game, snapshot?.standings);
  rows.forEach((row, i) => {
    const cell = card.cells[i];
    setText(cell.white, row.white);
    setText(cell.label, row.label);
    if (cell.sub) setText(cell.sub, row.sub ?? "");
    setText(cell.black, row.black);
  });
}
