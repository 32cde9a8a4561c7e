// The welcome overlay: a blocking dialog on the first start, and whenever a
// setup draft from an earlier session waits to be restored. The focus stays
// inside it while it is open.

import {byId, el, setHidden, setText} from "../dom.js";
import {dateTimeText} from "../format.js";

/** @typedef {import("../store.js").State} State */

export const WELCOME_TEXT = "Start with two engines, reopen a config, or load the deterministic demo.";
export const DRAFT_TEXT = "Thandrosil preserved an unfinished setup from your previous session.";

/**
 * @typedef {object} WelcomeActions
 * @property {() => void} create
 * @property {() => void} open
 * @property {() => void} demo
 * @property {() => void} restore
 * @property {() => void} discard
 */

/** @type {{root: HTMLElement, dialog: HTMLElement, text: HTMLElement, draft: HTMLElement, saved: HTMLElement} | null} */
let nodes = null;
/** @type {Element | null} */
let focusBefore = null;

/** @param {WelcomeActions} actions */
export function mountWelcome(actions) {
  const root = byId("welcome");
  const text = el("p", {class: "welcome-text", id: "welcome-text", text: WELCOME_TEXT});
  const saved = el("p", {class: "muted"});
  const draft =
      el("div", {class: "welcome-draft", role: "group", "aria-labelledby": "welcome-draft-title", hidden: true},
         el("h3", {id: "welcome-draft-title", text: "Recover unsaved setup?"}), saved,
         el("div", {class: "welcome-actions"},
            el("button", {type: "button", class: "btn primary", "data-welcome": "restore", text: "Restore draft"}),
            el("button", {type: "button", class: "btn", "data-welcome": "discard", text: "Discard"})));
  const dialog =
      el("div", {
        class: "welcome",
        role: "dialog",
        "aria-modal": "true",
        "aria-labelledby": "welcome-title",
        "aria-describedby": "welcome-text"
      },
         el("p", {class: "welcome-eyebrow", text: "WELCOME TO THANDROSIL"}),
         el("h2", {class: "welcome-title", id: "welcome-title", text: "Run a trustworthy engine tournament"}), text,
         el("div", {class: "welcome-actions"},
            el("button", {type: "button", class: "btn primary", "data-welcome": "create", text: "Create tournament"}),
            el("button", {type: "button", class: "btn", "data-welcome": "open", text: "Open config…"}),
            el("button", {type: "button", class: "btn", "data-welcome": "demo", text: "Load demo setup"})),
         draft);
  root.replaceChildren(el("div", {class: "modal-backdrop"}), dialog);
  nodes = {root, dialog, text, draft, saved};
  root.addEventListener("click", (event) => {
    const button = /** @type {HTMLElement} */ (event.target).closest("[data-welcome]");
    const which = button instanceof HTMLElement ? button.dataset.welcome : undefined;
    if (which === "create") actions.create();
    else if (which === "open") actions.open();
    else if (which === "demo") actions.demo();
    else if (which === "restore") actions.restore();
    else if (which === "discard") actions.discard();
  });
  // The focus cycles among the dialog's buttons.
  root.addEventListener("keydown", (event) => {
    if (event.key !== "Tab") return;
    const buttons = [...dialog.querySelectorAll("button")].filter((b) => b.offsetParent !== null);
    if (buttons.length === 0) return;
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  });
}

/** Whether the overlay is open. */
export function welcomeOpen() {
  return nodes !== null && !nodes.root.hidden;
}

/**
 * The overlay after a state change.
 * @param {State} s
 */
export function renderWelcome(s) {
  if (!nodes) return;
  const w = s.welcome;
  const draft = s.lifecycle.draft;
  const showDraft = w.open && w.draft && draft !== null && typeof draft === "object";
  setText(nodes.text, showDraft ? DRAFT_TEXT : WELCOME_TEXT);
  setHidden(nodes.draft, !showDraft);
  if (showDraft) setText(nodes.saved, `Saved ${dateTimeText(draft.saved_ms)}.`);
  const wasOpen = !nodes.root.hidden;
  setHidden(nodes.root, !w.open);
  // Everything behind the overlay takes no input while it is open.
  for (const id of ["hdr", "page-setup", "page-live", "page-results", "page-history"]) {
    const node = byId(id);
    if (node.inert !== w.open) node.inert = w.open;
  }
  if (w.open && !wasOpen) {
    focusBefore = document.activeElement;
    /** @type {HTMLElement | null} */ (
        nodes.dialog.querySelector(showDraft ? "[data-welcome='restore']" : "[data-welcome='create']"))
        ?.focus();
  } else if (!w.open && wasOpen && focusBefore instanceof HTMLElement) {
    focusBefore.focus();
  }
}
