// Step 2 in human mode: the player roster, one row per player keyed by its
// stable identifier and updated in place.

import {el, setText} from "../dom.js";
import {TITLES} from "../setup/form.js";
import {playerCountText} from "../setup/roster.js";

/** @typedef {import("../setup/roster.js").PlayerRow} PlayerRow */
/** @typedef {import("../store.js").State} State */

export const PLAYERS_INTRO =
    "Players are assigned TPNs by rating, FIDE title, then name. IDs remain stable if names are corrected.";
export const PASTE_QUESTION =
    "Paste one player name per line. Optional columns: name, rating, title, federation, FIDE ID";

/** @type {{key: keyof PlayerRow & string, label: string}[]} */
const COLUMNS = [
  {key: "name", label: "Name"},
  {key: "rating", label: "Rating"},
  {key: "title", label: "Title"},
  {key: "federation", label: "Federation"},
  {key: "fideId", label: "FIDE ID"},
];

/** @type {Map<string, {root: HTMLElement, inputs: Map<string, HTMLInputElement | HTMLSelectElement>}>} */
const rows = new Map();
/** @type {HTMLElement | null} */
let body = null;
/** @type {HTMLElement | null} */
let count = null;

/**
 * @param {HTMLElement} rowsContainer
 * @param {HTMLElement} countLine
 */
export function mountPlayers(rowsContainer, countLine) {
  body = rowsContainer;
  count = countLine;
}

/** The column heads of the roster. */
export function playerHead() {
  return el(
      "div", {class: "roster-row roster-head", "aria-hidden": "true"},
      ...COLUMNS.map((c) => el("span", {text: c.label})), el("span"));
}

/**
 * @param {PlayerRow} row
 * @param {number} index
 */
function makeRow(row, index) {
  /** @type {Map<string, HTMLInputElement | HTMLSelectElement>} */
  const inputs = new Map();
  const n = index + 1;
  const cells = COLUMNS.map((c) => {
    /** @type {HTMLInputElement | HTMLSelectElement} */
    let input;
    const common = {"data-player-field": c.key, "aria-label": `${c.key === "name" ? "Player name" : c.label}`};
    if (c.key === "title") {
      input = el("select", common, ...TITLES.map((t) => el("option", {value: t.value, text: t.label})));
    } else if (c.key === "rating") {
      input = el("input", {...common, type: "number", min: 0, max: 4000, placeholder: "0"});
    } else if (c.key === "federation") {
      input = el("input", {...common, type: "text", maxlength: 3, placeholder: "FED", autocomplete: "off"});
    } else if (c.key === "fideId") {
      input =
          el("input", {...common, type: "text", inputmode: "numeric", placeholder: "optional", autocomplete: "off"});
    } else {
      input =
          el("input", {...common, type: "text", placeholder: `Player ${n}`, autocomplete: "off", spellcheck: "false"});
    }
    inputs.set(c.key, input);
    return input;
  });
  const root =
      el("div", {class: "roster-row", "data-player": row.id}, ...cells,
         el("button", {type: "button", class: "btn small danger", "data-player-action": "remove", text: "Remove"}));
  return {root, inputs};
}

/**
 * The position in the roster of the row an element belongs to, or -1.
 * @param {Element} node
 */
export function playerIndexOf(node) {
  const row = node.closest("[data-player]");
  return row && body ? [...body.children].indexOf(row) : -1;
}

/**
 * The input of a player field, or null.
 * @param {number} index
 */
export function playerInput(index) {
  return body?.querySelectorAll("[data-player-field='name']")[index] ?? null;
}

/**
 * Updates the roster in place.
 * @param {State} s
 */
export function renderPlayers(s) {
  if (!body || !count) return;
  const seen = new Set();
  /** @type {ChildNode | null} */
  let cursor = body.firstChild;
  s.form.players.forEach((row, index) => {
    // A file may repeat an id; such rows still get elements of their own.
    const key = seen.has(row.id) ? `${row.id}\u0000${index}` : row.id;
    seen.add(key);
    let nodes = rows.get(key);
    if (!nodes) {
      nodes = makeRow(row, index);
      rows.set(key, nodes);
    }
    if (nodes.root !== cursor) body?.insertBefore(nodes.root, cursor);
    else cursor = cursor.nextSibling;
    for (const [key, input] of nodes.inputs) {
      const value = String(/** @type {any} */ (row)[key] ?? "");
      if (input.value !== value) input.value = value;
    }
  });
  for (const [id, nodes] of rows) {
    if (!seen.has(id)) {
      nodes.root.remove();
      rows.delete(id);
    }
  }
  setText(count, playerCountText(s.form.players.length));
}
