// The `tc` grammar as the configuration reads it, so that a time control it
// refuses is marked at its field as typed, with the reader's own text: ':'
// separated sessions "[moves/]base[+increment]" in seconds, or "inf" /
// "infinite" in any letter case.
//
// Pure module, no DOM.

// "[+-](inf|infinity|nan|digits[.digits][e[+-]digits])" and nothing else.
const DECIMAL = /^[+-]?(?:inf|infinity|nan|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)$/i;
// Digits after at most one "+", below 2^32.
const COUNT = /^\+?\d+$/;

/**
 * The number a decimal text reads as, or null when the grammar refuses it.
 * @param {string} text  already trimmed
 */
function decimal(text) {
  if (!DECIMAL.test(text)) return null;
  const body = text.replace(/^[+-]/, "").toLowerCase();
  const negative = text.startsWith("-");
  let value;
  if (body === "nan") value = NaN;
  else if (body === "inf" || body === "infinity") value = Infinity;
  else value = Number(body);
  return negative ? -value : value;
}

/**
 * Why the grammar refuses a `tc` text, as the configuration's reader says
 * it, or "" when it reads.
 * @param {string} text
 * @returns {string}
 */
export function timeControlProblem(text) {
  const whole = text.trim();
  const lower = whole.toLowerCase();
  if (lower === "inf" || lower === "infinite") return "";
  const pieces = whole.split(":");
  /** @type {boolean[]} */
  const counted = [];
  for (const piece of pieces) {
    let timePart = piece;
    let moves = false;
    const slash = piece.indexOf("/");
    if (slash >= 0) {
      const count = piece.slice(0, slash).trim();
      if (!COUNT.test(count) || BigInt(count) >= 2n ** 32n) return `bad move count in tc '${piece}'`;
      moves = BigInt(count) !== 0n;
      timePart = piece.slice(slash + 1);
    }
    const plus = timePart.indexOf("+");
    const base = decimal((plus >= 0 ? timePart.slice(0, plus) : timePart).trim());
    if (base === null) return `bad base time in tc '${piece}'`;
    let increment = 0;
    if (plus >= 0) {
      const parsed = decimal(timePart.slice(plus + 1).trim());
      if (parsed === null) return `bad increment in tc '${piece}'`;
      increment = parsed;
    }
    if (base < 0 || increment < 0) return `negative time in tc '${piece}'`;
    if (!Number.isFinite(base) || !Number.isFinite(increment)) return `time in tc '${piece}' must be a finite number`;
    counted.push(moves);
  }
  if (counted.slice(0, -1).some((m) => !m)) return `only the final session of tc '${whole}' may omit a move count`;
  return "";
}
