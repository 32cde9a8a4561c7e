// @ts-check
// The Live page's rules apart from the DOM: the stored layout and filter
// preferences, the derived values of a live game (lowest clock, evaluation
// magnitude, incident flags), which games are navigable, the filters and
// sort orders, the toolbar's counts, the health strip's texts, the list
// view's cells, the Alert Center's and the inspector's texts, the layout
// bounds and the PGN that "Copy PGN" puts on the clipboard.
//
// Pure module, no DOM. Game numbers may arrive as bigints (json64.js); they
// are compared and keyed by their decimal text.

import {
  MISSING,
  clockText,
  countText,
  durationText,
  evalText,
  integerText,
  isolate,
  rateText,
  timeText,
} from "./format.js";
import {START_FEN} from "./board_logic.js";
import {sprtFigures} from "./results_logic.js";
import {readItem} from "./prefs.js";
import {isObject, toNumber} from "./values.js";

/** @typedef {import("./json64.js").JsonObject} JsonObject */
/** @typedef {import("./prefs.js").Storage} Storage */

// ---- Stored preferences ----

export const LIVE_KEYS = {
  layout: "arb-live-layout",
  view: "arb-live-view",
  tab: "arb-inspector-tab",
  sort: "arb-live-sort",
  density: "arb-live-density",
  board: "arb-board",
  pieces: "arb-pieces",
  search: "arb-live-search",
  engine: "arb-live-engine-filter",
  round: "arb-live-round-filter",
  status: "arb-live-status-filter",
  opening: "arb-live-opening-filter",
  warning: "arb-live-warning-filter",
  stalled: "arb-live-stalled-filter",
  time: "arb-live-time-filter",
  decisive: "arb-live-decisive-filter",
};

export const VIEWS = /** @type {const} */ (["grid", "list", "focus"]);
export const TABS = /** @type {const} */ (["overview", "search", "diagnostics", "metadata", "actions"]);
export const SORTS = /** @type {const} */ (["game", "clock", "eval", "recent", "engine", "round"]);
export const DENSITIES = /** @type {const} */ (["comfortable", "compact"]);
export const BOARDS = /** @type {const} */ (["brown", "green", "blue", "gray"]);
export const PIECE_STYLES = /** @type {const} */ (["svg", "text"]);
export const STATUSES = /** @type {const} */ (["", "active", "finished"]);

/** @typedef {typeof VIEWS[number]} LiveView */
/** @typedef {typeof TABS[number]} InspectorTab */
/** @typedef {typeof SORTS[number]} SortOrder */

/**
 * @typedef {object} Filters  the Live filter controls' values
 * @property {string} search
 * @property {string} engine    "" for "All engines"
 * @property {string} round     "" for "Any"
 * @property {string} status    "", "active" or "finished"
 * @property {string} opening
 * @property {boolean} warning
 * @property {boolean} stalled
 * @property {boolean} time
 * @property {boolean} decisive
 */

/**
 * @typedef {object} Layout  the stored Live layout
 * @property {number | null} split           the primary column's share; null for the default
 * @property {Record<string, number>} heights card key to pixels
 */

/**
 * @typedef {object} LivePrefs
 * @property {LiveView} view
 * @property {InspectorTab} tab
 * @property {SortOrder} sort
 * @property {"comfortable" | "compact"} density
 * @property {"brown" | "green" | "blue" | "gray"} board
 * @property {"svg" | "text"} pieces
 * @property {Filters} filters
 * @property {Layout} layout
 */

/**
 * @template {string} T
 * @param {string | null} text
 * @param {readonly T[]} allowed
 * @param {T} otherwise
 * @returns {T}
 */
function oneOf(text, allowed, otherwise) {
  return allowed.includes(/** @type {T} */ (text)) ? /** @type {T} */ (text) : otherwise;
}

/** @returns {Filters} */
export function noFilters() {
  return {
    search: "",
    engine: "",
    round: "",
    status: "",
    opening: "",
    warning: false,
    stalled: false,
    time: false,
    decisive: false
  };
}

/**
 * Reads the stored layout; an unreadable value (bad JSON, wrong shapes)
 * gives the default, and a bad height is dropped alone.
 * @param {string | null} text
 * @returns {Layout}
 */
export function parseLayout(text) {
  /** @type {Layout} */
  const layout = {split: null, heights: {}};
  if (text === null) return layout;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return layout;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return layout;
  if (typeof value.split === "number" && Number.isFinite(value.split) && value.split > 0 && value.split < 1)
    layout.split = value.split;
  if (typeof value.heights === "object" && value.heights !== null && !Array.isArray(value.heights)) {
    for (const [key, h] of Object.entries(value.heights)) {
      if (typeof h === "number" && Number.isFinite(h) && h > 0) layout.heights[key] = h;
    }
  }
  return layout;
}

/**
 * The layout as stored; null when it holds nothing (the key is removed).
 * @param {Layout} layout
 */
export function layoutText(layout) {
  /** @type {Record<string, unknown>} */
  const out = {};
  if (layout.split !== null) out.split = layout.split;
  if (Object.keys(layout.heights).length > 0) out.heights = layout.heights;
  return Object.keys(out).length > 0 ? JSON.stringify(out) : null;
}

/**
 * The stored Live preferences with their defaults.
 * @param {Storage | null} storage
 * @returns {LivePrefs}
 */
export function readLivePrefs(storage) {
  const get = (/** @type {string} */ key) => readItem(storage, key);
  const flag = (/** @type {string} */ key) => get(key) === "true";
  return {
    view: oneOf(get(LIVE_KEYS.view), VIEWS, "grid"),
    tab: oneOf(get(LIVE_KEYS.tab), TABS, "overview"),
    sort: oneOf(get(LIVE_KEYS.sort), SORTS, "game"),
    density: oneOf(get(LIVE_KEYS.density), DENSITIES, "comfortable"),
    board: oneOf(get(LIVE_KEYS.board), BOARDS, "brown"),
    pieces: oneOf(get(LIVE_KEYS.pieces), PIECE_STYLES, "svg"),
    filters: {
      search: get(LIVE_KEYS.search) ?? "",
      engine: get(LIVE_KEYS.engine) ?? "",
      round: /^\d{1,9}$/.test(get(LIVE_KEYS.round) ?? "") ? String(get(LIVE_KEYS.round)) : "",
      status: oneOf(get(LIVE_KEYS.status), STATUSES, ""),
      opening: get(LIVE_KEYS.opening) ?? "",
      warning: flag(LIVE_KEYS.warning),
      stalled: flag(LIVE_KEYS.stalled),
      time: flag(LIVE_KEYS.time),
      decisive: flag(LIVE_KEYS.decisive),
    },
    layout: parseLayout(get(LIVE_KEYS.layout)),
  };
}

// ---- Records ----

/**
 * A snapshot's list of records (objects only; anything else passed over).
 * @param {unknown} list
 * @returns {JsonObject[]}
 */
export function records(list) {
  return Array.isArray(list) ? /** @type {JsonObject[]} */ (list.filter(isObject)) : [];
}

/**
 * A text field, or "" when it is no text.
 * @param {unknown} v
 */
export function str(v) {
  return typeof v === "string" ? v : v === null || v === undefined ? "" : String(v);
}

/**
 * The key of a game number (exact for bigints), or "" when missing.
 * @param {unknown} n
 */
export function gameKey(n) {
  return typeof n === "number" || typeof n === "bigint" ? String(n) : "";
}

// ---- Derived values of a live game ----

/**
 * The smaller of the two clocks, a missing clock counting as infinite.
 * @param {JsonObject} g
 */
export function lowestClock(g) {
  const w = toNumber(g.white_clock_ms);
  const b = toNumber(g.black_clock_ms);
  return Math.min(w ?? Infinity, b ?? Infinity);
}

/** @param {JsonObject} g */
export function inTimeTrouble(g) {
  return lowestClock(g) <= 10000;
}

/**
 * @param {unknown} info
 */
function magnitudeOf(info) {
  if (!isObject(info)) return 0;
  const mate = toNumber(info.mate);
  if (mate !== null) return 1000 - Math.min(999, Math.abs(mate));
  const cp = toNumber(info.score_cp);
  return cp !== null ? Math.abs(cp) : 0;
}

/**
 * The larger over both sides of |centipawns|, or 1000 − min(999, |mate|)
 * for a mate score; 0 without evaluations.
 * @param {JsonObject} g
 */
export function evalMagnitude(g) {
  return Math.max(magnitudeOf(g.white_eval), magnitudeOf(g.black_eval));
}

/**
 * The incident flags of a game: warning (any incident of the game with
 * severity "warning" or "critical") and stalled (any with code "stall").
 * @param {JsonObject} g
 * @param {JsonObject[]} incidents
 */
export function incidentFlags(g, incidents) {
  const key = gameKey(g.game);
  let warning = false;
  let stalled = false;
  for (const i of incidents) {
    if (gameKey(i.game) !== key || key === "") continue;
    if (i.severity === "warning" || i.severity === "critical") warning = true;
    if (i.code === "stall") stalled = true;
  }
  return {warning, stalled};
}

// ---- Navigable games ----

export const LINGER_MS = 10000;

/**
 * @typedef {object} Seen  a live game as last seen in a snapshot
 * @property {JsonObject} game
 * @property {number} at       page time it was last seen (ms)
 */

/**
 * The navigable games: the snapshot's live list and, while the selected
 * game has just left it, that game for 10 seconds after it was last seen,
 * shown finished with the result and reason of its entry in `recent` while
 * such an entry exists. A game that left without one was voided: its play
 * is over with no result, so it goes at once rather than linger as if in
 * progress. Updates `seen` with the live games of this snapshot.
 * @param {JsonObject | null} snapshot
 * @param {string} selected   the selected game's key ("" for none)
 * @param {Map<string, Seen>} seen
 * @param {number} now
 * @returns {{games: JsonObject[], lingering: JsonObject | null}}
 */
export function navigableGames(snapshot, selected, seen, now) {
  const live = records(snapshot?.live).filter((g) => gameKey(g.game) !== "");
  for (const g of live) seen.set(gameKey(g.game), {game: g, at: now});
  // Only the selected game lingers; the others are forgotten at once.
  for (const key of [...seen.keys()]) {
    if (key !== selected && !live.some((g) => gameKey(g.game) === key)) seen.delete(key);
  }
  let lingering = null;
  if (selected !== "" && !live.some((g) => gameKey(g.game) === selected)) {
    const last = seen.get(selected);
    const entry = records(snapshot?.recent).find((r) => gameKey(r.game) === selected);
    if (last && entry && now - last.at < LINGER_MS) {
      lingering = {...last.game, finished: true, result: entry.result ?? null, reason: entry.reason ?? null};
    } else seen.delete(selected);
  }
  return {games: lingering ? [...live, lingering] : live, lingering};
}

/**
 * The selection after a snapshot: the selected game when it is navigable;
 * else the first navigable game (none without games). `refetch` says a
 * fresh snapshot is needed, only when an older selection existed (one taken
 * without a selection already carries the first game's details).
 * @param {string} selected
 * @param {JsonObject[]} navigable
 * @returns {{key: string, game: JsonObject | null, changed: boolean, refetch: boolean}}
 */
export function resolveSelection(selected, navigable) {
  const found = navigable.find((g) => gameKey(g.game) === selected);
  if (found) return {key: selected, game: found, changed: false, refetch: false};
  if (navigable.length === 0) return {key: selected, game: null, changed: false, refetch: false};
  const first = navigable[0];
  return {key: gameKey(first.game), game: first, changed: true, refetch: selected !== ""};
}

// ---- Filters and sort ----

/**
 * Whether a game passes every filter.
 * @param {JsonObject} g
 * @param {Filters} f
 * @param {JsonObject[]} incidents
 */
export function passes(g, f, incidents) {
  const search = f.search.trim().toLowerCase();
  if (search !== "") {
    const hay = [gameKey(g.game), str(g.white), str(g.black)].map((t) => t.toLowerCase());
    if (!hay.some((t) => t.includes(search))) return false;
  }
  if (f.engine !== "" && str(g.white) !== f.engine && str(g.black) !== f.engine) return false;
  if (f.round !== "" && gameKey(g.round) !== String(Number(f.round))) return false;
  if (f.status === "active" && g.finished === true) return false;
  if (f.status === "finished" && g.finished !== true) return false;
  const opening = f.opening.trim().toLowerCase();
  if (opening !== "" && !str(g.opening).toLowerCase().includes(opening)) return false;
  if (f.warning || f.stalled) {
    const flags = incidentFlags(g, incidents);
    if (f.warning && !flags.warning) return false;
    if (f.stalled && !flags.stalled) return false;
  }
  if (f.time && !inTimeTrouble(g)) return false;
  if (f.decisive && evalMagnitude(g) < 300) return false;
  return true;
}

/**
 * The number of active filters (engine, round, status, opening and the four
 * tick boxes; not the search).
 * @param {Filters} f
 */
export function activeFilterCount(f) {
  return [
    f.engine !== "", f.round !== "", f.status !== "", f.opening.trim() !== "", f.warning, f.stalled, f.time, f.decisive
  ].filter(Boolean)
      .length;
}

/**
 * The Filters menu's label.
 * @param {number} n
 */
export function filtersLabel(n) {
  return n === 0 ? "No active filters" : `${n} active filter${n === 1 ? "" : "s"}`;
}

/**
 * Games in a sort order; ties by game number ascending.
 * @param {JsonObject[]} games
 * @param {SortOrder} order
 */
export function sortGames(games, order) {
  const number = (/** @type {JsonObject} */ g) => toNumber(g.game) ?? 0;
  /** @type {(g: JsonObject) => number | string} */
  let key;
  let descending = false;
  switch (order) {
    case "clock":
      key = lowestClock;
      break;
    case "eval":
      key = evalMagnitude;
      descending = true;
      break;
    case "recent":
      key = (g) => toNumber(g.ply) ?? 0;
      descending = true;
      break;
    case "engine":
      key = (g) => (str(g.white).localeCompare(str(g.black)) <= 0 ? str(g.white) : str(g.black));
      break;
    case "round":
      key = (g) => toNumber(g.round) ?? 0;
      break;
    default:
      key = number;
  }
  return games.map((g) => ({g, k: key(g), n: number(g)}))
      .sort((a, b) => {
        if (a.k !== b.k) {
          const less = typeof a.k === "string" ? a.k.localeCompare(/** @type {string} */ (b.k)) < 0 : a.k < b.k;
          const cmp = less ? -1 : 1;
          return descending ? -cmp : cmp;
        }
        return a.n - b.n;
      })
      .map((x) => x.g);
}

export const MAX_BOARDS = 8;

/**
 * The toolbar's count text.
 * @param {number} filtered
 * @param {number} navigable
 * @param {number} shown   boards shown (the Boards view), else `filtered`
 */
export function countLine(filtered, navigable, shown) {
  if (filtered > shown) return `${filtered} games · first ${shown} boards shown`;
  if (filtered === navigable) return countText(navigable, "game");
  return `${filtered} of ${navigable} games`;
}

/**
 * The line shown without cards.
 * @param {JsonObject | null} snapshot
 * @param {boolean} hiddenByFilters  filters hide existing live games
 */
export function emptyLine(snapshot, hiddenByFilters) {
  if (hiddenByFilters) return "No live games match the current filters.";
  if (records(snapshot?.live).length === 0 && snapshot) {
    if (snapshot.running === true && snapshot.paused === true)
      return "Tournament paused. Resume to start the next game.";
    if (snapshot.running === true && snapshot.stopping === true)
      return "Stopping after active games finish. No new games will start.";
    if (snapshot.running === true) return "Preparing the next game. The tournament is still running.";
    if (snapshot.finished === true) return "Tournament finished. Review the final result in Results.";
  }
  return "No games in progress. Configure engines in Setup and press Start.";
}

// ---- Texts of one game ----

/**
 * "{result} {reason}" of a finished game.
 * @param {JsonObject} g
 */
export function resultText(g) {
  return [str(g.result), str(g.reason)].filter((t) => t !== "").join(" ");
}

/**
 * A board card's head: "#{game} · round {round}" and, on the right,
 * "{result} {reason}" or "ply {ply} · {turn} to move".
 * @param {JsonObject} g
 */
export function cardHead(g) {
  return {
    title: `#${gameKey(g.game)} · round ${integerText(g.round)}`,
    state: g.finished === true ? resultText(g) : `ply ${integerText(g.ply)} · ${str(g.turn) || "white"} to move`,
  };
}

/**
 * The list view's cells of one game, in column order.
 * @param {JsonObject} g
 * @param {JsonObject[]} incidents
 */
export function listCells(g, incidents) {
  const we = isObject(g.white_eval) ? g.white_eval : null;
  const be = isObject(g.black_eval) ? g.black_eval : null;
  const evals = [evalText(/** @type {any} */ (we)), evalText(/** @type {any} */ (be))];
  const depths = [toNumber(we?.depth), toNumber(be?.depth)].filter((d) => d !== null);
  let status;
  if (g.finished === true) status = resultText(g);
  else {
    const flags = incidentFlags(g, incidents);
    if (flags.stalled) status = "Stalled";
    else if (flags.warning) status = "Warning";
    else if (inTimeTrouble(g)) status = "Time trouble";
    else status = `${str(g.turn) || "white"} to move`;
  }
  return [
    `#${gameKey(g.game)}`,
    integerText(g.round),
    str(g.white),
    clockText(g.white_clock_ms),
    str(g.black),
    clockText(g.black_clock_ms),
    integerText(g.ply),
    evals.some((e) => e !== "") ? evals.map((e) => (e === "" ? MISSING : e)).join(" / ") : MISSING,
    depths.length > 0 ? String(Math.max(.../** @type {number[]} */ (depths))) : MISSING,
    str(g.last_move) || MISSING,
    status,
  ];
}

export const LIST_COLUMNS = [
  "Game", "Round", "White", "White clock", "Black", "Black clock", "Move", "Evaluation", "Depth", "Last response",
  "Status"
];

/**
 * "#{game} {white} vs {black}": a game in the pickers.
 * @param {JsonObject} g
 */
export function gameChoice(g) {
  return `#${gameKey(g.game)} ${isolate(str(g.white))} vs ${isolate(str(g.black))}`;
}

/**
 * A Finished games entry.
 * @param {JsonObject} s  a GameSummary
 */
export function finishedLine(s) {
  return `#${gameKey(s.game)} ${isolate(str(s.white))} vs ${isolate(str(s.black))} — ${str(s.result)} (${
      isolate(str(s.reason))}) ${integerText(s.plies)} plies`;
}

// ---- Health strip ----

const THROUGHPUT = /** @type {Record<string, string>} */ ({
  idle: "Idle",
  finished: "Finished",
  "warming-up": "Warming up",
  healthy: "Healthy",
  slow: "Slow",
  "possible-stall": "Possible stall",
  pausing: "Pausing",
  paused: "Paused",
  "between-batches": "Between batches",
});

/**
 * The run-state token of a snapshot (as the header's chip shows it).
 * @param {JsonObject} s
 */
function runToken(s) {
  if (s.running === true && s.paused === true) return "paused";
  if (s.running === true && s.stopping === true) return "stopping";
  if (s.running === true) return "running";
  if (isObject(s.persistence_failure)) return "failed";
  if (s.finished === true) return "finished";
  return "idle";
}

/**
 * @typedef {object} Health
 * @property {string} state
 * @property {"success" | "warning" | "error" | "muted"} tone  the State value's colour
 * @property {string} progress
 * @property {string} workers
 * @property {string} queued
 * @property {string} rate
 * @property {string} eta
 * @property {string} warning   the line under the strip ("" hides it)
 * @property {string} label     the strip's accessible label
 */

/**
 * The health strip's cells.
 * @param {JsonObject | null} s
 * @returns {Health}
 */
export function healthCells(s) {
  const snap = s ?? {};
  const ts = str(snap.throughput_state);
  let state = THROUGHPUT[ts];
  if (state === undefined) {
    if (snap.running === true && snap.paused === true) state = "Paused";
    else if (snap.running === true && snap.stopping === true) state = "Pausing";
    else if (snap.running === true) state = "Running";
    else if (isObject(snap.persistence_failure)) state = "Recording failed";
    else if (snap.finished === true) state = str(snap.stop_cause) || "Finished";
    else state = "Idle";
  }
  /** @type {Health["tone"]} */
  let tone;
  if (ts === "possible-stall") tone = "error";
  else if (ts === "slow") tone = "warning";
  else {
    const token = runToken(snap);
    tone = token === "running"                     ? "success" :
        token === "paused" || token === "stopping" ? "warning" :
        token === "failed"                         ? "error" :
                                                     "muted";
  }
  const completed = toNumber(snap.completed) ?? 0;
  const planned = toNumber(snap.planned_games);
  const progress = planned !== null ?
      `${integerText(snap.completed ?? 0)} / ${integerText(snap.planned_games)}` :
      countText(
          /** @type {number | bigint} */ (typeof snap.completed === "bigint" ? snap.completed : completed), "game");
  const live = records(snap.live);
  const activeN = toNumber(snap.active_games) ?? live.filter((g) => g.finished !== true).length;
  const workersN = toNumber(snap.configured_workers);
  const workers = workersN ? `${activeN} / ${workersN}` : MISSING;
  let queuedN = toNumber(snap.queued_games);
  if (queuedN === null && planned !== null) queuedN = Math.max(0, planned - completed - activeN);
  const queued =
      queuedN === null ? MISSING : String(typeof snap.queued_games === "bigint" ? snap.queued_games : queuedN);
  const rate = rateText(snap.games_per_hour);
  let eta = durationText(snap.eta_ms);
  if (eta === MISSING && snap.running === true && completed < 4) eta = "Calculating…";
  const warning = ts === "possible-stall" ?
      "Possible stall: at least one active game has made no progress beyond its time-control-aware threshold." :
      ts === "slow" ? "Throughput is slower than this run's lifetime rate." :
                      "";
  const label = `Tournament health: ${state}, ${progress} complete, ${activeN} of ${
                    workersN ? workersN : "unknown"} workers active, ` +
      `${queuedN === null ? "unknown" : queued} queued, ${rate} games per hour, ETA ${eta}`;
  return {state, tone, progress, workers, queued, rate, eta, warning, label};
}

// ---- Alert Center ----

/**
 * The warning and critical counts: the snapshot's, else counted.
 * @param {JsonObject | null} s
 */
export function alertCounts(s) {
  const incidents = records(s?.incidents);
  const counted = (/** @type {string} */ sev) => incidents.filter((i) => i.severity === sev).length;
  const critical = toNumber(s?.critical_count) ?? counted("critical");
  const warning = toNumber(s?.warning_count) ?? counted("warning");
  return {critical, warning};
}

/**
 * One Alert Center entry's texts.
 * @param {JsonObject} i
 */
export function alertEntry(i) {
  const count = toNumber(i.occurrence_count) ?? 1;
  const summary = `${str(i.summary)}${count > 1 ? ` ×${integerText(i.occurrence_count)}` : ""}`;
  const target = [isolate(str(i.engine)), gameKey(i.game) !== "" ? `game #${gameKey(i.game)}` : ""]
                     .filter((t) => t !== "")
                     .join(" · ") ||
      "Tournament";
  const when = timeText(i.last_seen);
  let line = `${target} · ${when === MISSING ? "Unknown time" : when} · ${
      i.tournament_continues === false ? "play stopped" : "play continues"}`;
  if (i.recovery_attempted === true) line += ` · ${str(i.recovery_result) || "recovery pending"}`;
  return {severity: str(i.severity), summary, line};
}

// ---- Inspector ----

/**
 * The incident the Diagnostics tab shows: the selected one, else the first
 * incident of the selected game.
 * @param {JsonObject[]} incidents
 * @param {string} incidentId
 * @param {string} game
 */
export function diagnosticIncident(incidents, incidentId, game) {
  if (incidentId !== "") {
    const chosen = incidents.find((i) => str(i.id) === incidentId);
    if (chosen) return chosen;
  }
  if (game === "") return null;
  return incidents.find((i) => gameKey(i.game) === game) ?? null;
}

/**
 * The facts of a diagnostic incident, as label and value.
 * @param {JsonObject} i
 * @param {JsonObject | null} liveGame  the incident's game in the live list, if there
 * @returns {[string, string][]}
 */
export function diagnosticFacts(i, liveGame) {
  const game = gameKey(i.game);
  let process;
  if (game === "") process = "Tournament-level incident";
  else if (liveGame) process = liveGame.finished === true ? "Game ended" : "Active and responding";
  else process = "No longer active";
  const lastMove = liveGame ? str(liveGame.last_move) : "";
  const response = lastMove !== "" ? `Move ${lastMove} at ply ${integerText(liveGame?.ply)}` :
                                     "No successful move response is available";
  const when = timeText(i.last_seen);
  return [
    ["Code", str(i.code)],
    ["Engine", str(i.engine) || MISSING],
    ["Game", game !== "" ? `#${game}` : MISSING],
    ["Occurrences", integerText(i.occurrence_count)],
    ["Last occurrence", when],
    ["Process state", process],
    ["Last successful response", response],
    ["Tournament", i.tournament_continues === false ? "Play stopped" : "Play continues"],
    ["Recovery", i.recovery_attempted === true ? str(i.recovery_result) || "Attempt pending" : "Not attempted"],
  ];
}

/**
 * The incident's recent events, newest first, each as its two lines.
 * @param {JsonObject} i
 */
export function recentEventLines(i) {
  return records(i.recent_events).slice().reverse().map((e) => ({
                                                          head:
                                                              `#${integerText(e.seq)} · ${durationText(e.t_ms)} active`,
                                                          body: `${str(e.kind)} — ${str(e.detail)}`,
                                                        }));
}

/**
 * The Overview rows of the run, as label and value.
 * @param {JsonObject | null} s
 * @returns {[string, string][]}
 */
export function overviewRows(s) {
  if (!s) return [["Event", MISSING], ["Format", MISSING], ["Seed", MISSING], ["Games", "0"]];
  /** @type {[string, string][]} */
  const rows = [
    ["Event", str(s.event_name) || MISSING],
    ["Format", str(s.format) || MISSING],
    ["Seed", integerText(s.seed)],
    [
      "Games",
      toNumber(s.planned_games) !== null ? `${integerText(s.completed ?? 0)} / ${integerText(s.planned_games)}` :
                                           integerText(s.completed ?? 0)
    ],
  ];
  const participants = Array.isArray(s.participants) ? s.participants : [];
  if (participants.length === 2) {
    const w = toNumber(s.wins) ?? 0;
    const l = toNumber(s.losses) ?? 0;
    const d = toNumber(s.draws) ?? 0;
    const n = w + l + d;
    const score = n > 0 ? `${w} - ${l} - ${d}  (${(((w + d / 2) / n) * 100).toFixed(1)}%)` : MISSING;
    const sprt = sprtFigures(s);
    if (sprt) {
      // The games' score apart from the SPRT's pairs, each saying what it counts.
      rows.push([`${isolate(str(participants[0]))} score`, n > 0 ? `${score} in ${countText(n, "game")}` : MISSING]);
      rows.push(["SPRT verdict", sprt.verdict]);
      rows.push(["SPRT Ptnml(0-2)", sprt.pentanomial]);
      if (sprt.after) rows.push(["After the verdict", sprt.after]);
    } else {
      rows.push([`${isolate(str(participants[0]))} score`, score]);
      const p = Array.isArray(s.pentanomial) ? s.pentanomial.map((c) => integerText(c)) : [];
      rows.push(["Ptnml(0-2)", `[${p.join(", ")}]`]);
    }
  }
  if (str(s.stop_cause) !== "") rows.push(["Stop cause", str(s.stop_cause)]);
  return rows;
}

/**
 * The run's progress share (0..1), or null without a plan.
 * @param {JsonObject | null} s
 */
export function progressShare(s) {
  const planned = toNumber(s?.planned_games);
  if (planned === null) return null;
  const completed = toNumber(s?.completed) ?? 0;
  if (planned <= 0) return 1;
  return Math.min(1, completed / planned);
}

/**
 * The SPRT bar: its fill (0..1) and colour, and its texts.
 * @param {unknown} sprt
 */
export function sprtBar(sprt) {
  if (!isObject(sprt)) return null;
  const llr = toNumber(sprt.llr);
  const lower = toNumber(sprt.lower) ?? 0;
  const upper = toNumber(sprt.upper) ?? 0;
  const span = upper - lower === 0 ? 1 : upper - lower;
  const fill = llr === null ? 0 : Math.min(1, Math.max(0, (llr - lower) / span));
  /** @type {"success" | "error" | "accent"} */
  let tone = "accent";
  if (llr !== null && llr >= upper) tone = "success";
  else if (llr !== null && llr <= lower) tone = "error";
  return {
    fill,
    tone,
    llr: llr === null ? MISSING : llr.toFixed(2),
    lower: `H0 ${lower.toFixed(2)}`,
    upper: `H1 ${upper.toFixed(2)}`,
    games: integerText(sprt.games),
  };
}

/**
 * The Metadata rows of a game.
 * @param {JsonObject} g
 * @returns {[string, string][]}
 */
export function metadataRows(g) {
  return [
    ["Game", `#${gameKey(g.game)}`],
    ["Round", integerText(g.round)],
    ["White", str(g.white)],
    ["Black", str(g.black)],
    ["Position", `${str(g.turn) || "white"} to move`],
    ["Ply", integerText(g.ply)],
    ["Last move", str(g.last_move) || MISSING],
    ["White clock", clockText(g.white_clock_ms)],
    ["Black clock", clockText(g.black_clock_ms)],
    ["State", g.finished === true ? resultText(g) : "In progress"],
  ];
}

/**
 * The question of "Pause after current batch".
 * @param {JsonObject | null} s
 */
export function pauseQuestion(s) {
  const n = toNumber(s?.active_games) ?? records(s?.live).length;
  return `Pause after the current batch of ${n} active game${n === 1 ? "" : "s"} finishes?`;
}

// ---- Operator actions ----

/** @typedef {"override" | "void" | "withdraw"} OperatorAction */

/**
 * The label of an armed operator button.
 * @param {OperatorAction} action
 * @param {{game: string, result: string, engine: string}} target
 */
export function armedLabel(action, target) {
  if (action === "override")
    return `Confirm game #${target.game} → ${target.result === "1/2-1/2" ? "½-½" : target.result}`;
  if (action === "void") return `Confirm void game #${target.game} and replay`;
  return `Confirm withdraw ${target.engine} from the tournament`;
}

export const ARM_MS = 3000;

/**
 * The game the operator's game actions act on: the selected game, the one
 * the inspector's heading names, while it is in play; else none, with what
 * the actions row says in its place.
 * @param {JsonObject | null} game  the selected game
 * @returns {{game: string, notice: string}}
 */
export function operatorGame(game) {
  if (!game) return {game: "", notice: "Select a game in play to override or void it."};
  const key = gameKey(game.game);
  if (game.finished === true)
    return {game: "", notice: `Game #${key} has ended: it can no longer be overridden or voided.`};
  return {game: key, notice: ""};
}

/**
 * What an armed game action says when it is disarmed because its game
 * ended or another was selected before the confirming press.
 * @param {OperatorAction} action
 * @param {string} armedGame
 * @param {string} nowGame  the game the actions now act on ("" for none)
 */
export function disarmNotice(action, armedGame, nowGame) {
  const what = action === "override" ? "override" : "void";
  if (nowGame === "") return `Game #${armedGame} is no longer in play: its ${what} was cancelled.`;
  return `Game #${nowGame} is selected now: the ${what} of game #${armedGame} was cancelled.`;
}

// ---- Layout ----

export const WIDE_MIN = 1101;
export const DEFAULT_SPLIT = 0.65;

/**
 * The primary column's share kept within [360 / width, max(that, (width −
 * 312) / width)].
 * @param {number} share
 * @param {number} width
 */
export function clampSplit(share, width) {
  const w = Math.max(1, width);
  const low = 360 / w;
  const high = Math.max(low, (w - 312) / w);
  return Math.min(high, Math.max(low, share));
}

export const CARD_MIN = /** @type {Record<string, number>} */ ({games: 220, finished: 130, broadcast: 250, files: 90});

/**
 * A card's height kept between its minimum and max(minimum, 85% of the
 * window height).
 * @param {string} card
 * @param {number} height
 * @param {number} windowHeight
 */
export function clampHeight(card, height, windowHeight) {
  const min = CARD_MIN[card] ?? 72;
  const max = Math.max(min, windowHeight * 0.85);
  return Math.min(max, Math.max(min, height));
}

// ---- PGN ----

/**
 * A tag value as PGN reads it: double quotes become single quotes (as the
 * names have always been copied), a backslash is escaped, and line breaks
 * and other control characters become blanks so one tag stays one line.
 * @param {string} text
 */
function tagValue(text) {
  // eslint-disable-next-line no-control-regex
  return text.replaceAll("\"", "'").replaceAll("\\", "\\\\").replace(/[\u0000-\u001f\u007f]/g, " ");
}

/**
 * Whether a FEN is the standard start, its move counters included (a missing
 * counter reads as the start's), so a game numbered from another move also
 * carries its FEN.
 * @param {string} fen
 */
function isStandardStart(fen) {
  const fields = fen.trim().split(/\s+/);
  return START_FEN.split(" ").every((field, i) => (fields[i] ?? field) === field);
}

/**
 * The short PGN of a game review: the White, Black and Result tags, Variant
 * "Chess960" for a Chess960 game, and SetUp "1" with the FEN when the game
 * did not start from the standard position or is a Chess960 game; an empty
 * line; the moves numbered by their mover from the start FEN's full-move
 * number ("{n}..." before a Black first move); the result.
 * @param {unknown} review  a GameReview
 */
export function pgnText(review) {
  const r = isObject(review) ? review : {};
  const result = ["1-0", "0-1", "1/2-1/2", "*"].includes(str(r.result)) ? str(r.result) : "*";
  const startFen = str(r.start_fen).trim();
  const lines = [
    `[White "${tagValue(str(r.white))}"]`,
    `[Black "${tagValue(str(r.black))}"]`,
    `[Result "${result}"]`,
  ];
  if (r.chess960 === true) lines.push("[Variant \"Chess960\"]");
  if (startFen !== "" && (r.chess960 === true || !isStandardStart(startFen))) {
    lines.push("[SetUp \"1\"]", `[FEN "${tagValue(startFen)}"]`);
  }
  const fields = startFen.split(/\s+/);
  const full = Number(fields[5]);
  let n = Number.isInteger(full) && full >= 1 ? full : 1;
  const plies = records(r.plies);
  const words = [];
  let previous = null;
  for (let i = 0; i < plies.length; i += 1) {
    const p = plies[i];
    /** @type {"white" | "black"} */
    const side = p.side === "black" || p.side === "white" ? p.side :
        i === 0                                           ? (fields[1] === "b" ? "black" : "white") :
        previous === "white"                              ? "black" :
                                                            "white";
    if (side === "white") words.push(`${n}.`);
    else if (previous !== "white") words.push(`${n}...`);
    words.push(str(p.san));
    if (side === "black") n += 1;
    previous = side;
  }
  words.push(result);
  return `${lines.join("\n")}\n\n${words.join(" ")}\n`;
}

// ---- The page's own state ----

/**
 * @typedef {object} Transcript  the excerpt loaded for an incident
 * @property {string} incident     the incident's id
 * @property {"loading" | "done" | "error"} status
 * @property {string} text
 * @property {string | null} path  remembered for "Reveal transcript"
 */

/**
 * @typedef {object} LiveState
 * @property {LivePrefs} prefs
 * @property {string} incident            the selected incident's id ("" for none)
 * @property {Transcript | null} transcript
 * @property {boolean} drawerOpen          the inspector drawer (narrow windows)
 * @property {Map<string, Seen>} seen      live games as last seen, for the lingering selection
 */

/**
 * @param {Storage | null} storage
 * @returns {LiveState}
 */
export function initialLiveState(storage) {
  return {prefs: readLivePrefs(storage), incident: "", transcript: null, drawerOpen: false, seen: new Map()};
}

/**
 * A snapshot's list of texts (anything else in it shown as its text).
 * @param {unknown} list
 * @returns {string[]}
 */
export function texts(list) {
  return Array.isArray(list) ? list.map(str) : [];
}
