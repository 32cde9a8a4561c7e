/*
 * Pins the logged text of operator actions and stop causes, and checks that an action record built
 * from a kind is recognised as that kind and no other.
 */
#include "core/events/operator_actions.h"

#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "core/events/stop_causes.h"

namespace thandrosil {
namespace {

// The texts reach the event log; a changed one would make old logs read differently.
TEST(OperatorActions, EachKindHasItsLoggedTextAndARecordNamesOnlyItsOwnKind) {
  const std::pair<OperatorActionKind, std::string_view> cases[] = {
      {OperatorActionKind::Pause, "pause"},
      {OperatorActionKind::Resume, "resume"},
      {OperatorActionKind::Withdraw, "withdraw"},
      {OperatorActionKind::Disqualify, "disqualify"},
      {OperatorActionKind::VoidReplay, "void-replay"},
      {OperatorActionKind::Stop, "stop"},
      {OperatorActionKind::AutomaticRestart, "automatic-restart"},
  };
  // Fails when an action is added to the text table without a row here, which the loop alone would
  // not notice.
  ASSERT_EQ(std::size(cases), kOperatorActionTexts.size());
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(operator_action_text(kind), text);
    // Game 3 and engine `e` are passed with each kind and must come through unchanged, even for
    // kinds such as `stop`.
    const OperatorAction action = make_operator_action(kind, 3, std::string("e"), "why");
    EXPECT_EQ(action, (OperatorAction{std::string(text), 3, std::string("e"), "why"}));
    // Tries the record against each kind in the table, so a text that matched two kinds would
    // show.
    for (const auto& [other, other_text] : cases) EXPECT_EQ(is_operator_action(action, other), other == kind) << text;
  }
  // Case counts, so a record whose action is spelled differently is not of that kind.
  EXPECT_FALSE(is_operator_action(OperatorAction{"Pause", std::nullopt, std::nullopt, ""}, OperatorActionKind::Pause));
}

// The texts reach a run's `tournament_finished` record, its results and the
// interface; old logs name them so.
TEST(StopCauses, EachCauseHasItsLoggedText) {
  // A text need not mirror its enumerator: `OpeningsExhausted` is logged as
  // `opening-suite-exhausted`.
  const std::pair<StopCause, std::string_view> cases[] = {
      {StopCause::Completed, "completed"},
      {StopCause::MaxGames, "max-games"},
      {StopCause::SprtH1, "sprt-h1"},
      {StopCause::SprtH0, "sprt-h0"},
      {StopCause::Operator, "operator"},
      {StopCause::EngineFailure, "engine-failure"},
      {StopCause::PersistenceFailure, "persistence-failure"},
      {StopCause::EventLogWorkerPanic, "event-log-worker-panic"},
      {StopCause::Interrupted, "interrupted"},
      {StopCause::OpeningsExhausted, "opening-suite-exhausted"},
  };
  ASSERT_EQ(std::size(cases), kStopCauseTexts.size());
  for (const auto& [cause, text] : cases) EXPECT_EQ(stop_cause_text(cause), text);
}

}  // namespace
}  // namespace thandrosil
