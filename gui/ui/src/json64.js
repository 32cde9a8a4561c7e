// JSON text in and out with 64-bit integers kept exact.
//
// The native side writes seeds, event sequence numbers, node counts and the
// "no clock" sentinel (18446744073709551615) as plain JSON integers, many of
// them beyond 2^53, where a JavaScript number silently rounds. Every JSON
// text the interface receives is read by `parseJson` and every text it sends
// is written by `stringifyJson`, so such a value comes back byte for byte.
//
// Representation (the one rule every module relies on):
// - an integer literal (no fraction, no exponent) whose magnitude is at most
//   Number.MAX_SAFE_INTEGER is a `number`;
// - an integer literal beyond that is a `bigint` (typeof v === "bigint");
// - every other number (with a fraction or an exponent) is a `number`, as
//   JSON.parse reads it;
// - strings, booleans, null, arrays and objects as JSON.parse gives them; an
//   object's keys keep their text order, a repeated key keeps its last value,
//   and a key such as "__proto__" is an own property like any other.
// `stringifyJson` writes a bigint as its decimal digits and everything else
// as JSON.stringify does (compact; a non-finite number as null; members whose
// value is undefined left out). Code that does arithmetic on a field that may
// hold a bigint uses `toBigInt` or checks the type first; mixing the two types
// in one expression throws.
//
// Pure functions, no DOM; safe to call anywhere.

/** @typedef {null | boolean | number | bigint | string | JsonArray | JsonObject} JsonValue */
/** @typedef {Array<JsonValue>} JsonArray */
/** @typedef {{[key: string]: JsonValue}} JsonObject */

// No integer of 15 digits or fewer can exceed 2^53 (16 digits), so a text
// without a run of 16 digits anywhere is read by the engine's own parser.
const LONG_DIGITS = /\d{16}/;
const NUMBER = /-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/y;
const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

/**
 * Reads a whole JSON text. Throws a SyntaxError naming the offset of the
 * first fault, as JSON.parse would refuse the same text.
 * @param {string} text
 * @returns {JsonValue}
 */
export function parseJson(text) {
  if (!LONG_DIGITS.test(text)) return JSON.parse(text);
  const reader = new Reader(text);
  reader.space();
  const value = reader.value(0);
  reader.space();
  if (reader.at < text.length) reader.fail("unexpected text after the value");
  return value;
}

/**
 * The compact JSON text of a value read by `parseJson` (or built from the
 * same kinds). `omit` names keys left out of every object at any depth.
 * @param {unknown} value
 * @param {{omit?: ReadonlySet<string>}} [options]
 * @returns {string}
 */
export function stringifyJson(value, options = {}) {
  const parts = /** @type {string[]} */ ([]);
  write(value, parts, options.omit ?? null, 0);
  return parts.join("");
}

/**
 * The exact integer a decimal text names, as this module represents it (a
 * number when safe, else a bigint); null when the text is not a plain
 * integer ("12", "-3"; no sign "+", no blanks, no fraction).
 * @param {string} text
 * @returns {number | bigint | null}
 */
export function exactInteger(text) {
  if (!/^-?\d+$/.test(text)) return null;
  const big = BigInt(text);
  return big <= MAX_SAFE && big >= -MAX_SAFE ? Number(big) : big;
}

/**
 * A number or bigint as a bigint, for exact arithmetic; null for anything
 * else, including numbers that are not whole.
 * @param {unknown} value
 * @returns {bigint | null}
 */
export function toBigInt(value) {
  if (typeof value === "bigint") return value;
  if (typeof value === "number" && Number.isInteger(value)) return BigInt(value);
  return null;
}

// Objects and arrays nest no deeper than this, so a hostile text cannot
// exhaust the stack (the engine's own parser has a limit of its own).
const MAX_DEPTH = 1000;

class Reader {
  /** @param {string} text */
  constructor(text) {
    this.text = text;
    this.at = 0;
  }

  /** @param {string} what @returns {never} */
  fail(what) {
    throw new SyntaxError(`JSON: ${what} at position ${this.at}`);
  }

  space() {
    const t = this.text;
    let i = this.at;
    for (;;) {
      const c = t.charCodeAt(i);
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) i++;
      else break;
    }
    this.at = i;
  }

  /** @param {number} depth @returns {JsonValue} */
  value(depth) {
    const t = this.text;
    const c = t[this.at];
    if (c === "{") return this.object(depth + 1);
    if (c === "[") return this.array(depth + 1);
    if (c === "\"") return this.string();
    if (c === "-" || (c >= "0" && c <= "9")) return this.number();
    if (t.startsWith("true", this.at)) {
      this.at += 4;
      return true;
    }
    if (t.startsWith("false", this.at)) {
      this.at += 5;
      return false;
    }
    if (t.startsWith("null", this.at)) {
      this.at += 4;
      return null;
    }
    return this.fail(this.at >= t.length ? "unexpected end of text" : "unexpected character");
  }

  /** @param {number} depth @returns {JsonObject} */
  object(depth) {
    if (depth > MAX_DEPTH) this.fail("nesting too deep");
    this.at++;
    /** @type {JsonObject} */
    const out = {};
    this.space();
    if (this.text[this.at] === "}") {
      this.at++;
      return out;
    }
    for (;;) {
      this.space();
      if (this.text[this.at] !== "\"") this.fail("expected a key");
      const key = this.string();
      this.space();
      if (this.text[this.at] !== ":") this.fail("expected ':'");
      this.at++;
      this.space();
      const member = this.value(depth);
      if (key === "__proto__") {
        Object.defineProperty(out, key, {value: member, writable: true, enumerable: true, configurable: true});
      } else {
        out[key] = member;
      }
      this.space();
      const c = this.text[this.at];
      if (c === ",") {
        this.at++;
        continue;
      }
      if (c === "}") {
        this.at++;
        return out;
      }
      this.fail("expected ',' or '}'");
    }
  }

  /** @param {number} depth @returns {JsonValue[]} */
  array(depth) {
    if (depth > MAX_DEPTH) this.fail("nesting too deep");
    this.at++;
    /** @type {JsonValue[]} */
    const out = [];
    this.space();
    if (this.text[this.at] === "]") {
      this.at++;
      return out;
    }
    for (;;) {
      this.space();
      out.push(this.value(depth));
      this.space();
      const c = this.text[this.at];
      if (c === ",") {
        this.at++;
        continue;
      }
      if (c === "]") {
        this.at++;
        return out;
      }
      this.fail("expected ',' or ']'");
    }
  }

  /** @returns {string} */
  string() {
    const t = this.text;
    const start = this.at;
    let i = start + 1;
    let plain = true;
    for (;;) {
      if (i >= t.length) {
        this.at = i;
        this.fail("unterminated string");
      }
      const c = t.charCodeAt(i);
      if (c === 0x22) break;
      if (c < 0x20) {
        this.at = i;
        this.fail("control character in string");
      }
      if (c === 0x5c) {
        plain = false;
        i += 2;
        continue;
      }
      i++;
    }
    this.at = i + 1;
    // The engine's own parser decodes escapes exactly and refuses bad ones.
    if (plain) return t.slice(start + 1, i);
    try {
      return JSON.parse(t.slice(start, i + 1));
    } catch {
      this.at = start;
      return this.fail("bad escape in string");
    }
  }

  /** @returns {number | bigint} */
  number() {
    NUMBER.lastIndex = this.at;
    const m = NUMBER.exec(this.text);
    if (!m) return this.fail("bad number");
    this.at = NUMBER.lastIndex;
    if (m[1] === undefined && m[2] === undefined) {
      const exact = exactInteger(m[0]);
      if (exact !== null) return exact;
    }
    return Number(m[0]);
  }
}

/**
 * @param {unknown} value
 * @param {string[]} out
 * @param {ReadonlySet<string> | null} omit
 * @param {number} depth
 */
function write(value, out, omit, depth) {
  if (depth > MAX_DEPTH) throw new TypeError("JSON: value nested too deep (or cyclic)");
  switch (typeof value) {
    case "string":
      out.push(JSON.stringify(value));
      return;
    case "number":
      out.push(Number.isFinite(value) ? String(value) : "null");
      return;
    case "bigint":
      out.push(value.toString());
      return;
    case "boolean":
      out.push(value ? "true" : "false");
      return;
    case "object":
      break;
    default:
      out.push("null");
      return;  // undefined, functions and symbols inside arrays
  }
  if (value === null) {
    out.push("null");
    return;
  }
  if (Array.isArray(value)) {
    out.push("[");
    for (let i = 0; i < value.length; i++) {
      if (i > 0) out.push(",");
      write(value[i], out, omit, depth + 1);
    }
    out.push("]");
    return;
  }
  out.push("{");
  let first = true;
  for (const key of Object.keys(value)) {
    const member = /** @type {Record<string, unknown>} */ (value)[key];
    if (member === undefined || typeof member === "function" || typeof member === "symbol") continue;
    if (omit && omit.has(key)) continue;
    if (!first) out.push(",");
    first = false;
    out.push(JSON.stringify(key), ":");
    write(member, out, omit, depth + 1);
  }
  out.push("}");
}
