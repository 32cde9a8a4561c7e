// The game review: a modal viewer that walks one finished (or running) game
// ply by ply, opened from the Results page, the Live page, the Focus view
// and the "r" key. The record is fetched once per opening and never polled:
// a game still in play shows the moves made so far. While it is open the
// review owns the keyboard and keeps the focus inside itself.

import {drawBoard} from "../board.js";
import {el, errorText, setText} from "../dom.js";
import {
  AUTOPLAY_MS,
  boardAt,
  clampIndex,
  headText,
  infoLine,
  moveList,
  navigation,
  plyCount,
  resultText,
} from "../review_logic.js";
import {gameReview} from "../run_commands.js";
import {state} from "../store.js";
import {toastError} from "./toast.js";

/** @typedef {import("../review_logic.js").GameReview} GameReview */

// The review open now (null when closed), the position shown, the flip, the
// autoplay timer and the element that had the focus before it opened.
const view = {
  /** @type {GameReview | null} */
  record: null,
  at: 0,
  flip: false,
  timer: 0,
  /** @type {Element | null} */
  focusBefore: null,
  // Openings are numbered so that a slow answer for an earlier one is dropped.
  opening: 0,
};

/** @type {Record<string, HTMLElement>} */
const n = {};

/** The review is open (it owns the keyboard). */
export function reviewOpen() {
  return view.record !== null;
}

/** Builds the dialog (once), hidden, at the end of the page. */
export function mountReview() {
  if (n.root) return;
  const button = (/** @type {string} */ key, /** @type {string} */ text, /** @type {string} */ tip) =>
      el("button", {type: "button", class: "btn review-nav", "data-review": key, title: tip, "aria-label": tip, text});
  n.title = el("h2", {class: "review-title", id: "review-title"});
  n.result = el("span", {class: "review-result"});
  n.flip =
      el("button", {type: "button", class: "btn", "data-review": "flip", title: "Flip the board (F)", text: "Flip"});
  n.close = el("button", {type: "button", class: "btn", "data-review": "close", title: "Close (Esc)", text: "Close"});
  n.board = el("div", {class: "review-board"});
  n.slider = el("input", {
    type: "range",
    class: "review-slider",
    min: "0",
    max: "0",
    step: "1",
    value: "0",
    "aria-label": "Position in the game"
  });
  n.first = button("first", "⏮", "Opening position (Home)");
  n.previous = button("previous", "◀", "Previous move (←)");
  n.next = button("next", "▶", "Next move (→)");
  n.last = button("last", "⏭", "Final position (End)");
  n.auto = el("button", {
    type: "button",
    class: "btn review-auto",
    "data-review": "auto",
    title: "Play the game through (Space)",
    "aria-pressed": "false",
    text: "Auto"
  });
  n.info = el("p", {class: "review-info", "aria-live": "polite"});
  n.moves = el("ol", {class: "review-moves", "aria-label": "Moves"});
  n.dialog =
      el("div", {class: "review", role: "dialog", "aria-modal": "true", "aria-labelledby": "review-title"},
         el("div", {class: "review-head"}, el("div", {class: "review-heading"}, n.title, n.result),
            el("div", {class: "review-head-actions"}, n.flip, n.close)),
         el("div", {class: "review-body"},
            el("div", {class: "review-main"}, n.board, n.slider,
               el("div", {class: "review-controls"}, n.first, n.previous, n.next, n.last, n.auto), n.info),
            n.moves));
  n.backdrop = el("div", {class: "review-backdrop"});
  n.root = el("div", {class: "review-modal", id: "review", hidden: true}, n.backdrop, n.dialog);
  document.body.append(n.root);

  n.backdrop.addEventListener("click", () => closeReview());
  n.dialog.addEventListener("click", (event) => {
    const target = /** @type {HTMLElement} */ (event.target);
    const move = target.closest("[data-ply]");
    if (move instanceof HTMLElement) {
      stopAutoplay();
      seek(Number(move.dataset.ply));
      return;
    }
    const action = target.closest("[data-review]");
    if (action instanceof HTMLElement) act(action.dataset.review ?? "");
  });
  n.slider.addEventListener("input", () => {
    stopAutoplay();
    seek(Number(/** @type {HTMLInputElement} */ (n.slider).value));
  });
  document.addEventListener("keydown", onKey);
  // A focused button acts on the release of Space; Space belongs to autoplay.
  document.addEventListener("keyup", (event) => {
    if (reviewOpen() && event.key === " " && document.activeElement instanceof HTMLButtonElement)
      event.preventDefault();
  });
}

/** @param {string} key */
function act(key) {
  if (key === "close") {
    closeReview();
    return;
  }
  if (key === "auto") {
    toggleAutoplay();
    return;
  }
  stopAutoplay();
  if (key === "flip") {
    view.flip = !view.flip;
    draw();
  } else if (key === "first") seek(0);
  else if (key === "previous") seek(view.at - 1);
  else if (key === "next") seek(view.at + 1);
  else if (key === "last") seek(Number.POSITIVE_INFINITY);
}

/**
 * Opens the review of one game: the record is asked for once; a failure
 * shows a toast and nothing opens.
 * @param {number | bigint} game
 */
export async function openReview(game) {
  mountReview();
  const opening = ++view.opening;
  const before = document.activeElement;
  let record;
  try {
    record = await gameReview(game);
  } catch (error) {
    if (opening === view.opening) toastError(errorText(error));
    return;
  }
  if (opening !== view.opening) return;
  if (!record || typeof record !== "object" || !Array.isArray(record.plies)) {
    toastError(`game ${game} is no longer in the review history`);
    return;
  }
  // A review opened over another keeps the focus the first one came from.
  if (!reviewOpen()) view.focusBefore = before;
  stopAutoplay();
  view.record = /** @type {GameReview} */ (record);
  view.flip = false;
  view.at = plyCount(view.record);
  drawMoves();
  draw();
  n.root.hidden = false;
  n.close.focus();
}

/** Closes the review; the focus goes back where it was when still on the page. */
export function closeReview() {
  if (!n.root) return;
  view.opening++;
  stopAutoplay();
  const wasOpen = reviewOpen();
  n.root.hidden = true;
  view.record = null;
  n.board.replaceChildren();
  n.moves.replaceChildren();
  const before = view.focusBefore;
  view.focusBefore = null;
  if (wasOpen && before instanceof HTMLElement && before.isConnected) before.focus();
}

/** @param {number} i */
function seek(i) {
  if (!view.record) return;
  view.at = clampIndex(view.record, i);
  draw();
}

function stopAutoplay() {
  if (!view.timer) return;
  window.clearInterval(view.timer);
  view.timer = 0;
  setText(n.auto, "Auto");
  n.auto.setAttribute("aria-pressed", "false");
}

function toggleAutoplay() {
  if (!view.record) return;
  if (view.timer) {
    stopAutoplay();
    return;
  }
  const total = plyCount(view.record);
  if (view.at >= total) seek(0);
  setText(n.auto, "Stop");
  n.auto.setAttribute("aria-pressed", "true");
  view.timer = window.setInterval(() => {
    if (!view.record) return stopAutoplay();
    seek(view.at + 1);
    if (view.at >= plyCount(view.record)) stopAutoplay();
  }, AUTOPLAY_MS);
}

/** The move list of the record (once per opening). */
function drawMoves() {
  const record = /** @type {GameReview} */ (view.record);
  n.moves.replaceChildren(...moveList(record).map(
      (m, k) =>
          el("li", {class: "review-move"},
             m.number !== "" ? el("span", {class: "review-move-number", text: m.number}) : null, el("button", {
               type: "button",
               class: m.book ? "review-ply book" : "review-ply",
               "data-ply": String(k + 1),
               text: m.san
             }))));
}

/** The position, the controls, the information line and the current move. */
function draw() {
  const r = view.record;
  if (!r) return;
  setText(n.title, headText(r));
  setText(n.result, resultText(r));
  const board = boardAt(r, view.at);
  const pieces = state.live.prefs.pieces === "text" ? "text" : "svg";
  drawBoard(
      n.board, {fen: board.fen, lastMove: board.lastMove, flip: view.flip, coords: true, pieces, label: board.label});
  const slider = /** @type {HTMLInputElement} */ (n.slider);
  slider.max = String(plyCount(r));
  slider.value = String(view.at);
  const nav = navigation(r, view.at);
  /** @type {HTMLButtonElement} */ (n.first).disabled = nav.first;
  /** @type {HTMLButtonElement} */ (n.previous).disabled = nav.previous;
  /** @type {HTMLButtonElement} */ (n.next).disabled = nav.next;
  /** @type {HTMLButtonElement} */ (n.last).disabled = nav.last;
  const info = infoLine(r, view.at);
  if (info.san === null) n.info.replaceChildren(info.parts.join(" · "));
  else n.info.replaceChildren(el("b", {text: info.san}), ` · ${info.parts.join(" · ")}`);
  for (const move of n.moves.querySelectorAll(".review-ply.current")) move.classList.remove("current");
  const current = n.moves.querySelector(`[data-ply="${view.at}"]`);
  if (current) {
    current.classList.add("current");
    current.setAttribute("aria-current", "true");
    current.scrollIntoView({block: "nearest"});
  }
  for (const move of n.moves.querySelectorAll("[aria-current]"))
    if (move !== current) move.removeAttribute("aria-current");
}

/** The dialog's focusable elements, in order. */
function focusables() {
  return /** @type {HTMLElement[]} */ ([...n.dialog.querySelectorAll("button, input, [tabindex]")])
      .filter((e) => !(/** @type {any} */ (e).disabled) && e.tabIndex >= 0 && e.offsetParent !== null);
}

/** @param {KeyboardEvent} event */
function onKey(event) {
  if (!reviewOpen()) return;
  if (event.key === "Escape") {
    event.preventDefault();
    closeReview();
    return;
  }
  if (event.key === "Tab") {
    const list = focusables();
    if (list.length === 0) return;
    const at = list.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    let next;
    if (at < 0) next = event.shiftKey ? list.length - 1 : 0;
    else next = (at + (event.shiftKey ? list.length - 1 : 1)) % list.length;
    event.preventDefault();
    list[next].focus();
    return;
  }
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const target = document.activeElement;
  if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement) return;
  const key = event.key;
  if (key === " " || key === "Spacebar") {
    event.preventDefault();
    toggleAutoplay();
    return;
  }
  const steps = {ArrowLeft: "previous", ArrowRight: "next", Home: "first", End: "last", f: "flip", F: "flip"};
  const action = /** @type {Record<string, string>} */ (steps)[key];
  if (!action) return;
  event.preventDefault();
  act(action);
}
