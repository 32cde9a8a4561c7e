/*
 * Exercises `start_thread` and `run_on_own_stack`, both when the thread starts and when a
 * `RefuseThreadStarts` object in scope makes the start fail with a chosen errno. Bodies report
 * through locals captured by reference, which the tests read only once the thread has ended. A
 * refusal lasts as long as its object, so the blocks inside the tests decide which starts it
 * reaches.
 */
#include "core/platform/thread.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include <pthread.h>

#include <gtest/gtest.h>

namespace thandrosil::platform {
namespace {

// Starts a thread that sets the flag and joins it: true when it ran.
bool starts_and_runs(std::string_view what) {
  std::atomic<bool> ran{false};
  Result<std::thread> thread = start_thread(what, [&ran] { ran = true; });
  // A refused start leaves nothing to join, so callers read false as "refused".
  if (!thread) return false;
  thread->join();
  return ran;
}

TEST(ThreadTest, AStartedThreadRunsItsBodyAndAMoveOnlyBodyIsAccepted) {
  EXPECT_TRUE(starts_and_runs("plain"));
  auto value = std::make_unique<int>(7);
  int seen = 0;
  // The captured `unique_ptr` makes this lambda impossible to copy, so the call compiles only
  // while `start_thread` accepts bodies that can merely be moved.
  Result<std::thread> thread = start_thread("move-only", [value = std::move(value), &seen] { seen = *value; });
  ASSERT_TRUE(thread.has_value()) << thread.error().to_string();
  thread->join();
  EXPECT_EQ(seen, 7);
}

TEST(ThreadTest, ARefusedStartIsAnIoErrorNamingTheThread) {
  const RefuseThreadStarts refuse(EAGAIN);
  bool ran = false;
  Result<std::thread> thread = start_thread("event-log", [&ran] { ran = true; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().kind(), ErrorKind::Io);
  EXPECT_EQ(thread.error().io_error().os_code, EAGAIN);
  EXPECT_EQ(thread.error().payload_text(), "cannot start thread event-log: " + IoError::from_errno(EAGAIN).text());
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, ARefusalLetsItsAllowanceThroughNestsAndEndsWithItsScope) {
  {
    const RefuseThreadStarts refuse(ENOMEM, 2);
    EXPECT_TRUE(starts_and_runs("first"));
    EXPECT_TRUE(starts_and_runs("second"));
    {
      // The inner refusal replaces the outer one instead of adding to it: the outer allowance of 2
      // is already spent, yet "inner first" starts on the inner allowance of 1.
      const RefuseThreadStarts inner(EAGAIN, 1);
      EXPECT_TRUE(starts_and_runs("inner first"));
      Result<std::thread> refused = start_thread("inner second", [] {});
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().io_error().os_code, EAGAIN);
    }
    Result<std::thread> refused = start_thread("third", [] {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().io_error().os_code, ENOMEM) << "the outer refusal holds again, its allowance spent";
  }
  EXPECT_TRUE(starts_and_runs("after"));
}

TEST(ThreadTest, ARefusalHoldsOnlyForTheThreadThatMadeIt) {
  const RefuseThreadStarts refuse(EAGAIN);
  // A plain bool is enough, since `join` orders the other thread's write before the read.
  bool other_started = false;
  // Another thread starts its own threads while this one's starts are refused.
  std::thread other([&other_started] { other_started = starts_and_runs("from another thread"); });
  other.join();
  EXPECT_TRUE(other_started);
  EXPECT_FALSE(starts_and_runs("from this thread"));
}

TEST(ThreadTest, AThreadOfItsOwnStackRunsOnAnotherThreadWithThatStackAndIsJoined) {
  // 24 MiB, above the 8 MiB that Linux commonly gives a thread, so a default stack would fail the
  // size check.
  constexpr std::size_t kStack = std::size_t{24} << 20;
  std::thread::id ran_on;
  std::size_t stack = 0;
  Result<> ran = run_on_own_stack("context", kStack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    // A failed assertion here leaves only the lambda; `stack` then stays 0 and the last check
    // fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran) << ran.error().to_string();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, kStack);
}

TEST(ThreadTest, AThreadOfItsOwnStackThatCannotStartIsTheStartsError) {
  bool ran = false;
  {
    // Confined to this block, so that the "tiny" start below fails for its 1-byte stack and not
    // for this refusal.
    const RefuseThreadStarts refuse(EAGAIN);
    Result<> started = run_on_own_stack("context", std::size_t{8} << 20, [&ran] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().payload_text(), "cannot start thread context: " + IoError::from_errno(EAGAIN).text());
  }
  // A stack the system cannot give (below its minimum) is refused as well.
  Result<> tiny = run_on_own_stack("tiny", 1, [&ran] { ran = true; });
  EXPECT_FALSE(tiny);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace thandrosil::platform
