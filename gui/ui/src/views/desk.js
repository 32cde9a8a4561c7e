// @ts-check
// The human tournament desk: in an over-the-board Swiss the Live page shows
// this instead of the engine views. The arbiter generates, reviews and
// publishes each round, enters and corrects results board by board, sets
// who plays the next round, exports the state as a TRF file and finishes the
// tournament. Each action is one command; the tournament's rules answer on
// the native side, and their refusals arrive as the command's error text.
//
// Rows are kept by board number and player identifier, so a poll never
// takes the focus out of a list or a button the arbiter is using.

import {
  AVAILABILITIES,
  OTHER_RESULTS,
  RESULT_BUTTONS,
  byeRows,
  correctionQuestion,
  currentRound,
  deskHead,
  playerName,
  pointsFromHalves,
  rankText,
  standingRows,
  statusText,
  swapKey,
  swapped,
  tieBreaksText,
} from "../desk_logic.js";
import * as commands from "../desk_commands.js";
import {el, errorText, setHidden, setText} from "../dom.js";
import {requestPoll} from "../poll.js";
import {invalidate, state} from "../store.js";
import {toast, toastError} from "./toast.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../desk_logic.js").Round} Round */
/** @typedef {import("../json64.js").JsonObject} JsonObject */

/**
 * @typedef {object} DeskActions
 * @property {() => Promise<unknown>} [poll]  asks for a fresh snapshot (the page's poll by default)
 */

/**
 * @typedef {object} PairingRow
 * @property {HTMLTableRowElement} tr
 * @property {HTMLElement} white
 * @property {HTMLElement} black
 * @property {HTMLTableCellElement} result
 * @property {HTMLElement} status
 * @property {HTMLElement} controls
 * @property {HTMLSelectElement} other
 * @property {HTMLInputElement} swap
 * @property {HTMLElement} locked
 */

/**
 * @typedef {object} StandingRowView
 * @property {HTMLTableRowElement} tr
 * @property {HTMLElement[]} cells  rank, TPN, player, points, tie-breaks
 * @property {HTMLSelectElement} availability
 */

/**
 * The elements of the mounted desk.
 * @typedef {object} Desk
 * @property {HTMLElement} host
 * @property {HTMLElement} title
 * @property {HTMLButtonElement} generate
 * @property {HTMLButtonElement} publish
 * @property {HTMLButtonElement} exportTrf
 * @property {HTMLButtonElement} finish
 * @property {HTMLElement} note
 * @property {HTMLTableSectionElement} pairings
 * @property {HTMLTableRowElement} noRound
 * @property {Map<number, PairingRow>} pairingRows
 * @property {Map<string, HTMLTableRowElement>} byeRows  by participant
 * @property {HTMLElement} standingsTitle
 * @property {HTMLTableSectionElement} standings
 * @property {Map<string, StandingRowView>} standingRows
 */

/** @type {Desk | null} */
let desk = null;
/** @type {() => Promise<unknown>} */
let poll = requestPoll;

// The arbiter's "Actual colors swapped" choices on this page, by round and
// board; they last as long as the page.
/** @type {Map<string, boolean>} */
const swapChoices = new Map();

/**
 * @param {string} text
 * @param {Record<string, string>} [attrs]
 */
function button(text, attrs = {}) {
  return el("button", {type: "button", class: "btn", text, ...attrs});
}

/**
 * Runs one desk command; its failure is toasted. Gives whether it succeeded.
 * @param {() => Promise<unknown>} command
 */
async function run(command) {
  try {
    await command();
    return true;
  } catch (error) {
    toastError(errorText(error));
    return false;
  }
}

async function generate() {
  if (!(await run(commands.generateRound))) return;
  await poll();
  toast("Round generated for review.");
}

async function publish() {
  if (!window.confirm("Publish and lock these pairings? Results can be entered immediately afterward.")) return;
  if (!(await run(commands.publishRound))) return;
  await poll();
  toast("Pairings published.");
}

async function exportTrf() {
  let path;
  try {
    path = await commands.chooseTrfPath();
  } catch (error) {
    toastError(errorText(error));
    return;
  }
  if (!path) return;
  const chosen = path;
  if (await run(() => commands.exportTrf(chosen))) toast("TRF26 tournament state exported.");
}

async function finish() {
  if (!window.confirm("Finish this tournament and lock the final standings?")) return;
  if (!(await run(commands.finishTournament))) return;
  await poll();
  toast("Tournament finished.");
}

/**
 * Records a board's result; a board that has one is corrected, which needs
 * an audit reason.
 * @param {number} board
 * @param {string} kind
 */
async function enterResult(board, kind) {
  const round = currentRound(state.snapshot);
  if (!round) return;
  const old = round.results.get(board);
  let reason = "";
  if (old) {
    const answer = window.prompt(correctionQuestion(board, old.kind, kind));
    if (answer === null || answer === "") return;
    reason = answer;
  }
  await run(
      () => commands.recordResult({board, result: kind, reversedColors: swapped(swapChoices, round, board), reason}));
  await poll();
}

/**
 * @param {string} participant
 * @param {string} availability
 */
async function setAvailability(participant, availability) {
  const ok = await run(() => commands.setAvailability(participant, availability));
  await poll();
  // A refused change leaves the snapshot as it was, so nothing else would
  // put the list back to the player's actual availability.
  if (!ok) invalidate("desk");
}

/**
 * Builds the desk into its container (once) and attaches its listeners.
 * @param {HTMLElement} host
 * @param {DeskActions} [actions]
 */
export function mountDesk(host, actions = {}) {
  if (actions.poll) poll = actions.poll;
  const title = el("h2", {class: "desk-title", id: "desk-title"});
  const generateBtn = button("Generate round", {class: "btn primary", "data-desk": "generate"});
  const publishBtn = button("Publish pairings", {class: "btn primary", "data-desk": "publish"});
  const exportBtn = button("Export TRF26…", {"data-desk": "export"});
  const finishBtn = button("Finish tournament", {"data-desk": "finish"});
  const note = el("p", {class: "desk-note", role: "status"});
  const pairings = el("tbody");
  const noRound = el("tr", {class: "desk-empty"}, el("td", {colspan: "5", text: "No round generated."}));
  const standings = el("tbody");
  const standingsTitle = el("h3", {class: "panel-title", id: "desk-standings-head", text: "Standings"});
  const head = (/** @type {string[]} */ names) =>
      el("thead", {}, el("tr", {}, ...names.map((n) => el("th", {scope: "col", text: n}))));

  host.replaceChildren(
      el("div", {class: "desk"},
         el("div", {class: "desk-head"},
            el("div", {}, el("div", {class: "desk-eyebrow", text: "Tournament desk"}), title),
            el("div", {class: "desk-actions"}, generateBtn, publishBtn, exportBtn, finishBtn)),
         note,
         el("section", {class: "panel desk-card", "aria-labelledby": "desk-pairings-head"},
            el("h3", {class: "panel-title", id: "desk-pairings-head", text: "Pairings"}),
            el("div", {class: "desk-scroll"},
               el("table", {class: "desk-table desk-pairings"}, head(["Board", "White", "Result", "Black", "Status"]),
                  pairings))),
         el("section", {class: "panel desk-card", "aria-labelledby": "desk-standings-head"}, standingsTitle,
            el("div", {class: "desk-scroll"},
               el("table", {class: "desk-table desk-standings"},
                  head(["#", "TPN", "Player", "Points", "Tie-breaks", "Next round"]), standings)))),
  );
  desk = {
    host,
    title,
    generate: generateBtn,
    publish: publishBtn,
    exportTrf: exportBtn,
    finish: finishBtn,
    note,
    pairings,
    noRound,
    pairingRows: new Map(),
    byeRows: new Map(),
    standingsTitle,
    standings,
    standingRows: new Map(),
  };

  host.addEventListener("click", (event) => {
    const target = /** @type {HTMLElement} */ (event.target).closest("button");
    if (!target || target.disabled) return;
    const action = target.dataset.desk;
    if (action === "generate") generate();
    else if (action === "publish") publish();
    else if (action === "export") exportTrf();
    else if (action === "finish") finish();
    else if (target.dataset.kind && target.dataset.board)
      enterResult(Number(target.dataset.board), target.dataset.kind);
  });
  host.addEventListener("change", (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    if (target instanceof HTMLSelectElement && target.classList.contains("desk-other")) {
      const kind = target.value;
      target.value = "";
      if (kind !== "") enterResult(Number(target.dataset.board), kind);
    } else if (target instanceof HTMLInputElement && target.classList.contains("desk-swap")) {
      const round = currentRound(state.snapshot);
      if (round) swapChoices.set(swapKey(round.round, Number(target.dataset.board)), target.checked);
    } else if (target instanceof HTMLSelectElement && target.classList.contains("desk-avail")) {
      setAvailability(String(target.dataset.player), target.value);
    }
  });
}

/**
 * @param {number} board
 * @returns {PairingRow}
 */
function newPairingRow(board) {
  const white = el("strong");
  const black = el("strong");
  const status = el("td", {class: "desk-status"});
  const other =
      el("select", {class: "desk-other", "data-board": String(board), "aria-label": `Other result for board ${board}`},
         el("option", {value: "", text: "Other…"}),
         ...OTHER_RESULTS.map(([kind, text]) => el("option", {value: kind, text})));
  const swap = el("input", {type: "checkbox", class: "desk-swap", "data-board": String(board)});
  const controls =
      el("div", {class: "desk-result", role: "group", "aria-label": `Board ${board} result`},
         ...RESULT_BUTTONS.map(
             ([kind, text]) =>
                 el("button",
                    {type: "button", class: "btn desk-kind", "data-board": String(board), "data-kind": kind, text})),
         other, el("label", {class: "desk-swap-label"}, swap, " Actual colors swapped"));
  const locked = el("span", {class: "desk-locked", text: "Publish to enter results"});
  const result = el("td", {}, locked, controls);
  const tr =
      el("tr", {"data-board": String(board)}, el("td", {class: "desk-num", text: String(board)}), el("td", {}, white),
         result, el("td", {}, black), status);
  return {tr, white, black, result, status, controls, other, swap, locked};
}

/**
 * A row under the boards for one bye: the player in the White column, what
 * the bye is in the Result column, its points in the Status column.
 * @param {string} participant
 */
function newByeRow(participant) {
  return el(
      "tr", {class: "desk-bye", "data-bye": participant}, el("td", {class: "desk-num"}), el("td", {}, el("strong")),
      el("td", {class: "desk-bye-kind"}), el("td"), el("td", {class: "desk-status"}));
}

/**
 * @param {Desk} d
 * @param {Round | null} round
 * @param {JsonObject[]} standings
 * @param {boolean} closed  results are shown, not entered
 */
function renderPairings(d, round, standings, closed) {
  const wanted = round ? round.pairings : [];
  const seen = new Set();
  /** @type {HTMLTableRowElement[]} */
  const order = [];
  for (const pairing of wanted) {
    seen.add(pairing.board);
    let row = d.pairingRows.get(pairing.board);
    if (!row) {
      row = newPairingRow(pairing.board);
      d.pairingRows.set(pairing.board, row);
    }
    setText(row.white, playerName(standings, pairing.white));
    setText(row.black, playerName(standings, pairing.black));
    const published = round?.published === true;
    setHidden(row.locked, published || closed);
    setHidden(row.controls, !published || closed);
    const result = round?.results.get(pairing.board);
    setText(row.status, statusText(result));
    for (const b of row.controls.querySelectorAll("button[data-kind]")) {
      const pressed = String(result?.kind === /** @type {HTMLElement} */ (b).dataset.kind);
      if (b.getAttribute("aria-pressed") !== pressed) b.setAttribute("aria-pressed", pressed);
    }
    if (round) row.swap.checked = swapped(swapChoices, round, pairing.board);
    order.push(row.tr);
  }
  for (const [board, row] of d.pairingRows) {
    if (!seen.has(board)) {
      row.tr.remove();
      d.pairingRows.delete(board);
    }
  }
  const byes = round ? byeRows(round, standings) : [];
  const byesSeen = new Set();
  for (const bye of byes) {
    byesSeen.add(bye.participant);
    let tr = d.byeRows.get(bye.participant);
    if (!tr) {
      tr = newByeRow(bye.participant);
      d.byeRows.set(bye.participant, tr);
    }
    setText(/** @type {HTMLElement} */ (tr.children[1].firstChild), bye.name);
    setText(/** @type {HTMLElement} */ (tr.children[2]), bye.label);
    setText(/** @type {HTMLElement} */ (tr.children[4]), bye.points);
    order.push(tr);
  }
  for (const [participant, tr] of d.byeRows) {
    if (!byesSeen.has(participant)) {
      tr.remove();
      d.byeRows.delete(participant);
    }
  }
  if (order.length === 0) order.push(d.noRound);
  else d.noRound.remove();
  // Re-ordered only when the order changed, so a focused control stays put.
  const current = [...d.pairings.children];
  if (current.length !== order.length || current.some((node, i) => node !== order[i]))
    d.pairings.replaceChildren(...order);
}

/**
 * @param {string} id
 * @returns {StandingRowView}
 */
function newStandingRow(id) {
  const cells =
      [el("td", {class: "desk-num"}), el("td", {class: "desk-num"}), el("td"), el("td", {class: "desk-num"}), el("td")];
  const availability =
      el("select", {class: "desk-avail", "data-player": id},
         ...AVAILABILITIES.map(([value, text]) => el("option", {value, text})));
  const tr = el("tr", {"data-player": id}, ...cells, el("td", {}, availability));
  return {tr, cells, availability};
}

/**
 * @param {Desk} d
 * @param {JsonObject[]} rows
 * @param {boolean} enabled  availability may change now
 */
function renderStandings(d, rows, enabled) {
  const seen = new Set();
  /** @type {HTMLTableRowElement[]} */
  const order = [];
  for (const row of rows) {
    const id = String(row.id ?? "");
    if (seen.has(id)) continue;
    seen.add(id);
    let view = d.standingRows.get(id);
    if (!view) {
      view = newStandingRow(id);
      d.standingRows.set(id, view);
    }
    const name = typeof row.name === "string" ? row.name : id;
    const texts = [
      rankText(row), row.tpn === null || row.tpn === undefined ? "" : String(row.tpn), name,
      pointsFromHalves(row["points-half"]), tieBreaksText(row["tie-breaks"])
    ];
    const cells = view.cells;
    texts.forEach((text, i) => setText(cells[i], text));
    const availability = typeof row.availability === "string" ? row.availability : "active";
    if (view.availability.value !== availability) view.availability.value = availability;
    view.availability.disabled = !enabled;
    view.availability.setAttribute("aria-label", `Next round for ${name}`);
    order.push(view.tr);
  }
  for (const [id, view] of d.standingRows) {
    if (!seen.has(id)) {
      view.tr.remove();
      d.standingRows.delete(id);
    }
  }
  const current = [...d.standings.children];
  if (current.length !== order.length || current.some((node, i) => node !== order[i]))
    d.standings.replaceChildren(...order);
}

/**
 * Draws the desk from the last snapshot; hidden outside a human tournament.
 * @param {State} s
 */
export function renderDesk(s) {
  const d = desk;
  if (!d) return;
  const human = s.snapshot?.human_mode === true;
  setHidden(d.host, !human);
  if (!human) return;
  const head = deskHead(s.snapshot);
  setText(d.title, head.title);
  setText(d.generate, head.generateLabel);
  setHidden(d.generate, head.generateHidden);
  setHidden(d.publish, head.publishHidden);
  setHidden(d.finish, head.finishHidden);
  setText(d.note, head.note);
  setText(d.standingsTitle, head.standingsTitle);
  const standings = standingRows(s.snapshot);
  renderPairings(d, currentRound(s.snapshot), standings, head.closed);
  renderStandings(d, standings, head.availabilityEnabled);
}
