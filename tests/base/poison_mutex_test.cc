/*
 * Checks that a lock refuses later holders once poisoned, by an exception or by an explicit call.
 */
#include "core/base/poison_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(PoisonMutexTest, HolderThatThrowsPoisonsTheLock) {
  PoisonMutex<int> state("session state", 1);
  {
    // The block ends this guard before the next lock on the same thread.
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_EQ(**state.lock(), 2);
  try {
    auto guard = state.lock();
    **guard = 3;
    // Unwinding destroys the guard while the exception is in flight, which poisons the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto again = state.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "session state poisoned");
}

TEST(PoisonMutexTest, ExplicitPoisonWhileHeld) {
  PoisonMutex<int> state("control slot");
  {
    auto guard = state.lock();
    state.poison();
  }
  EXPECT_EQ(state.lock().error().text, "control slot poisoned");
}

}  // namespace
}  // namespace thandrosil
