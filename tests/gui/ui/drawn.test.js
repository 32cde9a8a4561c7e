// What a view's parts drew last: a part redraws exactly when its content
// differs from its own last drawing.
import assert from "node:assert/strict";
import {test} from "node:test";

const {drawnParts} = await import("../../../gui/ui/src/drawn.js");

test("a part redraws the first time and whenever its content changes, and only then", () => {
  const drawn = drawnParts();
  const steps = [
    // [part, content, redraws]
    ["list", undefined, true],
    ["list", undefined, false],
    ["list", [], true],
    ["list", [{game: 5n}], true],
    ["list", [{game: 5n}], false],
    ["list", [{game: 5}], true],
    ["list", [{game: "5"}], true],
    ["other", [{game: "5"}], true],
    ["list", [{game: "5"}], false],
  ];
  for (const [i, [part, content, redraws]] of steps.entries()) {
    assert.equal(drawn.changed(part, content), redraws, `step ${i}`);
  }
});

test("a part named by its element is apart from every other element and from every name", () => {
  const drawn = drawnParts();
  const first = {};
  const second = {};
  assert.equal(drawn.changed(first, ["a"]), true);
  assert.equal(drawn.changed(first, ["a"]), false);
  assert.equal(drawn.changed(second, ["a"]), true, "a new element with the same content is drawn");
  assert.equal(drawn.changed("[object Object]", ["a"]), true);
  assert.equal(drawnParts().changed(first, ["a"]), true, "each view has a memory of its own");
});
