// @ts-check
// The Live inspector: the tabs Overview (run, SPRT, standings, engine
// problems, housekeeping), Search (the host of the engine summary card),
// Diagnostics (an incident with its transcript excerpt), Metadata and
// Actions (review, copy, pause after the batch, and the operator actions
// with their two-click confirmation).
//
// Built once; each redraw rewrites only texts that changed and rebuilds a
// block only when the signature of its content changed, so the operator's
// choices in the lists and the reason field survive polling.

import {copyText} from "../clipboard.js";
import {el, errorText, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {integerText, pointsText, tieBreakSummary} from "../format.js";
import {
  ARM_MS,
  TABS,
  armedLabel,
  diagnosticFacts,
  disarmNotice,
  diagnosticIncident,
  gameChoice,
  gameKey,
  metadataRows,
  operatorGame,
  overviewRows,
  pauseQuestion,
  pgnText,
  progressShare,
  records,
  recentEventLines,
  sprtBar,
  str,
  texts,
} from "../live_logic.js";
import {standingEloText} from "../results_logic.js";
import {standingsNote} from "../standings_logic.js";
import {
  gameReview,
  overrideResult,
  pauseRun,
  revealPath,
  transcriptExcerpt,
  voidGame,
  withdrawEngine
} from "../run_commands.js";
import {invalidate, state} from "../store.js";
import {isObject} from "../values.js";
import {toast, toastError} from "./toast.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../json64.js").JsonObject} JsonObject */
/** @typedef {import("../live_logic.js").InspectorTab} InspectorTab */
/** @typedef {import("../live_logic.js").OperatorAction} OperatorAction */
/** @typedef {{game: string, result: string, engine: string}} OperatorTarget */

/**
 * @typedef {object} InspectorActions
 * @property {(game: number | bigint) => void} review
 * @property {(game: unknown) => void} selectGame
 * @property {(tab: InspectorTab) => void} setTab
 */

/** @type {InspectorActions | null} */
let actions = null;
/** @type {Record<string, HTMLElement>} */
const ui = {};
const drawn = drawnParts();
const TAB_LABELS = ["Overview", "Search", "Diagnostics", "Metadata", "Actions"];

/** The game the panels were last drawn for. */
/** @type {JsonObject | null} */
let current = null;
/** @type {JsonObject | null} */
let shownIncident = null;

/**
 * The armed operator button, with the target its label names: the confirming
 * click acts on that target even when a poll has changed the lists since.
 * @type {{action: OperatorAction, button: HTMLButtonElement, label: string, target: OperatorTarget, timer: number} | null}
 */
let armed = null;
/** What the actions row says of the last armed game action its game's end or change cancelled. */
let cancelled = "";

/**
 * Rebuilds a block when its content's signature changed.
 * @param {string} name
 * @param {unknown} content
 * @param {() => void} build
 */
function whenChanged(name, content, build) {
  if (drawn.changed(name, content)) build();
}

/**
 * @param {[string, string][]} rows
 */
function factRows(rows) {
  return rows.map(([k, v]) => el("div", {class: "live-fact"}, el("dt", {text: k}), el("dd", {text: v})));
}

/**
 * @param {string} tag
 * @param {string} severity
 */
function badge(tag, severity) {
  return el(
      /** @type {"span"} */ (tag),
      {class: `live-badge live-badge-${severity === "critical" ? "critical" : "warning"}`, text: severity});
}

/** @param {InspectorTab} tab */
export function showTab(tab) {
  for (const t of TABS) {
    const button = ui[`tab-${t}`];
    const on = t === tab;
    button.setAttribute("aria-selected", String(on));
    button.tabIndex = on ? 0 : -1;
    setHidden(ui[`panel-${t}`], !on);
  }
}

/**
 * Builds the inspector into its card (once).
 * @param {HTMLElement} host
 * @param {InspectorActions} given
 */
export function mountInspector(host, given) {
  actions = given;
  const tabs = el("div", {class: "live-tabs", role: "tablist", "aria-label": "Inspector sections"});
  /** @type {HTMLElement[]} */
  const panels = [];
  TABS.forEach((tab, i) => {
    const button = el("button", {
      type: "button",
      role: "tab",
      class: "tab live-tab",
      id: `live-tab-${tab}`,
      "data-tab": tab,
      "aria-controls": `live-panel-${tab}`,
      "aria-selected": "false",
      tabindex: -1,
      text: TAB_LABELS[i],
    });
    ui[`tab-${tab}`] = button;
    tabs.append(button);
    const panel = el("div", {
      class: "live-panel",
      role: "tabpanel",
      id: `live-panel-${tab}`,
      "aria-labelledby": `live-tab-${tab}`,
      hidden: true
    });
    ui[`panel-${tab}`] = panel;
    panels.push(panel);
  });
  tabs.addEventListener("click", (event) => {
    const button = /** @type {HTMLElement} */ (event.target).closest("[data-tab]");
    if (button instanceof HTMLElement) choose(/** @type {InspectorTab} */ (button.dataset.tab), false);
  });
  tabs.addEventListener("keydown", (event) => {
    const e = /** @type {KeyboardEvent} */ (event);
    const at = TABS.indexOf(state.live.prefs.tab);
    let next = null;
    if (e.key === "ArrowLeft") next = (at + TABS.length - 1) % TABS.length;
    else if (e.key === "ArrowRight") next = (at + 1) % TABS.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = TABS.length - 1;
    if (next === null) return;
    e.preventDefault();
    choose(TABS[next], true);
  });
  host.replaceChildren(tabs, ...panels);
  buildOverview();
  buildSearch();
  buildDiagnostics();
  buildMetadata();
  buildActions();
  showTab(state.live.prefs.tab);
  // Escape anywhere disarms a pending operator action: listened for on the
  // way down, because the drawer and the popovers keep their Escape to
  // themselves once it reaches them.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") disarm();
  }, true);
}

/**
 * @param {InspectorTab} tab
 * @param {boolean} focus
 */
function choose(tab, focus) {
  actions?.setTab(tab);
  showTab(tab);
  if (focus) ui[`tab-${tab}`].focus();
}

// ---- Overview ----

function buildOverview() {
  ui.progressFill = el("div", {class: "live-progress-fill"});
  ui.progress = el("div", {class: "live-progress", role: "progressbar", "aria-label": "Run progress"}, ui.progressFill);
  ui.runFacts = el("dl", {class: "live-facts"});
  ui.sprtLlr = el("dd");
  ui.sprtFill = el("div", {class: "live-sprt-fill"});
  ui.sprtLow = el("span");
  ui.sprtHigh = el("span");
  ui.sprtGames = el("dd");
  ui.sprt = el(
      "div", {class: "live-sprt", hidden: true}, el("h4", {class: "live-sub", text: "SPRT"}),
      el("dl", {class: "live-facts"}, el("div", {class: "live-fact"}, el("dt", {text: "LLR"}), ui.sprtLlr)),
      el("div", {class: "live-sprt-track"}, ui.sprtFill), el("div", {class: "live-sprt-ends"}, ui.sprtLow, ui.sprtHigh),
      el("dl", {class: "live-facts"}, el("div", {class: "live-fact"}, el("dt", {text: "At game"}), ui.sprtGames)));
  ui.standingsBody = el("tbody");
  ui.standings = el(
      "table", {class: "live-standings"},
      el("thead", {},
         el("tr", {},
            ...["#", "Engine", "Pts", "TB", "G", "W", "L", "D", "Elo"].map((c) => el("th", {scope: "col", text: c})))),
      ui.standingsBody);
  // After how many games the table stands: a running tournament updates it every few games.
  ui.standingsNote = el("p", {class: "live-standings-note muted"});
  ui.problems = el("ul", {class: "live-problems"});
  ui.problemsBlock =
      el("div", {class: "live-problems-block", role: "alert", "aria-live": "assertive", hidden: true},
         el("h4", {class: "live-sub", text: "Engine problems"}), ui.problems);
  ui.notes = el("ul", {class: "live-notes"});
  ui.notesBlock = el(
      "div", {class: "live-notes-block", hidden: true}, el("h4", {class: "live-sub", text: "Housekeeping"}), ui.notes);
  ui["panel-overview"].append(
      el("h4", {class: "live-sub", text: "Run"}), ui.progress, ui.runFacts, ui.sprt,
      el("h4", {class: "live-sub", text: "Standings"}), ui.standingsNote,
      el("div", {class: "live-standings-wrap"}, ui.standings), ui.problemsBlock, ui.notesBlock);
}

/** @param {JsonObject | null} s */
function drawOverview(s) {
  const share = progressShare(s);
  setHidden(ui.progress, share === null);
  if (share !== null) {
    ui.progressFill.style.width = `${(share * 100).toFixed(1)}%`;
    ui.progress.setAttribute("aria-valuenow", String(Math.round(share * 100)));
  }
  const rows = overviewRows(s);
  whenChanged("run", rows, () => ui.runFacts.replaceChildren(...factRows(rows)));
  const bar = sprtBar(s?.sprt);
  setHidden(ui.sprt, bar === null);
  if (bar) {
    setText(ui.sprtLlr, bar.llr);
    ui.sprtFill.style.width = `${(bar.fill * 100).toFixed(1)}%`;
    ui.sprtFill.dataset.tone = bar.tone;
    setText(ui.sprtLow, bar.lower);
    setText(ui.sprtHigh, bar.upper);
    setText(ui.sprtGames, bar.games);
  }
  const standings = records(s?.standings);
  setText(ui.standingsNote, standingsNote(s));
  whenChanged("standings", standings, () => {
    ui.standingsBody.replaceChildren(...standings.map((r, i) => {
      const rank = `${r.rank !== undefined && r.rank !== null ? integerText(r.rank) : i + 1}${
          r.shared_rank === true ? "=" : ""}`;
      const tb = tieBreakSummary(r);
      return el(
          "tr", {}, el("td", {text: rank}), el("td", {text: str(r.name)}), el("td", {text: pointsText(r.points)}),
          el("td", {text: tb, title: tb}), el("td", {text: integerText(r.games)}),
          el("td", {text: integerText(r.wins)}), el("td", {text: integerText(r.losses)}),
          el("td", {text: integerText(r.draws)}), el("td", {text: standingEloText(r)}));
    }));
  });
  const errors = texts(s?.errors).slice(-40).reverse();
  whenChanged("errors", errors, () => ui.problems.replaceChildren(...errors.map((t) => el("li", {text: t}))));
  setHidden(ui.problemsBlock, errors.length === 0);
  const notes = texts(s?.notes);
  whenChanged("notes", notes, () => ui.notes.replaceChildren(...notes.map((t) => el("li", {text: t}))));
  setHidden(ui.notesBlock, notes.length === 0);
}

// ---- Search ----

function buildSearch() {
  ui.searchHead = el("p", {class: "live-context"});
  ui.searchCard = el("div", {id: "inspector-search-card", class: "live-search-card"});
  ui["panel-search"].append(ui.searchHead, ui.searchCard);
}

/**
 * @param {State} s
 * @param {JsonObject | null} game
 * @param {((host: HTMLElement, game: JsonObject, snapshot: JsonObject) => void) | undefined} summary
 */
export function drawSearch(s, game, summary) {
  setText(
      ui.searchHead,
      game ? `Game #${gameKey(game.game)} · ${str(game.white)} vs ${str(game.black)}` :
             "Select a live game to compare its engines.");
  setHidden(ui.searchCard, !game);
  if (game && s.snapshot && summary) summary(ui.searchCard, game, s.snapshot);
}

// ---- Diagnostics ----

function buildDiagnostics() {
  ui.diagEmpty = el("p", {class: "muted"});
  ui.diagHead = el("div", {class: "live-diag-head"});
  ui.diagFacts = el("dl", {class: "live-facts"});
  ui.diagDetail = el("p", {class: "live-diag-detail"});
  ui.diagEvents = el("ol", {class: "live-events"});
  ui.loadTranscript = el("button", {type: "button", class: "btn small", text: "Load transcript excerpt"});
  ui.revealTranscript = el("button", {type: "button", class: "btn small", text: "Reveal transcript", hidden: true});
  ui.toActions = el("button", {type: "button", class: "btn small", text: "Operator actions"});
  ui.transcript = el("pre", {class: "live-transcript", hidden: true});
  ui.diagBody =
      el("div", {class: "live-diag", hidden: true}, ui.diagHead, ui.diagFacts, ui.diagDetail,
         el("h4", {class: "live-sub", text: "Recent events"}), ui.diagEvents,
         el("div", {class: "live-buttons"}, ui.loadTranscript, ui.revealTranscript, ui.toActions), ui.transcript);
  ui["panel-diagnostics"].append(ui.diagEmpty, ui.diagBody);
  ui.loadTranscript.addEventListener("click", () => loadTranscript());
  ui.revealTranscript.addEventListener("click", async () => {
    const path = state.live.transcript?.path;
    if (!path) return;
    try {
      await revealPath(path);
    } catch (error) {
      toastError(errorText(error));
    }
  });
  ui.toActions.addEventListener("click", () => choose("actions", true));
}

async function loadTranscript() {
  const incident = shownIncident;
  if (!incident || str(incident.engine) === "") return;
  const id = str(incident.id);
  state.live.transcript = {incident: id, status: "loading", text: "Loading bounded transcript excerpt…", path: null};
  invalidate("live");
  let next;
  try {
    const excerpt = await transcriptExcerpt(str(incident.engine), 16384, incident.game ?? null);
    if (!isObject(excerpt) || excerpt.available !== true)
      next = {incident: id, status: "done", text: "No debug transcript is available for this engine.", path: null};
    else {
      const text = `${excerpt.truncated === true ? "… earlier transcript omitted …\n" : ""}${str(excerpt.text)}`;
      next = {incident: id, status: "done", text, path: typeof excerpt.path === "string" ? excerpt.path : null};
    }
  } catch (error) {
    next = {incident: id, status: "error", text: errorText(error), path: null};
  }
  // An answer for an incident no longer chosen is dropped.
  if (state.live.transcript?.incident === id) {
    state.live.transcript = /** @type {import("../live_logic.js").Transcript} */ (next);
    invalidate("live");
  }
}

/**
 * @param {State} s
 * @param {JsonObject | null} game
 * @param {JsonObject[]} incidents
 */
function drawDiagnostics(s, game, incidents) {
  // A selected incident that left the snapshot is forgotten.
  if (s.live.incident !== "" && !incidents.some((i) => str(i.id) === s.live.incident)) {
    s.live.incident = "";
  }
  const incident = diagnosticIncident(incidents, s.live.incident, game ? gameKey(game.game) : "");
  shownIncident = incident;
  setHidden(ui.diagEmpty, incident !== null);
  setHidden(ui.diagBody, incident === null);
  if (!incident) {
    setText(
        ui.diagEmpty,
        game ? "No diagnostic incident is attached to the selected game." :
               "Select an alert or game to inspect diagnostics.");
    return;
  }
  const liveGame = records(s.snapshot?.live)
                       .find((g) => gameKey(g.game) === gameKey(incident.game) && gameKey(incident.game) !== "") ??
      null;
  const facts = diagnosticFacts(incident, liveGame);
  const events = recentEventLines(incident);
  whenChanged(
      "diag", [str(incident.id), str(incident.severity), str(incident.summary), str(incident.detail), facts, events],
      () => {
        ui.diagHead.replaceChildren(
            badge("span", str(incident.severity)),
            el("span", {class: "live-diag-summary", text: str(incident.summary)}));
        ui.diagFacts.replaceChildren(...factRows(facts));
        ui.diagDetail.textContent = str(incident.detail);
        ui.diagEvents.replaceChildren(
            ...(events.length > 0 ? events.map(
                                        (e) =>
                                            el("li", {}, el("div", {class: "live-event-head", text: e.head}),
                                               el("div", {class: "live-event-body", text: e.body}))) :
                                    [el("li", {class: "muted", text: "No structured source events retained."})]));
      });
  setHidden(ui.loadTranscript, str(incident.engine) === "");
  const t = s.live.transcript && s.live.transcript.incident === str(incident.id) ? s.live.transcript : null;
  setHidden(ui.transcript, t === null);
  if (t) {
    setText(ui.transcript, t.text);
    ui.transcript.classList.toggle("error", t.status === "error");
  }
  setHidden(ui.revealTranscript, !(t && t.path));
}

// ---- Metadata ----

function buildMetadata() {
  ui.metaEmpty = el("p", {class: "muted", text: "Select a live game to inspect its metadata."});
  ui.meta = el("dl", {class: "live-facts"});
  ui["panel-metadata"].append(ui.metaEmpty, ui.meta);
}

/** @param {JsonObject | null} game */
function drawMetadata(game) {
  setHidden(ui.metaEmpty, game !== null);
  setHidden(ui.meta, game === null);
  if (!game) return;
  const rows = metadataRows(game);
  whenChanged("meta", rows, () => ui.meta.replaceChildren(...factRows(rows)));
}

// ---- Actions ----

function buildActions() {
  ui.actionContext = el("p", {class: "live-context"});
  ui.review = el("button", {type: "button", class: "btn small", text: "Review"});
  ui.copyFen = el("button", {type: "button", class: "btn small", text: "Copy FEN"});
  ui.copyPgn = el("button", {type: "button", class: "btn small", text: "Copy PGN"});
  ui.pauseBatch = el("button", {type: "button", class: "btn small", text: "Pause after current batch"});
  ui.reason = el("input", {
    type: "text",
    class: "live-reason",
    placeholder: "why",
    "aria-label": "Reason (required — recorded in the log)"
  });
  ui.opGame = el("select", {class: "live-op-game", "aria-label": "Game"});
  ui.opResult =
      el("select", {class: "live-op-result", "aria-label": "Result"}, el("option", {value: "1-0", text: "1-0"}),
         el("option", {value: "0-1", text: "0-1"}), el("option", {value: "1/2-1/2", text: "½-½"}));
  ui.override = el("button", {type: "button", class: "btn small danger", "data-op": "override", text: "Override"});
  ui.void = el("button", {type: "button", class: "btn small danger", "data-op": "void", text: "Void & replay"});
  ui.opEngine = el("select", {class: "live-op-engine", "aria-label": "Engine"});
  ui.withdraw =
      el("button", {type: "button", class: "btn small danger", "data-op": "withdraw", text: "Withdraw engine"});
  ui.opNotice = el("p", {class: "muted live-op-notice", role: "status"});
  // Each button starts a row of its own: armed, its longer label grows it
  // in place, so a second press where the first one was lands on it.
  ui.operator = el(
      "details", {class: "disc live-operator"}, el("summary", {class: "disc-title", text: "Operator actions 🔒"}),
      el("label", {class: "live-pop-field"}, el("span", {text: "Reason (required — recorded in the log)"}), ui.reason),
      el("div", {class: "live-op-row"}, ui.opGame, ui.opResult), ui.opNotice,
      el("div", {class: "live-op-acts"}, ui.override, ui.void), el("div", {class: "live-op-row"}, ui.opEngine),
      el("div", {class: "live-op-acts"}, ui.withdraw));
  ui["panel-actions"].append(
      ui.actionContext, el("div", {class: "live-buttons"}, ui.review, ui.copyFen, ui.copyPgn, ui.pauseBatch),
      ui.operator);

  ui.review.addEventListener("click", () => {
    if (current && (typeof current.game === "number" || typeof current.game === "bigint"))
      actions?.review(current.game);
  });
  ui.copyFen.addEventListener("click", async () => {
    if (!current) return;
    const n = gameKey(current.game);
    try {
      await copyText(str(current.fen));
      toast(`FEN for game #${n} copied.`);
    } catch (error) {
      toastError(errorText(error));
    }
  });
  ui.copyPgn.addEventListener("click", async () => {
    if (!current) return;
    const game = current.game;
    try {
      const review = await gameReview(game);
      await copyText(pgnText(review));
      toast(`PGN for game #${gameKey(game)} copied.`);
    } catch (error) {
      toastError(errorText(error));
    }
  });
  ui.pauseBatch.addEventListener("click", async () => {
    if (!window.confirm(pauseQuestion(state.snapshot))) return;
    try {
      await pauseRun();
      toast("Pause requested; no new games will start.");
    } catch (error) {
      toastError(errorText(error));
    }
  });
  // A changed reason asks for a new first press: the armed one named another.
  ui.reason.addEventListener("input", () => {
    disarm();
    cancelled = "";
    drawOperatorButtons();
  });
  // The game actions act on the selected game: choosing here selects it.
  ui.opGame.addEventListener("change", () => {
    const key = /** @type {HTMLSelectElement} */ (ui.opGame).value;
    const game = records(state.snapshot?.live).find((g) => gameKey(g.game) === key);
    if (game) actions?.selectGame(game.game);
  });
  for (const button of [ui.override, ui.void, ui.withdraw]) {
    // A press keeps the focus where it was (the reason being written): a key
    // typed next goes on into the reason, never into the armed button.
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => operatorClick(/** @type {HTMLButtonElement} */ (button)));
  }
}

function disarm() {
  if (!armed) return;
  window.clearTimeout(armed.timer);
  armed.button.textContent = armed.label;
  armed.button.classList.remove("live-armed");
  armed = null;
}

/** @param {HTMLButtonElement} button */
function operatorClick(button) {
  const action = /** @type {OperatorAction} */ (button.dataset.op);
  const reason = /** @type {HTMLInputElement} */ (ui.reason).value.trim();
  if (reason === "") return;
  const target = {
    game: operatorGame(current).game,
    result: /** @type {HTMLSelectElement} */ (ui.opResult).value,
    engine: /** @type {HTMLSelectElement} */ (ui.opEngine).value,
  };
  if (armed && armed.button === button) {
    const confirmed = armed.target;
    disarm();
    runOperator(action, confirmed, reason);
    return;
  }
  disarm();
  if (action !== "withdraw" && target.game === "") return;
  cancelled = "";
  setHidden(ui.opNotice, true);
  const label = button.textContent ?? "";
  button.textContent = armedLabel(action, target);
  button.classList.add("live-armed");
  armed = {action, button, label, target, timer: window.setTimeout(() => disarm(), ARM_MS)};
}

/**
 * @param {OperatorAction} action
 * @param {OperatorTarget} target
 * @param {string} reason
 */
async function runOperator(action, target, reason) {
  const liveGame = records(state.snapshot?.live).find((g) => gameKey(g.game) === target.game);
  try {
    if (action === "withdraw") {
      if (target.engine === "") {
        toastError("No engine selected.");
        return;
      }
      await withdrawEngine(target.engine, reason);
      used(reason);
      toast(`${target.engine} withdrawn.`);
      return;
    }
    if (!liveGame || liveGame.finished === true) {
      toastError(`Game #${target.game} is no longer in play.`);
      return;
    }
    if (action === "override") {
      await overrideResult(liveGame.game, target.result, reason);
      used(reason);
      toast(`Game #${target.game} set to ${target.result}.`);
    } else {
      await voidGame(liveGame.game, reason);
      used(reason);
      toast(`Game #${target.game} voided.`);
    }
  } catch (error) {
    toastError(errorText(error));
  }
}

/**
 * A reason recorded with an action is cleared, unless another was typed meanwhile.
 * @param {string} reason
 */
function used(reason) {
  const input = /** @type {HTMLInputElement} */ (ui.reason);
  if (input.value.trim() !== reason) return;
  input.value = "";
  disarm();
  drawOperatorButtons();
}

function drawOperatorButtons() {
  const empty = /** @type {HTMLInputElement} */ (ui.reason).value.trim() === "";
  const noGame = operatorGame(current).game === "";
  /** @type {HTMLButtonElement} */ (ui.withdraw).disabled = empty;
  for (const b of [ui.override, ui.void]) /** @type {HTMLButtonElement} */
    (b).disabled = empty || noGame;
}

/**
 * @param {HTMLSelectElement} select
 * @param {string} name
 * @param {[string, string][]} options
 */
function syncSelect(select, name, options) {
  whenChanged(name, options, () => {
    const keep = select.value;
    select.replaceChildren(...options.map(([value, text]) => el("option", {value, text})));
    if (options.some(([v]) => v === keep)) select.value = keep;
  });
}

/**
 * @param {State} s
 * @param {JsonObject | null} game
 */
function drawActions(s, game) {
  const snap = s.snapshot;
  setText(
      ui.actionContext,
      game ? `Game #${gameKey(game.game)} · ${str(game.white)} vs ${str(game.black)}` :
             "Select a game to use contextual actions.");
  for (const b of [ui.review, ui.copyFen, ui.copyPgn]) /** @type {HTMLButtonElement} */
    (b).disabled = game === null;
  /** @type {HTMLButtonElement} */ (ui.pauseBatch).disabled =
      !(snap?.running === true && snap.paused !== true && snap.stopping !== true);
  const unfinished = records(snap?.live).filter((g) => g.finished !== true);
  syncSelect(
      /** @type {HTMLSelectElement} */ (ui.opGame), "opGame", unfinished.map((g) => [gameKey(g.game), gameChoice(g)]));
  const target = operatorGame(game);
  const select = /** @type {HTMLSelectElement} */ (ui.opGame);
  if (select.value !== target.game) select.value = target.game;
  // An armed game action whose game ended or is no longer the selected one is disarmed, and says so.
  if (armed && armed.action !== "withdraw" && armed.target.game !== target.game) {
    cancelled = disarmNotice(armed.action, armed.target.game, target.game);
    disarm();
  }
  const notice = cancelled || target.notice;
  setText(ui.opNotice, notice);
  setHidden(ui.opNotice, notice === "");
  const participants = texts(snap?.participants);
  syncSelect(/** @type {HTMLSelectElement} */ (ui.opEngine), "opEngine", participants.map((n) => [n, n]));
  drawOperatorButtons();
}

/**
 * Draws every panel for the selected game.
 * @param {State} s
 * @param {JsonObject | null} game
 * @param {JsonObject[]} incidents
 * @param {((host: HTMLElement, game: JsonObject, snapshot: JsonObject) => void) | undefined} [summary]
 */
export function renderInspector(s, game, incidents, summary) {
  if (!ui.runFacts) return;
  current = game;
  if (ui[`tab-${s.live.prefs.tab}`].getAttribute("aria-selected") !== "true") showTab(s.live.prefs.tab);
  drawOverview(s.snapshot);
  drawSearch(s, game, summary);
  drawDiagnostics(s, game, incidents);
  drawMetadata(game);
  drawActions(s, game);
}
