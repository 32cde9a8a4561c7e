// The Results page: the verdict banner, the key metrics with the page's
// actions (run again, duplicate, copy, export), the final standings with
// recent form and fault links, the crosstable, the completed-games browser,
// the statistics and the run's files. Everything but the completed-games
// list is drawn from the last snapshot; the list is asked for page by page
// and an answer to an older request is dropped.

import {chooseCsvPath, completedGames, exportResultsCsv} from "../results_commands.js";
import {el, errorText, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {MISSING, integerText, pointsText, tieBreakCode, tieBreakSummary} from "../format.js";
import {
  FAULT_LINKS,
  FILTER_DEBOUNCE_MS,
  crosstableCellText,
  emptyGameFilters,
  gamesQuery,
  markdownSummary,
  metricTiles,
  pagerView,
  plainSummary,
  rankText,
  recentForm,
  standingsColumns,
  standingEloText,
  statisticsRows,
  tieBreakCell,
  tieBreakCriteria,
  tieBreakName,
  verdictOf,
} from "../results_logic.js";
import {copyText} from "../clipboard.js";
import {renderFiles} from "./files.js";
import {state} from "../store.js";
import {toast, toastError} from "./toast.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../json64.js").JsonObject} Snapshot */
/** @typedef {import("../results_logic.js").GameFilterForm} GameFilterForm */

/**
 * @typedef {object} ResultsActions
 * @property {() => void} runAgain
 * @property {() => void} duplicate
 * @property {(game: number | bigint) => void} review
 */

/** @type {import("../results_logic.js").TieBreakText} */
const TIE_BREAKS = {
  summary: (row) => tieBreakSummary(row),
  code: (criterion) => tieBreakCode(criterion)
};

const NOTHING_YET = "Nothing to copy yet.";

/** @type {ResultsActions | null} */
let actions = null;

// The completed-games browser: the page shown, the completed count at the
// last load (−1 before any), the number of the latest request, and the
// debounce timer of the filters.
// atFault: the engine whose faults a fault count asked for, until a filter is changed by hand.
const browser = {
  page: 1,
  completedAtLoad: /** @type {number | bigint} */ (-1),
  request: 0,
  timer: 0,
  atFault: ""
};

/** @type {Record<string, HTMLElement>} */
const n = {};
/** @type {Record<keyof GameFilterForm, HTMLInputElement | HTMLSelectElement>} */
const filterControls = /** @type {any} */ ({});

const drawn = drawnParts();

/**
 * @param {string} title
 * @param {...(Node | string | null)} children
 */
function panel(title, ...children) {
  const id = `results-${title.toLowerCase().replace(/[^a-z]+/g, "-")}`;
  return el(
      "section", {class: "panel results-panel", "aria-labelledby": id},
      el("h3", {class: "panel-title", id, text: title}), ...children);
}

/**
 * Builds the page inside its container (once).
 * @param {HTMLElement} host
 * @param {ResultsActions} given
 */
export function mountResults(host, given) {
  actions = given;
  n.verdict =
      el("section", {class: "results-verdict", role: "status", hidden: true},
         (n.headline = el("div", {class: "results-headline"})), (n.detail = el("div", {class: "results-detail"})));

  n.tiles = el("div", {class: "results-tiles", role: "group", "aria-label": "Tournament key metrics"});
  const button = (/** @type {string} */ key, /** @type {string} */ text, primary = false) =>
      el("button", {type: "button", class: primary ? "btn primary" : "btn", "data-results": key, text});
  const metrics = panel(
      "Key metrics",
      el("div", {class: "results-actions"}, button("run-again", "Run again", true),
         button("duplicate", "Duplicate setup"), button("copy-plain", "Copy plain text"),
         button("copy-markdown", "Copy Markdown"), button("export", "Export CSV…")),
      n.tiles);

  n.standings = el("table", {class: "results-table results-standings"});
  const standings = panel("Final standings", el("div", {class: "results-scroll"}, n.standings));

  n.cross = el("div", {class: "results-scroll"});
  const cross = panel("Head-to-head crosstable", n.cross);

  const games = panel("Completed games", mountBrowser());
  n.crossPanel = cross;
  n.gamesPanel = games;

  n.stats = el("dl", {class: "results-stats"});
  const stats =
      panel("Statistics", n.stats, el("div", {class: "results-actions"}, button("copy-summary", "Copy summary")));

  n.files = el("section", {class: "panel results-files", "aria-label": "Tournament files"});

  host.replaceChildren(
      el("h2", {class: "page-title", text: "Results"}),
      el("div", {class: "results"}, n.verdict, metrics, standings, cross, games, stats, n.files));

  host.addEventListener("click", (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    const action = target.closest("[data-results]");
    if (action instanceof HTMLElement) {
      pageAction(action.dataset.results ?? "");
      return;
    }
    const fault = target.closest("[data-fault]");
    if (fault instanceof HTMLElement) {
      filterFromStandings(fault.dataset.engine ?? "", fault.dataset.fault ?? "");
      return;
    }
    const pairing = target.closest("[data-pairing]");
    if (pairing instanceof HTMLElement) {
      setFilters({engine: pairing.dataset.engine ?? "", opponent: pairing.dataset.opponent ?? ""});
      return;
    }
    const row = target.closest("tr[data-engine]");
    if (row instanceof HTMLElement) {
      setFilters({engine: row.dataset.engine ?? ""});
      return;
    }
    const game = target.closest("tr[data-game]");
    if (game instanceof HTMLElement) openGame(game);
  });
  host.addEventListener("keydown", (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    if (event.key === "Enter" && target instanceof HTMLTableRowElement && target.dataset.game !== undefined) {
      event.preventDefault();
      openGame(target);
    }
  });
}

/** @param {HTMLElement} row */
function openGame(row) {
  const text = row.dataset.game ?? "";
  if (!/^\d+$/.test(text)) return;
  const big = BigInt(text);
  actions?.review(big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big);
}

function mountBrowser() {
  const select = (/** @type {keyof GameFilterForm} */ key, /** @type {string} */ label) => {
    const control = el("select", {"data-filter": key, "aria-label": label}, el("option", {value: "", text: "All"}));
    filterControls[key] = control;
    return el("label", {class: "results-filter"}, el("span", {text: label}), control);
  };
  const input =
      (/** @type {keyof GameFilterForm} */ key, /** @type {string} */ label,
       /** @type {Record<string, any>} */ attrs) => {
        const control = el("input", {"data-filter": key, "aria-label": label, ...attrs});
        filterControls[key] = control;
        return el("label", {class: "results-filter"}, el("span", {text: label}), control);
      };
  const result =
      el("select", {"data-filter": "result", "aria-label": "Result"}, el("option", {value: "", text: "All"}),
         el("option", {value: "1-0", text: "1-0"}), el("option", {value: "0-1", text: "0-1"}),
         el("option", {value: "1/2-1/2", text: "½-½"}));
  filterControls.result = result;
  const technical = el("input", {type: "checkbox", "data-filter": "technical"});
  filterControls.technical = technical;

  n.gamesSummary =
      el("p", {class: "results-games-summary muted", role: "status", text: "Load completed games to drill down."});
  n.gamesBody = el("tbody", {}, el("tr", {}, el("td", {colspan: "8", class: "muted", text: "No query loaded."})));
  n.previous =
      el("button", {type: "button", class: "btn small", "data-page-step": "-1", text: "Previous", disabled: true});
  n.pageText = el("span", {class: "results-page-text", text: "Page 1"});
  n.next = el("button", {type: "button", class: "btn small", "data-page-step": "1", text: "Next", disabled: true});

  const filters =
      el("div", {class: "results-filters"}, select("engine", "Engine"), select("opponent", "Opponent"),
         el("label", {class: "results-filter"}, el("span", {text: "Result"}), result),
         input("termination", "Termination", {type: "text", placeholder: "e.g. illegal"}),
         input("round", "Round", {type: "number", min: "1", placeholder: "Any"}),
         input("opening", "Opening", {type: "text", placeholder: "Source or index"}),
         el("label", {class: "results-filter results-check"}, technical, el("span", {text: "Technical results only"})),
         el("button", {type: "button", class: "btn small", "data-clear": "", text: "Clear"}));

  const head =
      el("tr", {},
         ...["Game", "Round", "White", "Black", "Result", "Termination", "Plies", "Opening"].map(
             (t) => el("th", {scope: "col", text: t})));
  const wrap =
      el("div", {class: "results-browser"}, n.gamesSummary, filters,
         el("div", {class: "results-scroll"},
            el("table", {class: "results-table results-games"}, el("thead", {}, head), n.gamesBody)),
         el("div", {class: "results-pager"}, n.previous, n.pageText, n.next));

  // Text and number fields reload while typing, the others on change.
  filters.addEventListener("input", (event) => {
    const t = event.target;
    if (t instanceof HTMLInputElement && t.type !== "checkbox") filtersChanged();
  });
  filters.addEventListener("change", (event) => {
    const t = event.target;
    if (t instanceof HTMLSelectElement || (t instanceof HTMLInputElement && t.type === "checkbox")) filtersChanged();
  });
  filters.addEventListener("click", (event) => {
    if (!(/** @type {HTMLElement} */ (event.target).closest("[data-clear]"))) return;
    setFilters(emptyGameFilters());
  });
  wrap.addEventListener("click", (event) => {
    const step = /** @type {HTMLElement} */ (event.target).closest("[data-page-step]");
    if (!(step instanceof HTMLButtonElement) || step.disabled) return;
    browser.page = Math.max(1, browser.page + Number(step.dataset.pageStep));
    window.clearTimeout(browser.timer);
    loadGames();
  });
  return wrap;
}

/** The filters as typed now. */
function readFilters() {
  const f = emptyGameFilters();
  f.engine = filterControls.engine.value;
  f.opponent = filterControls.opponent.value;
  f.result = filterControls.result.value;
  f.termination = filterControls.termination.value;
  f.round = filterControls.round.value;
  f.opening = filterControls.opening.value;
  f.technical = /** @type {HTMLInputElement} */ (filterControls.technical).checked;
  f.atFault = browser.atFault;
  return f;
}

/** A filter changed: the first page, 120 ms after the last change. */
function filtersChanged() {
  browser.atFault = "";
  browser.page = 1;
  window.clearTimeout(browser.timer);
  browser.timer = window.setTimeout(() => {
    browser.timer = 0;
    loadGames();
  }, FILTER_DEBOUNCE_MS);
}

/**
 * Sets the given filters (the others stay as they are) and reloads the
 * first page.
 * @param {Partial<GameFilterForm>} given
 */
function setFilters(given) {
  browser.atFault = given.atFault ?? "";
  for (const key of /** @type {(keyof GameFilterForm)[]} */ (Object.keys(given))) {
    if (key === "atFault") continue;
    const control = filterControls[key];
    if (key === "technical") /** @type {HTMLInputElement} */
      (control).checked = given.technical === true;
    else control.value = String(given[key] ?? "");
  }
  browser.page = 1;
  window.clearTimeout(browser.timer);
  loadGames();
}

/**
 * A fault count of the standings: that engine's games of that ending.
 * @param {string} engine
 * @param {string} key
 */
function filterFromStandings(engine, key) {
  const link = FAULT_LINKS.find((l) => l.key === key);
  if (!link) return;
  setFilters({engine, termination: link.termination, technical: true, atFault: engine});
}

/** Loads the current page of the completed-games list. */
export async function loadGames() {
  const snapshot = state.snapshot;
  if (!snapshot) return;
  const request = ++browser.request;
  setText(n.gamesSummary, "Loading…");
  let answer;
  try {
    answer = await completedGames(gamesQuery(readFilters(), browser.page));
  } catch (error) {
    if (request === browser.request) setText(n.gamesSummary, errorText(error));
    return;
  }
  // An answer to an older request says nothing about the filters shown.
  if (request !== browser.request) return;
  if (!answer || !Array.isArray(answer.items)) {
    setText(n.gamesSummary, "Completed-game query unavailable.");
    return;
  }
  browser.completedAtLoad = /** @type {any} */ (state.snapshot?.completed ?? 0);
  const pager = pagerView(answer);
  browser.page = pager.page;
  drawGames(answer.items);
  setText(n.gamesSummary, pager.summary);
  setText(n.pageText, pager.pageText);
  /** @type {HTMLButtonElement} */ (n.previous).disabled = pager.previousDisabled;
  /** @type {HTMLButtonElement} */ (n.next).disabled = pager.nextDisabled;
}

/** @param {any[]} items */
function drawGames(items) {
  if (items.length === 0) {
    n.gamesBody.replaceChildren(
        el("tr", {}, el("td", {colspan: "8", class: "muted", text: "No completed games match these filters."})));
    return;
  }
  n.gamesBody.replaceChildren(...items.map(
      (g) =>
          el("tr", {"data-game": String(g.game), tabindex: "0", class: "results-game-row", title: "Review this game"},
             el("td", {text: `#${g.game}`}), el("td", {text: integerText(g.round)}),
             el("td", {text: String(g.white ?? "")}), el("td", {text: String(g.black ?? "")}),
             el("td", {text: String(g.result ?? "")}), el("td", {text: String(g.reason ?? "")}),
             el("td", {text: integerText(g.plies)}),
             el("td", {text: typeof g.opening === "string" && g.opening !== "" ? g.opening : MISSING}))));
}

/** The Results page was shown: the list again, on page 1 when games were added since. */
export function resultsShown() {
  const completed = state.snapshot?.completed;
  if (completed !== undefined && String(completed) !== String(browser.completedAtLoad)) browser.page = 1;
  window.clearTimeout(browser.timer);
  loadGames();
}

/** @param {string} key */
async function pageAction(key) {
  const s = state.snapshot ?? null;
  const app = state.appInfo;
  if (key === "run-again") actions?.runAgain();
  else if (key === "duplicate") actions?.duplicate();
  else if (key === "copy-plain" || key === "copy-summary") {
    if (!s) {
      if (key === "copy-summary") toast(NOTHING_YET);
      return;
    }
    await copy(
        plainSummary(s, app, TIE_BREAKS), key === "copy-plain" ? "Plain-text results copied." : "Summary copied.");
  } else if (key === "copy-markdown") {
    if (!s) return;
    await copy(markdownSummary(s, app, TIE_BREAKS), "Markdown results copied.");
  } else if (key === "export") {
    await exportCsv();
  }
}

/**
 * @param {string} text
 * @param {string} done
 */
async function copy(text, done) {
  try {
    await copyText(text);
  } catch (error) {
    toastError(`Could not copy to the clipboard: ${errorText(error)}`);
    return;
  }
  toast(done);
}

async function exportCsv() {
  let path;
  try {
    path = await chooseCsvPath();
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  if (typeof path !== "string" || path === "") return;
  try {
    await exportResultsCsv(path);
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  toast("Results CSV exported.");
}

// ---- Drawing from the snapshot ----

/**
 * The page after a state change.
 * @param {State} s
 */
export function renderResults(s) {
  const snapshot = s.snapshot;
  if (!snapshot) return;
  drawVerdict(snapshot);
  // A human tournament plays no engine games: its figures are in the tiles
  // and its standings on the desk.
  const human = snapshot.human_mode === true;
  setHidden(n.crossPanel, human);
  setHidden(n.gamesPanel, human);
  drawStandings(snapshot);
  drawCrosstable(snapshot);
  drawFilterChoices(snapshot);
  n.stats.replaceChildren(
      ...statisticsRows(snapshot).flatMap(([label, value]) => [el("dt", {text: label}), el("dd", {text: value})]));
  renderFiles(n.files, snapshot, {compact: false});
}

/** @param {Snapshot} snapshot */
function drawVerdict(snapshot) {
  const verdict = verdictOf(snapshot);
  setHidden(n.verdict, verdict === null);
  n.verdict.dataset.style = verdict?.style ?? "neutral";
  setText(n.headline, verdict?.headline ?? "");
  setText(n.detail, verdict?.detail ?? "");
  n.tiles.setAttribute("aria-label", verdict?.headline ?? "Tournament key metrics");
  const tiles = metricTiles(snapshot);
  if (n.tiles.children.length !== tiles.length) {
    n.tiles.replaceChildren(...tiles.map(
        (t) =>
            el("div", {class: "results-tile"}, el("div", {class: "results-tile-label", text: t.label}),
               el("div", {class: "results-tile-value"}))));
  }
  // A human tournament's tiles are others than an engine run's: the labels are redrawn too.
  tiles.forEach((t, i) => {
    setText(/** @type {Element} */ (n.tiles.children[i].firstChild), t.label);
    setText(/** @type {Element} */ (n.tiles.children[i].lastChild), t.value);
  });
}

/** @param {Snapshot} snapshot */
function drawStandings(snapshot) {
  const rows = Array.isArray(snapshot.standings) ? snapshot.standings : [];
  const criteria = tieBreakCriteria(snapshot);
  const forms = rows.map((r) => recentForm(snapshot, String(/** @type {any} */ (r)?.name ?? "")));
  const columns = standingsColumns(snapshot);
  const engines = columns.name === "Engine";
  if (!drawn.changed("standings", [rows, forms, engines])) return;
  const head =
      el("tr", {}, el("th", {scope: "col", text: "#"}), el("th", {scope: "col", text: columns.name}),
         el("th", {scope: "col", text: "Points"}),
         ...criteria.map((c) => el("th", {scope: "col", title: tieBreakName(c), text: tieBreakCode(c)})),
         ...columns.after.map((t) => el("th", {scope: "col", text: t})));
  const body = rows.map((/** @type {any} */ row, i) => {
    const name = String(row?.name ?? "");
    const form = forms[i];
    const formCell = form.length === 0 ?
        el("td", {text: MISSING}) :
        el("td", {},
           el("span", {class: "results-form", "aria-label": `Recent form ${form.join(", ")}`},
              ...form.map(
                  (letter) => el("span", {class: `results-form-${letter}`, "aria-hidden": "true", text: letter}))));
    return el(
        "tr", {"data-engine": name, class: "results-standing-row"}, el("td", {text: rankText(row, i)}),
        el("td", {class: "results-name", text: name}), el("td", {text: pointsText(row?.points)}),
        ...criteria.map((c) => el("td", {text: tieBreakCell(row, c)})), el("td", {text: integerText(row?.games)}),
        el("td", {text: integerText(row?.wins)}), el("td", {text: integerText(row?.losses)}),
        el("td", {text: integerText(row?.draws)}), engines ? formCell : null,
        engines ? el("td", {text: standingEloText(row)}) : null,
        ...(engines ? FAULT_LINKS : []).map((link) => el("td", {}, el("button", {
                                                           type: "button",
                                                           class: "results-link",
                                                           "data-fault": link.key,
                                                           "data-engine": name,
                                                           "aria-label": `Filter ${name} ${link.label}`,
                                                           text: integerText(row?.[link.key]),
                                                         }))));
  });
  n.standings.replaceChildren(el("thead", {}, head), el("tbody", {}, ...body));
}

/** @param {Snapshot} snapshot */
function drawCrosstable(snapshot) {
  const table = /** @type {any} */ (snapshot.crosstable);
  /** @type {string[]} */
  const names = Array.isArray(table?.names) ? table.names.map(String) : [];
  if (!drawn.changed("crosstable", table ?? null)) return;
  if (names.length === 0) {
    n.cross.replaceChildren(el("p", {class: "muted", text: "Available when the run finishes."}));
    return;
  }
  const head = el(
      "tr", {}, el("th", {scope: "col", text: "Engine"}),
      ...names.map((/** @type {string} */ _, /** @type {number} */ k) => el("th", {scope: "col", text: `(${k + 1})`})));
  const rows = names.map(
      (a, r) => el(
          "tr", {}, el("th", {scope: "row", class: "results-name", text: `${a} (${r + 1})`}), ...names.map((b, c) => {
            if (r === c) return el("td", {class: "results-diagonal", text: "·"});
            const text = crosstableCellText(table, r, c);
            if (text === null) return el("td", {text: "·"});
            return el("td", {}, el("button", {
                        type: "button",
                        class: "results-link",
                        "data-pairing": "",
                        "data-engine": a,
                        "data-opponent": b,
                        "aria-label": `Show games between ${a} and ${b}`,
                        text,
                      }));
          })));
  n.cross.replaceChildren(
      el("table", {class: "results-table results-cross"}, el("thead", {}, head), el("tbody", {}, ...rows)));
}

/** @param {Snapshot} snapshot */
function drawFilterChoices(snapshot) {
  const names = Array.isArray(snapshot.participants) ? snapshot.participants.map(String) : [];
  if (!drawn.changed("participants", names)) return;
  for (const key of /** @type {const} */ (["engine", "opponent"])) {
    const control = /** @type {HTMLSelectElement} */ (filterControls[key]);
    const kept = control.value;
    control.replaceChildren(
        el("option", {value: "", text: "All"}), ...names.map((name) => el("option", {value: name, text: name})));
    control.value = names.includes(kept) ? kept : "";
  }
}
