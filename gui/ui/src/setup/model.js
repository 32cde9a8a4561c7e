// The mapping between the Setup form and the configuration's JSON form:
// `buildConfig` makes the configuration every command receives from the
// form, `applyConfig` fills the form from a configuration (a file, a preset,
// a draft, a recorded run, the launch options or the demonstration setup).
//
// What survives a trip through the form (apply, then build):
// - every key the form has a control for, by the form's rules (keys that do
//   not apply to the chosen format are left out, so a round-robin's `seeds`
//   is not written back);
// - every key the form has no control for, unchanged: `kibitzer` and any
//   unknown top-level key, the other keys of `each`, `output` and of every
//   section, and of each engine and player entry (see roster.js);
// - option values waiting for a probe that has not succeeded;
// - a configuration's silence: applying fills no authored default where the
//   configuration has no value (no Time control "180+2" for a fixed time per
//   move, no Time margin 50), so building writes what the file meant;
// - 64-bit integers exactly (bigints, see json64.js), the seed included;
// - the extra Syzygy folders of `tb.path` and the configuration's own
//   `dutch-backend` while the field and choice they belong to are unchanged.
//
// Pure module, no DOM.

import {stringifyJson} from "../json64.js";
import {isObject} from "../values.js";
import {authoredForm, fieldText, isSet, numberValue, silentForm} from "./form.js";
import {cardFromEntry, entryFromCard, entryFromPlayer, newPlayerId, playerFromEntry} from "./roster.js";
import {
  fideDutch,
  parseTieOrder,
  perMoveTime,
  recommendedTieBreaks,
  refresh,
  seatedCards,
  sessionTc,
  clocked
} from "./rules.js";

/** @typedef {import("../json64.js").JsonValue} JsonValue */
/** @typedef {import("../json64.js").JsonObject} JsonObject */
/** @typedef {import("./form.js").FormState} FormState */
/** @typedef {import("./form.js").FormatChoice} FormatChoice */

// The keys the form decides, per place; every other key of the applied
// configuration there is carried through.
const MODELLED = {
  top: new Set([
    "schema-version", "mode",           "event",         "site",          "format",     "pairing-system",
    "dutch-backend",  "pairing-engine", "initial-color", "games",         "rounds",     "concurrency",
    "seeds",          "repeat",         "noswap",        "reverse",       "armageddon", "recover",
    "variant",        "wait",           "seed",          "maxmoves",      "startpos",   "max-crashes",
    "swiss-bye",      "tie-breaks",     "resources",     "pairings-file", "engine",     "player",
    "each",           "output",         "openings",      "draw",          "resign",     "tb",
    "sprt",
  ]),
  each: new Set(
      ["tc", "st", "depth", "nodes", "timemargin", "overhead", "delay", "bronstein", "restart", "hourglass", "ponder"]),
  output: new Set(["dir", "pgn", "epd", "jsonl", "live-pgn", "rating-interval", "debug", "pgn-pv"]),
  openings: new Set(["file", "format", "order", "plies", "start", "policy", "exhaustion", "genfens"]),
  draw: new Set(["movenumber", "movecount", "score"]),
  resign: new Set(["movecount", "score", "twosided"]),
  tb: new Set(["path", "pieces"]),
  sprt: new Set(["elo0", "elo1", "alpha", "beta", "max-games", "model"]),
  resources: new Set(["max-threads", "max-memory-mb", "affinity", "priority"]),
  "tie-breaks": new Set(["mode", "criteria"]),
};

/**
 * Sets `key` unless the value is absent (undefined or null).
 * @param {JsonObject} object
 * @param {string} key
 * @param {JsonValue | undefined} value
 */
function put(object, key, value) {
  if (value !== undefined && value !== null) object[key] = value;
}

/** @param {string} text @returns {string | undefined} */
function text(text) {
  return isSet(text) ? text : undefined;
}

/** @param {string} text @param {number} [otherwise] @returns {JsonValue | undefined} */
function num(text, otherwise) {
  return isSet(text) ? numberValue(text) : otherwise;
}

/**
 * Copies the applied section's keys that `modelled` does not name into `into`.
 * @param {JsonObject} into
 * @param {JsonValue | undefined} from
 * @param {ReadonlySet<string>} modelled
 */
function carryInto(into, from, modelled) {
  if (!isObject(from)) return into;
  for (const [key, value] of Object.entries(from)) {
    if (!modelled.has(key) && value !== null && value !== undefined && !(key in into)) into[key] = value;
  }
  return into;
}

/**
 * The section of the applied configuration, or undefined.
 * @param {FormState} form
 * @param {string} key
 * @returns {JsonObject | undefined}
 */
function carried(form, key) {
  const value = form.carry ? form.carry[key] : undefined;
  return isObject(value) ? value : undefined;
}

/**
 * Was the applied configuration itself a FIDE Dutch Swiss?
 * @param {JsonObject} config
 */
function configIsFideDutch(config) {
  return config.format === "swiss" && config["pairing-system"] === "fide-dutch-2026";
}

/**
 * The configuration the form describes now, in the key order of the form:
 * what every command that takes a configuration receives, and (as its JSON
 * text, `fingerprint`) what tells a changed setup from a clean one.
 * @param {FormState} form
 * @returns {JsonObject}
 */
export function buildConfig(form) {
  const human = form.mode === "human";
  const format = form.format;
  const fide = fideDutch(form);
  /** @type {JsonObject} */
  const cfg = {};
  cfg["schema-version"] = 2;
  cfg.mode = form.mode;
  put(cfg, "event", text(form.event));
  put(cfg, "site", text(form.site));
  cfg.format = format === "sprt" ? "match" : format;
  cfg["pairing-system"] = format === "swiss" ? form.pairingSystem : "score-swiss-legacy";
  // The form has no control for the backend: a configuration's own choice
  // stands while the form is as FIDE Dutch (or not) as that configuration.
  const backend = form.carry && configIsFideDutch(form.carry) === fide ? form.carry["dutch-backend"] : undefined;
  cfg["dutch-backend"] = typeof backend === "string" ? backend : fide ? "bbp-pairings" : "builtin-preview";
  if (fide) put(cfg, "pairing-engine", text(form.pairingEngine));
  cfg["initial-color"] = fide ? form.initialColor : "white";
  put(cfg, "games", num(form.games, 2));
  put(cfg, "rounds", num(form.rounds, 1));
  put(cfg, "concurrency", num(form.concurrency, 1));
  put(cfg, "seeds", num(form.seeds, 1));
  cfg.repeat = form.repeat;
  cfg.noswap = form.noswap;
  cfg.reverse = form.reverse;
  cfg.armageddon = form.armageddon;
  cfg.recover = form.recover;
  cfg.variant = form.variant;
  put(cfg, "wait", num(form.wait, 0));
  put(cfg, "seed", num(form.seed));
  put(cfg, "maxmoves", num(form.maxmoves));
  put(cfg, "startpos", num(form.startpos));
  put(cfg, "max-crashes", num(form.maxCrashes));
  put(cfg, "swiss-bye", num(form.swissBye, 1));
  cfg["tie-breaks"] = carryInto(tieBreaks(form), carried(form, "tie-breaks"), MODELLED["tie-breaks"]);
  const resources = buildResources(form);
  if (resources) cfg.resources = resources;
  put(cfg, "pairings-file", text(form.pairingsFile));
  const context = {perMoveTime: perMoveTime(form)};
  cfg.engine = human ? [] : seatedCards(form).map((card) => entryFromCard(card, context));
  cfg.player = human ? form.players.map(entryFromPlayer).filter((e) => e !== null) : [];
  cfg.each = carryInto(buildEach(form), carried(form, "each"), MODELLED.each);
  cfg.output = carryInto(buildOutput(form), carried(form, "output"), MODELLED.output);
  if (!human) {
    const openings = buildOpenings(form);
    if (openings) cfg.openings = carryInto(openings, carried(form, "openings"), MODELLED.openings);
  }
  if (isSet(form.drawMoveNumber)) {
    /** @type {JsonObject} */
    const draw = {};
    put(draw, "movenumber", num(form.drawMoveNumber));
    put(draw, "movecount", num(form.drawMoveCount, 8));
    put(draw, "score", num(form.drawScore, 20));
    cfg.draw = carryInto(draw, carried(form, "draw"), MODELLED.draw);
  }
  if (isSet(form.resignMoveCount)) {
    /** @type {JsonObject} */
    const resign = {};
    put(resign, "movecount", num(form.resignMoveCount));
    put(resign, "score", num(form.resignScore, 900));
    resign.twosided = form.resignTwoSided;
    cfg.resign = carryInto(resign, carried(form, "resign"), MODELLED.resign);
  }
  if (isSet(form.tbPath)) {
    // Further folders of the applied list stay while the first is unchanged.
    const applied = carried(form, "tb")?.path;
    const path = Array.isArray(applied) && fieldText(applied[0]) === form.tbPath ? [...applied] : [form.tbPath];
    const pieces = num(form.tbPieces);
    cfg.tb = carryInto({path, pieces: pieces === undefined ? null : pieces}, carried(form, "tb"), MODELLED.tb);
  }
  if (format === "sprt" && isSet(form.sprtElo0) && isSet(form.sprtElo1)) {
    /** @type {JsonObject} */
    const sprt = {};
    put(sprt, "elo0", num(form.sprtElo0));
    put(sprt, "elo1", num(form.sprtElo1));
    put(sprt, "alpha", num(form.sprtAlpha, 0.05));
    put(sprt, "beta", num(form.sprtBeta, 0.05));
    put(sprt, "max-games", num(form.sprtMaxGames));
    sprt.model = form.sprtModel;
    cfg.sprt = carryInto(sprt, carried(form, "sprt"), MODELLED.sprt);
  }

  // What human mode and the chosen format leave out.
  if (human) {
    cfg.games = 1;
    cfg.concurrency = 1;
    cfg.repeat = false;
    cfg.variant = "standard";
    for (const key of ["each", "openings", "sprt", "resources"]) delete cfg[key];
  }
  if (format === "scheduled")
    for (const key of ["games", "repeat", "noswap", "reverse"]) delete cfg[key];
  if (format === "scheduled" || format === "knockout" || format === "sprt") delete cfg.rounds;
  if (format === "sprt" || cfg.repeat === false) delete cfg.noswap;
  if (format !== "gauntlet") delete cfg.seeds;
  if (format !== "swiss") delete cfg["swiss-bye"];
  if (format !== "scheduled") delete cfg["pairings-file"];
  if (!(cfg.variant === "chess960" && !isSet(form.openFile) && !isSet(form.genfens))) delete cfg.startpos;

  if (form.carry) carryInto(cfg, form.carry, MODELLED.top);
  return cfg;
}

/**
 * The JSON text of the configuration the form builds.
 * @param {FormState} form
 */
export function fingerprint(form) {
  return stringifyJson(buildConfig(form));
}

/** @param {FormState} form @returns {JsonObject} */
function tieBreaks(form) {
  if (form.tieMode === "shared") return {mode: "shared", criteria: []};
  if (form.tieMode === "custom") return {mode: "ordered", criteria: parseTieOrder(form.tieOrder)};
  const list = recommendedTieBreaks(form.format);
  return list.length > 0 ? {mode: "ordered", criteria: list} : {mode: "shared", criteria: []};
}

/** @param {FormState} form @returns {JsonObject | null} */
function buildResources(form) {
  /** @type {JsonObject} */
  const r = {};
  put(r, "max-threads", num(form.maxThreads));
  put(r, "max-memory-mb", num(form.maxMemoryMb));
  r.affinity = form.affinity;
  r.priority = form.priority;
  carryInto(r, carried(form, "resources"), MODELLED.resources);
  const plain = Object.keys(r).length === 2 && r.affinity === "off" && r.priority === "normal";
  return plain ? null : r;
}

/** @param {FormState} form @returns {JsonObject} */
function buildEach(form) {
  /** @type {JsonObject} */
  const e = {};
  if (isSet(form.tc)) e.tc = form.tc;
  else put(e, "st", num(form.st));
  put(e, "depth", num(form.depth));
  put(e, "nodes", num(form.nodes));
  if (clocked(form)) {
    put(e, "timemargin", num(form.timemargin));
    put(e, "overhead", num(form.overhead));
  }
  if (sessionTc(form)) {
    put(e, "delay", num(form.delay));
    put(e, "bronstein", num(form.bronstein));
  }
  e.restart = form.restart;
  if (form.hourglass && sessionTc(form)) e.hourglass = true;
  if (form.ponder) e.ponder = true;
  return e;
}

/** @param {FormState} form @returns {JsonObject} */
function buildOutput(form) {
  /** @type {JsonObject} */
  const o = {};
  put(o, "dir", text(form.outDir));
  put(o, "pgn", text(form.outPgn));
  put(o, "epd", text(form.outEpd));
  put(o, "jsonl", text(form.outJsonl));
  put(o, "live-pgn", text(form.outLivePgn));
  put(o, "rating-interval", num(form.ratingInterval));
  o.debug = form.debug;
  if (isSet(form.outPgn)) o["pgn-pv"] = form.pgnPv;
  return o;
}

/** @param {FormState} form @returns {JsonObject | null} */
function buildOpenings(form) {
  const genfens = isSet(form.genfens);
  if (!isSet(form.openFile) && !genfens) return null;
  /** @type {JsonObject} */
  const o = {};
  if (!genfens) {
    put(o, "file", text(form.openFile));
    if (form.openFormat !== "") o.format = form.openFormat;
  }
  o.order = form.openOrder;
  if (!genfens) put(o, "plies", num(form.openPlies, 1024));
  put(o, "start", num(form.openStart, 1));
  o.policy = form.openPolicy;
  o.exhaustion = form.openExhaustion;
  put(o, "genfens", text(form.genfens));
  return o;
}

/**
 * The text of a configuration choice, or `otherwise` when absent.
 * @param {JsonValue | undefined} value
 * @param {string} otherwise
 */
function choice(value, otherwise) {
  return typeof value === "string" ? value : otherwise;
}

/**
 * A tick box's value, or `otherwise` when the configuration has none.
 * @param {JsonValue | undefined} value
 * @param {boolean} otherwise
 */
function tick(value, otherwise) {
  return typeof value === "boolean" ? value : otherwise;
}

/**
 * Fills a form from a configuration: every control first says what a
 * configuration without its key means (form.js `silentForm`), then takes the
 * configuration's value where the key is present and not null; engine cards
 * and player rows are made one per entry (cards numbered from 1; a card with
 * a command is to be probed at once by the caller, its option values waiting
 * for that probe); the whole configuration is kept for the keys the form
 * does not model; finally the rules are brought up to date. Applying never
 * writes a format's starting profile and stops Swiss round management.
 * @param {JsonValue} config
 * @param {{newId?: () => string}} [options]  `newId` names players without an id
 * @returns {FormState}
 */
export function applyConfig(config, options = {}) {
  const newId = options.newId ?? newPlayerId;
  const c = isObject(config) ? structuredClone(config) : {};
  const f = silentForm();
  const section = (/** @type {string} */ key) => (isObject(c[key]) ? /** @type {JsonObject} */ (c[key]) : {});
  /** @type {(value: JsonValue | undefined) => JsonObject[]} */
  const objects = (value) => (Array.isArray(value) ? value.filter(isObject) : []);
  const engines = objects(c.engine);
  const players = objects(c.player);

  f.mode = c.mode === "human" ? "human" : "engine";
  f.event = fieldText(c.event);
  f.site = fieldText(c.site);
  let format = choice(c.format, "match");
  if (isObject(c.sprt)) {
    if (format === "match" && engines.length === 2) format = "sprt";
    else f.sprtConflict = true;
  }
  f.format = /** @type {FormatChoice} */ (format);
  f.pairingSystem = choice(c["pairing-system"], f.mode === "human" ? "fide-dutch-2026" : "score-swiss-legacy");
  f.pairingEngine = fieldText(c["pairing-engine"]);
  f.initialColor = choice(c["initial-color"], "white");
  f.games = fieldText(c.games);
  f.rounds = fieldText(c.rounds);
  f.concurrency = fieldText(c.concurrency);
  f.seeds = fieldText(c.seeds);
  f.wait = fieldText(c.wait);
  f.seed = fieldText(c.seed);
  f.maxmoves = fieldText(c.maxmoves);
  f.startpos = fieldText(c.startpos);
  f.maxCrashes = fieldText(c["max-crashes"]);
  f.swissBye = fieldText(c["swiss-bye"]);
  f.pairingsFile = fieldText(c["pairings-file"]);
  f.repeat = tick(c.repeat, true);
  f.noswap = tick(c.noswap, false);
  f.reverse = tick(c.reverse, false);
  f.armageddon = tick(c.armageddon, false);
  f.recover = c.recover !== false;
  f.variant = choice(c.variant, "standard");

  const resources = section("resources");
  f.maxThreads = fieldText(resources["max-threads"]);
  f.maxMemoryMb = fieldText(resources["max-memory-mb"]);
  f.affinity = choice(resources.affinity, "off");
  f.priority = choice(resources.priority, "normal");

  if (isObject(c["tie-breaks"])) {
    const tb = c["tie-breaks"];
    if (tb.mode === "shared") f.tieMode = "shared";
    else {
      f.tieMode = "custom";
      f.tieOrder = Array.isArray(tb.criteria) ? tb.criteria.map((k) => fieldText(k)).join(", ") : "";
    }
  }

  const each = section("each");
  f.tc = fieldText(each.tc);
  f.st = fieldText(each.st);
  f.depth = fieldText(each.depth);
  f.nodes = fieldText(each.nodes);
  f.timemargin = fieldText(each.timemargin);
  f.overhead = fieldText(each.overhead);
  f.delay = fieldText(each.delay);
  f.bronstein = fieldText(each.bronstein);
  f.restart = choice(each.restart, "auto");
  f.hourglass = tick(each.hourglass, false);
  f.ponder = tick(each.ponder, false);

  const openings = section("openings");
  f.openFile = fieldText(openings.file);
  f.openFormat = choice(openings.format, "");
  f.openOrder = choice(openings.order, "sequential");
  f.openPlies = isObject(c.openings) ? fieldText(openings.plies) || "1024" : "";
  f.openStart = isObject(c.openings) ? fieldText(openings.start) || "1" : "";
  f.openPolicy = choice(openings.policy, "default");
  f.openExhaustion = choice(openings.exhaustion, "wrap");
  f.genfens = fieldText(openings.genfens);

  const draw = section("draw");
  f.drawMoveNumber = fieldText(draw.movenumber);
  f.drawMoveCount = fieldText(draw.movecount);
  f.drawScore = fieldText(draw.score);
  const resign = section("resign");
  f.resignMoveCount = fieldText(resign.movecount);
  f.resignScore = fieldText(resign.score);
  f.resignTwoSided = tick(resign.twosided, false);
  const tb = section("tb");
  f.tbPath = Array.isArray(tb.path) ? fieldText(tb.path[0]) : "";
  f.tbPieces = fieldText(tb.pieces);

  const sprt = section("sprt");
  f.sprtElo0 = fieldText(sprt.elo0);
  f.sprtElo1 = fieldText(sprt.elo1);
  f.sprtAlpha = fieldText(sprt.alpha);
  f.sprtBeta = fieldText(sprt.beta);
  f.sprtMaxGames = fieldText(sprt["max-games"]);
  f.sprtModel = choice(sprt.model, "logistic");

  const output = section("output");
  f.outDir = fieldText(output.dir);
  f.outPgn = fieldText(output.pgn);
  f.outEpd = fieldText(output.epd);
  f.outJsonl = fieldText(output.jsonl);
  f.outLivePgn = fieldText(output["live-pgn"]);
  f.ratingInterval = fieldText(output["rating-interval"]);
  f.debug = tick(output.debug, false);
  f.pgnPv = tick(output["pgn-pv"], false);

  f.engines = engines.map((entry, i) => cardFromEntry(entry, i + 1));
  f.nextCardNumber = engines.length + 1;
  f.players = players.map((entry) => playerFromEntry(entry, newId));
  f.carry = c;
  // Applying is no entry into SPRT: the configuration's own values stand.
  f.lastFormat = f.format;
  f.managedRounds = null;
  return refresh(f);
}

/**
 * The form of a new tournament: the authored defaults in engine mode with
 * two empty engine cards.
 * @returns {FormState}
 */
export function newTournament() {
  return refresh(authoredForm());
}
