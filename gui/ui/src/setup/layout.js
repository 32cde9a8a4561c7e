// Where each control of the Setup page stands and what kind of control it
// is: the three steps of the main column, the disclosures of the side
// column, and per field its kind, choices, limits and placeholder. The
// labels are form.js's; the rules that hide and lock controls are rules.js's,
// completed here by the blocks that only one choice shows.
//
// Pure module, no DOM.

import {
  ADVANCE_POLICIES,
  AFFINITIES,
  EXHAUSTION_POLICIES,
  FORMATS,
  INITIAL_COLORS,
  LABELS,
  OPENING_FORMATS,
  OPENING_ORDERS,
  OPERATIONS,
  PAIRING_SYSTEMS,
  PRIORITIES,
  RESTART_POLICIES,
  SPRT_MODELS,
  TC_PRESETS,
  TIE_MODES,
  VARIANTS,
} from "./form.js";
import {fideDutch, hiddenControls} from "./rules.js";

/** @typedef {import("./form.js").Choice} Choice */
/** @typedef {import("./form.js").FormState} FormState */

/**
 * One control: `key` is its form field ("tcPreset" is the preset list, which
 * has no field of its own).
 * @typedef {object} Field
 * @property {string} key
 * @property {"select" | "number" | "text" | "check"} kind
 * @property {readonly Choice[]} [choices]
 * @property {string} [placeholder]
 * @property {number} [min]
 * @property {number} [max]
 * @property {string} [step]
 * @property {{key: string, label: string}} [button]  a button beside the field
 */

/**
 * A group of fields: a grid of fields, a disclosure (its key keeps the open
 * state), or a note.
 * @typedef {{kind: "grid", key?: string, fields: Field[]}
 *   | {kind: "disclosure", key: string, title: string, items: Block[]}
 *   | {kind: "note", key: string, text?: string}} Block
 */

/** @typedef {{key: string, number: number, title: string, items: Block[]}} Step */

/** @type {(key: string, choices: readonly Choice[]) => Field} */
const select = (key, choices) => ({key, kind: "select", choices});
/** @type {(key: string, options?: Partial<Field>) => Field} */
const number = (key, options = {}) => ({key, kind: "number", ...options});
/** @type {(key: string, options?: Partial<Field>) => Field} */
const text = (key, options = {}) => ({key, kind: "text", ...options});
/** @type {(key: string) => Field} */
const check = (key) => ({key, kind: "check"});

export const RESOURCES_NOTE =
    "Thread reservations are inferred from each engine’s Threads option; memory is inferred as Hash + 64 MiB. Add per-engine reservations when those options do not describe actual use.";
export const SPRT_NOTE =
    "The test stops itself at a bound; Max games is the safety net. Common gainer bounds: [0, 2]; non-regression: [−2, 0].";

/** The first step; the Engines or Players step (2) is drawn by its own views. */
export const MATCH_STEP = /** @type {Step} */ ({
  key: "matchStep",
  number: 1,
  title: "Match",
  items: [
    {
      kind: "grid",
      fields: [
        select("mode", OPERATIONS),
        select("format", FORMATS),
        select("variant", VARIANTS),
        number("games", {min: 1}),
        number("rounds", {min: 1}),
        number("concurrency", {min: 1}),
        number("seeds", {min: 1}),
        number("swissBye", {step: "0.5"}),
        text("pairingsFile", {placeholder: "pairings.txt"}),
        number("startpos", {min: 0, max: 959, placeholder: "random"}),
        select("pairingSystem", PAIRING_SYSTEMS),
        text(
            "pairingEngine", {placeholder: "bbpPairings executable", button: {key: "pairingChoose", label: "Choose…"}}),
        select("initialColor", INITIAL_COLORS),
      ],
    },
    {kind: "note", key: "humanNote"},
    {
      kind: "grid",
      fields: [
        select("tcPreset", TC_PRESETS),
        text("tc", {placeholder: "60+0.6 or 40/60"}),
        number("st", {step: "0.01", placeholder: "unset"}),
        number("depth", {min: 1, placeholder: "unset"}),
        number("nodes", {min: 1, placeholder: "unset"}),
        check("repeat"),
      ],
    },
    {kind: "note", key: "formatHint"},
    {kind: "note", key: "infiniteWarning"},
    {kind: "note", key: "sprtConflict"},
    {
      kind: "grid",
      key: "sprtBlock",
      fields: [
        number("sprtElo0", {step: "0.1", placeholder: "e.g. 0"}),
        number("sprtElo1", {step: "0.1", placeholder: "e.g. 2"}),
        number("sprtMaxGames", {min: 2, placeholder: "20000"}),
        number("sprtAlpha", {step: "0.001"}),
        number("sprtBeta", {step: "0.001"}),
        select("sprtModel", SPRT_MODELS),
      ],
    },
    {kind: "note", key: "sprtNote", text: SPRT_NOTE},
    {
      kind: "disclosure",
      key: "colors",
      title: "Scoring & standings",
      items: [
        {kind: "grid", fields: [check("noswap"), check("reverse"), check("armageddon")]},
        {
          kind: "grid",
          fields: [select("tieMode", TIE_MODES), text("tieOrder", {placeholder: "direct-encounter, buchholz-cut1, …"})],
        },
        {kind: "note", key: "tieNote"},
      ],
    },
  ],
});

export const OPENINGS_STEP = /** @type {Step} */ ({
  key: "openingsStep",
  number: 3,
  title: "Openings",
  items: [
    {
      kind: "grid",
      fields: [
        text("openFile", {placeholder: "/path/to/openings.epd", button: {key: "openChoose", label: "Choose file…"}}),
        select("openFormat", OPENING_FORMATS),
        select("openOrder", OPENING_ORDERS),
        number("openPlies", {min: 0}),
      ],
    },
    {
      kind: "disclosure",
      key: "openings-adv",
      title: "Advanced",
      items: [
        {
          kind: "grid",
          fields: [
            number("openStart", {min: 1}),
            select("openPolicy", ADVANCE_POLICIES),
            select("openExhaustion", EXHAUSTION_POLICIES),
            text("genfens", {placeholder: "e.g. 256"}),
          ],
        },
      ],
    },
  ],
});

/** The disclosures of the side column, below the summary card. */
export const SIDE_BLOCKS = /** @type {Block[]} */ ([
  {
    kind: "disclosure",
    key: "adjudication",
    title: "Adjudication",
    items: [
      {
        kind: "grid",
        fields: [
          number("drawMoveNumber", {min: 0, placeholder: "off"}),
          number("drawMoveCount", {min: 1, placeholder: "8"}),
          number("drawScore", {min: 0, placeholder: "20"}),
          number("resignMoveCount", {min: 1, placeholder: "off"}),
          number("resignScore", {min: 0, placeholder: "900"}),
          number("maxmoves", {min: 0, placeholder: "none"}),
          text("tbPath", {placeholder: "/path/to/syzygy"}),
          number("tbPieces", {min: 3, max: 7, placeholder: "max"}),
          check("resignTwoSided"),
        ],
      },
    ],
  },
  {
    kind: "disclosure",
    key: "clocks",
    title: "Clocks & pacing",
    items: [
      {
        kind: "grid",
        fields: [
          number("timemargin", {min: 0}),
          number("overhead", {min: 0, placeholder: "0"}),
          number("delay", {min: 0, placeholder: "none"}),
          number("bronstein", {min: 0, placeholder: "none"}),
          number("wait", {min: 0}),
          select("restart", RESTART_POLICIES),
          number("maxCrashes", {min: 1, placeholder: "never"}),
          check("hourglass"),
          check("ponder"),
          check("recover"),
        ],
      },
    ],
  },
  {
    kind: "disclosure",
    key: "resources",
    title: "CPU & memory resources",
    items: [
      {
        kind: "grid",
        fields: [
          number("maxThreads", {min: 1, placeholder: "unlimited"}),
          number("maxMemoryMb", {min: 1, placeholder: "unlimited"}),
          select("affinity", AFFINITIES),
          select("priority", PRIORITIES),
        ],
      },
      {kind: "note", key: "resourcesNote", text: RESOURCES_NOTE},
    ],
  },
  {
    kind: "disclosure",
    key: "event",
    title: "Event & reproducibility",
    items: [
      {
        kind: "grid",
        fields: [
          text("event", {placeholder: "My tournament"}),
          text("site", {placeholder: "localhost"}),
          number("seed", {min: 0, placeholder: "random"}),
        ],
      },
    ],
  },
  {
    kind: "disclosure",
    key: "output",
    title: "Output",
    items: [
      {
        kind: "grid",
        fields: [
          text("outDir", {placeholder: "Automatic: tournaments/date_event"}),
          text("outPgn", {placeholder: "games.pgn"}),
          text("outEpd", {placeholder: "finals.epd"}),
          text("outJsonl", {placeholder: "events.jsonl"}),
          text("outLivePgn", {placeholder: "live.pgn"}),
          number("ratingInterval", {min: 1}),
          check("debug"),
          check("pgnPv"),
        ],
      },
    ],
  },
]);

/**
 * Every field of the page, in page order.
 * @returns {Field[]}
 */
export function allFields() {
  /** @type {Field[]} */
  const out = [];
  /** @param {Block[]} blocks */
  const walk = (blocks) => {
    for (const block of blocks) {
      if (block.kind === "grid") out.push(...block.fields);
      else if (block.kind === "disclosure") walk(block.items);
    }
  };
  walk(MATCH_STEP.items);
  walk(OPENINGS_STEP.items);
  walk(SIDE_BLOCKS);
  return out;
}

/**
 * The disclosures around a field, outermost first (the keys that must open
 * before the field can be seen).
 * @param {string} key
 * @returns {string[]}
 */
export function disclosuresOf(key) {
  /**
   * @param {Block[]} blocks
   * @param {string[]} around
   * @returns {string[] | null}
   */
  const find = (blocks, around) => {
    for (const block of blocks) {
      if (block.kind === "grid" && block.fields.some((f) => f.key === key)) return around;
      if (block.kind === "note" && block.key === key) return around;
      if (block.kind === "disclosure") {
        if (block.key === key) return around;
        const inner = find(block.items, [...around, block.key]);
        if (inner) return inner;
      }
    }
    return null;
  };
  return find(MATCH_STEP.items, []) ?? find(OPENINGS_STEP.items, []) ?? find(SIDE_BLOCKS, []) ?? [];
}

/**
 * The label of a control ("tcPreset" included).
 * @param {string} key
 */
export function labelOf(key) {
  return /** @type {Record<string, string>} */ (LABELS)[key] ?? "";
}

/**
 * What the page hides now: the rules' hidden controls, and the blocks only
 * one choice shows: the SPRT block and its note outside the SPRT format, the
 * Pairing system outside Swiss, the pairing engine and initial colour
 * unless FIDE Dutch is selected, and in human mode the hint that stands
 * under the (hidden) time controls.
 * @param {FormState} form
 * @param {boolean} showUnavailable
 * @returns {Set<string>}
 */
export function hiddenOnPage(form, showUnavailable) {
  const hidden = hiddenControls(form, showUnavailable);
  if (form.format !== "sprt" || form.mode === "human") hidden.add("sprtBlock").add("sprtNote");
  if (form.format !== "swiss") hidden.add("pairingSystem");
  if (!fideDutch(form)) hidden.add("pairingEngine").add("initialColor");
  if (form.mode === "human") hidden.add("formatHint");
  return hidden;
}
