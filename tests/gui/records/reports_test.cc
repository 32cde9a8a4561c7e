/*
 * Compares the JSON of a run comparison with texts put together by hand. The helpers build a small
 * RunSummary and the JSON expected for it, and the tests vary what is optional, not finite or not
 * UTF-8.
 */
#include "gui/records/reports.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/base/json_text.h"
#include "gui/records/conventions.h"

namespace thandrosil {
namespace {

// Sets what identifies a run and leaves the counts and ratings at their defaults.
// bare_summary_json spells out the same values, so the two must change together.
RunSummary summary(std::string run_dir) {
  RunSummary s;
  s.run_dir = std::move(run_dir);
  s.event_name = "Nightly";
  s.format = "match";
  s.participants = {"new", "old"};
  s.anchor = "new";
  s.seed = 9;
  return s;
}

// A summary with no games, no speed and no hardware: the bare keys only.
std::string bare_summary_json(const std::string& run_dir, const std::string& elo = "0.0") {
  // The elo is inserted as raw text, which lets a case ask for null. The folder is not escaped, so
  // it must hold no quotes or backslashes.
  return R"({"run_dir":")" + run_dir +
         R"(","event_name":"Nightly","format":"match","participants":["new","old"],)"
         R"("anchor":"new","seed":9,"games":0,"wdl":{"wins":0,"losses":0,"draws":0},"score":0.5,"elo":)" +
         elo +
         R"(,"elo_error":0.0,"los":0.5,"failures":{"time_losses":0,"crashes":0,"illegal":0},)"
         R"("speed":{"nodes":0,"time_ms":0,"samples":0},"finished":false})";
}

TEST(ComparisonAnswer, OmittedHardwareVerdictAndNonFiniteNumbersAsNull) {
  struct Case {
    const char* name;
    std::optional<bool> same_hardware;
    double baseline_elo;
    std::optional<double> signal_delta;
    const char* middle;  // from "same_hardware" (when written) to "signals"
    const char* elo;
    const char* signal;
  };
  // An absent verdict or delta loses its key, while an infinite delta keeps the key with null, so
  // a reader can tell the two apart. The NaN goes into the baseline's elo alone; the current run
  // keeps 0.0.
  const Case cases[] = {
      {"either run lacks a capture", std::nullopt, 0.0, std::nullopt, "", "0.0",
       R"({"metric":"score","status":"inconclusive","detail":"d"})"},
      {"same hosts", true, 0.0, 0.25, R"("same_hardware":true,)", "0.0",
       R"({"metric":"score","status":"inconclusive","delta":0.25,"detail":"d"})"},
      {"different hosts, numbers that are not finite", false, NAN, INFINITY, R"("same_hardware":false,)", "null",
       R"({"metric":"score","status":"inconclusive","delta":null,"detail":"d"})"},
  };
  for (const Case& c : cases) {
    ComparisonReport report;
    report.anchor = "new";
    report.baseline = summary("runs/a");
    report.baseline.elo = c.baseline_elo;
    report.current = summary("runs/b");
    report.same_hardware = c.same_hardware;
    report.signals = {
        {"score", SignalStatus::Inconclusive, std::nullopt, std::nullopt, c.signal_delta, std::nullopt, "d"}};
    const std::string json = write_comparison_answer(report);
    EXPECT_EQ(json, R"({"schema_version":1,"anchor":"new","baseline":)" + bare_summary_json("runs/a", c.elo) +
                        R"(,"current":)" + bare_summary_json("runs/b") + "," + c.middle +
                        R"("config_differences":[],"signals":[)" + c.signal +
                        R"(],"warnings":[],"verdict":"inconclusive"})")
        << c.name;
  }
}

TEST(ComparisonAnswer, ARunFolderThatIsNotUtf8IsShownWithReplacementCharacters) {
  ComparisonReport report;
  report.anchor = "new";
  report.baseline = summary("runs/\xFF");
  report.current = summary("runs/b");
  const std::string json = write_comparison_answer(report);
  // The literal is split because a raw string would take \xEF as four plain characters. The single
  // byte 0xFF becomes the three bytes of U+FFFD.
  EXPECT_NE(json.find(R"("run_dir":"runs/)"
                      "\xEF\xBF\xBD"
                      R"(")"),
            std::string::npos)
      << json;
  // Finding the path is not enough; the repaired answer must also parse as a whole.
  EXPECT_TRUE(json::parse(json)) << json;
}

}  // namespace
}  // namespace thandrosil
