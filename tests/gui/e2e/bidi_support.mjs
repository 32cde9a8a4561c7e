// What the browser tests of bidirectional text share: an engine name that
// turns everything after it right to left unless it is isolated, and a
// check, run in the page, that words the page writes itself still read left
// to right where a user sees them.

export const OVERRIDE = "Fi\u202Esh";

/**
 * In the page: for each [selector, word], whether the word inside the first
 * element matching the selector is drawn left to right (its first letter
 * left of its last); a word or element not found reads "missing".
 * @param {[string, string][]} checks
 */
export function wordsReadLeftToRight(checks) {
  return checks.map(([selector, word]) => {
    const root = document.querySelector(selector);
    if (!root) return `${selector}: missing`;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(word);
      if (at < 0) continue;
      const range = document.createRange();
      const box = (i) => {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        return range.getBoundingClientRect();
      };
      return box(at).left < box(at + word.length - 1).left ? `${selector}: ok` : `${selector}: "${word}" reversed`;
    }
    return `${selector}: "${word}" missing`;
  });
}
