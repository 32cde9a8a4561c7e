// The Setup page's form as data: the state of every control, the choices of
// its lists, the labels, and the two starting points of a form (the authored
// defaults a new tournament shows, and the silent form a configuration is
// applied onto).
//
// Conventions of the state (model.js and rules.js rely on them):
// - a text or number field holds its text exactly as typed ("" = empty);
//   number fields are turned into numbers only when a configuration is built;
// - a list holds the value of its choice; a tick box a boolean;
// - engine cards and player rows are lists of plain records (roster.js);
// - nothing here is ever mutated by the setup modules: every operation
//   returns a new state and leaves its argument as it was.
//
// Pure module, no DOM.

import {exactInteger} from "../json64.js";

/** @typedef {import("../json64.js").JsonValue} JsonValue */
/** @typedef {import("../json64.js").JsonObject} JsonObject */
/** @typedef {import("./roster.js").EngineCard} EngineCard */
/** @typedef {import("./roster.js").PlayerRow} PlayerRow */

/**
 * @typedef {"match" | "round-robin" | "double-round-robin" | "gauntlet" | "pyramid" | "swiss" | "knockout" | "scheduled" | "sprt"} FormatChoice
 */

/**
 * Every control of the two setup columns, plus the few facts the rules keep.
 * @typedef {object} FormState
 * @property {"engine" | "human"} mode            Operation
 * @property {FormatChoice} format                Format ("sprt" is built as "match" with an sprt table)
 * @property {string} variant                     Variant: "standard", "chess960", "dfrc"
 * @property {string} games                       Games per encounter
 * @property {string} rounds                      Rounds / cycles
 * @property {string} concurrency                 Concurrency
 * @property {string} seeds                       Gauntlet seeds
 * @property {string} swissBye                    Swiss bye points
 * @property {string} pairingsFile                Pairings file
 * @property {string} startpos                    960 start position
 * @property {string} pairingSystem               Pairing system: "fide-dutch-2026", "score-swiss-legacy"
 * @property {string} pairingEngine               Pairing engine
 * @property {string} initialColor                Initial colour: "white", "black"
 * @property {string} tc                          Time control (the preset list follows it)
 * @property {string} st                          Seconds per move
 * @property {string} depth                       Fixed depth
 * @property {string} nodes                       Fixed nodes
 * @property {boolean} repeat                     Paired games (repeat opening, swap colors)
 * @property {string} sprtElo0                    elo0 (H0)
 * @property {string} sprtElo1                    elo1 (H1)
 * @property {string} sprtMaxGames                Max games
 * @property {string} sprtAlpha                   alpha
 * @property {string} sprtBeta                    beta
 * @property {string} sprtModel                   Elo model: "logistic", "normalized"
 * @property {boolean} noswap                     No colour swap
 * @property {boolean} reverse                    Reverse colours
 * @property {boolean} armageddon                 Armageddon scoring
 * @property {"format" | "shared" | "custom"} tieMode  Standings ties
 * @property {string} tieOrder                    Tie-break order (comma-separated criterion keys)
 * @property {string} openFile                    Openings: File
 * @property {string} openFormat                  Openings: Format ("" infers from the extension)
 * @property {string} openOrder                   Openings: Order
 * @property {string} openPlies                   Openings: Plies
 * @property {string} openStart                   Openings: Start offset
 * @property {string} openPolicy                  Openings: Advance policy
 * @property {string} openExhaustion              Openings: When exhausted
 * @property {string} genfens                     Openings: genfens
 * @property {string} drawMoveNumber              Draw: after move
 * @property {string} drawMoveCount               Draw: consecutive moves
 * @property {string} drawScore                   Draw: |score| ≤ cp
 * @property {string} resignMoveCount             Resign: consecutive moves
 * @property {string} resignScore                 Resign: score ≤ −cp
 * @property {boolean} resignTwoSided             Resign requires both engines to agree
 * @property {string} maxmoves                    Max moves (draw)
 * @property {string} tbPath                      Syzygy path
 * @property {string} tbPieces                    Tablebase pieces
 * @property {string} timemargin                  Time margin (ms)
 * @property {string} overhead                    Move overhead (ms)
 * @property {string} delay                       US delay (ms)
 * @property {string} bronstein                   Bronstein delay (ms)
 * @property {string} wait                        Wait between games (ms)
 * @property {string} restart                     Restart policy: "auto", "on", "off"
 * @property {string} maxCrashes                  Withdraw after N crashes
 * @property {boolean} hourglass                  Hourglass clock
 * @property {boolean} ponder                     Ponder
 * @property {boolean} recover                    Continue after a crash
 * @property {string} maxThreads                  Maximum engine threads
 * @property {string} maxMemoryMb                 Maximum engine memory (MiB)
 * @property {string} affinity                    CPU affinity: "off", "compact", "spread"
 * @property {string} priority                    Default process priority
 * @property {string} event                       Event name
 * @property {string} site                        Site
 * @property {string} seed                        Seed (digits; kept as text so 64-bit seeds stay exact)
 * @property {string} outDir                      Output directory
 * @property {string} outPgn                      PGN file
 * @property {string} outEpd                      EPD file
 * @property {string} outJsonl                    JSONL event stream
 * @property {string} outLivePgn                  Live PGN (broadcast)
 * @property {string} ratingInterval              Rating interval
 * @property {boolean} debug                      Write engine I/O transcripts
 * @property {boolean} pgnPv                      Append PVs to PGN comments
 * @property {EngineCard[]} engines               the engine cards, in order
 * @property {PlayerRow[]} players                the player rows, in order
 * @property {number} nextCardNumber              the number the next new card gets
 * @property {boolean} sprtConflict               an applied configuration carried SPRT bounds the format cannot hold
 * @property {string} lastFormat                  the format the rules saw last (entering SPRT seeds its bounds once)
 * @property {string | null} managedRounds        the last suggested Swiss round count while Swiss round management is on
 * @property {JsonObject | null} carry            the configuration last applied: the source of every key the form does not model
 */

/** @typedef {{value: string, label: string}} Choice */

/** @type {readonly Choice[]} */
export const OPERATIONS = [
  {value: "engine", label: "Engine tournament"},
  {value: "human", label: "Human / arbiter desk"},
];

/** @type {readonly Choice[]} */
export const FORMATS = [
  {value: "match", label: "match (two engines)"},
  {value: "round-robin", label: "round-robin"},
  {value: "double-round-robin", label: "double round-robin"},
  {value: "gauntlet", label: "gauntlet"},
  {value: "pyramid", label: "pyramid"},
  {value: "swiss", label: "swiss"},
  {value: "knockout", label: "knockout"},
  {value: "scheduled", label: "scheduled (pairings file)"},
  {value: "sprt", label: "SPRT test (candidate vs baseline)"},
];

/** @type {readonly Choice[]} */
export const VARIANTS = [
  {value: "standard", label: "standard"},
  {value: "chess960", label: "Chess960"},
  {value: "dfrc", label: "DFRC"},
];

/** @type {readonly Choice[]} */
export const PAIRING_SYSTEMS = [
  {value: "fide-dutch-2026", label: "FIDE Dutch 2026"},
  {value: "score-swiss-legacy", label: "Legacy score Swiss (compatibility)"},
];

/** @type {readonly Choice[]} */
export const INITIAL_COLORS = [
  {value: "white", label: "White"},
  {value: "black", label: "Black"},
];

// The value "custom" is no time control: choosing it only clears Seconds per
// move and hands the focus to Time control.
/** @type {readonly Choice[]} */
export const TC_PRESETS = [
  {value: "10+0.1", label: "SPRT — STC 10s+0.1"},
  {value: "60+0.6", label: "SPRT — LTC 60s+0.6"},
  {value: "180+1.8", label: "VLTC 180s+1.8"},
  {value: "60+1", label: "Bullet 1+1"},
  {value: "180+2", label: "Blitz 3+2"},
  {value: "300+3", label: "Blitz 5+3"},
  {value: "600+5", label: "Rapid 10+5"},
  {value: "900+10", label: "Rapid 15+10"},
  {value: "1800+20", label: "Classical 30+20"},
  {value: "40/3600", label: "Classical 40 moves/60 min"},
  {value: "custom", label: "custom…"},
];

/** @type {readonly Choice[]} */
export const SPRT_MODELS = [
  {value: "logistic", label: "logistic"},
  {value: "normalized", label: "normalized"},
];

/** @type {readonly Choice[]} */
export const TIE_MODES = [
  {value: "format", label: "Recommended for format"},
  {value: "shared", label: "Share equal places"},
  {value: "custom", label: "Custom ordered criteria"},
];

/** @type {readonly Choice[]} */
export const OPENING_FORMATS = [
  {value: "", label: "infer from extension"},
  {value: "epd", label: "EPD / FEN"},
  {value: "pgn", label: "PGN"},
  {value: "polyglot", label: "Polyglot .bin"},
];

/** @type {readonly Choice[]} */
export const OPENING_ORDERS = [
  {value: "sequential", label: "sequential"},
  {value: "random", label: "random"},
];

/** @type {readonly Choice[]} */
export const ADVANCE_POLICIES = [
  {value: "default", label: "default"},
  {value: "encounter", label: "per encounter"},
  {value: "round", label: "per round"},
];

/** @type {readonly Choice[]} */
export const EXHAUSTION_POLICIES = [
  {value: "wrap", label: "wrap"},
  {value: "reshuffle", label: "reshuffle"},
  {value: "stop", label: "stop"},
];

/** @type {readonly Choice[]} */
export const RESTART_POLICIES = [
  {value: "auto", label: "auto (restart only after a crash)"},
  {value: "on", label: "every game"},
  {value: "off", label: "never"},
];

/** @type {readonly Choice[]} */
export const AFFINITIES = [
  {value: "off", label: "off"},
  {value: "compact", label: "compact"},
  {value: "spread", label: "spread"},
];

/** @type {readonly Choice[]} */
export const PRIORITIES = [
  {value: "idle", label: "idle"},
  {value: "below-normal", label: "below normal"},
  {value: "normal", label: "normal"},
  {value: "above-normal", label: "above normal"},
  {value: "high", label: "high"},
];

/** @type {readonly Choice[]} */
export const CARD_PROTOCOLS = [
  {value: "", label: "auto"},
  {value: "uci", label: "UCI"},
  {value: "cecp", label: "CECP"},
];

/** @type {readonly Choice[]} */
export const CARD_PRIORITIES = [{value: "", label: "inherit"}, ...PRIORITIES];

/** @type {readonly Choice[]} */
export const TITLES = [
  {value: "", label: "—"},
  ...["GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM"].map((t) => ({value: t, label: t})),
];

// The pairing program's name when the form authors one (no ".exe" on Linux).
export const DEFAULT_PAIRING_ENGINE = "bbpPairings";

/** The label of each control of the two columns, keyed by its state field. */
export const LABELS = /** @type {const} */ ({
  mode: "Operation",
  format: "Format",
  variant: "Variant",
  games: "Games per encounter",
  rounds: "Rounds / cycles",
  concurrency: "Concurrency",
  seeds: "Gauntlet seeds",
  swissBye: "Swiss bye points",
  pairingsFile: "Pairings file",
  startpos: "960 start position",
  pairingSystem: "Pairing system",
  pairingEngine: "Pairing engine",
  initialColor: "Initial colour",
  tcPreset: "Time control preset",
  tc: "Time control",
  st: "Seconds per move",
  depth: "Fixed depth",
  nodes: "Fixed nodes",
  repeat: "Paired games (repeat opening, swap colors)",
  sprtElo0: "elo0 (H0)",
  sprtElo1: "elo1 (H1)",
  sprtMaxGames: "Max games",
  sprtAlpha: "alpha",
  sprtBeta: "beta",
  sprtModel: "Elo model",
  noswap: "No colour swap",
  reverse: "Reverse colours",
  armageddon: "Armageddon scoring",
  tieMode: "Standings ties",
  tieOrder: "Tie-break order",
  openFile: "File",
  openFormat: "Format",
  openOrder: "Order",
  openPlies: "Plies",
  openStart: "Start offset",
  openPolicy: "Advance policy",
  openExhaustion: "When exhausted",
  genfens: "genfens (count [book PATH])",
  drawMoveNumber: "Draw: after move",
  drawMoveCount: "Draw: consecutive moves",
  drawScore: "Draw: |score| ≤ cp",
  resignMoveCount: "Resign: consecutive moves",
  resignScore: "Resign: score ≤ −cp",
  maxmoves: "Max moves (draw)",
  tbPath: "Syzygy path",
  tbPieces: "Tablebase pieces",
  resignTwoSided: "Resign requires both engines to agree",
  timemargin: "Time margin (ms)",
  overhead: "Move overhead (ms)",
  delay: "US delay (ms)",
  bronstein: "Bronstein delay (ms)",
  wait: "Wait between games (ms)",
  restart: "Restart policy",
  maxCrashes: "Withdraw after N crashes",
  hourglass: "Hourglass clock",
  ponder: "Ponder",
  recover: "Continue after a crash",
  maxThreads: "Maximum engine threads",
  maxMemoryMb: "Maximum engine memory (MiB)",
  affinity: "CPU affinity",
  priority: "Default process priority",
  event: "Event name",
  site: "Site",
  seed: "Seed",
  outDir: "Output directory",
  outPgn: "PGN file",
  outEpd: "EPD file",
  outJsonl: "JSONL event stream",
  outLivePgn: "Live PGN (broadcast)",
  ratingInterval: "Rating interval",
  debug: "Write engine I/O transcripts",
  pgnPv: "Append PVs to PGN comments",
});

/** @typedef {keyof typeof LABELS} ControlKey */

/**
 * The form a configuration is applied onto: every field says only what a
 * configuration without that key means. Text and number fields are empty
 * (an empty field builds the same value the configuration's reader assumes
 * for a missing key), lists and tick boxes hold the reader's default.
 * No engine cards, no players.
 * @returns {FormState}
 */
export function silentForm() {
  return {
    mode: "engine",
    format: "match",
    variant: "standard",
    games: "",
    rounds: "",
    concurrency: "",
    seeds: "",
    swissBye: "",
    pairingsFile: "",
    startpos: "",
    pairingSystem: "score-swiss-legacy",
    pairingEngine: "",
    initialColor: "white",
    tc: "",
    st: "",
    depth: "",
    nodes: "",
    repeat: true,
    sprtElo0: "",
    sprtElo1: "",
    sprtMaxGames: "",
    sprtAlpha: "",
    sprtBeta: "",
    sprtModel: "logistic",
    noswap: false,
    reverse: false,
    armageddon: false,
    tieMode: "format",
    tieOrder: "",
    openFile: "",
    openFormat: "",
    openOrder: "sequential",
    openPlies: "",
    openStart: "",
    openPolicy: "default",
    openExhaustion: "wrap",
    genfens: "",
    drawMoveNumber: "",
    drawMoveCount: "",
    drawScore: "",
    resignMoveCount: "",
    resignScore: "",
    resignTwoSided: false,
    maxmoves: "",
    tbPath: "",
    tbPieces: "",
    timemargin: "",
    overhead: "",
    delay: "",
    bronstein: "",
    wait: "",
    restart: "auto",
    maxCrashes: "",
    hourglass: false,
    ponder: false,
    recover: true,
    maxThreads: "",
    maxMemoryMb: "",
    affinity: "off",
    priority: "normal",
    event: "",
    site: "",
    seed: "",
    outDir: "",
    outPgn: "",
    outEpd: "",
    outJsonl: "",
    outLivePgn: "",
    ratingInterval: "",
    debug: false,
    pgnPv: false,
    engines: [],
    players: [],
    nextCardNumber: 1,
    sprtConflict: false,
    lastFormat: "match",
    managedRounds: null,
    carry: null,
  };
}

/**
 * The authored defaults a new tournament starts from (no cards yet; see
 * model.js `newTournament`, which adds the two empty cards).
 * @returns {FormState}
 */
export function authoredForm() {
  return {
    ...silentForm(),
    games: "2",
    rounds: "1",
    concurrency: "2",
    seeds: "1",
    swissBye: "1",
    pairingSystem: "fide-dutch-2026",
    pairingEngine: DEFAULT_PAIRING_ENGINE,
    tc: "180+2",
    sprtMaxGames: "20000",
    sprtAlpha: "0.05",
    sprtBeta: "0.05",
    openPlies: "1024",
    openStart: "1",
    timemargin: "50",
    wait: "0",
    ratingInterval: "10",
  };
}

// ---- Field texts ----

/**
 * True when a text or number field holds something other than blanks.
 * @param {string} text
 */
export function isSet(text) {
  return text.trim() !== "";
}

const DECIMAL = /^-?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * The JSON value a number field sends: an integer exactly (a bigint beyond
 * 2^53, see json64.js), any other decimal as a number, and text that is no
 * number unchanged, so the configuration's reader names the key it refuses
 * instead of the value vanishing. Requires: `isSet(text)`.
 * @param {string} text
 * @returns {number | bigint | string}
 */
export function numberValue(text) {
  const t = text.trim();
  const integer = exactInteger(t);
  if (integer !== null) return integer;
  if (DECIMAL.test(t)) return Number(t);
  return t;
}

/**
 * The field text of a configuration value: numbers and bigints in decimal,
 * texts unchanged, anything else (null, absent, lists) empty.
 * @param {JsonValue | undefined} value
 * @returns {string}
 */
export function fieldText(value) {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "bigint") return String(value);
  return "";
}
