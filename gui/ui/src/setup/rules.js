// The rules that keep the setup form consistent and explain it: which
// controls apply to the current choices (and why not), the starting profile a
// picked format writes, Swiss round management, the two-seat formats, human
// mode, the time-control presets, and the hints and notes (the summary card
// is summary.js).
//
// None of these rules calls a command; their effect reaches the native side
// only through the configuration model.js builds. Every operation returns a
// new form state and leaves its argument as it was. Pure module, no DOM.

import {DEFAULT_PAIRING_ENGINE, TC_PRESETS, isSet} from "./form.js";
import {emptyCard, emptyPlayer, newPlayerId} from "./roster.js";

/** @typedef {import("./form.js").FormState} FormState */
/** @typedef {import("./form.js").FormatChoice} FormatChoice */
/** @typedef {import("./roster.js").EngineCard} EngineCard */

// ---- Facts the rules are made of ----

/**
 * A Time control of "inf" or "infinite" in any letter case: sent as `tc`, but
 * neither a session time control nor a clock.
 * @param {string} tc
 */
export function isInfinite(tc) {
  const t = tc.trim().toLowerCase();
  return t === "inf" || t === "infinite";
}

/**
 * A session time control applies: a Time control other than an infinite one.
 * @param {FormState} form
 */
export function sessionTc(form) {
  return isSet(form.tc) && !isInfinite(form.tc);
}

/**
 * Seconds per move is in force: set, with Time control empty. (A Time
 * control wins where both hold a value, so the form never locks both.)
 * @param {FormState} form
 */
export function perMoveTime(form) {
  return !isSet(form.tc) && isSet(form.st);
}

/**
 * The search is clocked: a session time control or a time per move.
 * @param {FormState} form
 */
export function clocked(form) {
  return sessionTc(form) || perMoveTime(form);
}

/**
 * FIDE Dutch is selected: Format swiss with Pairing system "fide-dutch-2026".
 * @param {FormState} form
 */
export function fideDutch(form) {
  return form.format === "swiss" && form.pairingSystem === "fide-dutch-2026";
}

/**
 * Match and SPRT seat exactly two engines.
 * @param {FormState} form
 */
export function twoSeat(form) {
  return form.mode === "engine" && (form.format === "match" || form.format === "sprt");
}

/**
 * A card after the second in a two-seat format: kept, but left out of the
 * configuration.
 * @param {FormState} form
 * @param {number} index  the card's position in `form.engines`
 */
export function isBenched(form, index) {
  return twoSeat(form) && index >= 2;
}

/**
 * The cards that take part (not benched).
 * @param {FormState} form
 */
export function seatedCards(form) {
  return twoSeat(form) ? form.engines.slice(0, 2) : form.engines;
}

export const BENCHED_TEXT = "Benched — this format seats exactly two engines. Switching to a pool format restores it.";

/**
 * The seat badge of the card at `index`: "Candidate" and "Baseline" in SPRT,
 * "Seat 1" and "Seat 2" in a match, else none ("").
 * @param {FormState} form
 * @param {number} index
 */
export function seatBadge(form, index) {
  if (!twoSeat(form) || index > 1) return "";
  if (form.format === "sprt") return index === 0 ? "Candidate" : "Baseline";
  return `Seat ${index + 1}`;
}

/**
 * The kind of the opening file: the chosen Format, else its extension
 * (".epd" and ".fen" EPD, ".pgn" PGN, ".bin" Polyglot, anything else PGN).
 * @param {FormState} form
 * @returns {string}
 */
export function openingKind(form) {
  if (form.openFormat !== "") return form.openFormat;
  const name = form.openFile.trim().toLowerCase();
  if (name.endsWith(".epd") || name.endsWith(".fen")) return "epd";
  if (name.endsWith(".bin")) return "polyglot";
  return "pgn";
}

/**
 * The Swiss round count suggested for `n` engine cards:
 * max(1, min(p − 1, ⌈log₂ p⌉ + 1)) with p = max(2, n).
 * @param {number} n
 */
export function suggestedSwissRounds(n) {
  const p = Math.max(2, n);
  let log = 0;
  while (2 ** log < p) log++;
  return Math.max(1, Math.min(p - 1, log + 1));
}

// ---- Tie-breaks ----

/** @type {Readonly<Record<string, readonly string[]>>} */
const RECOMMENDED_TIE_BREAKS = {
  match: [],
  sprt: [],
  knockout: [],
  swiss: [
    "direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins", "black-wins",
    "tournament-pairing-number"
  ],
  "round-robin": ["direct-encounter", "sonneborn-berger", "koya", "wins", "black-wins", "tournament-pairing-number"],
  "double-round-robin":
      ["direct-encounter", "sonneborn-berger", "koya", "wins", "black-wins", "tournament-pairing-number"],
  gauntlet: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
  pyramid: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
  scheduled: ["direct-encounter", "sonneborn-berger", "wins", "black-wins", "tournament-pairing-number"],
};

/**
 * The recommended tie-break criteria of a format (the same lists the
 * configuration assumes when it has no "tie-breaks" section).
 * @param {string} format
 * @returns {string[]}
 */
export function recommendedTieBreaks(format) {
  return [...(RECOMMENDED_TIE_BREAKS[format] ?? [])];
}

/** @type {Readonly<Record<string, string>>} */
export const TIE_BREAK_NAMES = {
  "direct-encounter": "Direct encounter",
  "buchholz-cut1": "Buchholz Cut-1",
  buchholz: "Buchholz",
  "sonneborn-berger": "Sonneborn–Berger",
  wins: "Wins",
  "black-wins": "Wins with Black",
  koya: "Koya",
  progressive: "Progressive score",
  "tournament-pairing-number": "Pairing number",
};

/**
 * The criterion keys of a typed Tie-break order: split at commas, trimmed,
 * empties dropped.
 * @param {string} text
 */
export function parseTieOrder(text) {
  return text.split(",").map((k) => k.trim()).filter((k) => k !== "");
}

/**
 * The note under the tie-break controls.
 * @param {FormState} form
 */
export function tieBreakNote(form) {
  if (form.tieMode === "shared") return "Equal points share a competition place (for example 1, 2, 2, 4).";
  const keys = form.tieMode === "format" ? recommendedTieBreaks(form.format) : parseTieOrder(form.tieOrder);
  const names = keys.length > 0 ? keys.map((k) => TIE_BREAK_NAMES[k] ?? k).join(" → ") : "no secondary criteria";
  return `Applied left to right: ${names}. Equal values after the last criterion share a place.`;
}

// ---- Availability ----

/** @typedef {{available: boolean, reason: string}} Availability */

/**
 * @param {boolean} ok
 * @param {string} reason
 * @returns {Availability}
 */
function when(ok, reason) {
  return ok ? {available: true, reason: ""} : {available: false, reason};
}

/**
 * The availability of every control a rule governs, keyed by its state field
 * (plus "tcPreset" for the preset list and "openChoose" for the opening
 * file's "Choose file…"). An unavailable control keeps its value and shows
 * its reason; the controls human mode locks are unavailable with no reason.
 * Controls not listed are always available.
 * @param {FormState} form
 * @returns {Record<string, Availability>}
 */
export function availability(form) {
  const f = form.format;
  const fide = fideDutch(form);
  const session = sessionTc(form);
  const fileSet = isSet(form.openFile);
  const genfensSet = isSet(form.genfens);
  const overrides = form.engines.some((c) => isSet(c.tc));
  const delayReason =
      session ? "US delay and Bronstein delay cannot be combined." : "Delay needs a session time control.";
  /** @type {Record<string, Availability>} */
  const out = {
    rounds: when(
        f !== "scheduled" && f !== "knockout" && f !== "sprt",
        f === "sprt"         ? "SPRT stops at a bound or Max games." :
            f === "knockout" ? "The bracket determines the rounds." :
                               "The pairings file determines the rounds."),
    seeds: when(f === "gauntlet", "Only gauntlet uses challenger seeds."),
    swissBye: when(
        f === "swiss" && !fide,
        fide ? "FIDE Dutch pairing-allocated byes are worth one point." : "Only Swiss awards bye points."),
    pairingsFile: when(f === "scheduled", "Only scheduled format reads a pairings file."),
    startpos: when(
        form.variant === "chess960" && !fileSet && !genfensSet,
        form.variant !== "chess960" ? "Only Chess960 accepts a fixed start position." :
                                      "An opening source overrides the generated Chess960 start."),
    games: when(
        f !== "scheduled" && f !== "sprt" && !fide,
        fide             ? "FIDE Dutch uses one game per pairing." :
            f === "sprt" ? "SPRT is capped by Max games." :
                           "Scheduled pairings list individual games."),
    repeat: when(
        f !== "scheduled" && f !== "sprt" && !fide,
        fide             ? "FIDE Dutch pairings are single games with assigned colours." :
            f === "sprt" ? "SPRT requires paired games." :
                           "Scheduled pairings already define each game."),
    noswap: when(f !== "scheduled" && f !== "sprt" && form.repeat, "Only paired games can swap colours."),
    reverse: when(
        f !== "scheduled" && !fide,
        fide ? "FIDE Dutch assigns colours." : "Scheduled pairings already define colours."),
    tcPreset: when(!perMoveTime(form), "Clear Seconds per move to select a session time control."),
    tc: when(!perMoveTime(form), "Clear Seconds per move to enter a session time control."),
    st: when(
        !isSet(form.tc) && !overrides,
        isSet(form.tc) ? "Clear Time control to use a fixed time per move." :
                         "Clear engine time-control overrides before using Seconds per move."),
    timemargin: when(clocked(form), "Only clocked searches use a time margin."),
    overhead: when(clocked(form), "Only clocked searches use move overhead."),
    delay: when(session && (!isSet(form.bronstein) || isSet(form.delay)), delayReason),
    bronstein: when(session && (!isSet(form.delay) || isSet(form.bronstein)), delayReason),
    hourglass: when(session, "Hourglass needs a session time control."),
    openFile: when(!genfensSet, "Clear genfens to use an opening file."),
    openChoose: when(!genfensSet, "Clear genfens to choose an opening file."),
    genfens: when(!fileSet, "Clear the opening file to use genfens."),
    openFormat: when(fileSet, "Choose an opening file first."),
    openPlies: when(
        fileSet && openingKind(form) !== "epd",
        fileSet ? "EPD/FEN positions have no move line to truncate." : "Choose an opening file first."),
    drawMoveCount: when(isSet(form.drawMoveNumber), "Set Draw: after move to enable the draw rule."),
    drawScore: when(isSet(form.drawMoveNumber), "Set Draw: after move to enable the draw rule."),
    resignScore: when(isSet(form.resignMoveCount), "Set Resign: consecutive moves to enable the resign rule."),
    resignTwoSided: when(isSet(form.resignMoveCount), "Set Resign: consecutive moves to enable the resign rule."),
    tbPieces: when(isSet(form.tbPath), "Set a Syzygy path to configure tablebase pieces."),
    pgnPv: when(isSet(form.outPgn), "Set a PGN file before appending principal variations."),
    tieOrder: when(form.tieMode === "custom", "Choose Custom ordered criteria before editing this order."),
  };
  for (const key of ["openOrder", "openStart", "openPolicy", "openExhaustion"]) {
    out[key] = when(fileSet || genfensSet, "Choose an opening source first.");
  }
  if (form.mode === "human") {
    for (const key of ["format", "games", "concurrency", "repeat", "variant", "pairingSystem"]) {
      if (!out[key] || out[key].available) out[key] = {available: false, reason: ""};
    }
  }
  return out;
}

/**
 * The availability of a card's two governed fields, "tc" (Time control
 * override) and "bookDepth" (Book depth).
 * @param {FormState} form
 * @param {EngineCard} card
 * @returns {{tc: Availability, bookDepth: Availability}}
 */
export function cardAvailability(form, card) {
  return {
    tc: when(!perMoveTime(form), "Clear Seconds per move before setting an engine time-control override."),
    bookDepth: when(isSet(card.book), "Set a Polyglot book before choosing its depth."),
  };
}

// Hidden in human mode, whatever another rule says.
const ENGINE_ONLY = [
  "tcPreset",
  "tc",
  "st",
  "depth",
  "nodes",
  "repeat",
  "sprtElo0",
  "sprtElo1",
  "sprtMaxGames",
  "sprtAlpha",
  "sprtBeta",
  "sprtModel",
  "noswap",
  "reverse",
  "armageddon",
  "openingsStep",
  "openFile",
  "openChoose",
  "openFormat",
  "openOrder",
  "openPlies",
  "openStart",
  "openPolicy",
  "openExhaustion",
  "genfens",
  "adjudication",
  "drawMoveNumber",
  "drawMoveCount",
  "drawScore",
  "resignMoveCount",
  "resignScore",
  "resignTwoSided",
  "maxmoves",
  "tbPath",
  "tbPieces",
  "clocks",
  "timemargin",
  "overhead",
  "delay",
  "bronstein",
  "wait",
  "restart",
  "maxCrashes",
  "hourglass",
  "ponder",
  "recover",
  "resources",
  "maxThreads",
  "maxMemoryMb",
  "affinity",
  "priority",
  "outPgn",
  "outEpd",
  "outLivePgn",
  "ratingInterval",
  "debug",
  "pgnPv",
  "enginesStep",
];
const FORMAT_FIELDS = ["seeds", "swissBye", "pairingsFile", "startpos"];

/**
 * The controls and blocks hidden now, by key: the four format-specific
 * fields while unavailable (unless "Show unavailable format options" is
 * ticked), every engine-only control, the Openings step and the engine-only
 * disclosures ("adjudication", "clocks", "resources") in human mode, the
 * Engines step ("enginesStep") in human mode and the Players step
 * ("playersStep") and the human-mode note ("humanNote") in engine mode, and
 * "addEngine" in the two-seat formats.
 * @param {FormState} form
 * @param {boolean} showUnavailable
 * @returns {Set<string>}
 */
export function hiddenControls(form, showUnavailable) {
  const hidden = new Set();
  const avail = availability(form);
  if (!showUnavailable)
    for (const key of FORMAT_FIELDS)
      if (!avail[key].available) hidden.add(key);
  if (form.mode === "human")
    for (const key of ENGINE_ONLY) hidden.add(key);
  else hidden.add("playersStep").add("humanNote");
  if (twoSeat(form)) hidden.add("addEngine");
  return hidden;
}

export const HUMAN_NOTE =
    "Pairings are calculated by the separate Apache-2.0 bbpPairings engine. Engine order supplies the initial Tournament Pairing Numbers. Thandrosil itself is not FIDE-endorsed.";

export const INFINITE_WARNING = "Infinite search needs a depth or node limit, or a maximum-moves draw rule.";

/**
 * The infinite-search warning, or "" when it does not apply.
 * @param {FormState} form
 */
export function infiniteWarning(form) {
  const limited = isSet(form.depth) || isSet(form.nodes) || isSet(form.maxmoves);
  return isInfinite(form.tc) && !limited ? INFINITE_WARNING : "";
}

// ---- Time-control presets ----

/**
 * The preset the list shows for a Time control: the one with that exact
 * value, else "custom".
 * @param {string} tc
 */
export function presetFor(tc) {
  const found = TC_PRESETS.find((p) => p.value !== "custom" && p.value === tc);
  return found ? found.value : "custom";
}

/**
 * Choosing a preset writes its value into Time control and empties Seconds
 * per move; "custom" only empties Seconds per move (the view then moves the
 * focus to Time control).
 * @param {FormState} form
 * @param {string} value
 * @returns {FormState}
 */
export function choosePreset(form, value) {
  return value === "custom" ? {...form, st: ""} : {...form, tc: value, st: ""};
}

// ---- Hints ----

/** @type {Readonly<Record<string, string>>} */
const FORMAT_HINTS = {
  match: "Recommended start: one two-game, colour-swapped mini-match at Blitz 3+2.",
  "round-robin": "Recommended start: two colour-swapped games per opponent pairing, one complete cycle, at Blitz 3+2.",
  "double-round-robin":
      "Recommended start: one game per encounter; the format supplies the colour-reversed second cycle.",
  gauntlet: "Recommended start: one seed faces the pool in two-game, colour-swapped encounters.",
  pyramid: "Recommended start: two colour-swapped games against every earlier-listed engine.",
  knockout:
      "Recommended start: colour-balanced two-game mini-matches; the bracket and tiebreak ladder control the length.",
  scheduled:
      "Recommended start: the pairings file supplies individual games, colours, and rounds, so paired repeat is off.",
  sprt: "SPRT profile: STC 10+0.1, mandatory paired games, Elo [0, 2], 5% errors, and a 20,000-game safety cap.",
};

/**
 * The hint under the time controls for the current format.
 * @param {FormState} form
 */
export function formatHint(form) {
  if (form.format === "swiss") {
    const n = form.engines.length;
    const r = suggestedSwissRounds(n);
    return `FIDE Dutch via bbpPairings: one game per pairing, assigned colours, ${r} ${
        r === 1 ? "round" : "rounds"} for ${n} engines, and a one-point bye.`;
  }
  return FORMAT_HINTS[form.format] ?? "";
}

// ---- Rules that write the form ----

/** @type {Readonly<Record<string, {games: string, rounds: string, repeat: boolean, tc: string}>>} */
const PROFILES = {
  match: {games: "2", rounds: "1", repeat: true, tc: "180+2"},
  "round-robin": {games: "2", rounds: "1", repeat: true, tc: "180+2"},
  gauntlet: {games: "2", rounds: "1", repeat: true, tc: "180+2"},
  pyramid: {games: "2", rounds: "1", repeat: true, tc: "180+2"},
  knockout: {games: "2", rounds: "1", repeat: true, tc: "180+2"},
  "double-round-robin": {games: "1", rounds: "1", repeat: false, tc: "180+2"},
  swiss: {games: "1", rounds: "", repeat: false, tc: "180+2"},
  scheduled: {games: "1", rounds: "1", repeat: false, tc: "180+2"},
  sprt: {games: "2", rounds: "1", repeat: true, tc: "10+0.1"},
};

/**
 * The rules that hold after every change: human mode's locked values, at
 * least two cards in a two-seat format, the SPRT bounds seeded once on
 * entering SPRT (with Paired games ticked and No colour swap unticked), and
 * the Tie-break order field following "Recommended for format" (the
 * format's list) and "Share equal places" (empty).
 * @param {FormState} form
 * @returns {FormState}
 */
export function refresh(form) {
  let f = {...form};
  if (f.mode === "human") {
    f = {
      ...f,
      format: "swiss",
      games: "1",
      concurrency: "1",
      repeat: false,
      variant: "standard",
      pairingSystem: "fide-dutch-2026"
    };
  }
  if (twoSeat(f) && f.engines.length < 2) {
    const engines = [...f.engines];
    let next = f.nextCardNumber;
    while (engines.length < 2) engines.push(emptyCard(next++));
    f = {...f, engines, nextCardNumber: next};
  }
  if (f.format === "sprt" && f.lastFormat !== "sprt") {
    if (!isSet(f.sprtElo0) && !isSet(f.sprtElo1)) f = {...f, sprtElo0: "0", sprtElo1: "2"};
    f = {...f, repeat: true, noswap: false};
  }
  f.lastFormat = f.format;
  if (f.tieMode === "format") f.tieOrder = recommendedTieBreaks(f.format).join(", ");
  else if (f.tieMode === "shared") f.tieOrder = "";
  return f;
}

/**
 * The operator picks a format: the SPRT conflict is cleared and the
 * format's starting profile written (never when a configuration is applied).
 * @param {FormState} form
 * @param {FormatChoice} format
 * @returns {FormState}
 */
export function chooseFormat(form, format) {
  const profile = PROFILES[format] ?? PROFILES.match;
  /** @type {FormState} */
  let f = {
    ...form,
    format,
    sprtConflict: false,
    games: profile.games,
    rounds: profile.rounds,
    repeat: profile.repeat,
    tc: profile.tc,
    noswap: false,
    reverse: false,
    st: "",
    tieMode: "format",
    managedRounds: null,
  };
  if (format === "swiss") {
    const suggestion = String(suggestedSwissRounds(f.engines.length));
    f = {
      ...f,
      rounds: suggestion,
      managedRounds: suggestion,
      swissBye: "1",
      pairingSystem: "fide-dutch-2026",
      initialColor: "white",
      pairingEngine: isSet(f.pairingEngine) ? f.pairingEngine : DEFAULT_PAIRING_ENGINE,
    };
  } else if (format === "gauntlet") {
    f = {...f, seeds: "1"};
  } else if (format === "sprt") {
    if (!isSet(f.sprtElo0) && !isSet(f.sprtElo1)) f = {...f, sprtElo0: "0", sprtElo1: "2"};
    f = {
      ...f,
      sprtAlpha: isSet(f.sprtAlpha) ? f.sprtAlpha : "0.05",
      sprtBeta: isSet(f.sprtBeta) ? f.sprtBeta : "0.05",
      sprtMaxGames: isSet(f.sprtMaxGames) ? f.sprtMaxGames : "20000",
    };
  }
  return refresh(f);
}

/**
 * The operator picks a pairing system; FIDE Dutch under swiss sets one game
 * per pairing, no paired games, no colour swap or reversal, and a one-point bye.
 * @param {FormState} form
 * @param {string} system
 * @returns {FormState}
 */
export function choosePairingSystem(form, system) {
  let f = {...form, pairingSystem: system};
  if (system === "fide-dutch-2026" && f.format === "swiss") {
    f = {...f, games: "1", repeat: false, noswap: false, reverse: false, swissBye: "1"};
  }
  return refresh(f);
}

/**
 * The engine list changed (a card added or removed): while Swiss round
 * management is on, Rounds / cycles takes the new suggestion, unless the
 * operator changed the field since the last suggestion, which ends
 * management and keeps their number.
 * @param {FormState} form
 * @returns {FormState}
 */
export function enginesChanged(form) {
  if (form.managedRounds === null) return refresh(form);
  if (form.rounds !== form.managedRounds) return refresh({...form, managedRounds: null});
  const suggestion = String(suggestedSwissRounds(form.engines.length));
  return refresh({...form, rounds: suggestion, managedRounds: suggestion});
}

/**
 * "Add engine": an empty card (or the given one) at the end.
 * @param {FormState} form
 * @param {EngineCard} [card]  a card made elsewhere; its number is replaced
 * @returns {FormState}
 */
export function addEngine(form, card) {
  const number = form.nextCardNumber;
  const added = card ? {...card, number} : emptyCard(number);
  return enginesChanged({...form, engines: [...form.engines, added], nextCardNumber: number + 1});
}

/**
 * "Remove" on the card with that number.
 * @param {FormState} form
 * @param {number} number
 * @returns {FormState}
 */
export function removeEngine(form, number) {
  return enginesChanged({...form, engines: form.engines.filter((c) => c.number !== number)});
}

/**
 * Replaces the card with that number (edits, probe results); the list's
 * length is unchanged, so Swiss round management is not involved.
 * @param {FormState} form
 * @param {number} number
 * @param {(card: EngineCard) => EngineCard} change
 * @returns {FormState}
 */
export function updateEngine(form, number, change) {
  return refresh({...form, engines: form.engines.map((c) => (c.number === number ? change(c) : c))});
}

/**
 * The operator switches between engine tournament and human desk. Human
 * mode keeps Rounds / cycles (7 when empty or 0), stops Swiss round
 * management and gives an empty roster "Player 1" (2000) and "Player 2"
 * (1900); its locked values follow from `refresh`. Back in engine mode the
 * roster stays but is not sent.
 * @param {FormState} form
 * @param {"engine" | "human"} mode
 * @param {() => string} [newId]
 * @returns {FormState}
 */
export function chooseMode(form, mode, newId = newPlayerId) {
  if (mode === "engine") return refresh({...form, mode});
  const rounds = !isSet(form.rounds) || Number(form.rounds) === 0 ? "7" : form.rounds;
  const players = form.players.length > 0 ?
      form.players :
      [emptyPlayer(newId(), "Player 1", "2000"), emptyPlayer(newId(), "Player 2", "1900")];
  return refresh({...form, mode, rounds, players, managedRounds: null});
}

// The note an applied configuration's SPRT conflict shows until a format is picked.
export const SPRT_CONFLICT =
    "This config carries SPRT bounds, but SPRT is head-to-head only — they are dropped for this format.";
