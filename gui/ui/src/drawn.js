// @ts-check
// What each part of a view drew last, so that a redraw whose content is the
// same leaves the part's elements alone: rebuilding them would drop the
// operator's focus, selection, scroll position and open menus, and a poll
// redraws many times a second.
//
// Pure module, no DOM: a part is named by a text, or by the element or
// record it belongs to (held weakly, so a part that leaves the page is
// forgotten with it).

/**
 * The content as comparable text: JSON, a bigint with its digits and an "n"
 * (so it never equals the number or the text of the same digits).
 * @param {unknown} content
 */
function contentText(content) {
  return String(JSON.stringify(content, (_, v) => (typeof v === "bigint" ? `${v}n` : v)));
}

/**
 * A memory of drawn parts. `changed(part, content)` is true when the content
 * differs from what that part last drew (always, the first time), and then
 * remembers it: the caller draws exactly when it answers true.
 */
export function drawnParts() {
  /** @type {Map<string, string>} */
  const named = new Map();
  /** @type {WeakMap<object, string>} */
  const held = new WeakMap();
  return {
    /**
     * @param {string | object} part
     * @param {unknown} content
     */
    changed(part, content) {
      const text = contentText(content);
      if (typeof part === "string") {
        if (named.get(part) === text) return false;
        named.set(part, text);
      } else {
        if (held.get(part) === text) return false;
        held.set(part, text);
      }
      return true;
    },
  };
}
