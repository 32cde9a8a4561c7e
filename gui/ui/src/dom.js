// @ts-check
// The one element helper of the views. Text goes in as text and attributes
// through the DOM, never as markup, so whatever an engine, a file or the user
// wrote is shown as written.

/**
 * @typedef {Record<string, string | number | boolean | null | undefined | ((event: any) => void)>} Attrs
 * Keys: "class", "text" (textContent), "on:<event>" (a listener), "data-*",
 * "aria-*" and other attributes (null, undefined or false leave one out,
 * true sets it empty; a label's control is named by "for"), and the
 * element properties "value", "checked", "disabled", "hidden", "type",
 * "min", "max", "step".
 */

const PROPERTIES = new Set(["value", "checked", "disabled", "hidden", "type", "min", "max", "step"]);

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Attrs} [attrs]
 * @param {...(Node | string | null | undefined | false)} children  strings become text nodes
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === null || value === undefined || value === false) continue;
    if (key === "class") node.className = String(value);
    else if (key === "text") node.textContent = String(value);
    else if (key.startsWith("on:")) node.addEventListener(key.slice(3), /** @type {(e: Event) => void} */ (value));
    else if (PROPERTIES.has(key)) /** @type {any} */ (node)[key] = value;
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

/**
 * The element with that id; throws when the page lacks it.
 * @param {string} id
 * @returns {HTMLElement}
 */
export function byId(id) {
  const found = document.getElementById(id);
  if (!found) throw new Error(`the page has no #${id}`);
  return found;
}

/**
 * Sets a text only when it differs, so an unchanged redraw touches nothing.
 * @param {Element} node
 * @param {string} text
 */
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

/**
 * Sets an attribute only when it differs: writing one again with its own
 * value still restyles what selectors on it reach.
 * @param {Element} node
 * @param {string} name
 * @param {string} value
 */
export function setAttribute(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

/**
 * Shows or hides an element (the `hidden` attribute).
 * @param {HTMLElement} node
 * @param {boolean} hidden
 */
export function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

/**
 * The text of whatever a command rejected with.
 * @param {unknown} error
 */
export function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

// A popover's gap to the window's edges.
const EDGE = 8;

/**
 * Keeps a popover inside the window across: whenever it is shown, changes
 * size or the window is resized, it is moved left (or right) by what would
 * stick out, measured from where its rules place it.
 * @param {HTMLElement} panel
 */
export function keepInsideWindow(panel) {
  const place = () => {
    if (panel.hidden) return;
    panel.style.translate = "";
    const box = panel.getBoundingClientRect();
    const right = document.documentElement.clientWidth - EDGE;
    let shift = box.right > right ? right - box.right : 0;
    if (box.left + shift < EDGE) shift = EDGE - box.left;
    if (shift !== 0) panel.style.translate = `${Math.round(shift)}px 0`;
  };
  // Being shown takes a hidden panel from no size to its own, so the
  // observer also answers every opening.
  new ResizeObserver(place).observe(panel);
  window.addEventListener("resize", place);
}
