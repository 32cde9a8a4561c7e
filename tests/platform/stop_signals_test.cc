// The stop-signal watch, with real signals raised in the test process: each
// one reaches the callback by name on the watch's thread, the first of a kind
// gives the next back to the system (a second Ctrl-C ends the program), and
// dropping the watch puts back the handling it found.
#include "core/platform/stop_signals.h"

#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace thandrosil::platform {
namespace {

class StopSignalsTest : public ::testing::Test {
 protected:
  // The names the callback has been called with so far.
  std::vector<std::string> caught() {
    std::lock_guard lock(mutex_);
    return caught_;
  }
  Result<StopSignalWatch> start() {
    return StopSignalWatch::start([this](std::string_view signal) {
      std::lock_guard lock(mutex_);
      caught_.emplace_back(signal);
    });
  }

  void TearDown() override {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> caught_;  // guarded by mutex_
};

TEST_F(StopSignalsTest, CaughtSignalsReachTheCallbackByName) {
  Result<StopSignalWatch> watch = start();
  ASSERT_TRUE(watch.has_value()) << watch.error().to_string();
  ASSERT_EQ(std::raise(SIGINT), 0);
  ASSERT_TRUE(testing::wait_until([&] { return caught().size() == 1; }));
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_TRUE(testing::wait_until([&] { return caught().size() == 2; }));
  EXPECT_EQ(caught(), (std::vector<std::string>{"SIGINT", "SIGTERM"}));
  // Each kind was caught once: the next one is the system's again.
  EXPECT_EQ(std::signal(SIGINT, SIG_IGN), SIG_DFL);
  EXPECT_EQ(std::signal(SIGTERM, SIG_IGN), SIG_DFL);
}

TEST_F(StopSignalsTest, DroppingTheWatchPutsBackTheHandlingItFound) {
  ASSERT_NE(std::signal(SIGTERM, SIG_IGN), SIG_ERR);
  {
    Result<StopSignalWatch> watch = start();
    ASSERT_TRUE(watch.has_value()) << watch.error().to_string();
  }
  EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_IGN);
  EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);

  // A later watch catches again.
  Result<StopSignalWatch> again = start();
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(testing::wait_until([&] { return caught() == std::vector<std::string>{"SIGINT"}; }));
}

}  // namespace
}  // namespace thandrosil::platform
