// What the Results page says about a run, without the page: the verdict and
// its style, the key-metric tiles, the plain-text and Markdown summaries,
// the standings' recent form and fault links, the crosstable's cells, the
// completed-games query and its pager, and the statistics rows. Every value
// comes from the snapshot as the program sent it; nothing is recomputed but
// the games' score from their counts and, after an SPRT's verdict, the games
// played out after it.
//
// Pure module, no DOM. Counts may be bigints (json64.js) and are written
// exactly.

import {
  MISSING,
  countText,
  eloBoundText,
  eloText,
  halfPointsText,
  isolate,
  pointsText,
  tieBreakValueText
} from "./format.js";
import {TIE_BREAK_NAMES} from "./setup/rules.js";
import {isFiniteNumber, isObject} from "./values.js";

/** @typedef {Record<string, any>} Snapshot  a StatusSnapshot as received */
/** @typedef {"success" | "error" | "neutral"} VerdictStyle */
/** @typedef {{style: VerdictStyle, headline: string, detail: string}} Verdict */

/**
 * @typedef {object} TieBreakText  how tie-breaks read (the Live page's forms)
 * @property {(row: any) => string} summary   "BH 7.5 · SB 20.25", or "—"
 * @property {(criterion: string) => string} code  the short code ("BH")
 */

/** @param {unknown} n */
function count(n) {
  return typeof n === "number" || typeof n === "bigint" ? n : 0;
}

/** @param {unknown} n */
function isZero(n) {
  return n === 0 || n === 0n;
}

/** @param {unknown} x  two decimals, "—" when missing */
function two(x) {
  return isFiniteNumber(x) ? /** @type {number} */ (x).toFixed(2) : MISSING;
}

/** @param {unknown} list @returns {any[]} */
function listOf(list) {
  return Array.isArray(list) ? list : [];
}

/**
 * The first participant's wins, losses and draws: "3–1–2".
 * @param {Snapshot} s
 */
export function scoreLine(s) {
  return `${count(s.wins)}–${count(s.losses)}–${count(s.draws)}`;
}

/** @param {unknown} n */
function big(n) {
  return typeof n === "bigint" ? n : BigInt(Math.max(0, Math.trunc(Number(count(n)))));
}

/**
 * The games' W–L–D and their score, "3–1–2 (W–L–D), 66.7%", over every
 * finished game; "—" for the score before any.
 * @param {Snapshot} s
 */
function gamesScore(s) {
  const n = Number(count(s.wins)) + Number(count(s.losses)) + Number(count(s.draws));
  const share = n > 0 ? (Number(count(s.wins)) + Number(count(s.draws)) / 2) / n : NaN;
  return {n, percent: n > 0 ? `${(share * 100).toFixed(1)}%` : MISSING};
}

/**
 * An SPRT's figures apart from the games': its verdict and the games it fell
 * after, its pentanomial over the pairs it counted (the statistics in their
 * paired form are over these pairs too), and every finished game's W–L–D
 * with the games played out after the verdict. Null without an SPRT.
 * @param {Snapshot} s
 */
export function sprtFigures(s) {
  if (!isObject(s.sprt)) return null;
  const {llr, lower, upper} = s.sprt;
  const at = count(s.sprt.games);
  /** @type {"H1" | "H0" | null} */
  let accepted = null;
  if (isFiniteNumber(llr) && isFiniteNumber(upper) && llr >= upper) accepted = "H1";
  else if (isFiniteNumber(llr) && isFiniteNumber(lower) && llr <= lower) accepted = "H0";
  const penta = listOf(s.pentanomial);
  const pairs = penta.reduce((sum, c) => sum + big(c), 0n);
  const completed = big(s.completed);
  const booked = big(at);
  const after = completed > booked ? completed - booked : 0n;
  const {n, percent} = gamesScore(s);
  return {
    accepted,
    verdict: accepted ? `${accepted} accepted after ${countText(at, "game")}` :
                        `no verdict after ${countText(at, "game")}`,
    pairs: countText(pairs, "pair"),
    pentanomial: `[${penta.map((c) => String(count(c))).join(", ")}] over ${countText(pairs, "pair")}`,
    llr: `LLR ${two(llr)} ∈ [${two(lower)}, ${two(upper)}]`,
    games: `${countText(n, "game")}: ${scoreLine(s)} (W–L–D), ${percent}`,
    after: accepted ? `${countText(after, "more game")} played out after the verdict` : null,
  };
}

/**
 * The stop cause as the metrics tile and the summaries word it.
 * @param {Snapshot} s
 */
export function stopCauseText(s) {
  if (isObject(s.persistence_failure)) return "persistence failure";
  if (typeof s.stop_cause === "string" && s.stop_cause !== "") return s.stop_cause;
  return s.finished === true ? "completed" : "in progress";
}

/**
 * A human tournament's own figures: it plays no engine games, so its
 * progress is its rounds and the boards with a result.
 * @param {Snapshot} s
 */
function humanFigures(s) {
  const round = isObject(s.human_round) ? count(s.human_round.round) : 0;
  const players = Array.isArray(s.human_standings) ? s.human_standings.filter(isObject) : [];
  return {rounds: `${round} of ${count(s.human_total_rounds)}`, results: String(count(s.completed)), players};
}

/**
 * A human tournament's banner: its leader, or its winner once finished.
 * @param {Snapshot} s
 * @returns {Verdict | null}
 */
function humanVerdict(s) {
  const {rounds, results, players} = humanFigures(s);
  const first = players[0];
  if (!first || isZero(count(s.completed))) return null;
  const half = count(first["points-half"]);
  const cause = typeof s.stop_cause === "string" && s.stop_cause !== "" ? ` · ${s.stop_cause}` : "";
  const detail = `${halfPointsText(Number(half))} points · round ${rounds} · ${results} results recorded${cause}`;
  return s.finished === true ? {style: "success", headline: `Winner: ${first.name}`, detail} :
                               {style: "neutral", headline: `Leader: ${first.name}`, detail};
}

/**
 * The verdict banner: the first rule that applies; null hides the banner.
 * @param {Snapshot | null} s
 * @returns {Verdict | null}
 */
export function verdictOf(s) {
  if (!s) return null;
  const failure = s.persistence_failure;
  if (isObject(failure)) {
    const durable = failure.last_durable_seq ?? "none";
    return {
      style: "error",
      headline: "Recording failed — result incomplete",
      detail: `Failed at event ${failure.failed_seq}; last durable event ${
          durable}. Resume from the event log after fixing storage.`,
    };
  }
  if (s.human_mode === true) return humanVerdict(s);
  const completed = count(s.completed);
  if (isZero(completed)) return null;
  const participants = listOf(s.participants);
  const wins = count(s.wins);
  const losses = count(s.losses);
  const games = `${scoreLine(s)} in ${completed} games`;
  const elo = eloText(isObject(s.stats) ? s.stats : null);
  const sprt = participants.length === 2 ? sprtFigures(s) : null;
  if (sprt) {
    // The Elo of the paired statistics is the SPRT's; without a pair yet it is the games'.
    const paired = isObject(s.stats) && s.stats.paired === true;
    const detail = [
      `SPRT: ${sprt.verdict}, pentanomial ${sprt.pentanomial}${paired ? `, ${elo}` : ""}, ${sprt.llr}`,
      `${sprt.games}${paired ? "" : `, ${elo}`}`,
      ...(sprt.after ? [sprt.after] : []),
    ].join(" · ");
    if (sprt.accepted === "H1")
      return {style: "success", headline: "H1 accepted — the change is an improvement", detail};
    if (sprt.accepted === "H0") return {style: "error", headline: "H0 accepted — no improvement shown", detail};
    return {
      style: "neutral",
      headline: s.finished === true ? "Inconclusive — no bound reached" : "In progress",
      detail
    };
  }
  if (participants.length === 2) {
    const detail = `${elo} · ${games}`;
    if (wins > losses)
      return {style: "success", headline: `${isolate(String(participants[0]))} leads the match`, detail};
    if (losses > wins) return {style: "error", headline: `${isolate(String(participants[1]))} leads the match`, detail};
    return {style: "neutral", headline: "Match level", detail};
  }
  const first = listOf(s.standings)[0];
  if (!isObject(first)) return null;
  const cause = typeof s.stop_cause === "string" && s.stop_cause !== "" ? ` · ${s.stop_cause}` : "";
  const detail = `${pointsText(first.points)} / ${count(first.games)} · ${completed} games played${cause}`;
  return s.finished === true ? {style: "success", headline: `Winner: ${isolate(String(first.name))}`, detail} :
                               {style: "neutral", headline: `Leader: ${isolate(String(first.name))}`, detail};
}

/**
 * Whether the run has a score of its first participant against the rest:
 * with more than two participants the counts of a pairing mean nothing for
 * the run (they stay 0–0–0), so the score is left out.
 * @param {Snapshot} s
 */
export function hasScore(s) {
  return listOf(s.participants).length <= 2;
}

/**
 * The key-metric tiles: Games, Format, Seed, Score (for one pairing only)
 * and Stop cause.
 * @param {Snapshot} s
 * @returns {{label: string, value: string}[]}
 */
export function metricTiles(s) {
  const stats = isObject(s.stats) ? s.stats : null;
  const format = typeof s.format === "string" && s.format !== "" ? s.format : MISSING;
  if (s.human_mode === true) {
    const {rounds, results, players} = humanFigures(s);
    return [
      {label: "Rounds", value: rounds},
      {label: "Format", value: format},
      {label: "Players", value: String(players.length)},
      {label: "Results recorded", value: results},
      {label: "Stop cause", value: stopCauseText(s)},
    ];
  }
  const seed = typeof s.seed === "number" || typeof s.seed === "bigint" ? String(s.seed) : MISSING;
  // The paired statistics are over pairs: the tile beside the games is the
  // games' score.
  const games = gamesScore(s);
  const score = games.n > 0                ? games.percent :
      stats && isFiniteNumber(stats.score) ? `${(stats.score * 100).toFixed(1)}%` :
                                             scoreLine(s);
  return [
    {label: "Games", value: String(count(s.completed))},
    {label: "Format", value: format},
    {label: "Seed", value: seed},
    ...(hasScore(s) ? [{label: "Score", value: score}] : []),
    {label: "Stop cause", value: stopCauseText(s)},
  ];
}

/**
 * A row's rank: its rank (else its position from 1), then "=" when shared.
 * @param {any} row
 * @param {number} index
 */
export function rankText(row, index) {
  const rank = typeof row?.rank === "number" && row.rank > 0 ? row.rank : index + 1;
  return `${rank}${row?.shared_rank === true ? "=" : ""}`;
}

/**
 * The standings' columns around the tie-breaks: a human tournament's players
 * have no Elo, form or engine faults.
 * @param {Snapshot} s
 * @returns {{name: string, after: string[]}}
 */
export function standingsColumns(s) {
  if (s.human_mode === true) return {name: "Player", after: ["Games", "W", "L", "D"]};
  return {name: "Engine", after: ["Games", "W", "L", "D", "Form", "Elo", "Time losses", "Crashes", "Illegal"]};
}

/** @param {any} row  Elo with one decimal, or "—" */
export function standingEloText(row) {
  if (!isFiniteNumber(row?.elo)) return MISSING;
  const bound = eloBoundText(row.elo);
  if (bound) return bound;
  const text = row.elo.toFixed(1);
  // A level score's estimate comes out a hair below zero.
  return text === "-0.0" ? "0.0" : text;
}

/**
 * The criteria of the first standings row, in order: the tie-break columns.
 * @param {Snapshot} s
 * @returns {string[]}
 */
export function tieBreakCriteria(s) {
  const first = listOf(s.standings)[0];
  return listOf(first?.tie_breaks).map((t) => String(t?.criterion ?? ""));
}

/**
 * A criterion's full name, the tooltip of its column; an unknown one reads
 * as its key.
 * @param {string} criterion
 */
export function tieBreakName(criterion) {
  return Object.hasOwn(TIE_BREAK_NAMES, criterion) ? TIE_BREAK_NAMES[criterion] : criterion;
}

/**
 * A row's value of one criterion in the compact number form; "—" without it.
 * @param {any} row
 * @param {string} criterion
 */
export function tieBreakCell(row, criterion) {
  const found = listOf(row?.tie_breaks).find((t) => t?.criterion === criterion);
  return found ? tieBreakValueText(criterion, found.value) : MISSING;
}

/**
 * Cuts a text to `n` characters (code points, never half a pair).
 * @param {string} text
 * @param {number} n
 */
function cut(text, n) {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join("");
}

/**
 * Pads a text with blanks to `n` characters on the right.
 * @param {string} text
 * @param {number} n
 */
function padEnd(text, n) {
  return text + " ".repeat(Math.max(0, n - Array.from(text).length));
}

/**
 * Pads on the left.
 * @param {string} text
 * @param {number} n
 */
function padStart(text, n) {
  return " ".repeat(Math.max(0, n - Array.from(text).length)) + text;
}

export const PLAIN_HEADER = "# Engine                Pts     G    W    L    D     Elo  Tie-breaks";

/**
 * @typedef {object} AppInfo
 * @property {string} version
 * @property {string} platform
 */

/**
 * The plain-text summary, lines joined by "\n".
 * @param {Snapshot} s
 * @param {AppInfo} app
 * @param {TieBreakText} tb
 */
export function plainSummary(s, app, tb) {
  const lines = [`Thandrosil ${app.version} · ${app.platform}`];
  if (typeof s.event_name === "string" && s.event_name !== "") lines.push(s.event_name);
  const [, format, seed] = metricTiles(s);
  lines.push(`Format: ${format.value} · Seed: ${seed.value}`);
  lines.push(`Stop cause: ${stopCauseText(s)}`);
  const verdict = verdictOf(s);
  if (verdict) lines.push(verdict.headline, verdict.detail);
  lines.push("", PLAIN_HEADER);
  listOf(s.standings).forEach((row, i) => {
    const fields = [
      padEnd(rankText(row, i), 2),
      padEnd(cut(String(row?.name ?? ""), 20), 20),
      padStart(pointsText(row?.points), 5),
      padStart(String(count(row?.games)), 5),
      padStart(String(count(row?.wins)), 4),
      padStart(String(count(row?.losses)), 4),
      padStart(String(count(row?.draws)), 4),
      padStart(standingEloText(row), 7),
    ];
    lines.push(`${fields.join(" ")}  ${tb.summary(row)}`);
  });
  return lines.join("\n");
}

/** @param {string} text  a table cell: every "|" escaped */
function cell(text) {
  return text.replaceAll("|", "\\|");
}

/**
 * The Markdown summary, lines joined by "\n".
 * @param {Snapshot} s
 * @param {AppInfo} app
 * @param {TieBreakText} tb
 */
export function markdownSummary(s, app, tb) {
  const title = typeof s.event_name === "string" && s.event_name !== "" ? s.event_name : "Thandrosil tournament";
  const [, format, seed] = metricTiles(s);
  const lines = [
    `# ${title}`,
    "",
    `- Application: Thandrosil ${app.version} (${app.platform})`,
    `- Format: ${format.value}`,
    `- Seed: ${seed.value}`,
    `- Stop cause: ${stopCauseText(s)}`,
  ];
  if (hasScore(s)) lines.push(`- Score: ${scoreLine(s)}`);
  const verdict = verdictOf(s);
  if (verdict) lines.push(`- Verdict: ${verdict.headline} — ${verdict.detail}`);
  const criteria = tieBreakCriteria(s);
  const head = ["#", "Engine", "Points", ...criteria.map((c) => tb.code(c)), "Games", "W", "L", "D", "Elo"];
  lines.push("", `| ${head.map(cell).join(" | ")} |`);
  lines.push(`| ${head.map((h) => (h === "Engine" ? "---" : "---:")).join(" | ")} |`);
  listOf(s.standings).forEach((row, i) => {
    const values = [
      rankText(row, i),
      String(row?.name ?? ""),
      pointsText(row?.points),
      ...criteria.map((c) => tieBreakCell(row, c)),
      String(count(row?.games)),
      String(count(row?.wins)),
      String(count(row?.losses)),
      String(count(row?.draws)),
      standingEloText(row),
    ];
    lines.push(`| ${values.map(cell).join(" | ")} |`);
  });
  return lines.join("\n");
}

/**
 * An engine's last five games of `recent`, oldest first, as "W", "D" or
 * "L" from its side.
 * @param {Snapshot} s
 * @param {string} name
 * @returns {("W" | "D" | "L")[]}
 */
export function recentForm(s, name) {
  const games = listOf(s.recent).filter((g) => g?.white === name || g?.black === name);
  return games.slice(-5).map((g) => {
    if (g.result === "1/2-1/2") return "D";
    const won = (g.white === name && g.result === "1-0") || (g.black === name && g.result === "0-1");
    return won ? "W" : "L";
  });
}

// The fault links: the count's key, its label and the ending code that finds
// its games, with the engine as the one at fault, so the list leaves out its
// opponents' faults as the count does. The termination texts of a crash ("White's connection
// terminates") and a time loss ("White loses on time") name no fault, so the
// links filter by the code, which the query matches too.
export const FAULT_LINKS = /** @type {const} */ ([
  {key: "time_losses", label: "time losses", termination: "time_forfeit"},
  {key: "crashes", label: "crashes", termination: "engine_crash"},
  {key: "illegal", label: "illegal moves", termination: "illegal_move"},
]);

/**
 * The crosstable's cell of a pairing: its button text, or "·" without one.
 * @param {any} crosstable
 * @param {number} row
 * @param {number} col
 * @returns {string | null}  null: no cell for that pairing
 */
export function crosstableCellText(crosstable, row, col) {
  const found = listOf(crosstable?.cells).find((c) => Number(c?.row) === row && Number(c?.col) === col);
  if (!found) return null;
  return `+${count(found.wins)} -${count(found.losses)} =${count(found.draws)}`;
}

export const GAMES_PAGE_SIZE = 50;
// Milliseconds from the last filter change to the reload of the first page.
export const FILTER_DEBOUNCE_MS = 120;

/**
 * @typedef {object} GameFilterForm  the browser's filter controls as typed
 * @property {string} engine
 * @property {string} opponent
 * @property {string} result
 * @property {string} termination
 * @property {string} round
 * @property {string} opening
 * @property {boolean} technical
 * @property {string} atFault  the engine whose own faults a fault count lists; no control shows it
 */

/** @returns {GameFilterForm} */
export function emptyGameFilters() {
  return {engine: "", opponent: "", result: "", termination: "", round: "", opening: "", technical: false, atFault: ""};
}

/**
 * The `filters` argument of `completed_games`.
 * @param {GameFilterForm} f
 * @param {number} page
 */
export function gamesQuery(f, page) {
  /** @param {string} t */
  const text = (t) => (t === "" ? null : t);
  const round = f.round.trim() === "" ? NaN : Number(f.round);
  return {
    engine: text(f.engine),
    opponent: text(f.opponent),
    result: text(f.result),
    termination: text(f.termination.trim()),
    round: Number.isInteger(round) && round >= 0 ? round : null,
    opening: text(f.opening.trim()),
    technical: f.technical ? true : null,
    page,
    page_size: GAMES_PAGE_SIZE,
    at_fault: text(f.atFault),
  };
}

/**
 * The pager after an answer: the summary, the page text and which buttons
 * are disabled.
 * @param {{total: unknown, page: unknown, page_size: unknown}} answer
 */
export function pagerView(answer) {
  const total = Number(count(answer.total));
  const page = Math.max(1, Number(count(answer.page)) || 1);
  const size = Math.max(1, Number(count(answer.page_size)) || GAMES_PAGE_SIZE);
  const first = (page - 1) * size + 1;
  const last = Math.min(total, page * size);
  return {
    summary: total === 0 ? "0 games" : `${first}–${last} of ${total} games`,
    pageText: `Page ${page}`,
    page,
    previousDisabled: page <= 1,
    nextDisabled: last >= total,
  };
}

/**
 * The normalized Elo with the half-width of its 95% interval, as the Elo
 * difference reads: "+3.05 ± 1.20"; without an interval the value alone.
 * @param {any} stats
 */
export function normalizedEloText(stats) {
  const {nelo, nelo_error: error} = stats;
  if (!isFiniteNumber(nelo)) return MISSING;
  const signed = `${nelo >= 0 ? "+" : ""}${nelo.toFixed(2)}`;
  return isFiniteNumber(error) ? `${signed} ± ${error.toFixed(2)}` : signed;
}

/** @param {unknown} x */
function percentText(x) {
  return isFiniteNumber(x) ? `${(/** @type {number} */ (x) * 100).toFixed(1)}%` : MISSING;
}

/** @param {unknown} penta  "LL 0 · LD 1 · DD/WL 1 · WD 1 · WW 0" */
function pentanomialText(penta) {
  const counts = listOf(penta);
  return ["LL", "LD", "DD/WL", "WD", "WW"].map((l, i) => `${l} ${count(counts[i])}`).join(" · ");
}

/**
 * The statistics rows of an SPRT run: the games' figures, then the SPRT's
 * over the pairs it counted, each labelled as the SPRT's.
 * @param {[string, string][]} rows
 * @param {Snapshot} s
 * @param {any} stats
 * @param {NonNullable<ReturnType<typeof sprtFigures>>} sprt
 */
function sprtStatisticsRows(rows, s, stats, sprt) {
  const {n, percent} = gamesScore(s);
  rows.push(
      ["Score", `${count(s.wins)} - ${count(s.losses)} - ${count(s.draws)} (${percent}) in ${countText(n, "game")}`]);
  if (stats) rows.push(["Draw ratio", percentText(stats.draw_ratio)]);
  rows.push(["SPRT verdict", sprt.verdict]);
  if (sprt.after) rows.push(["After the verdict", sprt.after]);
  const paired = stats?.paired === true;
  // Before its first pair the statistics are the games' own.
  const over = paired ? "SPRT " : "";
  if (stats) {
    if (paired) rows.push(["SPRT score", `${percentText(stats.score)} over ${countText(count(stats.pairs), "pair")}`]);
    const elo = eloText(stats);
    rows.push([`${over}Elo difference`, elo.endsWith(" Elo") ? elo.slice(0, -4) : elo]);
    rows.push([`${over}LOS`, percentText(stats.los)]);
    if (paired) rows.push(["SPRT normalized Elo", normalizedEloText(stats)]);
  }
  rows.push(["SPRT pentanomial", `${pentanomialText(s.pentanomial)} over ${sprt.pairs}`]);
  rows.push(["SPRT LLR", `${two(s.sprt.llr)} (${two(s.sprt.lower)}, ${two(s.sprt.upper)})`]);
}

/**
 * The statistics rows: label, value.
 * @param {Snapshot} s
 * @returns {[string, string][]}
 */
export function statisticsRows(s) {
  /** @type {[string, string][]} */
  const rows = [];
  if (s.human_mode === true) {
    const {rounds, results, players} = humanFigures(s);
    rows.push(["Rounds", rounds], ["Results recorded", results], ["Players", String(players.length)]);
    if (typeof s.stop_cause === "string" && s.stop_cause !== "") rows.push(["Stop cause", s.stop_cause]);
    return rows;
  }
  rows.push(["Completed games", String(count(s.completed))]);
  const stats = isObject(s.stats) ? s.stats : null;
  const sprt = sprtFigures(s);
  if (sprt) {
    sprtStatisticsRows(rows, s, stats, sprt);
    if (typeof s.stop_cause === "string" && s.stop_cause !== "") rows.push(["Stop cause", s.stop_cause]);
    return rows;
  }
  if (stats) {
    const percent = percentText;
    // The score beside the W–L–D is over those games; a paired run's own
    // score is over its pairs, as its Elo, LOS and pentanomial are.
    rows.push(["Score", `${count(s.wins)} - ${count(s.losses)} - ${count(s.draws)} (${gamesScore(s).percent})`]);
    if (stats.paired === true) {
      rows.push(["Paired score", `${percent(stats.score)} over ${countText(count(stats.pairs), "pair")}`]);
    }
    const elo = eloText(stats);
    rows.push(["Elo difference", elo.endsWith(" Elo") ? elo.slice(0, -4) : elo]);
    rows.push(["LOS", percent(stats.los)]);
    if (stats.paired === true) {
      rows.push(["Normalized Elo", normalizedEloText(stats)]);
    }
    rows.push(["Draw ratio", percent(stats.draw_ratio)]);
    rows.push(["Pentanomial", pentanomialText(s.pentanomial)]);
    rows.push(["Pairs", String(count(stats.pairs))]);
  }
  if (typeof s.stop_cause === "string" && s.stop_cause !== "") rows.push(["Stop cause", s.stop_cause]);
  return rows;
}
