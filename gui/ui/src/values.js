// @ts-check
// The checks every reader of the program's records makes of a field: is it
// an object, is it a number. Integers beyond 2^53 arrive as bigints
// (json64.js), so a number field is either; a bigint is always whole and
// finite.
//
// Pure module, no DOM.

/** @typedef {import("./json64.js").JsonObject} JsonObject */

/**
 * An object record (an array or null is none).
 * @param {unknown} value
 * @returns {value is JsonObject}
 */
export function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A finite number or a bigint: a field that holds a value.
 * @param {unknown} value
 * @returns {value is number | bigint}
 */
export function isNumeric(value) {
  return (typeof value === "number" && Number.isFinite(value)) || typeof value === "bigint";
}

/**
 * A finite JavaScript number (a bigint is no such number).
 * @param {unknown} value
 * @returns {value is number}
 */
export function isFiniteNumber(value) {
  return typeof value === "number" && Number.isFinite(value);
}

/**
 * A number field as a JavaScript number, for arithmetic and ordering (a
 * bigint beyond 2^53 loses only digits neither needs); null when missing.
 * @param {unknown} value
 * @returns {number | null}
 */
export function toNumber(value) {
  if (typeof value === "bigint") return Number(value);
  return isFiniteNumber(value) ? value : null;
}
