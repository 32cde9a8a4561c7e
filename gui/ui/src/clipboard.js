// @ts-check
// The web view's clipboard, behind one call so every copy action reports a
// missing or refusing clipboard the same way (as a rejected promise).

/**
 * Puts a text on the clipboard.
 * @param {string} text
 * @returns {Promise<void>}
 */
export async function copyText(text) {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("the clipboard is not available");
  await clipboard.writeText(text);
}
