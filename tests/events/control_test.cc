/*
 * Drives a ControlHandle through stopping, pausing, voiding games and withdrawing participants.
 * Copies of a handle share one state, so a change made through a copy shows in the original, and
 * threads wait on copies of their own. A stop overrides a pause, which keeps paused waiters from
 * blocking a run that is ending.
 */
#include "core/events/control.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace thandrosil {
namespace {

TEST(ControlHandle, FirstCauseWinsExceptPersistenceFailure) {
  ControlHandle control;
  EXPECT_FALSE(control.stop_requested());
  control.request_stop(StopCause::Operator);
  control.request_stop(StopCause::EngineFailure);
  EXPECT_EQ(control.read_stop_cause(), StopCause::Operator);
  EXPECT_TRUE(control.stop_requested());
  control.request_stop(StopCause::Interrupted);  // no cause but a persistence failure replaces the first
  EXPECT_EQ(control.read_stop_cause(), StopCause::Operator);
  ControlHandle copy = control;
  copy.request_stop(StopCause::PersistenceFailure);
  EXPECT_EQ(control.read_stop_cause(), StopCause::PersistenceFailure);
}

TEST(ControlHandle, PausedWaitersWakeOnResumeAndOnStop) {
  ControlHandle control;
  control.wait_while_paused();  // not paused: returns at once
  control.pause_dispatch();
  // The second pause checks that pauses don't add up: the single resume below must release the
  // waiter.
  control.pause_dispatch();
  auto waiter = std::async(std::launch::async, [control] { control.wait_while_paused(); });
  // A timeout is the expected result here, showing that the waiter is still blocked.
  EXPECT_EQ(waiter.wait_for(testing::kQuietPeriod), std::future_status::timeout);
  control.resume_dispatch();
  EXPECT_EQ(waiter.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(control.is_paused());

  control.pause_dispatch();
  auto stopped = std::async(std::launch::async, [control] { control.wait_while_paused(); });
  // The stop may land before or after the thread begins to wait; the wait must end in both cases,
  // without a resume.
  control.request_stop(StopCause::Operator);
  EXPECT_EQ(stopped.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(control.is_paused());
  control.pause_dispatch();
  control.wait_while_paused();  // paused but stopped: returns at once
}

TEST(ControlHandle, VoidRequestsAndWithdrawals) {
  ControlHandle control;
  control.mark_game_void(7, VoidRequest::void_game("first"));
  // A later request for the same game replaces the earlier one. Peeking leaves it in place, while
  // taking removes it, so a second take finds nothing.
  control.mark_game_void(7, VoidRequest::override_result("second", GameOutcome::Draw));
  EXPECT_EQ(control.peek_void_request(7), VoidRequest::override_result("second", GameOutcome::Draw));
  EXPECT_EQ(control.take_void_request(7), VoidRequest::override_result("second", GameOutcome::Draw));
  EXPECT_EQ(control.take_void_request(7), std::nullopt);
  control.withdraw_participant("Engine", "crashed");
  control.withdraw_participant("Engine", "crashed twice");
  EXPECT_EQ(control.withdrawal_reason("Engine"), "crashed twice");
  // Names are compared with case.
  EXPECT_EQ(control.withdrawal_reason("engine"), std::nullopt);
}

TEST(ControlHandle, TheParticipantsNameWhoMayBeWithdrawn) {
  ControlHandle control;
  EXPECT_TRUE(control.is_participant("Anyone"));  // a handle without a roster takes every name
  ControlHandle copy = control;
  // Set through the copy, so the checks on the original also prove that the roster is shared. From
  // here on only exact names pass: a different case, a trailing space or an empty name is refused.
  copy.set_participants({"Alpha", "Beta"});
  for (const char* name : {"Alpha", "Beta"}) EXPECT_TRUE(control.is_participant(name)) << name;
  for (const char* name : {"Nobody", "alpha", "Alpha ", ""}) EXPECT_FALSE(control.is_participant(name)) << name;
}

}  // namespace
}  // namespace thandrosil
