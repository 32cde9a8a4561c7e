// Step 2 in engine mode: one card per engine, keyed by its number and
// updated in place; the option block is rebuilt only when a probe has
// answered. Engine names, option names and error texts are shown as text.

import {el, setHidden, setText} from "../dom.js";
import {drawnParts} from "../drawn.js";
import {CARD_PRIORITIES, CARD_PROTOCOLS} from "../setup/form.js";
import {cardHelp, optionHelp} from "../setup/help.js";
import {cardTitle, unofferedWarnings} from "../setup/roster.js";
import {BENCHED_TEXT, cardAvailability, isBenched, perMoveTime, seatBadge} from "../setup/rules.js";
import {cardFieldProblem} from "../setup/limits.js";
import {helpButton, showRefusal} from "./setup_form.js";

/** @typedef {import("../setup/form.js").FormState} FormState */
/** @typedef {import("../setup/roster.js").EngineCard} EngineCard */
/** @typedef {import("../setup/roster.js").OptionControl} OptionControl */
/** @typedef {import("../store.js").State} State */

export const ENGINES_INTRO = "Choose an executable — it is probed automatically; name and options fill in.";

/**
 * The card's fields: form key, label, kind, placeholder, choices, minimum.
 * @typedef {{key: keyof EngineCard & string, label: string, kind: "text" | "number" | "select", placeholder?: string, choices?: readonly import("../setup/form.js").Choice[], min?: number}} CardField
 */

/** @type {CardField[]} */
const TOP_FIELDS = [
  {key: "cmd", label: "Command", kind: "text", placeholder: "path to engine"},
  {key: "name", label: "Name", kind: "text", placeholder: "filled from the engine"},
];

/** @type {CardField[]} */
const MORE_FIELDS = [
  {key: "dir", label: "Working directory", kind: "text", placeholder: "optional"},
  {key: "args", label: "Arguments (space separated)", kind: "text", placeholder: "optional"},
  {key: "proto", label: "Protocol", kind: "select", choices: CARD_PROTOCOLS},
  {key: "tc", label: "Time control override", kind: "text", placeholder: "inherit"},
  {key: "depth", label: "Depth override", kind: "number", placeholder: "inherit", min: 1},
  {key: "nodes", label: "Nodes override", kind: "number", placeholder: "inherit", min: 1},
  {key: "book", label: "Polyglot book", kind: "text", placeholder: "optional .bin"},
  {key: "bookDepth", label: "Book depth (plies)", kind: "number", placeholder: "10", min: 1},
  {key: "resourceThreads", label: "Reserved threads", kind: "number", placeholder: "infer from Threads", min: 1},
  {key: "resourceMemoryMb", label: "Reserved memory (MiB)", kind: "number", placeholder: "infer from Hash", min: 1},
  {key: "priority", label: "Process priority", kind: "select", choices: CARD_PRIORITIES},
];

/**
 * @typedef {object} CardNodes
 * @property {HTMLElement} root
 * @property {HTMLElement} badge
 * @property {HTMLElement} title
 * @property {HTMLElement} benched
 * @property {HTMLElement} body
 * @property {Map<string, {input: HTMLInputElement | HTMLSelectElement, wrap: HTMLElement, reason: HTMLElement}>} inputs
 * @property {HTMLSelectElement} profiles
 * @property {HTMLButtonElement} comply
 * @property {HTMLInputElement} bench
 * @property {HTMLElement} compliance
 * @property {HTMLElement} options
 * @property {HTMLElement} warnings  written options the engine does not offer, shown outside the folded block
 * @property {object | null} optionsFor  the probe state the option block was built for
 * @property {unknown[]} drawnWith  what the card was last drawn from (see `updateCard`)
 */

const drawn = drawnParts();

/** @type {Map<number, CardNodes>} */
const cards = new Map();
/** @type {HTMLElement | null} */
let list = null;
/** @type {Map<number, string>} profiles to select once a card's list holds them */
const wantedProfiles = new Map();

/**
 * Selects a saved profile in a card's list (after a save).
 * @param {number} number
 * @param {string} name
 */
export function selectProfile(number, name) {
  wantedProfiles.set(number, name);
}

/**
 * The profile chosen in a card's list, "" for none.
 * @param {number} number
 */
export function chosenProfile(number) {
  return cards.get(number)?.profiles.value ?? "";
}

/**
 * @param {number} number
 * @param {CardField} field
 * @returns {{wrap: HTMLElement, input: HTMLInputElement | HTMLSelectElement, reason: HTMLElement}}
 */
function cardField(number, field) {
  const id = `card-${number}-${field.key}`;
  /** @type {HTMLInputElement | HTMLSelectElement} */
  let input;
  if (field.kind === "select") {
    input =
        el("select", {id, "data-card-field": field.key},
           ...(field.choices ?? []).map((c) => el("option", {value: c.value, text: c.label})));
  } else {
    input = el("input", {
      id,
      type: field.kind === "number" ? "number" : "text",
      "data-card-field": field.key,
      placeholder: field.placeholder,
      min: field.min,
      autocomplete: "off",
      spellcheck: "false",
    });
  }
  const reason = el("div", {class: "field-reason", hidden: true});
  const [help, note] = helpButton(field.label, cardHelp(field.key));
  /** @type {HTMLElement} */
  let control = input;
  if (field.key === "cmd") {
    control =
        el("div", {class: "field-with-button"}, input,
           el("button", {type: "button", class: "btn small", "data-card-action": "choose", text: "Choose…"}));
  }
  const wrap = el("div", { class: "field", "data-card-key": field.key },
    el("div", { class: "field-head" }, el("label", { class: "field-label", for: id, text: field.label }), help, note),
    reason, control);
    return {wrap, input, reason};
}

/**
 * @param {EngineCard} card
 * @returns {CardNodes}
 */
function makeCard(card) {
    const n = card.number;
    /** @type {CardNodes["inputs"]} */
    const inputs = new Map();
    const top = TOP_FIELDS.map((f) => {
      const made = cardField(n, f);
      inputs.set(f.key, made);
      return made.wrap;
    });
    const more = MORE_FIELDS.map((f) => {
      const made = cardField(n, f);
      inputs.set(f.key, made);
      return made.wrap;
    });
    const badge = el("span", {class: "card-seat", hidden: true});
    const title = el("h4", {class: "card-title", id: `card-${n}-title`});
    const benched = el("p", {class: "card-benched", text: BENCHED_TEXT, hidden: true});
    const profiles =
        el("select", {class: "card-profile-list", "data-card-profile": "list", "aria-label": "Saved profile"},
           el("option", {value: "", text: "Saved profile…"}));
    const comply =
        el("button", {type: "button", class: "btn small", "data-card-action": "comply", text: "Check UCI compliance"});
    const bench = el("input", {type: "checkbox", "data-card-bench": "1", id: `card-${n}-bench`});
    const compliance = el("p", {class: "card-compliance", role: "status", hidden: true});
    const options = el("div", {class: "card-options"});
    const warnings = el("div", {class: "card-option-warnings"});
  const body = el("div", { class: "card-body" },
    el("div", { class: "field-grid card-top-grid" }, ...top,
      el("div", { class: "card-remove" },
        el("button", { type: "button", class: "btn small danger", "data-card-action": "remove", title: "Remove this engine", text: "Remove" }))),
    el("div", { class: "card-profiles" },
      profiles,
      el("button", { type: "button", class: "btn small", "data-card-action": "profile-apply", text: "Apply" }),
      el("button", { type: "button", class: "btn small", "data-card-action": "profile-save", text: "Save profile…" }),
      el("button", { type: "button", class: "btn small", "data-card-action": "profile-delete", text: "Delete" }),
      comply,
      el("label", { class: "card-bench", for: bench.id }, bench, " include bench")),
    compliance,
    warnings,
    el("details", { class: "disc card-more" },
      el("summary", { class: "disc-title", text: "Overrides & options" }),
      el("div", { class: "field-grid" }, ...more),
      options));
      const root =
          el("article", {class: "card", "data-card": String(n), "aria-labelledby": title.id},
             el("div", {class: "card-head"}, badge, title), benched, body);
      return {
        root,
        badge,
        title,
        benched,
        body,
        inputs,
        profiles,
        comply,
        bench,
        compliance,
        options,
        warnings,
        optionsFor: null,
        drawnWith: []
      };
}

/**
 * The option block after a probe: a control per option the engine offers.
 * @param {EngineCard} card
 * @returns {HTMLElement[]}
 */
function optionNodes(card) {
      if (!card.options) return [];
      if (card.options.length === 0) return [el("p", {class: "muted", text: "The engine reported no options."})];
  const grid = el("div", { class: "field-grid" },
    ...card.options.map((o, i) => {
        const id = `card-${card.number}-opt-${i}`;
        /** @type {HTMLInputElement | HTMLSelectElement} */
        let input;
        if (o.kind === "check") input = el("input", {id, type: "checkbox", "data-option": String(i)});
        else if (o.kind === "combo") {
          input = el("select", {id, "data-option": String(i)}, ...o.vars.map((v) => el("option", {value: v, text: v})));
        } else {
          input = el("input", {
            id,
            type: o.kind === "spin" ? "number" : "text",
            "data-option": String(i),
            autocomplete: "off",
            spellcheck: "false",
            min: o.min === null ? null : String(o.min),
            max: o.max === null ? null : String(o.max),
          });
        }
        const [help, note] = helpButton(o.label, optionHelp(o.name));
        if (o.kind === "check") {
        return el("div", { class: "field field-check", "data-option-key": o.name },
          el("div", { class: "field-head" }, el("label", { class: "field-label", for: id }, input, " ", o.label), help, note));
      }
      return el("div", { class: "field", "data-option-key": o.name },
        el("div", { class: "field-head" }, el("label", { class: "field-label", for: id, text: o.label }), help, note), input);
    }));
  return [el("h5", { class: "card-options-title", text: "Engine options" }), grid];
        }

        /**
 * @param {HTMLElement} container  the list of cards
 */
        export function mountCards(container) {
          list = container;
        }

        /**
 * The card element of a card number (for focus moves), or null.
 * @param {number} number
 * @param {string} field
 */
        export function cardInput(number, field) {
          return cards.get(number)?.inputs.get(field)?.input ?? null;
        }

        /**
 * Updates every card in place; cards that are gone are removed, new ones
 * appended, and the order follows the form.
 * @param {State} s
 */
        export function renderCards(s) {
          if (!list) return;
          const form = s.form;
          const seen = new Set();
          const profiles = Array.isArray(s.lifecycle.engine_profiles) ? s.lifecycle.engine_profiles : [];
          const profileNames = profiles.map((p) => String(p?.name ?? ""));
          /** @type {ChildNode | null} */
          let cursor = list.firstChild;
          form.engines.forEach((card, index) => {
            seen.add(card.number);
            let nodes = cards.get(card.number);
            if (!nodes) {
              nodes = makeCard(card);
              cards.set(card.number, nodes);
            }
            if (nodes.root !== cursor) list?.insertBefore(nodes.root, cursor);
            else cursor = cursor.nextSibling;
            updateCard(nodes, form, card, index, s);
            if (drawn.changed(nodes.profiles, profileNames)) {
              const chosen = nodes.profiles.value;
              nodes.profiles.replaceChildren(
                  el("option", {value: "", text: "Saved profile…"}),
                  ...profileNames.map((name) => el("option", {value: name, text: name})));
              nodes.profiles.value = profileNames.includes(chosen) ? chosen : "";
            }
            const wanted = wantedProfiles.get(card.number);
            if (wanted !== undefined && profileNames.includes(wanted)) {
              nodes.profiles.value = wanted;
              wantedProfiles.delete(card.number);
            }
          });
          for (const [number, nodes] of cards) {
            if (!seen.has(number)) {
              nodes.root.remove();
              cards.delete(number);
            }
          }
        }

        /**
 * @param {CardNodes} nodes
 * @param {FormState} form
 * @param {EngineCard} card
 * @param {number} index
 * @param {State} s
 */
        function updateCard(nodes, form, card, index, s) {
          // A card is drawn from its record (never changed in place: an edit makes a
          // new one), its place and the few form-wide values its fields depend on.
          // A keystroke elsewhere leaves all of them alone, so with many cards it
          // redraws none of them.
          const compliance = s.compliance.get(card.number);
          const drawnWith = [card, isBenched(form, index), seatBadge(form, index), perMoveTime(form), compliance];
          if (drawnWith.length === nodes.drawnWith.length && drawnWith.every((v, i) => v === nodes.drawnWith[i]))
            return;
          nodes.drawnWith = drawnWith;
          const benched = isBenched(form, index);
          nodes.root.classList.toggle("benched", benched);
          setHidden(nodes.benched, !benched);
          setHidden(nodes.body, benched);
          const badge = seatBadge(form, index);
          setText(nodes.badge, badge);
          setHidden(nodes.badge, badge === "");
          setText(nodes.title, cardTitle(card));
          nodes.title.classList.toggle("error", card.probe.status === "failed");
          const avail = cardAvailability(form, card);
          for (const [key, f] of nodes.inputs) {
            const value = String(/** @type {any} */ (card)[key] ?? "");
            if (f.input.value !== value) f.input.value = value;
            const a = key === "tc" ? avail.tc : key === "bookDepth" ? avail.bookDepth : null;
            const off = a !== null && !a.available;
            if (f.input.disabled !== off) f.input.disabled = off;
            f.wrap.classList.toggle("unavailable", off);
            const refused = off ? "" : cardFieldProblem(card, key);
            showRefusal(f.wrap, f.input, refused);
            const reason = off && a ? a.reason : refused;
            setText(f.reason, reason);
            setHidden(f.reason, reason === "");
            const tip = off && a ? a.reason : "";
            if (f.input.title !== tip) f.input.title = tip;
          }
          if (nodes.optionsFor !== card.probe) {
            nodes.optionsFor = card.probe;
            nodes.options.replaceChildren(...optionNodes(card));
            nodes.warnings.replaceChildren(
                ...unofferedWarnings(card).map((text) => el("p", {class: "card-option-warning warning", text})));
          }
          (card.options ?? []).forEach((o, i) => {
            const input = /** @type {HTMLInputElement | HTMLSelectElement | null} */ (
                nodes.options.querySelector(`[data-option="${i}"]`));
            if (!input) return;
            if (o.kind === "check") {
              const box = /** @type {HTMLInputElement} */ (input);
              if (box.checked !== (o.value === true)) box.checked = o.value === true;
            } else if (input.value !== String(o.value)) input.value = String(o.value);
          });
          setText(nodes.compliance, compliance ? compliance.text : "");
          setHidden(nodes.compliance, !compliance);
          nodes.compliance.classList.toggle("error", compliance?.failed === true);
          nodes.comply.disabled = compliance?.running === true;
        }
