// The summary card "Tournament at a glance": what the setup will do and what
// to do next, recomputed after every edit.
//
// Pure module, no DOM.

import {VARIANTS, isSet} from "./form.js";
import {commandFileName} from "./roster.js";
import {fideDutch, perMoveTime, seatedCards} from "./rules.js";
import {timeControlProblem} from "./time_control.js";

/** @typedef {import("./form.js").FormState} FormState */

// Replaces a validation result once the setup no longer builds the
// configuration it was made for.
export const STALE_VALIDATION = "Setup changed. Validate again to check the current settings.";

/**
 * Where the summary's button moves the focus: a player field (index) or
 * "Add player", a card's command (card number) or "Add engine".
 * @typedef {{kind: "player", index: number} | {kind: "add-player"} | {kind: "card", number: number} | {kind: "add-engine"}} FocusTarget
 */

/**
 * @typedef {object} Summary
 * @property {string} participants   the bold first line
 * @property {{label: string, value: string, refused?: boolean}[]} rows  `refused`: a value the configuration cannot take
 * @property {string} next           the next-step sentence
 * @property {string} button         the label of the button beside it
 * @property {FocusTarget} target    where that button moves the focus
 */

/**
 * "{n} {word}" with the plural "s" when n is not 1.
 * @param {number} n
 * @param {string} word
 */
function count(n, word) {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

/**
 * The summary card "Tournament at a glance".
 * @param {FormState} form
 * @returns {Summary}
 */
export function summary(form) {
  const human = form.mode === "human";
  const seated = seatedCards(form);
  let participants;
  if (human) {
    participants = count(form.players.filter((p) => isSet(p.name)).length, "player");
  } else {
    const names = seated.map((c) => (isSet(c.name) ? c.name : commandFileName(c.cmd))).filter((n) => n !== "");
    if (names.length === 0) participants = `${count(seated.length, "engine")} (unset)`;
    else if (seated.length <= 2) participants = names.join(" vs ");
    else participants = `${seated.length} engines`;
  }
  /** @type {Summary["rows"]} */
  const rows = [];
  /** @type {string} */
  let format = form.format;
  if (human || fideDutch(form)) format = "Swiss · FIDE Dutch 2026";
  else if (form.format === "sprt") {
    const bound = (/** @type {string} */ t) => (isSet(t) ? t.trim() : "?");
    format = `SPRT [${bound(form.sprtElo0)}, ${bound(form.sprtElo1)}]`;
  }
  rows.push({label: "Format", value: format});
  if (!human) {
    let clock = "no limit set";
    let refused = false;
    if (isSet(form.tc)) {
      refused = timeControlProblem(form.tc) !== "";
      clock = refused ? `${form.tc.trim()} — not a valid time control` : form.tc.trim();
    } else if (perMoveTime(form)) clock = `${form.st.trim()}s/move`;
    else if (isSet(form.depth)) clock = `depth ${form.depth.trim()}`;
    else if (isSet(form.nodes)) clock = `${form.nodes.trim()} nodes`;
    rows.push(refused ? {label: "Clock / limit", value: clock, refused} : {label: "Clock / limit", value: clock});
  }
  if (form.variant !== "standard") {
    rows.push({label: "Variant", value: VARIANTS.find((v) => v.value === form.variant)?.label ?? form.variant});
  }
  if (!human) {
    let openings = "Generated variant positions";
    if (isSet(form.openFile)) openings = commandFileName(form.openFile);
    else if (isSet(form.genfens)) openings = "Generated positions";
    else if (form.variant === "standard") openings = "Standard starting position";
    rows.push({label: "Openings", value: openings});
  }
  const rounds = isSet(form.rounds) ? form.rounds.trim() : "1";
  const games = isSet(form.games) ? form.games.trim() : "2";
  rows.push({
    label: "Schedule",
    value: human ? `${rounds} rounds` : `${games} games / encounter · ${rounds} rounds / cycles`,
  });
  if (!human) {
    rows.push(
        {label: "Concurrency", value: `${isSet(form.concurrency) ? form.concurrency.trim() : "1"} simultaneous games`});
  }

  /** @type {Pick<Summary, "next" | "button" | "target">} */
  let step;
  const missing = seated.filter((c) => !isSet(c.cmd));
  if (human) {
    step = {
      next: "Review the player roster and pairing engine, then Validate to check readiness.",
      button: "Review players",
      target: form.players.length > 0 ? {kind: "player", index: 0} : {kind: "add-player"},
    };
  } else if (missing.length > 0) {
    step = {
      next: `Choose ${missing.length} engine ${
          missing.length === 1 ? "executable" : "executables"}. Names and options fill in automatically.`,
      button: "Choose engines",
      target: {kind: "card", number: missing[0].number},
    };
  } else {
    step = {
      next: "Validate to check engines, openings, and resources before starting.",
      button: "Review engines",
      target: form.engines.length > 0 ? {kind: "card", number: form.engines[0].number} : {kind: "add-engine"},
    };
  }
  return {participants, rows, ...step};
}
