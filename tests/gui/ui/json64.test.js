import assert from "node:assert/strict";
import {describe, test} from "node:test";

import {exactInteger, parseJson, stringifyJson, toBigInt} from "../../../gui/ui/src/json64.js";

describe("parseJson", () => {
  test("integers beyond 2^53 become bigints with every digit, smaller ones stay numbers", () => {
    const cases = [
      ["18446744073709551615", 18446744073709551615n],
      ["9223372036854775807", 9223372036854775807n],
      ["-9223372036854775808", -9223372036854775808n],
      ["9007199254740993", 9007199254740993n],
      ["9007199254740991", 9007199254740991],
      ["-9007199254740991", -9007199254740991],
      ["1234567890123456", 1234567890123456],
      ["0", 0],
      ["-0", -0],
      // A fraction or an exponent makes a floating-point number, as in JSON.parse.
      ["18446744073709551615.0", 18446744073709551615],
      ["1e400", Infinity],
      ["0.1", 0.1],
    ];
    for (const [text, expected] of cases) {
      assert.deepEqual(parseJson(text), expected, text);
      assert.deepEqual(parseJson(`{"v":[${text}]}`), {v: [expected]}, `nested ${text}`);
    }
  });

  test("everything but big integers reads as JSON.parse reads it", () => {
    const texts = [
      "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
      "\"tab\\tquote\\\"slash\\/u\\u00e9\\ud83d\\ude00\"",
      "  [ 1 , -2.5e-3 , \"x\" ]  ",
      "{\"k\":1,\"k\":2}",
      "\"\"",
      "[]",
      "{}",
    ];
    for (const text of texts) {
      // The same text with a big integer appended takes the module's own reader.
      const slow = parseJson(`[${text},12345678901234567]`);
      assert.deepEqual(slow, [JSON.parse(text), 12345678901234567n], text);
      assert.deepEqual(parseJson(text), JSON.parse(text), text);
    }
  });

  test("a __proto__ key is an own member and changes no prototype", () => {
    const value = parseJson("{\"__proto__\":{\"polluted\":1},\"n\":12345678901234567890}");
    assert.equal(Object.getPrototypeOf(value), Object.prototype);
    assert.deepEqual(Object.keys(value), ["__proto__", "n"]);
    assert.equal(/** @type {any} */ ({}).polluted, undefined);
  });

  test("malformed texts are refused on both paths", () => {
    const bad = [
      "01", "[1,]", "{\"a\":1,}", "\"\u0001\"", "tru", "1 2", "\"\\x\"", "[", "{\"a\"}", "-", "+1", "", "NaN", "\"abc"
    ];
    for (const text of bad) {
      assert.throws(() => parseJson(text), SyntaxError, text);
      assert.throws(() => parseJson(`[12345678901234567,${text}]`), SyntaxError, `slow path: ${text}`);
    }
  });
});

describe("stringifyJson", () => {
  test("a compact text with big integers comes back byte for byte", () => {
    const text =
        "{\"seed\":18446744073709551615,\"seq\":9007199254740993,\"n\":-5,\"f\":0.25,\"s\":\"a\\\"b\",\"l\":[null,true]}";
    assert.equal(stringifyJson(parseJson(text)), text);
  });

  test("writes as JSON.stringify does where no bigint is involved", () => {
    const value = {a: undefined, b: [undefined, NaN, Infinity, 1e21, -0], c: "é\u2028\ud800", d: {e: null}};
    assert.equal(stringifyJson(value), JSON.stringify(value));
  });

  test("omitted keys are left out at every depth", () => {
    const value = {eta_ms: 1, keep: {eta_ms: 2, x: [{eta_ms: 3, y: 4}]}};
    assert.equal(stringifyJson(value, {omit: new Set(["eta_ms"])}), "{\"keep\":{\"x\":[{\"y\":4}]}}");
  });
});

test("exactInteger and toBigInt keep integer texts and values exact", () => {
  assert.equal(exactInteger("18446744073709551615"), 18446744073709551615n);
  assert.equal(exactInteger("42"), 42);
  assert.equal(exactInteger("-7"), -7);
  for (const text of ["", "1.5", "1e3", "+1", " 1", "0x10"]) assert.equal(exactInteger(text), null, text);
  assert.equal(toBigInt(5), 5n);
  assert.equal(toBigInt(18446744073709551615n), 18446744073709551615n);
  assert.equal(toBigInt(1.5), null);
  assert.equal(toBigInt("5"), null);
});
