// The interface's entry, bundled with every module it imports into the one
// app.js the program embeds: it draws the frame and every page, listens
// to the program's events, runs the start-up sequence and the snapshot
// polling, and answers the keyboard and the window's close request.

import {invoke, listen, ready} from "./bridge.js";
import {byId, errorText} from "./dom.js";
import {eventArrived, onSnapshot, requestPoll, startPolling} from "./poll.js";
import {completionNotice} from "./poll_logic.js";
import {dropRetiredKeys, storedSelectedGame} from "./prefs.js";
import {
  applyToForm,
  clearDraft,
  newSetup,
  openConfig,
  openRecordedRun,
  refreshLifecycle,
  resumeRecordedRun,
  saveConfig,
  scheduleDraft,
  startRun,
} from "./setup_controller.js";
import * as actions from "./setup_controller.js";
import {isObject} from "./values.js";
import {
  invalidate,
  markClean,
  markUnclean,
  onFormChange,
  onRender,
  running,
  setupDirty,
  state,
  storage,
  update
} from "./store.js";
import {applyAppearance, closeMenus, mountHeader, renderHeader, renderSettings, showPage} from "./views/header.js";
import {mountAlerts, renderAlerts} from "./views/alerts.js";
import {mountBroadcastPanel, setSharingCapability} from "./views/broadcast_panel.js";
import {mountDesk, renderDesk} from "./views/desk.js";
import {applyLayout, mountLive, renderLive, renderLiveHealth} from "./views/live_page.js";
import {mountSetupPage, renderSetup} from "./views/setup_page.js";
import {mountToasts, toast, toastError} from "./views/toast.js";
import {mountWelcome, renderWelcome, welcomeOpen} from "./views/welcome.js";
import {duplicateSetup, runAgain} from "./results_controller.js";
import {mountResults, renderResults, resultsShown} from "./views/results_page.js";
import {mountReview, openReview, reviewOpen} from "./views/review.js";
import {mountFocus, mountFocusPresets, renderFocus, resetFocusLayout} from "./views/focus.js";
import {renderEngineSummary} from "./views/engine_summary.js";
import {gameKey, navigableGames} from "./live_logic.js";
import {compareRuns, revealRun} from "./history_controller.js";
import {mountHistoryPage, renderHistory} from "./views/history_page.js";

/** @typedef {import("./store.js").PageName} PageName */

const RUNNING_QUESTION =
    "A tournament is still running. Closing now stops this app process; the event log remains resumable.\n\nClose Thandrosil?";
const DIRTY_QUESTION = "This setup has unsaved changes. A recovery draft is available next time.\n\nClose Thandrosil?";

// ---- Frame ----

applyAppearance(state);
dropRetiredKeys(storage());
state.selectedGame = storedSelectedGame(storage());
mountToasts(byId("toasts"));

mountHeader({
  menu(action) {
    if (action === "new") newSetup();
    else if (action === "open") openConfig();
    else if (action === "open-run") openRecordedRun();
    else if (action === "save") saveConfig();
    else if (action === "save-as") saveConfig({ask: true});
    else if (action === "history") showPage("history");
  },
  openRecent: (path) => openConfig(path),
  start: () => startRun(),
  resumeSaved: () => resumeRecordedRun(),
  async control(cmd) {
    try {
      await invoke(cmd);
    } catch (error) {
      toastError(errorText(error));
    }
    requestPoll();
  },
  notifications: (enabled) => setNotifications(enabled),
  pageShown(page) {
    if (page === "history") refreshLifecycle({toastErrors: true});
    if (page === "results") resultsShown();
    if (page === "live") applyLayout();
  },
});

mountSetupPage({
  field: (key, value) => actions.editField(key, value),
  button: (key) => actions.chooseForField(key),
  cardField: (number, field, value, committed) => actions.editCard(number, field, value, committed),
  cardOption: (number, option, value) => actions.editOption(number, option, value),
  cardAction: (number, action) => actions.cardAction(number, action),
  addEngine: () => actions.addEngineCard(),
  playerField: (index, field, value) => actions.editPlayer(index, field, value),
  removePlayer: (index) => actions.removePlayer(index),
  addPlayer: () => actions.addPlayer(),
  pastePlayers: () => actions.pastePlayers(),
  summary(action) {
    if (action === "start") startRun();
    else if (action === "validate") actions.validate();
    else if (action === "load") openConfig();
    else if (action === "save") saveConfig();
    else if (action === "preset-apply" || action === "preset-save" || action === "preset-delete")
      actions.presetAction(action);
  },
  goto: (index) => actions.gotoFinding(index),
  next: (target) => actions.focusTarget(target),
  review: () => actions.reviewSetup(),
  notice(key, action, dir) {
    if (action === "resume") resumeRecordedRun(dir);
    else if (action === "history") showPage("history");
    else update({notices: {...state.notices, dismissed: [...state.notices.dismissed, key]}}, "setup");
  },
});

onRender("header", renderHeader);
onRender("settings", renderSettings);
onRender("setup", renderSetup);
onRender("welcome", renderWelcome);
onFormChange(() => scheduleDraft());

// ---- Live page ----

mountLive(byId("page-live"), {
  review: (game) => openReview(game),
  requestPoll: () => {
    requestPoll();
  },
  renderDesk,
  renderFocus: (s) => renderFocus(s),
  resetFocusLayout: () => resetFocusLayout(),
  renderEngineSummary: (host, game, snapshot) => renderEngineSummary(host, /** @type {any} */ (game), snapshot),
});
mountAlerts();
onRender("live", (s) => {
  renderAlerts(s);
  renderLive(s);
});
onRender("liveHealth", renderLiveHealth);
// A snapshot whose render signature is unchanged redraws only the health strip.
onSnapshot((_, changed) => invalidate(changed ? "live" : "liveHealth"));

// ---- Human desk and broadcast panel (in the Live page's containers) ----

mountDesk(byId("live-desk"), {poll: requestPoll});
// The desk's own changes (a refused availability put back) redraw it alone.
onRender("desk", renderDesk);
mountBroadcastPanel(byId("broadcast-card"));

// ---- Results and the game review ----

mountReview();
mountResults(byId("page-results"), {runAgain, duplicate: duplicateSetup, review: (game) => openReview(game)});
onRender("results", renderResults);
onSnapshot((_, changed) => {
  if (changed) invalidate("results");
});

/** "r": the review of the selected live game (else the first one in play). */
function reviewSelectedGame() {
  const listed = state.snapshot?.live;
  const live = Array.isArray(listed) ? listed : [];
  const first = /** @type {any} */ (live[0])?.game;
  const game = state.selectedGame ?? (typeof first === "number" || typeof first === "bigint" ? first : null);
  if (game !== null) openReview(game);
}

// ---- Focus view ----

mountFocus(byId("live-focus"), {
  review: (game) => openReview(game),
  selectedGame(s) {
    const key = gameKey(s.selectedGame);
    const {games} = navigableGames(s.snapshot, key, s.live.seen, performance.now());
    return /** @type {any} */ (games.find((g) => gameKey(g.game) === key) ?? null);
  },
  pieces: () => state.live.prefs.pieces,
  compact: () => state.live.prefs.density === "compact",
});
mountFocusPresets(byId("live-view-focus-presets"));

// ---- History page ----

mountHistoryPage(byId("page-history"), {
  openDialog: () => openRecordedRun(),
  refresh: () => refreshLifecycle({toastErrors: true}),
  open: (dir) => openRecordedRun(dir),
  resume: (dir) => resumeRecordedRun(dir),
  files: (dir) => revealRun(dir),
  compare: (chosen) => compareRuns(chosen),
});
onRender("history", renderHistory);
// The row of the run going on follows its snapshots.
onSnapshot((_, changed) => {
  if (changed) invalidate("history");
});

// ---- Welcome ----

/** Records onboarding as done; `loud` shows a failure. True when recorded. */
async function onboarded(loud = false) {
  try {
    await invoke("set_lifecycle_preferences", {onboardingCompleted: true});
    state.lifecycle = {...state.lifecycle, onboarding_completed: true};
    return true;
  } catch (error) {
    if (loud) toastError(errorText(error));
    return false;
  }
}

function closeWelcome() {
  update({welcome: {open: false, draft: false}}, "welcome");
}

mountWelcome({
  create() {
    closeWelcome();
    onboarded();
    newSetup({ask: false});
  },
  open() {
    closeWelcome();
    onboarded();
    openConfig();
  },
  async demo() {
    let demo;
    try {
      demo = await invoke("demo_setup");
    } catch (error) {
      toastError(errorText(error));
      return;
    }
    if (!isObject(demo) || demo.available !== true) {
      const reason = isObject(demo) && typeof demo.reason === "string" ? demo.reason : "";
      toastError(reason !== "" ? reason : "Demo engine is unavailable in this build.");
      return;
    }
    applyToForm(demo.config);
    state.configPath = null;
    update({validation: {kind: "none"}}, "setup");
    markUnclean();
    scheduleDraft();
    closeWelcome();
    // A toast replaces the one on screen: when onboarding could not be
    // recorded, that failure is the one to read, or it would vanish at once.
    const recorded = await onboarded(true);
    showPage("setup");
    if (recorded) toast("Demo setup loaded. Validate it, then press Start.");
  },
  restore() {
    const draft = state.lifecycle.draft;
    if (draft && typeof draft === "object") applyToForm(draft.config);
    state.configPath = null;
    update({validation: {kind: "none"}}, "setup");
    markUnclean();
    closeWelcome();
    showPage("setup");
    onboarded();
  },
  discard() {
    clearDraft();
    if (state.lifecycle.onboarding_completed !== false) closeWelcome();
    else update({welcome: {open: true, draft: false}}, "welcome");
  },
});

// ---- Notifications ----

/**
 * The tick box switched: switching it on asks for the page's permission to
 * notify when none was given yet, and the box then says whether the page may
 * notify; what it says is what the store keeps.
 * @param {boolean} enabled
 */
async function setNotifications(enabled) {
  let checked = enabled;
  if (enabled && typeof Notification !== "undefined") {
    let permission = Notification.permission;
    if (permission === "default") {
      try {
        permission = await Notification.requestPermission();
      } catch {
        // Asking failed: the permission stays as it was.
      }
    }
    checked = permission === "granted";
  }
  update({notificationsChecked: checked}, "settings");
  try {
    await invoke("set_lifecycle_preferences", {notificationsEnabled: checked});
    state.lifecycle = {...state.lifecycle, notifications_enabled: checked};
  } catch (error) {
    toastError(errorText(error));
  }
}

// ---- Program events ----

listen("thandrosil://event", () => eventArrived());

/**
 * Whether the user is typing into a text field (the broadcast chat, the
 * Live search): the page then stays as it is, with the text and the focus.
 */
function typing() {
  const field = document.activeElement;
  if (field instanceof HTMLTextAreaElement) return true;
  return field instanceof HTMLInputElement && ["text", "search", "number"].includes(field.type);
}

listen("thandrosil://finished", async () => {
  const snapshot = await requestPoll();
  await refreshLifecycle();
  if (typing()) toast("The tournament finished: its results are on the Results page.");
  else showPage("results");
  const {title, body} = completionNotice(snapshot ?? state.snapshot);
  try {
    await invoke("notify_completion", {title, body});
  } catch {
    if (state.lifecycle.notifications_enabled === false) return;
    if (typeof Notification !== "undefined" && Notification.permission === "granted") {
      try {
        new Notification(title, {body});
      } catch {
        // No notification facility in this view.
      }
    }
  }
});

listen("thandrosil://close-requested", async (notice) => {
  const active = isObject(notice) && notice.running === true;
  let question = null;
  if (active) question = RUNNING_QUESTION;
  else if (setupDirty()) question = DIRTY_QUESTION;
  if (question !== null && !window.confirm(question)) return;
  try {
    await invoke("confirm_exit");
  } catch (error) {
    // The window stays open; the next close request asks again.
    toastError(errorText(error));
  }
});

// A page unload is held back while the setup is dirty or a run is active.
window.addEventListener("beforeunload", (event) => {
  if (setupDirty() || running()) {
    event.preventDefault();
    event.returnValue = "";
  }
});

// ---- Keyboard ----

/** @type {PageName[]} */
const DIGIT_PAGES = ["setup", "live", "results", "history"];

document.addEventListener("keydown", (event) => {
  // The game review owns the keyboard while it is open.
  if (welcomeOpen() || reviewOpen()) return;
  // Some keydown events carry no key at all (a browser's autofill sends
  // them); there is nothing to answer.
  if (typeof event.key !== "string") return;
  const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
  const key = event.key.toLowerCase();
  if (event.key === "Escape") {
    closeMenus();
    return;
  }
  if (event.ctrlKey && event.key === "Enter") {
    event.preventDefault();
    if (!running()) startRun();
    return;
  }
  if (ctrl && (key === "n" || key === "o" || key === "s")) {
    event.preventDefault();
    if (key === "n") newSetup();
    else if (key === "o") openConfig();
    else saveConfig();
    return;
  }
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const target = /** @type {HTMLElement} */ (event.target);
  if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement ||
      target instanceof HTMLTextAreaElement)
    return;
  const digit = ["1", "2", "3", "4"].indexOf(event.key);
  if (digit >= 0) showPage(DIGIT_PAGES[digit]);
  else if (key === "r") reviewSelectedGame();
});

// ---- Start-up ----

async function startUp() {
  ready();
  try {
    const info = await invoke("app_info");
    if (isObject(info)) {
      state.appInfo = {
        version: typeof info.version === "string" ? info.version : "unknown",
        platform: typeof info.platform === "string" ? info.platform : "unknown",
        internet_sharing: info.internet_sharing === true,
      };
      setSharingCapability(state.appInfo);
    } else setSharingCapability(null);
  } catch {
    state.appInfo = {...state.appInfo, version: "unknown"};
    setSharingCapability(null);
  }
  update({appInfoPending: false}, "settings");

  await refreshLifecycle();

  let options = null;
  try {
    options = await invoke("launch_options");
  } catch {
    // No launch options: the setup starts as without a command line.
  }
  // A configuration from the command line is what the user came for: neither
  // the welcome nor the draft recovery stands in front of it (the draft
  // waits for the next plain start).
  let fromCommandLine = false;
  if (isObject(options)) {
    const error = typeof options.error === "string" ? options.error : "";
    const failed = error !== "";
    // Only a named configuration gives a launch error (one that did not load,
    // or whose run did not start): it is that configuration's page, and the
    // reason stays on it until the user dismisses it.
    if (failed) {
      fromCommandLine = true;
      update({notices: {...state.notices, launch: error}}, "setup");
    }
    if (isObject(options.config)) {
      fromCommandLine = true;
      applyToForm(options.config);
      // A run that could not start leaves its setup on view, to be mended.
      if (options.autostarted === true && !failed) showPage("live");
    }
  }
  state.configPath = null;
  markClean();

  const draft = state.lifecycle.draft;
  if (fromCommandLine) {
    // Nothing opens.
  } else if (draft !== null && typeof draft === "object") update({welcome: {open: true, draft: true}}, "welcome");
  else if (state.lifecycle.onboarding_completed === false) update({welcome: {open: true, draft: false}}, "welcome");

  startPolling();
}

update({}, "header", "settings", "setup", "welcome", "live", "history");
startUp();
