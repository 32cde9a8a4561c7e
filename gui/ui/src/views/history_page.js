// The History page: the panel "Tournament history" with its tools, the
// comparison of two recorded runs (views/history_compare.js) and the table
// of recorded runs, one row per run folder. Rows are keyed by their folder
// and updated in place, so a refresh keeps the focus on a row's button.

import {el, setHidden} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {folderParts, historyEntries, historyRow, liveRunOf} from "../history_logic.js";
import {mountComparison, renderComparison} from "./history_compare.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../history_logic.js").HistoryRow} HistoryRow */

/**
 * @typedef {object} HistoryActions
 * @property {() => void} openDialog        "Open tournament…"
 * @property {() => void} refresh           "Refresh"
 * @property {(dir: string) => void} open   a row's "Open"
 * @property {(dir: string) => void} resume a row's "Resume"
 * @property {(dir: string) => void} files  a row's "Files"
 * @property {(args: {baseline: string, current: string, anchor: string}) => void} compare
 */

export const EMPTY_HISTORY = "No tournaments recorded yet.";
const COLUMNS = ["Tournament", "Last activity", "Participants", "Format", "Progress", "Status", "Actions"];

/**
 * @typedef {object} RowNodes
 * @property {HTMLTableRowElement} tr
 */

/** @type {{panel: HTMLElement, body: HTMLTableSectionElement, table: HTMLElement, empty: HTMLElement, rows: Map<string, RowNodes>} | null} */
let nodes = null;
const drawn = drawnParts();

/**
 * Builds the page once inside its section.
 * @param {HTMLElement} host
 * @param {HistoryActions} actions
 */
export function mountHistoryPage(host, actions) {
  const body = el("tbody");
  const table =
      el("div", {class: "history-table-wrap"},
         el("table", {class: "history-table", "aria-labelledby": "history-title"},
            el("thead", {}, el("tr", {}, ...COLUMNS.map((c) => el("th", {scope: "col", text: c})))), body));
  const empty = el("p", {class: "history-empty muted", text: EMPTY_HISTORY, hidden: true});
  const compare = el("section", {class: "history-compare", "aria-labelledby": "history-compare-title"});
  const panel =
      el("div", {class: "panel history-panel"},
         el("div", {class: "history-head"},
            el("div", {class: "history-intro"},
               el("h2", {class: "panel-title", id: "history-title", text: "Tournament history"}),
               el("p", {class: "muted history-note", text: "Results come from each run's append-only event log."})),
            el("div", {class: "history-tools"},
               el("button", {type: "button", class: "btn", "data-history": "open-dialog", text: "Open tournament…"}),
               el("button", {type: "button", class: "btn", "data-history": "refresh", text: "Refresh"}))),
         compare, table, empty);
  host.replaceChildren(panel);
  mountComparison(compare, (args) => actions.compare(args));
  nodes = {panel, body, table, empty, rows: new Map()};

  host.addEventListener("click", (event) => {
    const button = /** @type {HTMLElement} */ (event.target).closest("[data-history]");
    if (!(button instanceof HTMLButtonElement) || button.disabled) return;
    const which = button.dataset.history;
    const dir = button.closest("tr")?.dataset.dir ?? "";
    if (which === "open-dialog") actions.openDialog();
    else if (which === "refresh") actions.refresh();
    else if (which === "open" && dir !== "") actions.open(dir);
    else if (which === "resume" && dir !== "") actions.resume(dir);
    else if (which === "files" && dir !== "") actions.files(dir);
  });
}

/**
 * The cells of one row.
 * @param {HistoryRow} row
 */
function cells(row) {
  const name =
      el("td", {class: "history-name"}, el("strong", {class: "history-event", text: row.name}),
         el("span", {class: "history-folder", title: row.folder},
            el("span", {class: "history-folder-head", text: folderParts(row.folder).head}),
            el("span", {class: "history-folder-tail", text: folderParts(row.folder).tail})),
         row.error !== "" ? el("span", {class: "history-error", role: "note", text: row.error}) : null);
  return [
    name,
    el("td", {class: "history-num", text: row.activity}),
    el("td", {class: "history-participants", text: row.participants}),
    el("td", {text: row.format}),
    el("td", {class: "history-num", text: row.progress}),
    el("td", {}, el("span", {class: "history-badge", "data-status": row.status, text: row.status})),
    el("td", {class: "history-actions"},
       el("button", {type: "button", class: "btn small primary", "data-history": "open", text: "Open"}),
       row.resumable ? el("button", {type: "button", class: "btn small", "data-history": "resume", text: "Resume"}) :
                       null,
       el("button", {type: "button", class: "btn small", "data-history": "files", text: "Files"})),
  ];
}

/**
 * The rows in the store's order; a row whose texts did not change is left
 * alone (with whatever has the focus inside it).
 * @param {HistoryRow[]} rows
 */
function renderRows(rows) {
  if (!nodes) return;
  const {body, rows: known} = nodes;
  const wanted = new Set(rows.map((r) => r.key));
  for (const [key, row] of known) {
    if (!wanted.has(key)) {
      row.tr.remove();
      known.delete(key);
    }
  }
  /** @type {ChildNode | null} */
  let at = body.firstChild;
  for (const row of rows) {
    let entry = known.get(row.key);
    if (!entry) {
      const tr = el("tr");
      tr.dataset.dir = row.key;
      entry = {tr};
      known.set(row.key, entry);
    }
    if (drawn.changed(entry.tr, row)) {
      entry.tr.replaceChildren(...cells(row));
    }
    if (entry.tr !== at) body.insertBefore(entry.tr, at);
    at = entry.tr.nextSibling;
  }
}

/**
 * The page after a state change.
 * @param {State} s
 */
export function renderHistory(s) {
  if (!nodes) return;
  const entries = historyEntries(s.lifecycle.history);
  const live = liveRunOf(s.snapshot);
  renderRows(entries.map((e) => historyRow(e, live)));
  setHidden(nodes.table, entries.length === 0);
  setHidden(nodes.empty, entries.length > 0);
  renderComparison(entries, s.comparison);
  if (s.lifecycleRefreshes > 0) nodes.panel.setAttribute("aria-busy", "true");
  else nodes.panel.removeAttribute("aria-busy");
}
