/*
 * Pins the exact text that the two JSON writers give for a lifecycle document, then feeds both
 * texts to the parser and compares the result with the document they came from. full_document()
 * mixes absent and present optional fields, and it serves both the pretty text test and the round
 * trip. The expected texts fix key order as well as spacing, so a field added to or moved in the
 * writers has to be edited into them by hand.
 */
#include "gui/lifecycle/records.h"

#include <string>

#include <gtest/gtest.h>

#include "gui/lifecycle/reader.h"

namespace thandrosil::lifecycle {
namespace {

// Bad JSON is recorded as a test failure but does not stop the caller, which goes on with a
// default json::Value instead of dereferencing an empty result.
JsonValue value_of(std::string_view text) {
  auto scanned = json::parse(text);
  EXPECT_TRUE(scanned.has_value()) << text;
  return JsonValue(scanned ? std::move(*scanned) : json::Value());
}

LifecycleData full_document() {
  LifecycleData d;
  d.version = 1;
  d.recent_configs.push_back({"/home/u/match.toml", "match.toml", 1700000000000});
  // The members go in as tc, engine, empty, none and are expected back as empty, engine, none, tc:
  // objects are written sorted by key, while arrays keep their order.
  d.presets.push_back({"Blitz \"fast\"", value_of(R"({"tc":"3+2","engine":[{"name":"A"}],"empty":{},"none":[]})"), 5});
  // Here planned_games and stop_cause are absent and must come out as null; the next entry sets
  // both. An absent notice, by contrast, is left out of the text altogether.
  d.history.push_back(
      {"/runs/a\\b", "Cup\t1", "round-robin", {"A", "B"}, 10, 20, 3, std::nullopt, "unfinished", std::nullopt, 0});
  d.history.push_back({"/runs/c", "Final", "match", {}, -1, 30, 2, 4, "finished", "completed", 1234});
  // Numbers keep their form through parsing and writing: 2.0 keeps its fraction, 1e16 and 1.5e-7
  // keep their exponents, and -7 stays an integer.
  d.draft = SetupDraft{value_of("[0.5,2.0,1e16,1.5e-7,-7,\"\\u0001\\u001f/\"]"), 6};
  d.onboarding_completed = true;
  d.notifications_enabled = false;
  d.notice = "Saved presets could not be read.";
  return d;
}

TEST(LifecycleWriter, FreshDocumentHasTenPrettyLinesAndOneCompactLine) {
  const LifecycleData fresh;
  EXPECT_EQ(write_lifecycle_data_pretty(fresh),
            "{\n"
            "  \"version\": 1,\n"
            "  \"recent_configs\": [],\n"
            "  \"presets\": [],\n"
            "  \"engine_profiles\": [],\n"
            "  \"history\": [],\n"
            "  \"draft\": null,\n"
            "  \"onboarding_completed\": false,\n"
            "  \"notifications_enabled\": true\n"
            "}");
  EXPECT_EQ(write_lifecycle_data(fresh),
            R"({"version":1,"recent_configs":[],"presets":[],"engine_profiles":[],"history":[],"draft":null,)"
            R"("onboarding_completed":false,"notifications_enabled":true})");
}

TEST(LifecycleWriter, PrettyFormIndentsEveryLevelByTwoSpaces) {
  EXPECT_EQ(write_lifecycle_data_pretty(full_document()),
            R"({
  "version": 1,
  "recent_configs": [
    {
      "path": "/home/u/match.toml",
      "name": "match.toml",
      "last_used_ms": 1700000000000
    }
  ],
  "presets": [
    {
      "name": "Blitz \"fast\"",
      "value": {
        "empty": {},
        "engine": [
          {
            "name": "A"
          }
        ],
        "none": [],
        "tc": "3+2"
      },
      "updated_ms": 5
    }
  ],
  "engine_profiles": [],
  "history": [
    {
      "run_dir": "/runs/a\\b",
      "event_name": "Cup\t1",
      "format": "round-robin",
      "participants": [
        "A",
        "B"
      ],
      "started_ms": 10,
      "updated_ms": 20,
      "completed_games": 3,
      "planned_games": null,
      "status": "unfinished",
      "stop_cause": null,
      "log_bytes": 0
    },
    {
      "run_dir": "/runs/c",
      "event_name": "Final",
      "format": "match",
      "participants": [],
      "started_ms": -1,
      "updated_ms": 30,
      "completed_games": 2,
      "planned_games": 4,
      "status": "finished",
      "stop_cause": "completed",
      "log_bytes": 1234
    }
  ],
  "draft": {
    "config": [
      0.5,
      2.0,
      1e16,
      1.5e-7,
      -7,
      "\u0001\u001f/"
    ],
    "saved_ms": 6
  },
  "onboarding_completed": true,
  "notifications_enabled": false,
  "notice": "Saved presets could not be read."
})");
}

TEST(LifecycleWriter, CompactFormHasNoWhiteSpaceAndEscapesOnlyWhatItMust) {
  LifecycleData d;
  d.notice = "q\" b\\ \b\f\n\r\t \x01 / \xC3\xA9 \xF0\x9F\x98\x80";
  // A draft with a null configuration is written as an object, which keeps it apart from the bare
  // null of a document without a draft.
  d.draft = SetupDraft{JsonValue(), 0};
  EXPECT_EQ(write_lifecycle_data(d),
            R"({"version":1,"recent_configs":[],"presets":[],"engine_profiles":[],"history":[],)"
            R"("draft":{"config":null,"saved_ms":0},"onboarding_completed":false,"notifications_enabled":true,)"
            "\"notice\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001 / \xC3\xA9 \xF0\x9F\x98\x80\"}");
}

TEST(LifecycleWriter, BothFormsReadBackAsTheSameDocument) {
  const LifecycleData d = full_document();
  for (const std::string& text : {write_lifecycle_data_pretty(d), write_lifecycle_data(d)}) {
    auto back = parse_lifecycle_data(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace thandrosil::lifecycle
