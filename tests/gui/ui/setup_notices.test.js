// The notices at the top of the Setup page.
import assert from "node:assert/strict";
import {test} from "node:test";

import {setupNotices} from "../../../gui/ui/src/setup/notices.js";

const history = [
  {run_dir: "/r/new", event_name: "New", status: "finished", completed_games: 4, planned_games: 4},
  {run_dir: "/r/cup", event_name: "Cup", status: "unfinished", completed_games: 22, planned_games: 60},
  {run_dir: "/r/old", status: "unfinished", completed_games: 3},
];
const RESUME = {
  key: "resume:/r/cup",
  tone: "warning",
  text: "“Cup” stopped at 22 / 60 before its end and can be resumed (/r/cup).",
  resume: "/r/cup",
};
const LAUNCH = {
  key: "launch",
  tone: "error",
  text: "autostart failed: no engine",
  resume: ""
};

test("what the Setup page tells at its top until it is dismissed", () => {
  // [case, launch error, history, a run open, dismissed, notices]
  const cases = [
    ["nothing to tell", "", [history[0]], false, [], []],
    ["the latest unfinished run", "", history, false, [], [RESUME]],
    ["a launch error first", LAUNCH.text, history, false, [], [LAUNCH, RESUME]],
    ["no resume while a run is open", LAUNCH.text, history, true, [], [LAUNCH]],
    ["each dismissed alone", LAUNCH.text, history, false, ["launch"], [RESUME]],
    ["a dismissed run", "", history, false, ["resume:/r/cup"], []],
    ["a store edited by hand", "", "not a list", false, [], []],
  ];
  for (const [what, launch, entries, open, dismissed, notices] of cases)
    assert.deepEqual(setupNotices(launch, entries, open, dismissed), notices, what);
});

test("a run without a plan or name says so", () => {
  const [notice] = setupNotices("", [history[2]], false, []);
  assert.equal(notice.text, "“Tournament” stopped at 3 games before its end and can be resumed (/r/old).");
});
