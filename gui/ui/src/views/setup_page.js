// The Setup page: the lock banner, the heading, the main column with the
// three steps and the side column with the summary card and the
// disclosures. Made once; every redraw updates it in place. Listeners are
// attached once, by delegation on the page, and hand each edit to the
// page's actions.

import {byId, el, setHidden} from "../dom.js";
import {KEYS, writeItem} from "../prefs.js";
import {MATCH_STEP, OPENINGS_STEP, SIDE_BLOCKS} from "../setup/layout.js";
import {currentFingerprint, running, state, storage, update} from "../store.js";
import {ENGINES_INTRO, mountCards, renderCards} from "./engine_cards.js";
import {PLAYERS_INTRO, mountPlayers, playerHead, playerIndexOf, renderPlayers} from "./players.js";
import {controlValue, registerBlock, renderForm, sideNodes, stepNode} from "./setup_form.js";
import {makeSummaryCard, renderSummary} from "./summary_card.js";
import {setupNotices} from "../setup/notices.js";
import {drawnParts} from "../drawn.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../setup/summary.js").FocusTarget} FocusTarget */

export const LOCK_TEXT = "Active configuration — read only while the tournament is running.";

/**
 * What the page's controls ask for.
 * @typedef {object} SetupActions
 * @property {(key: string, value: string | boolean, committed: boolean) => void} field
 *   a form control changed (`committed`: a change event, not typing)
 * @property {(key: string) => void} button          "Choose…" beside a form field
 * @property {(number: number, field: string, value: string, committed: boolean) => void} cardField
 * @property {(number: number, option: number, value: string | boolean) => void} cardOption
 * @property {(number: number, action: string) => void} cardAction
 * @property {() => void} addEngine
 * @property {(index: number, field: string, value: string) => void} playerField
 * @property {(index: number) => void} removePlayer
 * @property {() => void} addPlayer
 * @property {() => void} pastePlayers
 * @property {(action: string) => void} summary     a button of the summary card
 * @property {(index: number) => void} goto          "Go to" of a finding
 * @property {(target: FocusTarget) => void} next    the summary's next-step button
 * @property {() => void} review                     "Review setup ↓"
 * @property {(key: string, action: "resume" | "history" | "dismiss", dir: string) => void} notice
 *   a button of a notice at the top of the page
 */

/** @type {{lock: HTMLElement, notices: HTMLElement, main: HTMLElement, showUnavailable: HTMLInputElement} | null} */
let page = null;
const drawn = drawnParts();

/**
 * @param {SetupActions} actions
 */
export function mountSetupPage(actions) {
  const root = byId("page-setup");
  const lock = el("div", {class: "setup-lock", role: "status", text: LOCK_TEXT, hidden: true});
  const notices = el("div", {class: "setup-notices", "aria-label": "Notices", role: "region", hidden: true});
  const showUnavailable = el("input", {type: "checkbox", id: "show-unavailable", checked: state.prefs.showUnavailable});
  const cardList = el("div", {class: "cards"});
  const addEngine = el("button", {type: "button", class: "btn", "data-setup": "add-engine", text: "Add engine"});
  registerBlock("addEngine", addEngine);
  const engines =
      el("section", {class: "step", "data-key": "enginesStep", "aria-labelledby": "enginesStep-title"},
         el("h3", {class: "step-title", id: "enginesStep-title"},
            el("span", {class: "step-number", "aria-hidden": "true", text: "2"}), "Engines"),
         el("p", {class: "step-intro", text: ENGINES_INTRO}), cardList, addEngine);
  registerBlock("enginesStep", engines);
  const rosterRows = el("div", {class: "roster-rows"});
  const playerCount = el("span", {class: "roster-count muted"});
  const players =
      el("section", {class: "step", "data-key": "playersStep", "aria-labelledby": "playersStep-title"},
         el("h3", {class: "step-title", id: "playersStep-title"},
            el("span", {class: "step-number", "aria-hidden": "true", text: "2"}), "Players"),
         el("p", {class: "step-intro", text: PLAYERS_INTRO}), el("div", {class: "roster"}, playerHead(), rosterRows),
         el("div", {class: "roster-actions"},
            el("button", {type: "button", class: "btn", "data-setup": "add-player", text: "Add player"}),
            el("button", {type: "button", class: "btn", "data-setup": "paste-players", text: "Paste names"}),
            playerCount));
  registerBlock("playersStep", players);
  mountCards(cardList);
  mountPlayers(rosterRows, playerCount);

  const main = el("div", {class: "setup-main"}, stepNode(MATCH_STEP), engines, players, stepNode(OPENINGS_STEP));
  const side = el("div", {class: "setup-side"}, makeSummaryCard(), ...sideNodes(SIDE_BLOCKS));
  root.replaceChildren(
    lock, notices,
    el("div", { class: "setup-top" },
      el("div", { class: "setup-heading" },
        el("h2", { class: "setup-title", text: "Tournament setup" }),
        el("p", { class: "muted", text: "Choose your participants, check the settings, then start." })),
      el("div", { class: "setup-top-actions" },
        el("button", { type: "button", class: "btn", "data-setup": "review", text: "Review setup ↓" }),
        el("label", { class: "setup-show", for: "show-unavailable" }, showUnavailable, " Show unavailable format options"))),
    el("div", { class: "setup-cols" }, main, side));
    page = {lock, notices, main, showUnavailable};

    showUnavailable.addEventListener("change", () => {
      writeItem(storage(), KEYS.showUnavailable, showUnavailable.checked ? "true" : "false");
      update({prefs: {...state.prefs, showUnavailable: showUnavailable.checked}}, "setup");
    });

    /**
   * @param {Event} event
   * @param {boolean} committed
   */
    const edited = (event, committed) => {
      const target = /** @type {HTMLInputElement | HTMLSelectElement} */ (event.target);
      if (!(target instanceof HTMLInputElement || target instanceof HTMLSelectElement)) return;
      const isText = target instanceof HTMLInputElement && target.type !== "checkbox";
      // Text fields follow every keystroke; lists and tick boxes their change.
      if (!committed && !isText) return;
      if (committed && isText && !target.dataset.cardField) return;
      const d = target.dataset;
      if (d.field) actions.field(d.field, controlValue(target), committed);
      else if (d.cardField || d.option !== undefined) {
        const card = Number(target.closest("[data-card]")?.getAttribute("data-card"));
        if (d.cardField) actions.cardField(card, d.cardField, String(controlValue(target)), committed);
        else actions.cardOption(card, Number(d.option), controlValue(target));
      } else if (d.playerField) actions.playerField(playerIndexOf(target), d.playerField, target.value);
    };
    root.addEventListener("input", (event) => edited(event, false));
    root.addEventListener("change", (event) => edited(event, true));
    // A command is committed whenever its field is left or Enter is pressed
    // in it, changed or not: so a failed probe can be tried again.
    /** @param {Event} event */
    const commitCommand = (event) => {
      const target = event.target;
      if (target instanceof HTMLInputElement && target.dataset.cardField === "cmd") edited(event, true);
    };
    root.addEventListener("focusout", commitCommand);
    root.addEventListener("keydown", (event) => {
      if (/** @type {KeyboardEvent} */ (event).key === "Enter") commitCommand(event);
    });
    root.addEventListener("click", (event) => {
      const button = /** @type {HTMLElement} */ (event.target).closest("button");
      if (!button || /** @type {HTMLButtonElement} */ (button).disabled) return;
      const d = button.dataset;
      if (d.button) actions.button(d.button);
      else if (d.cardAction)
        actions.cardAction(Number(button.closest("[data-card]")?.getAttribute("data-card")), d.cardAction);
      else if (d.playerAction === "remove") actions.removePlayer(playerIndexOf(button));
      else if (d.goto !== undefined) actions.goto(Number(d.goto));
      else if (d.summary === "next") actions.next(JSON.parse(d.target ?? "{}"));
      else if (d.summary) actions.summary(d.summary);
      else if (d.setup === "add-engine") actions.addEngine();
      else if (d.setup === "add-player") actions.addPlayer();
      else if (d.setup === "paste-players") actions.pastePlayers();
      else if (d.setup === "review") actions.review();
      else if (d.noticeAction) {
        const notice = /** @type {HTMLElement | null} */ (button.closest("[data-notice]"));
        const action = /** @type {"resume" | "history" | "dismiss"} */ (d.noticeAction);
        if (notice) actions.notice(notice.dataset.notice ?? "", action, notice.dataset.resume ?? "");
      }
    });
}

/**
 * The Setup page after a state change.
 * @param {State} s
 */
export function renderSetup(s) {
    if (!page) return;
    const active = running();
    setHidden(page.lock, !active);
    if (page.main.inert !== active) page.main.inert = active;
    page.main.classList.toggle("locked", active);
    page.showUnavailable.checked = s.prefs.showUnavailable;
    renderForm(s.form, s.prefs.showUnavailable);
    renderCards(s);
    renderPlayers(s);
    renderSummary(s, currentFingerprint(), active);
    renderNotices(s, active);
}

/**
 * The notices, each with its buttons; redrawn only when they change.
 * @param {State} s
 * @param {boolean} active
 */
function renderNotices(s, active) {
    if (!page) return;
    const shown = setupNotices(s.notices.launch, s.lifecycle.history, active, s.notices.dismissed);
    if (!drawn.changed(page.notices, shown)) return;
    page.notices.replaceChildren(...shown.map((n) => {
      const button = (/** @type {string} */ action, /** @type {string} */ text, primary = false) =>
          el("button",
             {type: "button", class: primary ? "btn small primary" : "btn small", "data-notice-action": action, text});
      return el(
          "div", {
            class: `setup-notice ${n.tone}`,
            role: n.tone === "error" ? "alert" : "status",
            "data-notice": n.key,
            "data-resume": n.resume
          },
          el("p", {class: "setup-notice-text", text: n.text}),
          el("div", {class: "setup-notice-actions"}, n.resume !== "" ? button("resume", "Resume", true) : null,
             n.resume !== "" ? button("history", "History") : null, button("dismiss", "Dismiss")));
    }));
    setHidden(page.notices, shown.length === 0);
}
