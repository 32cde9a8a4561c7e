// @ts-check
// The Alert Center: the header's "Alerts" button with the critical and
// warning counts, and its popover listing every incident of the snapshot.
// Choosing an entry selects the incident (and its game), closes the popover
// and shows it in the Live inspector's Diagnostics.

import {byId, el, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {alertCounts, alertEntry, gameKey, records, str} from "../live_logic.js";
import {invalidate, state} from "../store.js";
import {closeMenus, showPage} from "./header.js";
import {selectGame, showDiagnostics} from "./live_page.js";

/** @typedef {import("../store.js").State} State */

/** @type {Record<string, HTMLElement>} */
const ui = {};
const drawn = drawnParts();

/** Builds the popover's content (once); the button and popover are the page's. */
export function mountAlerts() {
  ui.button = byId("alerts-btn");
  ui.pop = byId("alerts-pop");
  ui.critical = el("span", {class: "alerts-count alerts-critical"});
  ui.warning = el("span", {class: "alerts-count alerts-warning"});
  ui.button.replaceChildren("Alerts", ui.critical, ui.warning);
  ui.summary = el("div", {class: "alerts-summary"});
  ui.list = el("ul", {class: "alerts-list"});
  ui.empty = byId("alerts-empty");
  ui.empty.textContent = "No engine or recording incidents.";
  ui.pop.replaceChildren(el("h3", {class: "panel-title", text: "Alert Center"}), ui.summary, ui.empty, ui.list);
  ui.list.addEventListener("click", (event) => {
    const item = /** @type {HTMLElement} */ (event.target).closest("[data-incident]");
    if (!(item instanceof HTMLElement)) return;
    const incident = records(state.snapshot?.incidents).find((i) => str(i.id) === item.dataset.incident);
    if (!incident) return;
    state.live.incident = str(incident.id);
    state.live.transcript = null;
    if (gameKey(incident.game) !== "") selectGame(incident.game);
    closeMenus();
    showPage("live");
    showDiagnostics();
    invalidate("live");
  });
}

/** @param {State} s */
export function renderAlerts(s) {
  if (!ui.button) return;
  const incidents = records(s.snapshot?.incidents);
  const {critical, warning} = alertCounts(s.snapshot);
  setText(ui.critical, String(critical));
  setText(ui.warning, String(warning));
  ui.button.classList.toggle("alerts-marked", critical > 0 || warning > 0);
  if (s.snapshot)
    ui.button.setAttribute("aria-label", `Alert Center, ${critical} critical and ${warning} warning incidents`);
  setText(ui.summary, incidents.length === 0 ? "No incidents" : `${critical} critical · ${warning} warning`);
  ui.empty.hidden = incidents.length > 0;
  const entries = incidents.map((i) => ({id: str(i.id), ...alertEntry(i)}));
  if (!drawn.changed("list", entries)) return;
  ui.list.replaceChildren(...entries.map(
      (e) =>
          el("li", {},
             el("button", {type: "button", class: "alerts-entry", "data-incident": e.id}, el("span", {
                  class: `live-badge live-badge-${e.severity === "critical" ? "critical" : "warning"}`,
                  text: e.severity
                }),
                el("span", {class: "alerts-entry-summary", text: e.summary}),
                el("span", {class: "alerts-entry-line muted", text: e.line})))));
}
