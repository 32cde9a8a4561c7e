/*
 * Checks that `TimerResolutionGuard` runs its release callable once at scope exit when the raise
 * callable returned true, and not at all when it returned false. Callables passed in by the tests
 * count the releases and choose the outcome.
 */
#include "core/platform/timer_resolution.h"

#include <gtest/gtest.h>

namespace thandrosil::platform {
namespace {

TEST(TimerResolutionTest, LinuxGrantsThePeriodAndTheGuardReleasesIt) {
  EXPECT_TRUE(raise_timer_resolution());
  release_timer_resolution();
  int releases = 0;
  {
    TimerResolutionGuard guard(raise_timer_resolution, [&] { ++releases; });
    EXPECT_TRUE(guard.granted());
  }
  EXPECT_EQ(releases, 1);
}

TEST(TimerResolutionTest, ARefusalWarnsOnceAndReleasesNothing) {
  int releases = 0;
  ::testing::internal::CaptureStderr();
  {
    TimerResolutionGuard guard([] { return false; }, [&] { ++releases; });
    EXPECT_FALSE(guard.granted());
  }
  // Comparing the whole captured text also catches a repeated warning.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: could not raise timer resolution to 1 ms; short time controls may be measured coarsely\n");
  EXPECT_EQ(releases, 0);
}

TEST(TimerResolutionTest, UnwindingReleasesAGrantedPeriod) {
  int releases = 0;
  try {
    // The guard lives inside the `try`, so unwinding destroys it before the handler runs and the
    // count is final afterwards.
    TimerResolutionGuard guard([] { return true; }, [&] { ++releases; });
    throw std::runtime_error("main routine failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace thandrosil::platform
