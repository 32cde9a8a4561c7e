// The header bar: the Tournament menu, the page tabs with the Live badge,
// the event name, the Alert Center and Settings popovers, the status chip
// and the run controls; and the page switching they drive.

import {byId, el, keepInsideWindow, setAttribute, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {runControls, runState} from "../poll_logic.js";
import {FONT_SIZES, KEYS, THEMES, writeItem} from "../prefs.js";
import {invalidate, setupDirty, state, storage} from "../store.js";

/** @typedef {import("../store.js").State} State */
/** @typedef {import("../store.js").PageName} PageName */

/** @type {PageName[]} */
export const PAGES = ["setup", "live", "results", "history"];

/**
 * @typedef {object} HeaderActions
 * @property {(action: string) => void} menu      a Tournament menu entry ("new", "open", "save", ...)
 * @property {(path: string) => void} openRecent  a recent configuration chosen
 * @property {() => void} start
 * @property {() => void} resumeSaved
 * @property {(cmd: "pause" | "resume" | "stop") => void} control
 * @property {(enabled: boolean) => void} notifications  the settings' tick box changed
 * @property {(page: PageName) => void} pageShown         after a tab was selected
 */

/** @type {HeaderActions | null} */
let actions = null;

/**
 * The popovers of the header: button, panel.
 * @type {Record<string, {button: HTMLElement, panel: HTMLElement}>}
 */
const popovers = {};

/**
 * @param {string} name
 * @param {boolean} open
 * @param {{focusButton?: boolean}} [how]
 */
function setPopover(name, open, how = {}) {
  const p = popovers[name];
  if (!p) return;
  p.panel.hidden = !open;
  p.button.setAttribute("aria-expanded", String(open));
  if (!open && how.focusButton) p.button.focus();
}

/** Closes every header popover. */
export function closeMenus() {
  for (const name of Object.keys(popovers)) setPopover(name, false);
}

/**
 * Shows one page; exactly one tab is selected.
 * @param {PageName} page
 * @param {{focus?: boolean}} [how]  moves the focus to the tab
 */
export function showPage(page, how = {}) {
  const changed = state.page !== page;
  state.page = page;
  for (const name of PAGES) {
    const tab = byId(`tab-${name}`);
    const selected = name === page;
    tab.setAttribute("aria-selected", String(selected));
    tab.tabIndex = selected ? 0 : -1;
    setHidden(byId(`page-${name}`), !selected);
  }
  if (how.focus) byId(`tab-${page}`).focus();
  invalidate("header");
  if (changed) actions?.pageShown(page);
}

/**
 * Applies the appearance preferences to the page root.
 * @param {State} s
 */
export function applyAppearance(s) {
  const root = document.documentElement;
  root.dataset.theme = s.prefs.theme;
  root.dataset.fontSize = s.prefs.fontSize;
  root.dataset.parameterHelp = s.prefs.parameterHelp ? "on" : "off";
}

/**
 * Attaches the header's listeners (once).
 * @param {HeaderActions} given
 */
export function mountHeader(given) {
  actions = given;
  for (const name of ["tournament", "alerts", "settings"]) {
    const button = byId(`${name}-btn`);
    const panel = byId(name === "tournament" ? "tournament-menu" : `${name}-pop`);
    popovers[name] = {button, panel};
    keepInsideWindow(panel);
    button.addEventListener("click", () => {
      const open = panel.hidden;
      // Opening one popover closes the others.
      closeMenus();
      setPopover(name, open);
      if (open && name === "tournament") /** @type {HTMLElement | null} */
        (panel.querySelector("button:not([disabled])"))?.focus();
    });
    panel.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        setPopover(name, false, {focusButton: true});
      }
    });
  }
  // A press outside a popover closes it.
  document.addEventListener("pointerdown", (event) => {
    const target = /** @type {Node} */ (event.target);
    for (const [name, p] of Object.entries(popovers)) {
      if (!p.panel.hidden && !p.panel.contains(target) && !p.button.contains(target)) setPopover(name, false);
    }
  });

  byId("tournament-menu").addEventListener("click", (event) => {
    const item = /** @type {HTMLElement} */ (event.target).closest("button");
    if (!item || item.disabled) return;
    closeMenus();
    const recent = item.dataset.recent;
    if (recent !== undefined) actions?.openRecent(recent);
    else if (item.dataset.menu) actions?.menu(item.dataset.menu);
  });

  const tabs = byId("hdr").querySelector(".hdr-tabs");
  tabs?.addEventListener("click", (event) => {
    const tab = /** @type {HTMLElement} */ (event.target).closest("[data-page]");
    if (tab instanceof HTMLElement) showPage(/** @type {PageName} */ (tab.dataset.page));
  });
  tabs?.addEventListener("keydown", (event) => {
    const e = /** @type {KeyboardEvent} */ (event);
    const at = PAGES.indexOf(state.page);
    /** @type {number | null} */
    let next = null;
    if (e.key === "Home") next = 0;
    else if (e.key === "End") next = PAGES.length - 1;
    else if (e.key === "ArrowLeft") next = (at + PAGES.length - 1) % PAGES.length;
    else if (e.key === "ArrowRight") next = (at + 1) % PAGES.length;
    if (next === null) return;
    e.preventDefault();
    showPage(PAGES[next], {focus: true});
  });

  byId("run-start").addEventListener("click", () => actions?.start());
  byId("run-resume-saved").addEventListener("click", () => actions?.resumeSaved());
  byId("run-pause").addEventListener("click", () => actions?.control("pause"));
  byId("run-resume").addEventListener("click", () => actions?.control("resume"));
  byId("run-stop").addEventListener("click", () => actions?.control("stop"));

  const theme = /** @type {HTMLSelectElement} */ (byId("pref-theme"));
  theme.addEventListener("change", () => {
    const value = /** @type {typeof THEMES[number]} */ (theme.value);
    if (!THEMES.includes(value)) return;
    state.prefs = {...state.prefs, theme: value};
    writeItem(storage(), KEYS.theme, value);
    applyAppearance(state);
  });
  const size = /** @type {HTMLSelectElement} */ (byId("pref-font-size"));
  size.addEventListener("change", () => {
    const value = /** @type {typeof FONT_SIZES[number]} */ (size.value);
    if (!FONT_SIZES.includes(value)) return;
    state.prefs = {...state.prefs, fontSize: value};
    writeItem(storage(), KEYS.fontSize, value);
    applyAppearance(state);
  });
  const help = /** @type {HTMLSelectElement} */ (byId("pref-help"));
  help.addEventListener("change", () => {
    state.prefs = {...state.prefs, parameterHelp: help.value !== "off"};
    writeItem(storage(), KEYS.parameterHelp, help.value === "off" ? "off" : "on");
    applyAppearance(state);
  });
  const notify = /** @type {HTMLInputElement} */ (byId("pref-notify"));
  notify.addEventListener("change", () => actions?.notifications(notify.checked));
}

const drawn = drawnParts();
let pulseTimer = 0;

/**
 * The Live badge pulses with a 1.6 s period while a run is running, unless
 * the system asks for reduced motion.
 * @param {boolean} on
 */
function pulse(on) {
  const badge = byId("live-badge");
  const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
  if (on && !reduced) {
    if (!pulseTimer) pulseTimer = window.setInterval(() => badge.classList.toggle("dim"), 800);
    return;
  }
  window.clearInterval(pulseTimer);
  pulseTimer = 0;
  if (badge.classList.contains("dim")) badge.classList.remove("dim");
}

/**
 * The header after a state change.
 * @param {State} s
 */
export function renderHeader(s) {
  const run = runState(s.snapshot);
  // Every edit of the setup redraws the header: an attribute written again
  // with its own value would still restyle the page (the run colour hangs on
  // body[data-run]), so only changes are written.
  setAttribute(document.body, "data-run", run.token);
  setText(byId("chip-progress"), run.progress);
  setText(byId("chip-status"), run.status);
  setAttribute(byId("status-chip"), "data-run", run.token);

  const eventName = typeof s.snapshot?.event_name === "string" ? s.snapshot.event_name : "";
  const eventLine = byId("hdr-event");
  setText(eventLine, eventName);
  setAttribute(eventLine, "title", eventName);
  setHidden(eventLine, eventName === "");

  setHidden(byId("live-badge"), run.token === "idle");
  pulse(run.token === "running");
  setAttribute(byId("live-badge"), "aria-label", run.token === "idle" ? "" : `Run ${run.status}`);
  setAttribute(byId("tab-live"), "aria-label", run.token === "idle" ? "Live" : `Live, ${run.status}`);

  const controls = runControls(s.snapshot, {onSetupPage: s.page === "setup", startPending: s.startPending});
  /** @type {[string, import("../poll_logic.js").ControlState][]} */
  const buttons = [
    ["run-start", controls.start],
    ["run-resume-saved", controls.resumeSaved],
    ["run-pause", controls.pause],
    ["run-resume", controls.resume],
    ["run-stop", controls.stop],
  ];
  for (const [id, c] of buttons) {
    const button = /** @type {HTMLButtonElement} */ (byId(id));
    setHidden(button, c.hidden);
    if (button.disabled !== c.disabled) button.disabled = c.disabled;
  }
  setText(byId("run-start"), s.startPending ? "Starting…" : "Start");

  const dirty = setupDirty();
  const title = dirty ? "• Thandrosil" : "Thandrosil";
  if (document.title !== title) document.title = title;
  const save = /** @type {HTMLButtonElement} */ (byId("menu-save"));
  if (save.disabled !== (!dirty && s.configPath !== null)) save.disabled = !dirty && s.configPath !== null;

  const recent = Array.isArray(s.lifecycle.recent_configs) ? s.lifecycle.recent_configs : [];
  if (drawn.changed("recent", recent.map((r) => [r?.path, r?.name]))) {
    const list = byId("recent-list");
    if (recent.length === 0) list.replaceChildren(el("div", {class: "menu-empty", text: "No recent configs."}));
    else {
      list.replaceChildren(
          ...recent.map(
              (r) => el("button", {
                type: "button",
                role: "menuitem",
                class: "menu-recent-item",
                "data-recent": String(r?.path ?? ""),
                title: String(r?.path ?? ""),
                text: String(r?.name ?? r?.path ?? ""),
              }),
              ),
      );
    }
  }
}

/**
 * The Settings menu after a state change.
 * @param {State} s
 */
export function renderSettings(s) {
  /** @type {HTMLSelectElement} */ (byId("pref-theme")).value = s.prefs.theme;
  /** @type {HTMLSelectElement} */ (byId("pref-font-size")).value = s.prefs.fontSize;
  /** @type {HTMLSelectElement} */ (byId("pref-help")).value = s.prefs.parameterHelp ? "on" : "off";
  /** @type {HTMLInputElement} */ (byId("pref-notify")).checked = s.notificationsChecked;
  setText(byId("about-version"), s.appInfoPending ? "Version …" : `Version ${s.appInfo.version}`);
}
