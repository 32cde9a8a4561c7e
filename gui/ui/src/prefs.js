// The interface's preferences in the web view's local storage: their keys,
// the values each may hold and the default a missing or unreadable value
// falls back to. A bad stored value never stops a page from drawing.
//
// Pure module: the storage is passed in (the page's localStorage, or a map
// in the tests), and a storage that throws counts as empty.

/** @typedef {{getItem(key: string): string | null, setItem(key: string, value: string): void, removeItem(key: string): void}} Storage */

export const THEMES = /** @type {const} */ (["light", "dark", "amoled"]);
export const FONT_SIZES = /** @type {const} */ (["small", "default", "large", "xlarge"]);

/** @typedef {typeof THEMES[number]} Theme */
/** @typedef {typeof FONT_SIZES[number]} FontSize */

/**
 * @typedef {object} Preferences
 * @property {Theme} theme
 * @property {FontSize} fontSize
 * @property {boolean} parameterHelp
 * @property {boolean} showUnavailable  "Show unavailable format options"
 */

export const KEYS = {
  theme: "arb-theme",
  fontSize: "arb-font-size",
  parameterHelp: "arb-parameter-help",
  showUnavailable: "arb-show-unavailable",
  selectedGame: "arb-live-selected-game",
};

// The setup disclosures whose open state is kept, as "open:" + key.
export const DISCLOSURES = ["colors", "openings-adv", "adjudication", "clocks", "resources", "event", "output"];

/**
 * @param {Storage | null} storage
 * @param {string} key
 * @returns {string | null}
 */
export function readItem(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/**
 * Writes a value; a storage that refuses (full, disabled) is ignored, the
 * choice then lasts until the page closes.
 * @param {Storage | null} storage
 * @param {string} key
 * @param {string} value
 */
export function writeItem(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // Kept for this session only.
  }
}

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

/**
 * The stored appearance and setup preferences, with their defaults: the
 * theme "dark" when the system prefers a dark scheme, else "light"; text
 * size "default"; parameter help on; unavailable format options hidden.
 * @param {Storage | null} storage
 * @param {boolean} prefersDark
 * @returns {Preferences}
 */
export function readPreferences(storage, prefersDark) {
  return {
    theme: oneOf(readItem(storage, KEYS.theme), THEMES, prefersDark ? "dark" : "light"),
    fontSize: oneOf(readItem(storage, KEYS.fontSize), FONT_SIZES, "default"),
    parameterHelp: readItem(storage, KEYS.parameterHelp) !== "off",
    showUnavailable: readItem(storage, KEYS.showUnavailable) === "true",
  };
}

/**
 * Whether a setup disclosure was left open.
 * @param {Storage | null} storage
 * @param {string} key
 */
export function disclosureOpen(storage, key) {
  return readItem(storage, `open:${key}`) === "1";
}

/**
 * The stored selected live game: a whole number, else none.
 * @param {Storage | null} storage
 * @returns {number | null}
 */
export function storedSelectedGame(storage) {
  const text = readItem(storage, KEYS.selectedGame);
  if (text === null || !/^\d{1,15}$/.test(text)) return null;
  return Number(text);
}

/**
 * Keys of older layouts removed at load.
 * @param {Storage | null} storage
 */
export function dropRetiredKeys(storage) {
  try {
    storage?.removeItem("arb-panels");
  } catch {
    // Nothing to clean.
  }
}
