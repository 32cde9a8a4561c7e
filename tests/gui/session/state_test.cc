/*
 * Checks the session's lockable slots and the bounded lists of notes and errors in its state. The
 * slots are reached through lock_slot, whose guard holds a slot as long as it lives; two helpers
 * poison a slot and read the text of the resulting failure. The list cases work on a plain
 * SessionState without any locking.
 */
#include "gui/session/state.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Poisons a slot the way a failing holder does: by throwing while holding it.
template <typename T>
void fail_while_holding(const SessionSlot<T>& slot) {
  try {
    // The guard is declared inside the try block so that it is destroyed while the exception is in
    // flight, which leaves the slot poisoned. Caught within the guard's scope, the exception would
    // be over before the guard went.
    auto guard = lock_slot(slot);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

template <typename T>
std::string fatal_text_of(const SessionSlot<T>& slot) {
  // The guard is a temporary and goes at once, so a usable slot is free again when this returns.
  try {
    (void)lock_slot(slot);
  } catch (const PoisonedLock& e) {
    return e.what();
  }
  return "not poisoned";
}

TEST(Session, StartsWithAFreshStateAndEmptySlots) {
  Session session = new_session();
  // The cast limits the comparison to the StatusSnapshot part; run_health lies outside it and is
  // compared on the next line. That line can lock the same slot because this guard ends with the
  // statement.
  EXPECT_EQ(static_cast<const StatusSnapshot&>(*lock_slot(session.state)), StatusSnapshot{});
  EXPECT_EQ(lock_slot(session.state)->run_health, RunHealth{});
  EXPECT_FALSE(lock_slot(session.control)->has_value());
  EXPECT_EQ(*lock_slot(session.event_bus), nullptr);
  EXPECT_FALSE(lock_slot(session.human_tournament)->has_value());
  EXPECT_FALSE(lock_slot(session.human_log)->has_value());
  EXPECT_FALSE(lock_slot(session.human_directory_lock)->has_value());
}

TEST(Session, CopiesShareTheSlots) {
  Session session = new_session();
  Session copy = session;
  lock_slot(copy.state)->running = true;
  *lock_slot(copy.control) = new_control_handle();
  EXPECT_TRUE(lock_slot(session.state)->running);
  EXPECT_TRUE(lock_slot(session.control)->has_value());
}

TEST(Session, APoisonedSlotIsFatalWithItsOwnTextAndLeavesTheOthersUsable) {
  Session session = new_session();
  fail_while_holding(session.state);
  fail_while_holding(session.control);
  fail_while_holding(session.event_bus);
  EXPECT_EQ(fatal_text_of(session.state), "session state poisoned");
  EXPECT_EQ(fatal_text_of(session.control), "control poisoned");
  EXPECT_EQ(fatal_text_of(session.event_bus), "event bus poisoned");
  // Checked before this slot is poisoned itself: three failed holders elsewhere have not affected
  // it.
  EXPECT_EQ(fatal_text_of(session.human_tournament), "not poisoned");
  fail_while_holding(session.human_tournament);
  fail_while_holding(session.human_log);
  fail_while_holding(session.human_directory_lock);
  EXPECT_EQ(fatal_text_of(session.human_tournament), "human tournament poisoned");
  EXPECT_EQ(fatal_text_of(session.human_log), "human log poisoned");
  EXPECT_EQ(fatal_text_of(session.human_directory_lock), "human directory lock poisoned");
}

TEST(SessionState, NotesAndErrorsKeepTheLastHundredOldestFirst) {
  SessionState state = new_session_state();
  // Each append beyond 100 drops the oldest entry, so 150 appends lose notes 0 to 49.
  for (int i = 0; i < 150; ++i) append_note(state, "note " + std::to_string(i));
  ASSERT_EQ(state.notes.size(), 100u);
  EXPECT_EQ(state.notes.front(), "note 50");
  EXPECT_EQ(state.notes.back(), "note 149");
  // Exactly 100 entries fit without loss; the next append is the first to drop one.
  for (int i = 0; i < 100; ++i) append_error(state, "error " + std::to_string(i));
  ASSERT_EQ(state.errors.size(), 100u);
  EXPECT_EQ(state.errors.front(), "error 0");
  append_error(state, "error 100");
  ASSERT_EQ(state.errors.size(), 100u);
  EXPECT_EQ(state.errors.front(), "error 1");
}

TEST(SessionState, AListFilledOutsideTheIntakeIsTrimmedByTheNextIntakeAppend) {
  // Start notes are appended without trimming; the intake's next append cuts
  // one entry only, as the rule takes one out per append.
  SessionState state = new_session_state();
  for (int i = 0; i < 105; ++i) state.notes.push_back("start " + std::to_string(i));
  append_note(state, "intake");
  // 105 + 1 - 1 = 105: the list stays above the limit and is not cut down to 100.
  EXPECT_EQ(state.notes.size(), 105u);
  EXPECT_EQ(state.notes.front(), "start 1");
  EXPECT_EQ(state.notes.back(), "intake");
}

}  // namespace
}  // namespace thandrosil
