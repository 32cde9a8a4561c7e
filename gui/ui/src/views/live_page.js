// @ts-check
// The Live page: the health strip, the toolbar, the primary column (Games in
// progress in the Boards, List or Focus view, Finished games) and the
// inspector column (inspector, broadcast card, Tournament files) around a
// draggable divider, which on narrow windows becomes a drawer.
//
// Built once by mountLive; renderLive updates it in place from the state:
// board cards and list rows are keyed by game number and reused, option
// lists are rebuilt only when their content changed, and listeners are
// attached once on the containers. Other views mount into the containers
// #live-focus, #live-desk, #broadcast-card, #inspector-search-card and
// #live-view-focus-presets.

import {drawBoard} from "../board.js";
import {liveBoardLabel} from "../board_logic.js";
import {el, keepInsideWindow, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {clockText, evalText} from "../format.js";
import {
  CARD_MIN,
  DEFAULT_SPLIT,
  LIST_COLUMNS,
  LIVE_KEYS,
  MAX_BOARDS,
  WIDE_MIN,
  activeFilterCount,
  cardHead,
  clampHeight,
  clampSplit,
  countLine,
  emptyLine,
  filtersLabel,
  finishedLine,
  gameChoice,
  gameKey,
  healthCells,
  layoutText,
  listCells,
  noFilters,
  passes,
  records,
  sortGames,
  str,
  texts,
} from "../live_logic.js";
import {writeItem} from "../prefs.js";
import {invalidate, resolveLiveSelection, selectLiveGame, state, storage} from "../store.js";
import {isObject} from "../values.js";
import {renderFiles} from "./files.js";
import {mountInspector, renderInspector, showTab} from "./live_inspector.js";
import {toast} from "./toast.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../json64.js").JsonObject} JsonObject */
/** @typedef {import("../live_logic.js").Filters} Filters */

/**
 * Hooks into the views other modules own; each may be missing.
 * @typedef {object} LiveActions
 * @property {(game: number | bigint) => void} review            opens the game review
 * @property {() => void} [resetFocusLayout]                     forgets the Focus layout
 * @property {(state: State) => void} [renderFocus]              draws the Focus view into #live-focus
 * @property {(state: State) => void} [renderDesk]               draws the human desk into #live-desk
 * @property {(host: HTMLElement, game: JsonObject, snapshot: JsonObject) => void} [renderEngineSummary]
 * @property {() => void} requestPoll                            asks for a snapshot now
 */

/** @type {LiveActions | null} */
let actions = null;

/**
 * The page's elements, made once.
 * @type {Record<string, HTMLElement>}
 */
const ui = {};
/** @type {Map<string, {card: HTMLElement, head: HTMLElement, state: HTMLElement, black: HTMLElement[], white: HTMLElement[], board: HTMLElement, key: string}>} */
const cards = new Map();
/** @type {Map<string, {row: HTMLTableRowElement, cells: HTMLTableCellElement[], values: string[]}>} */
const rows = new Map();
const drawn = drawnParts();
// Boards and List show each engine's score as it reports it, from its own side (Focus
// turns them all to White's side and says so).
const OWN_SCORE = "Each engine's own score, from the side it plays: + favours that engine";
/** The games as drawn last, by key, for the listeners. */
/** @type {Map<string, JsonObject>} */
let drawnGames = new Map();
let wideQuery = /** @type {MediaQueryList | null} */ (null);
/** @type {HTMLElement | null} */
let focusBeforeDrawer = null;

const FILTER_KEYS = /** @type {const} */ ({
  search: LIVE_KEYS.search,
  engine: LIVE_KEYS.engine,
  round: LIVE_KEYS.round,
  status: LIVE_KEYS.status,
  opening: LIVE_KEYS.opening,
  warning: LIVE_KEYS.warning,
  stalled: LIVE_KEYS.stalled,
  time: LIVE_KEYS.time,
  decisive: LIVE_KEYS.decisive,
});

// ---- Helpers ----

/**
 * Replaces a select's options when their signature changed, keeping the
 * choice while it still exists.
 * @param {HTMLSelectElement} select
 * @param {string} name
 * @param {[string, string][]} options  value, label
 * @param {string} want
 */
function syncOptions(select, name, options, want) {
  if (drawn.changed(name, options)) {
    select.replaceChildren(...options.map(([value, label]) => el("option", {value, text: label})));
  }
  const value = options.some(([v]) => v === want) ? want : options[0]?.[0] ?? "";
  if (select.value !== value) select.value = value;
  return value;
}

/**
 * @param {keyof import("../live_logic.js").LivePrefs} key
 * @param {string} storageKey
 * @param {any} value
 */
function setPref(key, storageKey, value) {
  /** @type {any} */ (state.live.prefs)[key] = value;
  writeItem(storage(), storageKey, String(value));
  invalidate("live");
}

/**
 * @param {keyof Filters} key
 * @param {string | boolean} value
 */
function setFilter(key, value) {
  /** @type {any} */ (state.live.prefs.filters)[key] = value;
  writeItem(storage(), FILTER_KEYS[key], String(value));
  invalidate("live");
}

function wide() {
  return window.innerWidth >= WIDE_MIN;
}

/**
 * Selects a game: stores its number and, when it changed, asks for a
 * snapshot that carries its move list and evaluation series.
 * @param {unknown} game
 */
export function selectGame(game) {
  if (typeof game !== "number" && typeof game !== "bigint") return;
  if (selectLiveGame(game)) actions?.requestPoll();
}

/** @param {import("../live_logic.js").LiveView} view */
function setView(view) {
  setPref("view", LIVE_KEYS.view, view);
}

// ---- Building ----

/**
 * @param {string} key
 * @param {string} title
 * @param {...HTMLElement} body
 */
function cardSection(key, title, ...body) {
  const grip = el("div", {
    class: "live-grip",
    role: "separator",
    tabindex: 0,
    "aria-orientation": "horizontal",
    "aria-label": `Resize ${title}`,
    "data-grip": key,
  });
  return el(
      "section", {class: "live-card panel", "data-card": key, id: `live-card-${key}`},
      el("h3", {class: "panel-title", text: title}), ...body, grip);
}

function buildToolbar() {
  const views =
      el("div", {class: "live-views", role: "group", "aria-label": "Live game view"},
         ...[["grid", "Boards"], ["list", "List"], ["focus", "Focus"]].map(
             ([v, label]) => el(
                 "button",
                 {type: "button", class: "btn live-view-btn", "data-view": v, "aria-pressed": "false", text: label})));
  ui.search = el(
      "input",
      {type: "search", class: "live-search", placeholder: "Search engine or game", "aria-label": "Search live games"});
  ui.engine = el("select", {class: "live-engine", "aria-label": "Filter live games by engine"});

  ui.filtersBadge = el("span", {class: "live-filter-badge", hidden: true});
  ui.filtersBtn =
      el("button", {type: "button", class: "btn live-filters-btn", "aria-haspopup": "dialog", "aria-expanded": "false"},
         "Filters", ui.filtersBadge);
  ui.filtersLabel = el("div", {class: "live-pop-head"});
  ui.round = el("input", {type: "number", min: 1, placeholder: "Any", class: "live-round"});
  ui.status =
      el("select", {class: "live-status"}, el("option", {value: "", text: "Any"}),
         el("option", {value: "active", text: "Active"}), el("option", {value: "finished", text: "Finished"}));
  ui.opening = el("input", {type: "text", placeholder: "Identifier", class: "live-opening"});
  const tick = (/** @type {string} */ key, /** @type {string} */ label) => {
    const box = el("input", {type: "checkbox", "data-filter": key});
    ui[`tick-${key}`] = box;
    return el("label", {class: "live-tick"}, box, el("span", {text: label}));
  };
  ui.filtersPop =
      el("div", {class: "popover live-pop", role: "dialog", "aria-label": "Filters", hidden: true}, ui.filtersLabel,
         el("label", {class: "live-pop-field"}, el("span", {text: "Round"}), ui.round),
         el("label", {class: "live-pop-field"}, el("span", {text: "Status"}), ui.status),
         el("label", {class: "live-pop-field"}, el("span", {text: "Opening"}), ui.opening), tick("warning", "Warning"),
         tick("stalled", "Stalled"), tick("time", "Time trouble"), tick("decisive", "Decisive evaluation"),
         el("button", {type: "button", class: "btn small live-clear", text: "Clear filters"}));

  ui.sort =
      el("select", {class: "live-sort", "aria-label": "Sort live games"},
         ...[["game", "Game number"], ["clock", "Lowest clock"], ["eval", "Largest evaluation"],
             ["recent", "Most recent move"], ["engine", "Engine"], ["round", "Round"]]
             .map(([value, text]) => el("option", {value, text})));
  ui.density = el(
      "select",
      {class: "live-density", "aria-label": "Live layout density", title: "Spacing for Boards, List, and Focus views"},
      el("option", {value: "comfortable", text: "Comfortable"}), el("option", {value: "compact", text: "Compact"}));
  ui.picker = el("select", {class: "live-picker", "aria-label": "Selected game"});

  ui.viewBtn = el("button", {
    type: "button",
    class: "btn live-view-menu-btn",
    "aria-haspopup": "dialog",
    "aria-expanded": "false",
    text: "View"
  });
  ui.boardColors =
      el("select", {class: "live-board-colors"},
         ...[["brown", "Brown"], ["green", "Green"], ["blue", "Blue"], ["gray", "Gray"]].map(
             ([value, text]) => el("option", {value, text})));
  ui.pieceStyle =
      el("select", {class: "live-piece-style"}, el("option", {value: "svg", text: "Classic pieces"}),
         el("option", {value: "text", text: "Text pieces"}));
  ui.viewPop =
      el("div", {class: "popover live-pop", role: "dialog", "aria-label": "View", hidden: true},
         el("label", {class: "live-pop-field"}, el("span", {text: "Board colors"}), ui.boardColors),
         el("label", {class: "live-pop-field"}, el("span", {text: "Piece style"}), ui.pieceStyle),
         el("div", {id: "live-view-focus-presets", class: "live-focus-presets"}), el("button", {
           type: "button",
           class: "btn small live-reset",
           title: "Restore the default Live layout",
           text: "Reset layout"
         }));

  ui.inspectorBtn = el("button", {
    type: "button",
    class: "btn live-inspector-btn",
    "aria-expanded": "false",
    "aria-controls": "live-side",
    text: "Inspector"
  });
  ui.count = el("span", {class: "live-count", role: "status"});
  return el(
      "div", {class: "live-toolbar", id: "live-toolbar"}, views, ui.search, ui.engine,
      el("div", {class: "live-pop-host"}, ui.filtersBtn, ui.filtersPop), ui.sort, ui.density, ui.picker,
      el("div", {class: "live-pop-host"}, ui.viewBtn, ui.viewPop), ui.inspectorBtn, ui.count);
}

function buildHealth() {
  const cell = (/** @type {string} */ label) => {
    const value = el("span", {class: "live-health-value"});
    ui[`health-${label}`] = value;
    return el("div", {class: "live-health-cell"}, el("span", {class: "live-health-label", text: label}), value);
  };
  ui.healthWarning = el("div", {class: "live-health-warning error", role: "alert", hidden: true});
  ui.health =
      el("div", {class: "live-health", id: "live-health", role: "group"},
         ...["State", "Progress", "Workers", "Queued", "Games/hour", "ETA"].map(cell));
  return el("div", {class: "live-health-wrap"}, ui.health, ui.healthWarning);
}

/**
 * Builds the page into its section (once).
 * @param {HTMLElement} host
 * @param {LiveActions} given
 */
export function mountLive(host, given) {
  actions = given;
  ui.host = host;
  ui.grid = el("div", {class: "live-grid", id: "live-grid"});
  ui.tableBody = el("tbody");
  ui.table =
      el("table", {class: "live-table"},
         el("thead", {},
            el("tr", {},
               ...LIST_COLUMNS.map(
                   (c) => el("th", {scope: "col", text: c, ...(c === "Evaluation" ? {title: OWN_SCORE} : {})})))),
         ui.tableBody);
  ui.list = el("div", {class: "live-list", id: "live-list"}, ui.table);
  ui.listEmpty =
      el("tr", {class: "live-list-empty"},
         el("td", {colspan: LIST_COLUMNS.length, text: "No live games match the current filters."}));
  ui.focus = el("div", {class: "live-focus", id: "live-focus"});
  ui.empty = el("p", {class: "live-empty muted"});
  ui.finished = el("ul", {class: "live-finished"});
  ui.finishedEmpty = el("p", {class: "muted live-finished-empty", text: "No finished games yet."});
  ui.inspector =
      el("section", {class: "live-card panel live-inspector", "data-card": "inspector", id: "live-card-inspector"});
  ui.broadcast =
      el("details", {class: "live-card panel live-broadcast", "data-card": "broadcast", id: "broadcast-card"},
         el("summary", {class: "panel-title", text: "Broadcast"}));
  // The files block is drawn by files.js into a body of its own, so the card keeps its grip.
  ui.filesBody = el("div", {class: "live-files-body"});
  ui.files =
      el("section", {class: "live-card panel live-files", "data-card": "files", id: "live-files"}, ui.filesBody,
         el("div", {
           class: "live-grip",
           role: "separator",
           tabindex: 0,
           "aria-orientation": "horizontal",
           "aria-label": "Resize Tournament files",
           "data-grip": "files"
         }));
  ui.drawerClose = el(
      "button", {type: "button", class: "btn small live-drawer-close", "aria-label": "Close inspector", text: "Close"});
  ui.side =
      el("aside", {class: "live-side", id: "live-side", "aria-label": "Tournament and game inspector"},
         el("div", {class: "live-drawer-head"}, ui.drawerClose), ui.inspector, ui.broadcast, ui.files);
  ui.divider = el("div", {
    class: "live-divider",
    role: "separator",
    tabindex: 0,
    "aria-orientation": "vertical",
    "aria-label": "Resize Live columns",
    "aria-valuemin": 0,
    "aria-valuemax": 100,
  });
  ui.primary = el(
      "div", {class: "live-primary"}, cardSection("games", "Games in progress", ui.grid, ui.list, ui.focus, ui.empty),
      cardSection("finished", "Finished games", ui.finished, ui.finishedEmpty));
  ui.cols = el("div", {class: "live-cols"}, ui.primary, ui.divider, ui.side);
  ui.backdrop = el("div", {class: "live-backdrop", hidden: true});
  ui.engineView = el("div", {class: "live-engine-view"}, buildHealth(), buildToolbar(), ui.cols, ui.backdrop);
  ui.desk = el("div", {class: "live-desk", id: "live-desk", hidden: true});
  host.replaceChildren(ui.desk, ui.engineView);
  // The inspector's grip goes with it; the other two cards get theirs below.
  mountInspector(
      ui.inspector,
      {review: (g) => actions?.review(g), selectGame, setTab: (tab) => setPref("tab", LIVE_KEYS.tab, tab)});
  ui.inspector.append(el("div", {
    class: "live-grip",
    role: "separator",
    tabindex: 0,
    "aria-orientation": "horizontal",
    "aria-label": "Resize Inspector",
    "data-grip": "inspector"
  }));
  ui.broadcast.append(el("div", {
    class: "live-grip",
    role: "separator",
    tabindex: 0,
    "aria-orientation": "horizontal",
    "aria-label": "Resize Broadcast",
    "data-grip": "broadcast"
  }));
  attachListeners();
  applyBoardPrefs();
  applyLayout();
}

/** The board preferences on the body, where the board tokens read them. */
function applyBoardPrefs() {
  document.body.dataset.board = state.live.prefs.board;
}

// ---- Listeners (attached once) ----

/**
 * @param {HTMLElement} button
 * @param {HTMLElement} pop
 * @param {boolean} open
 * @param {boolean} [focusButton]
 */
function setPop(button, pop, open, focusButton = false) {
  pop.hidden = !open;
  button.setAttribute("aria-expanded", String(open));
  if (!open && focusButton) button.focus();
}

function attachListeners() {
  const toolbar = ui.engineView.querySelector(".live-toolbar");
  toolbar?.addEventListener("click", (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    const viewBtn = target.closest("[data-view]");
    if (viewBtn instanceof HTMLElement) setView(/** @type {any} */ (viewBtn.dataset.view));
  });
  ui.search.addEventListener("input", () => setFilter("search", /** @type {HTMLInputElement} */ (ui.search).value));
  ui.engine.addEventListener("change", () => setFilter("engine", /** @type {HTMLSelectElement} */ (ui.engine).value));
  ui.round.addEventListener("input", () => {
    const v = /** @type {HTMLInputElement} */ (ui.round).value.trim();
    setFilter("round", /^\d{1,9}$/.test(v) ? v : "");
  });
  ui.status.addEventListener("change", () => setFilter("status", /** @type {HTMLSelectElement} */ (ui.status).value));
  ui.opening.addEventListener("input", () => setFilter("opening", /** @type {HTMLInputElement} */ (ui.opening).value));
  ui.filtersPop.addEventListener("change", (event) => {
    const box = /** @type {HTMLElement} */ (event.target);
    if (box instanceof HTMLInputElement && box.type === "checkbox" && box.dataset.filter) {
      setFilter(/** @type {keyof Filters} */ (box.dataset.filter), box.checked);
    }
  });
  ui.filtersPop.querySelector(".live-clear")?.addEventListener("click", () => {
    const search = state.live.prefs.filters.search;
    state.live.prefs.filters = {...noFilters(), search};
    for (const [key, storageKey] of Object.entries(FILTER_KEYS)) {
      if (key !== "search") {
        try {
          storage()?.removeItem(storageKey);
        } catch {
          // Forgotten for this session only.
        }
      }
    }
    invalidate("live");
  });
  ui.sort.addEventListener(
      "change", () => setPref("sort", LIVE_KEYS.sort, /** @type {HTMLSelectElement} */ (ui.sort).value));
  ui.density.addEventListener(
      "change", () => setPref("density", LIVE_KEYS.density, /** @type {HTMLSelectElement} */ (ui.density).value));
  ui.picker.addEventListener("change", () => {
    const game = drawnGames.get(/** @type {HTMLSelectElement} */ (ui.picker).value);
    if (game) selectGame(game.game);
  });
  ui.boardColors.addEventListener("change", () => {
    setPref("board", LIVE_KEYS.board, /** @type {HTMLSelectElement} */ (ui.boardColors).value);
    applyBoardPrefs();
  });
  ui.pieceStyle.addEventListener(
      "change", () => setPref("pieces", LIVE_KEYS.pieces, /** @type {HTMLSelectElement} */ (ui.pieceStyle).value));
  ui.viewPop.querySelector(".live-reset")?.addEventListener("click", () => resetLayout());

  for (const [button, pop] of [[ui.filtersBtn, ui.filtersPop], [ui.viewBtn, ui.viewPop]]) {
    keepInsideWindow(pop);
    button.addEventListener("click", () => {
      const open = pop.hidden;
      closePops();
      setPop(button, pop, open);
    });
    pop.addEventListener("keydown", (event) => {
      if (/** @type {KeyboardEvent} */ (event).key === "Escape") {
        event.stopPropagation();
        setPop(button, pop, false, true);
      }
    });
  }
  document.addEventListener("pointerdown", (event) => {
    const target = /** @type {Node} */ (event.target);
    for (const [button, pop] of [[ui.filtersBtn, ui.filtersPop], [ui.viewBtn, ui.viewPop]]) {
      if (!pop.hidden && !pop.contains(target) && !button.contains(target)) setPop(button, pop, false);
    }
  });

  // Boards: a click (or Enter and Space) selects the game and shows it in Focus.
  const pickCard = (/** @type {Event} */ event) => {
    const card = /** @type {HTMLElement} */ (event.target).closest("[data-game]");
    if (!(card instanceof HTMLElement)) return;
    const game = drawnGames.get(card.dataset.game ?? "");
    if (!game) return;
    selectGame(game.game);
    setView("focus");
  };
  ui.grid.addEventListener("click", pickCard);
  ui.grid.addEventListener("keydown", (event) => {
    const key = /** @type {KeyboardEvent} */ (event).key;
    if (key === "Enter" || key === " ") {
      event.preventDefault();
      pickCard(event);
    }
  });
  // List: click or Space selects; double-click or Enter also shows Focus.
  const rowGame = (/** @type {Event} */ event) => {
    const row = /** @type {HTMLElement} */ (event.target).closest("tr[data-game]");
    return row instanceof HTMLElement ? drawnGames.get(row.dataset.game ?? "") ?? null : null;
  };
  ui.tableBody.addEventListener("click", (event) => {
    const game = rowGame(event);
    if (game) selectGame(game.game);
  });
  ui.tableBody.addEventListener("dblclick", (event) => {
    const game = rowGame(event);
    if (!game) return;
    selectGame(game.game);
    setView("focus");
  });
  ui.tableBody.addEventListener("keydown", (event) => {
    const key = /** @type {KeyboardEvent} */ (event).key;
    if (key !== "Enter" && key !== " ") return;
    const game = rowGame(event);
    if (!game) return;
    event.preventDefault();
    selectGame(game.game);
    if (key === "Enter") setView("focus");
  });
  ui.finished.addEventListener("click", (event) => {
    const item = /** @type {HTMLElement} */ (event.target).closest("[data-review]");
    if (!(item instanceof HTMLElement)) return;
    const summary = records(state.snapshot?.recent).find((s) => gameKey(s.game) === item.dataset.review);
    if (summary && (typeof summary.game === "number" || typeof summary.game === "bigint"))
      actions?.review(summary.game);
  });

  // The drawer.
  ui.inspectorBtn.addEventListener("click", () => openDrawer());
  ui.drawerClose.addEventListener("click", () => closeDrawer(true));
  ui.backdrop.addEventListener("click", () => closeDrawer(true));
  ui.side.addEventListener("keydown", (event) => {
    const e = /** @type {KeyboardEvent} */ (event);
    if (!state.live.drawerOpen) return;
    if (e.key === "Escape") {
      e.stopPropagation();
      closeDrawer(true);
      return;
    }
    if (e.key !== "Tab") return;
    const focusable = [...ui.side.querySelectorAll(
                           "button, [href], input, select, textarea, summary, [tabindex]:not([tabindex='-1'])")]
                          .filter(
                              (n) => n instanceof HTMLElement && !n.hidden && n.getClientRects().length > 0 &&
                                  !(/** @type {any} */ (n).disabled));
    if (focusable.length === 0) return;
    const first = /** @type {HTMLElement} */ (focusable[0]);
    const last = /** @type {HTMLElement} */ (focusable[focusable.length - 1]);
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  });
  wideQuery = window.matchMedia(`(min-width: ${WIDE_MIN}px)`);
  wideQuery.addEventListener("change", () => {
    // Growing wide closes the drawer where the focus is.
    if (wideQuery?.matches && state.live.drawerOpen) closeDrawer(false);
  });
  window.addEventListener("resize", () => applyLayout());

  attachDivider();
  attachGrips();
}

function closePops() {
  setPop(ui.filtersBtn, ui.filtersPop, false);
  setPop(ui.viewBtn, ui.viewPop, false);
}

/** Opens the inspector drawer (narrow windows), remembering the focus. */
export function openDrawer() {
  if (wide()) return;
  if (!state.live.drawerOpen) focusBeforeDrawer = /** @type {HTMLElement | null} */ (document.activeElement);
  state.live.drawerOpen = true;
  drawDrawer();
  ui.drawerClose.focus();
}

/** @param {boolean} returnFocus */
function closeDrawer(returnFocus) {
  if (!state.live.drawerOpen) return;
  state.live.drawerOpen = false;
  drawDrawer();
  if (returnFocus && focusBeforeDrawer?.isConnected) focusBeforeDrawer.focus();
  focusBeforeDrawer = null;
}

function drawDrawer() {
  const open = state.live.drawerOpen;
  ui.side.classList.toggle("live-drawer-open", open);
  setHidden(ui.backdrop, !open);
  ui.inspectorBtn.setAttribute("aria-expanded", String(open));
}

// ---- Layout: the divider and the card grips ----

function saveLayout() {
  const text = layoutText(state.live.prefs.layout);
  if (text === null) {
    try {
      storage()?.removeItem(LIVE_KEYS.layout);
    } catch {
      // Nothing stored.
    }
  } else writeItem(storage(), LIVE_KEYS.layout, text);
}

/** Re-fits the split and the card heights to the window. */
export function applyLayout() {
  if (!ui.cols) return;
  const layout = state.live.prefs.layout;
  const width = ui.cols.clientWidth || window.innerWidth;
  const share = clampSplit(layout.split ?? DEFAULT_SPLIT, width);
  ui.cols.style.setProperty("--live-split", `${(share * 100).toFixed(3)}%`);
  ui.divider.setAttribute("aria-valuenow", String(Math.round(share * 100)));
  for (const card of ui.engineView.querySelectorAll("[data-card]")) {
    const key = /** @type {HTMLElement} */ (card).dataset.card ?? "";
    const h = layout.heights[key];
    const node = /** @type {HTMLElement} */ (card);
    if (h !== undefined && wide()) node.style.height = `${clampHeight(key, h, window.innerHeight)}px`;
    else node.style.removeProperty("height");
  }
}

/** @param {number} share */
function setSplit(share) {
  const width = ui.cols.clientWidth || window.innerWidth;
  state.live.prefs.layout.split = clampSplit(share, width);
  applyLayout();
}

function attachDivider() {
  let dragging = false;
  ui.divider.addEventListener("pointerdown", (event) => {
    const e = /** @type {PointerEvent} */ (event);
    if (e.button !== 0 || !wide()) return;
    dragging = true;
    ui.divider.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  ui.divider.addEventListener("pointermove", (event) => {
    if (!dragging) return;
    const e = /** @type {PointerEvent} */ (event);
    const box = ui.cols.getBoundingClientRect();
    setSplit((e.clientX - box.left) / Math.max(1, box.width));
  });
  const end = () => {
    if (!dragging) return;
    dragging = false;
    saveLayout();
  };
  ui.divider.addEventListener("pointerup", end);
  ui.divider.addEventListener("pointercancel", end);
  ui.divider.addEventListener("keydown", (event) => {
    const e = /** @type {KeyboardEvent} */ (event);
    if (!wide()) return;
    const width = ui.cols.clientWidth || window.innerWidth;
    const now = clampSplit(state.live.prefs.layout.split ?? DEFAULT_SPLIT, width);
    const step = e.shiftKey ? 0.08 : 0.02;
    let next = null;
    if (e.key === "ArrowLeft") next = now - step;
    else if (e.key === "ArrowRight") next = now + step;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = 1;
    if (next === null) return;
    e.preventDefault();
    setSplit(next);
    saveLayout();
  });
}

function attachGrips() {
  /** @type {{key: string, card: HTMLElement, startY: number, startH: number, id: number} | null} */
  let drag = null;
  const cardOf = (/** @type {HTMLElement} */ grip) => /** @type {HTMLElement | null} */ (grip.closest("[data-card]"));
  const setHeight = (/** @type {string} */ key, /** @type {number} */ h) => {
    state.live.prefs.layout.heights[key] = Math.round(clampHeight(key, h, window.innerHeight));
    applyLayout();
  };
  ui.engineView.addEventListener("pointerdown", (event) => {
    const e = /** @type {PointerEvent} */ (event);
    const grip = /** @type {HTMLElement} */ (e.target).closest("[data-grip]");
    if (!(grip instanceof HTMLElement) || e.button !== 0 || !wide()) return;
    const card = cardOf(grip);
    if (!card) return;
    drag = {
      key: grip.dataset.grip ?? "",
      card,
      startY: e.clientY,
      startH: card.getBoundingClientRect().height,
      id: e.pointerId
    };
    grip.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  ui.engineView.addEventListener("pointermove", (event) => {
    const e = /** @type {PointerEvent} */ (event);
    if (drag && e.pointerId === drag.id) setHeight(drag.key, drag.startH + e.clientY - drag.startY);
  });
  const end = () => {
    if (!drag) return;
    drag = null;
    saveLayout();
  };
  ui.engineView.addEventListener("pointerup", end);
  ui.engineView.addEventListener("pointercancel", end);
  ui.engineView.addEventListener("keydown", (event) => {
    const e = /** @type {KeyboardEvent} */ (event);
    const grip = /** @type {HTMLElement} */ (e.target).closest?.("[data-grip]");
    if (!(grip instanceof HTMLElement) || !wide()) return;
    const key = grip.dataset.grip ?? "";
    const card = cardOf(grip);
    if (!card) return;
    const now = card.getBoundingClientRect().height;
    const step = e.shiftKey ? 80 : 24;
    let next = null;
    if (e.key === "ArrowUp") next = now - step;
    else if (e.key === "ArrowDown") next = now + step;
    else if (e.key === "Home") next = CARD_MIN[key] ?? 72;
    else if (e.key === "End") next = window.innerHeight * 0.85;
    if (next === null) return;
    e.preventDefault();
    setHeight(key, next);
    saveLayout();
  });
}

/** "Reset layout": the default split and card heights, and the default Focus layout. */
function resetLayout() {
  state.live.prefs.layout = {split: null, heights: {}};
  saveLayout();
  try {
    storage()?.removeItem("arb-live-focus-pane-sizes");
  } catch {
    // Nothing stored.
  }
  actions?.resetFocusLayout?.();
  applyLayout();
  toast("Live layout reset.");
}

// ---- Drawing ----

/** @param {State} s */
export function renderLiveHealth(s) {
  if (!ui.health) return;
  const h = healthCells(s.snapshot);
  setText(ui["health-State"], h.state);
  ui["health-State"].dataset.tone = h.tone;
  setText(ui["health-Progress"], h.progress);
  setText(ui["health-Workers"], h.workers);
  setText(ui["health-Queued"], h.queued);
  setText(ui["health-Games/hour"], h.rate);
  setText(ui["health-ETA"], h.eta);
  setText(ui.healthWarning, h.warning);
  setHidden(ui.healthWarning, h.warning === "");
  if (ui.health.getAttribute("aria-label") !== h.label) ui.health.setAttribute("aria-label", h.label);
}

/**
 * One board card, made once per game key.
 * @param {string} key
 */
function makeCard(key) {
  const head = el("span", {class: "live-board-title"});
  const stateText = el("span", {class: "live-board-state"});
  const line = (/** @type {string} */ side) => {
    const name = el("span", {class: "live-board-name"});
    const ev = el("span", {class: "live-board-eval", title: OWN_SCORE});
    const clock = el("span", {class: "live-board-clock"});
    return {node: el("div", {class: `live-board-line live-board-${side}`}, name, ev, clock), parts: [name, ev, clock]};
  };
  const black = line("black");
  const white = line("white");
  const board = el("div", {class: "live-board-host"});
  const card =
      el("div", {class: "live-board-card", tabindex: 0, role: "button", "data-game": key},
         el("div", {class: "live-board-head"}, head, stateText), black.node, board, white.node);
  return {card, head, state: stateText, black: black.parts, white: white.parts, board, key: ""};
}

/**
 * Puts children in order, moving only those out of place, and keeps the
 * focus where it was.
 * @param {HTMLElement} parent
 * @param {Element[]} wanted
 */
function placeInOrder(parent, wanted) {
  const active = document.activeElement;
  for (let i = 0; i < wanted.length; i += 1) {
    if (parent.children[i] !== wanted[i]) parent.insertBefore(wanted[i], parent.children[i] ?? null);
  }
  while (parent.children.length > wanted.length) parent.lastElementChild?.remove();
  if (active instanceof HTMLElement && active.isConnected && document.activeElement !== active)
    active.focus({preventScroll: true});
}

/**
 * @param {JsonObject[]} games
 * @param {string} selected
 */
function drawBoards(games, selected) {
  const shown = games.slice(0, MAX_BOARDS);
  const keys = new Set(shown.map((g) => gameKey(g.game)));
  for (const key of [...cards.keys()])
    if (!keys.has(key)) cards.delete(key);
  const pieces = state.live.prefs.pieces;
  const wanted = [];
  for (const g of shown) {
    const key = gameKey(g.game);
    let c = cards.get(key);
    if (!c) {
      c = makeCard(key);
      cards.set(key, c);
    }
    const head = cardHead(g);
    setText(c.head, head.title);
    setText(c.state, head.state);
    setText(c.black[0], str(g.black));
    setText(c.black[1], evalText(/** @type {any} */ (isObject(g.black_eval) ? g.black_eval : null)));
    setText(c.black[2], clockText(g.black_clock_ms));
    setText(c.white[0], str(g.white));
    setText(c.white[1], evalText(/** @type {any} */ (isObject(g.white_eval) ? g.white_eval : null)));
    setText(c.white[2], clockText(g.white_clock_ms));
    c.card.classList.toggle("live-selected", key === selected);
    c.card.classList.toggle("live-finished-game", g.finished === true);
    const boardKey = `${str(g.fen)}|${str(g.last_move)}|${pieces}|${liveBoardLabel(/** @type {any} */ (g))}`;
    if (c.key !== boardKey) {
      c.key = boardKey;
      drawBoard(
          c.board,
          {fen: str(g.fen), lastMove: str(g.last_move) || null, pieces, label: liveBoardLabel(/** @type {any} */ (g))});
    }
    wanted.push(c.card);
  }
  placeInOrder(ui.grid, wanted);
  ui.grid.dataset.count = String(shown.length);
  return shown.length;
}

/**
 * @param {JsonObject[]} games
 * @param {string} selected
 * @param {JsonObject[]} incidents
 */
function drawList(games, selected, incidents) {
  const keys = new Set(games.map((g) => gameKey(g.game)));
  for (const key of [...rows.keys()])
    if (!keys.has(key)) rows.delete(key);
  /** @type {Element[]} */
  const wanted = [];
  for (const g of games) {
    const key = gameKey(g.game);
    let r = rows.get(key);
    if (!r) {
      const cells = LIST_COLUMNS.map((_, i) => el("td", {class: `live-col-${i + 1}`}));
      const row = el("tr", {tabindex: 0, "data-game": key}, ...cells);
      r = {row, cells, values: LIST_COLUMNS.map(() => "\u0000")};
      rows.set(key, r);
    }
    const values = listCells(g, incidents);
    for (let i = 0; i < values.length; i += 1) {
      if (r.values[i] !== values[i]) {
        r.values[i] = values[i];
        r.cells[i].textContent = values[i];
      }
    }
    const isSelected = key === selected;
    if (r.row.classList.contains("live-selected") !== isSelected) {
      r.row.classList.toggle("live-selected", isSelected);
      r.row.setAttribute("aria-selected", String(isSelected));
    }
    wanted.push(r.row);
  }
  if (wanted.length === 0) wanted.push(ui.listEmpty);
  placeInOrder(ui.tableBody, wanted);
}

/** @param {JsonObject | null} snapshot */
function drawFinished(snapshot) {
  const recent = records(snapshot?.recent).slice(-200).reverse();
  if (!drawn.changed("finished", recent.map((r) => [gameKey(r.game), finishedLine(r)]))) return;
  ui.finished.replaceChildren(...recent.map((r) => el("li", {}, el("button", {
                                                        type: "button",
                                                        class: "live-finished-item",
                                                        title: "Review this game",
                                                        "data-review": gameKey(r.game),
                                                        text: finishedLine(r)
                                                      }))));
  setHidden(ui.finishedEmpty, recent.length > 0);
}

/** @param {State} s */
function drawToolbar(s) {
  const p = s.live.prefs;
  for (const btn of ui.engineView.querySelectorAll("[data-view]")) {
    const pressed = String(/** @type {HTMLElement} */ (btn).dataset.view === p.view);
    if (btn.getAttribute("aria-pressed") !== pressed) btn.setAttribute("aria-pressed", pressed);
  }
  const f = p.filters;
  const setValue = (/** @type {HTMLElement} */ input, /** @type {string} */ value) => {
    const i = /** @type {HTMLInputElement} */ (input);
    // Never rewrite the field being typed into.
    if (i.value !== value && document.activeElement !== i) i.value = value;
  };
  setValue(ui.search, f.search);
  setValue(ui.round, f.round);
  setValue(ui.opening, f.opening);
  /** @type {HTMLSelectElement} */ (ui.status).value = f.status;
  for (const key of ["warning", "stalled", "time", "decisive"]) {
    /** @type {HTMLInputElement} */ (ui[`tick-${key}`]).checked = /** @type {any} */ (f)[key] === true;
  }
  const participants = texts(s.snapshot?.participants);
  // A stored engine that is not in this run is kept only while no run names its participants.
  const engineOptions = /** @type {[string, string][]} */ ([["", "All engines"], ...participants.map((n) => [n, n])]);
  if (f.engine !== "" && participants.length > 0 && !participants.includes(f.engine)) f.engine = "";
  syncOptions(/** @type {HTMLSelectElement} */ (ui.engine), "engine", engineOptions, f.engine);
  const n = activeFilterCount(f);
  setText(ui.filtersBadge, String(n));
  setHidden(ui.filtersBadge, n === 0);
  setText(ui.filtersLabel, filtersLabel(n));
  ui.filtersBtn.setAttribute("aria-label", `Filters, ${filtersLabel(n).toLowerCase()}`);
  /** @type {HTMLSelectElement} */ (ui.sort).value = p.sort;
  /** @type {HTMLSelectElement} */ (ui.density).value = p.density;
  /** @type {HTMLSelectElement} */ (ui.boardColors).value = p.board;
  /** @type {HTMLSelectElement} */ (ui.pieceStyle).value = p.pieces;
}

/**
 * The whole page from the state (in the full redraw's order: health,
 * engine filter, files, then the games and the inspector).
 * @param {State} s
 */
export function renderLive(s) {
  if (!ui.host) return;
  const snapshot = s.snapshot;
  const human = snapshot?.human_mode === true;
  setHidden(ui.desk, !human);
  setHidden(ui.engineView, human);
  if (human) {
    actions?.renderDesk?.(s);
    return;
  }
  renderLiveHealth(s);
  drawToolbar(s);
  renderFiles(ui.filesBody, snapshot, {compact: true});
  setHidden(ui.files, ui.filesBody.hidden);
  ui.engineView.dataset.density = s.live.prefs.density;
  ui.engineView.dataset.liveView = s.live.prefs.view;

  // Navigable games and the selection.
  const {navigable, choice} = resolveLiveSelection(performance.now());
  if (choice.refetch) actions?.requestPoll();
  const selected = choice.game ? choice.key : "";
  drawnGames = new Map(navigable.map((g) => [gameKey(g.game), g]));

  const incidents = records(snapshot?.incidents);
  const filtered = sortGames(navigable.filter((g) => passes(g, s.live.prefs.filters, incidents)), s.live.prefs.sort);
  const view = s.live.prefs.view;
  setHidden(ui.grid, view !== "grid");
  setHidden(ui.list, view !== "list");
  setHidden(ui.focus, view !== "focus");
  let shown = filtered.length;
  if (view === "grid") shown = drawBoards(filtered, selected);
  else if (view === "list") drawList(filtered, selected, incidents);
  else actions?.renderFocus?.(s);
  const noCards = view === "grid" && shown === 0;
  setHidden(ui.empty, !noCards);
  if (noCards) setText(ui.empty, emptyLine(snapshot, navigable.length > 0));
  setText(ui.count, countLine(filtered.length, navigable.length, view === "grid" ? shown : filtered.length));

  const pickerOptions = /** @type {[string, string][]} */ (navigable.map((g) => [gameKey(g.game), gameChoice(g)]));
  syncOptions(/** @type {HTMLSelectElement} */ (ui.picker), "picker", pickerOptions, selected);
  setHidden(ui.picker, navigable.length === 0);

  drawFinished(snapshot);
  renderInspector(s, choice.game, incidents, actions?.renderEngineSummary);
}

/**
 * Shows the Diagnostics of an incident chosen in the Alert Center, and the
 * drawer on narrow windows.
 */
export function showDiagnostics() {
  setPref("tab", LIVE_KEYS.tab, "diagnostics");
  showTab("diagnostics");
  if (!wide()) openDrawer();
}
