/*
 * Checks that to_json answers a record with exactly the text of that record's own writer, and
 * passes on the writer's error when a number has no JSON form. A compile-time list beside it holds
 * the record types that must satisfy InterfaceRecord, so a gap there shows before any test runs.
 */
#include "gui/records/core_records.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/compliance.h"
#include "core/engine/eval_info.h"
#include "core/engine/probe.h"
#include "core/engine/session.h"
#include "core/events/comparison.h"
#include "core/events/config_diff.h"
#include "core/events/event.h"
#include "core/events/run_analysis.h"
#include "core/platform/hardware.h"
#include "core/records/human_records.h"
#include "core/records/opening_info.h"
#include "core/records/resources.h"
#include "core/records/results.h"
#include "core/records/standings.h"
#include "core/tournament/preflight.h"
#include "gui/records/conventions.h"
#include "gui/records/reports.h"
#include "gui/records/session_records.h"
#include "gui/records/shell.h"

namespace thandrosil {
namespace {

// Every record the interface receives answers through the one shape; a
// record left without its `write_json` stops the build here.
template <typename... Records>
constexpr bool kAllInterfaceRecords = (InterfaceRecord<Records> && ...);
// The fold joins one check per listed type with &&. A type is covered only by being named here, so
// a new record has to be added by hand.
static_assert(kAllInterfaceRecords<
              // the core's
              TieBreakValue, StandingRow, CrosstableCell, Crosstable, GameResult, EvalInfo, OpeningInfo, EngineOption,
              EngineProbe, LoggedEvent, HardwareProfile, ParticipantResources, ResourcePlan, PreflightReport,
              ComplianceCheck, BenchmarkRun, ComplianceReport, ComparisonSignal, ComparisonReport, RunSummary,
              ConfigDifference, HumanPlayerEvent, HumanPairingEvent, HumanResultEvent,
              // the session's
              EvalPoint, PvLine, LiveGame, GameSummary, IncidentEvent, Incident, SprtStatus, RunStats, ArtifactPath,
              PersistenceFailure, HumanRoundView, HumanStandingView, StatusSnapshot, ReviewPly, GameReview,
              CompletedGamesPage, TranscriptExcerpt,
              // the shell's and the reports'
              CloseRequestNotice, AppInfo, LaunchOptions, DemoSetup>);

// Calls the row's writer directly, which gives the text that to_json is measured against.
std::string owner_text(const StandingRow& row) {
  std::string out;
  (void)write_standing_row(out, row);
  return out;
}

TEST(CoreRecordsJson, TheAnswerIsTheOwnersTextAndItsFailure) {
  StandingRow row;
  row.rank = 2;
  row.name = "alpha";
  row.points = 1.5;
  row.tie_breaks = {TieBreakValue{TieBreakCriterion::Wins, 1.0}};
  EXPECT_EQ(to_json(row).value(), owner_text(row));

  // JSON cannot express NaN. The error has to lead to the number, so it names the field, the index
  // 0 within it and the member.
  row.tie_breaks[0].value = std::nan("");
  TextResult<std::string> answer = to_json(row);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "tie_breaks[0].value: NaN is not a finite number");

  EvalInfo eval;
  eval.score_cp = 12;
  std::string written;
  write_eval_info(written, eval);
  // Even here the answer is a result that must be unwrapped, so callers treat both kinds of record
  // alike.
  EXPECT_EQ(to_json(eval).value(), written) << "a writer that cannot fail answers its text";
}

}  // namespace
}  // namespace thandrosil
