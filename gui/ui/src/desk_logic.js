// @ts-check
// What the human tournament desk shows, worked out from the snapshot's
// human-tournament records: the head's title, buttons and note, the pairing
// rows with their result texts, the standings' texts and when availability
// may change. Every rule of the tournament itself lives on the native side;
// this only reads what the snapshot reports.
//
// Pure module, no DOM.

import {halfPointsText, tieBreakCode} from "./format.js";
import {isObject, toNumber} from "./values.js";

/** @typedef {import("./json64.js").JsonObject} JsonObject */

/**
 * One board of the current round.
 * @typedef {object} Pairing
 * @property {number} board
 * @property {string} white  participant identifier
 * @property {string} black
 */

/**
 * A recorded result of the current round.
 * @typedef {object} BoardResult
 * @property {number} board
 * @property {string} kind  a result kind ("white-win", ...)
 * @property {number} revision  1 for the first entry, counting corrections
 * @property {boolean} reversed  the players' actual colours were swapped
 */

/**
 * A player who does not play this round, and the points the bye gives.
 * @typedef {object} Bye
 * @property {string} participant  participant identifier
 * @property {string} kind  the TRF letter: "U" pairing-allocated, "H" half point, "F" full point, "Z" zero
 * @property {number} pointsHalf
 */

/**
 * @typedef {object} Round
 * @property {number} round
 * @property {boolean} published
 * @property {Pairing[]} pairings
 * @property {Bye[]} byes  the requested ones, then the pairing's
 * @property {Map<number, BoardResult>} results  by board
 * @property {boolean} complete  every board has a result
 */

/** The three buttons of a board: the result kind and its label. */
export const RESULT_BUTTONS = /** @type {const} */ ([
  ["white-win", "1–0"],
  ["draw", "½–½"],
  ["black-win", "0–1"],
]);

/** The "Other…" list's results: the kind and its entry. */
export const OTHER_RESULTS = /** @type {const} */ ([
  ["white-forfeit-win", "White forfeit win"],
  ["black-forfeit-win", "Black forfeit win"],
  ["double-forfeit", "Double forfeit"],
  ["adjourned-draw-for-pairing", "Adjourned; draw for pairing"],
]);

/** The availability list: the value and its entry. */
export const AVAILABILITIES = /** @type {const} */ ([
  ["active", "Active"],
  ["zero-point-bye", "0-point bye"],
  ["half-point-bye", "½-point bye"],
  ["full-point-bye", "1-point bye"],
  ["withdrawn", "Withdrawn"],
]);

/** @type {Record<string, string>} */
const RESULT_LABELS = {
  "white-win": "1–0",
  draw: "½–½",
  "black-win": "0–1",
  "white-forfeit-win": "1–0 forfeit",
  "black-forfeit-win": "0–1 forfeit",
  "double-forfeit": "0–0",
  "adjourned-draw-for-pairing": "Adjourned (½ for pairing)",
};

/**
 * The label of a result kind: "Pending" without one, an unknown kind by its
 * own text.
 * @param {string | null | undefined} kind
 */
export function resultLabel(kind) {
  if (kind === null || kind === undefined) return "Pending";
  return Object.hasOwn(RESULT_LABELS, kind) ? RESULT_LABELS[kind] : kind;
}

/**
 * A board's Status column: its result's label, then " · rev {n}" for a
 * corrected one.
 * @param {BoardResult | undefined} result
 */
export function statusText(result) {
  if (!result) return resultLabel(null);
  const label = resultLabel(result.kind);
  return result.revision > 1 ? `${label} · rev ${result.revision}` : label;
}

/**
 * A whole number of a record (a bigint one too); `otherwise` when absent.
 * @param {unknown} v
 * @param {number} otherwise
 */
function whole(v, otherwise) {
  return toNumber(v) ?? otherwise;
}

/**
 * The snapshot's current round, or null before the first one.
 * @param {JsonObject | null | undefined} snapshot
 * @returns {Round | null}
 */
export function currentRound(snapshot) {
  const view = /** @type {unknown} */ (snapshot?.human_round);
  if (!isObject(view)) return null;
  const pairings =
      (Array.isArray(view.pairings) ? view.pairings : []).filter(isObject).map((p) => ({
                                                                                 board: whole(p.board, 0),
                                                                                 white: String(p.white ?? ""),
                                                                                 black: String(p.black ?? ""),
                                                                               }));
  /** @type {Map<number, BoardResult>} */
  const results = new Map();
  for (const r of Array.isArray(view.results) ? view.results : []) {
    if (!isObject(r)) continue;
    const board = whole(r.board, 0);
    results.set(board, {
      board,
      kind: String(r.kind ?? ""),
      revision: whole(r.revision, 1),
      reversed: r["reversed-colors"] === true,
    });
  }
  const byes =
      (Array.isArray(view.byes) ? view.byes : []).filter(isObject).map((b) => ({
                                                                         participant: String(b.participant ?? ""),
                                                                         kind: String(b.kind ?? ""),
                                                                         pointsHalf: whole(b["points-half"], 0),
                                                                       }));
  // A view without its list of byes still names the pairing's own.
  if (!Array.isArray(view.byes) && typeof view["pairing-bye"] === "string") {
    byes.push({participant: view["pairing-bye"], kind: "U", pointsHalf: 2});
  }
  return {
    round: whole(view.round, 0),
    published: view.published === true,
    pairings,
    byes,
    results,
    complete: results.size >= pairings.length,
  };
}

/**
 * @typedef {object} DeskHead
 * @property {string} title
 * @property {string} generateLabel
 * @property {boolean} generateHidden
 * @property {boolean} publishHidden
 * @property {boolean} finishHidden
 * @property {string} note
 * @property {boolean} availabilityEnabled  the standings' availability lists
 * @property {boolean} closed  no desk operation can work: results are shown, not entered
 * @property {string} standingsTitle
 */

/**
 * The desk's head: title, which buttons show, the note, and whether
 * availability may change now.
 * @param {JsonObject | null | undefined} snapshot
 * @returns {DeskHead}
 */
export function deskHead(snapshot) {
  const round = currentRound(snapshot);
  const total = whole(snapshot?.human_total_rounds, 0);
  // A finished tournament, or one opened from its folder, has no model on the
  // native side: every operation but the TRF export would be refused.
  if (snapshot?.running !== true) {
    const finished = snapshot?.finished === true;
    const played = round ? round.round : 0;
    return {
      title: finished ? `Tournament finished · ${played} of ${total} rounds` :
                        `Round ${played} of ${total} · not running`,
      generateLabel: "Generate next round",
      generateHidden: true,
      publishHidden: true,
      finishHidden: true,
      note: finished ? "Final standings. Export TRF26… gives the report for independent checking." :
                       "This tournament is not running: resume it from History to go on.",
      availabilityEnabled: false,
      closed: true,
      standingsTitle: finished ? "Final standings" : "Standings",
    };
  }
  if (!round) {
    return {
      title: "Ready for round 1",
      generateLabel: "Generate round",
      generateHidden: false,
      publishHidden: true,
      finishHidden: true,
      note: "Generate the deterministic round, review it, then publish before entering results.",
      availabilityEnabled: true,
      closed: false,
      standingsTitle: "Standings",
    };
  }
  const last = round.round >= total;
  let note;
  if (!round.published) note = "Pairings are a preview. Publishing locks this round.";
  else if (round.complete) note = "Round complete. Generate the next round or finish the tournament.";
  else note = `${round.results.size} of ${round.pairings.length} results recorded.`;
  return {
    title: `Round ${round.round} of ${total} · ${round.published ? "published" : "review"}`,
    generateLabel: "Generate next round",
    generateHidden: !round.complete || last,
    publishHidden: round.published,
    finishHidden: !(round.complete && last),
    note,
    availabilityEnabled: round.complete,
    closed: false,
    standingsTitle: "Standings",
  };
}

/** @type {Record<string, string>} */
const BYE_LABELS = {
  U: "Pairing-allocated bye",
  H: "½-point bye",
  F: "1-point bye",
  Z: "0-point bye"
};

/**
 * The rows under the boards for the round's byes: the player's name, what
 * the bye is ("Withdrawn" for a withdrawn player's zero) and the points it gives.
 * @param {Round} round
 * @param {JsonObject[]} standings
 * @returns {{participant: string, name: string, label: string, points: string}[]}
 */
export function byeRows(round, standings) {
  return round.byes.map((bye) => {
    const row = standings.find((r) => r.id === bye.participant);
    const withdrawn = bye.kind === "Z" && row?.availability === "withdrawn";
    return {
      participant: bye.participant,
      name: playerName(standings, bye.participant),
      label: withdrawn                        ? "Withdrawn" :
          Object.hasOwn(BYE_LABELS, bye.kind) ? BYE_LABELS[bye.kind] :
                                                `Bye ${bye.kind}`,
      points: halfPointsText(bye.pointsHalf),
    };
  });
}

/**
 * The name of a participant: its standing row's name, else the identifier.
 * @param {JsonObject[]} standings
 * @param {string} id
 */
export function playerName(standings, id) {
  const row = standings.find((r) => r.id === id);
  return row && typeof row.name === "string" ? row.name : id;
}

/**
 * The snapshot's standing rows (objects only).
 * @param {JsonObject | null | undefined} snapshot
 * @returns {JsonObject[]}
 */
export function standingRows(snapshot) {
  const rows = /** @type {unknown} */ (snapshot?.human_standings);
  return Array.isArray(rows) ? /** @type {JsonObject[]} */ (rows.filter(isObject)) : [];
}

/**
 * A rank: the number, then "=" when shared.
 * @param {JsonObject} row
 */
export function rankText(row) {
  const rank = row.rank === null || row.rank === undefined ? "" : String(row.rank);
  return row["shared-rank"] === true ? `${rank}=` : rank;
}

/**
 * Points from half points: 7 reads "3½", 0 reads "0".
 * @param {unknown} half
 */
export function pointsFromHalves(half) {
  if (typeof half === "bigint") return halfPointsText(Number(half));
  return typeof half === "number" && Number.isFinite(half) ? halfPointsText(half) : "—";
}

/**
 * A tie-break value to two decimals, a trailing ".00" dropped.
 * @param {unknown} value
 */
function tieBreakValue(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  const text = value.toFixed(2);
  if (!text.endsWith(".00")) return text;
  const whole = text.slice(0, -3);
  return whole === "-0" ? "0" : whole;
}

/**
 * The tie-breaks of a standing row: "{code} {value}" joined by " · ".
 * @param {unknown} list
 */
export function tieBreaksText(list) {
  if (!Array.isArray(list)) return "";
  return list.filter(isObject)
      .map((t) => {
        const criterion = String(t.criterion ?? "");
        return `${tieBreakCode(criterion)} ${tieBreakValue(t.value)}`;
      })
      .join(" · ");
}

/**
 * The key of a board's "Actual colors swapped" choice on this page. A choice
 * belongs to its round: board 1 of the next round is another game.
 * @param {number} round
 * @param {number} board
 */
export function swapKey(round, board) {
  return `${round}:${board}`;
}

/**
 * Whether a board's "Actual colors swapped" box is ticked: the arbiter's
 * choice on this page when there is one, else the recorded result's.
 * @param {Map<string, boolean>} choices  by swapKey
 * @param {Round} round
 * @param {number} board
 */
export function swapped(choices, round, board) {
  const chosen = choices.get(swapKey(round.round, board));
  if (chosen !== undefined) return chosen;
  return round.results.get(board)?.reversed === true;
}

/**
 * The question that opens a correction.
 * @param {number} board
 * @param {string} oldKind
 * @param {string} newKind
 */
export function correctionQuestion(board, oldKind, newKind) {
  return `Correct board ${board} from ${resultLabel(oldKind)} to ${resultLabel(newKind)}. Enter the audit reason:`;
}
