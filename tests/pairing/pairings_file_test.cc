/*
 * Checks the scheduled format, in which next_games reads its games from a text file. A test writes
 * raw bytes into a temporary folder, points a scheduler state at that file and calls next_games,
 * then inspects the batch or the exact error. A successful call hands out the whole file at once
 * and marks the state done, so a further call returns no batch.
 */
#include "core/pairing/pairings_file.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pairing/schedule_support.h"

namespace thandrosil {
namespace {

using namespace schedule_testing;

// Gives each test its own folder, created before the body runs and deleted with all its contents
// afterwards.
class PairingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              fmt::format("thandrosil-pairings-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Each call writes a new file, p1.txt, p2.txt and so on, so one test can hold several inputs
  // without overwriting any.
  std::string write(const std::string& bytes) {
    const std::string path = (folder_ / fmt::format("p{}.txt", ++files_)).string();
    // Binary mode keeps line endings and invalid bytes exactly as given. The temporary stream
    // closes at the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Three participants named "2", "Beta" and "Gamma"; a suite of entries o0..o4 when asked.
  SchedulerState state_for_file(const std::string& path, bool suite) {
    // File numbers count from 1 and state indices from 0, so the token 1 means index 0, the
    // participant named "2".
    SchedulerState state = new_scheduler_state(TournamentConfig{}, {"2", "Beta", "Gamma"});
    state.format = FormatKind::Scheduled;
    state.pairings_file = path;
    if (suite) {
      std::vector<OpeningEntry> entries(5);
      for (std::size_t i = 0; i < entries.size(); ++i) entries[i].info.source = fmt::format("o{}", i);
      state.openings = order_opening_suite(std::move(entries), false, 1, ExhaustionPolicy::Wrap, 1);
    }
    return state;
  }

  std::filesystem::path folder_;
  int files_ = 0;
};

TEST_F(PairingsFile, GamesInFileOrderWithNumbersNamesAndOpenings) {
  // The input mixes a byte order mark, CRLF and LF endings, a blank line, an indented comment,
  // plus signs, surplus tokens and an ideographic space as separator.
  const std::string path = write(
      "\xEF\xBB\xBF# round white black [opening]\r\n"
      "1 1 3\r\n"
      "\n"
      "   # an indented comment\n"
      "+2 Gamma +2 4 ignored tokens\n"
      "7 2 1\n"
      "\t3\u3000Beta Gamma 2\n");
  SchedulerState state = state_for_file(path, true);
  auto batch = next_games(state, {});
  ASSERT_TRUE(batch) << batch.error().to_string();
  ASSERT_TRUE(batch->has_value());
  // The token 2 is always the second participant, though the first is named "2".
  EXPECT_EQ(pairings(**batch), "r1:0-2 r2:2-1 r7:1-0 r3:1-2");
  // Rounds 1, 2, 7 and 3 keep file order and are not sorted, and each line counts as a pair of its
  // own.
  EXPECT_EQ(numbers(**batch), "1/1 2/2 3/3 4/4");
  // Three tokens draw from the suite in order; an index picks by number.
  EXPECT_EQ(openings(**batch), "o0 o3 o1 o1");
  // Counting these games would give 0, 1 and -1; the zeros show that games from a file leave the
  // colour balance alone.
  EXPECT_EQ(state.colour_balance, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_TRUE(state.done);
  auto again = next_games(state, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

TEST_F(PairingsFile, OutOfRangeNumbersAreLookedUpAsNames) {
  // With three participants, 4 is no valid number, and nobody is named "4" either.
  SchedulerState state = state_for_file(write("1 4 2\n"), false);
  auto batch = next_games(state, {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().to_string(), fmt::format("config error: {}:1: unknown engine '4'", *state.pairings_file));
}

TEST_F(PairingsFile, WithoutASuiteAnOpeningIndexIsIgnored) {
  // Index 0 is an error when a suite is present, yet passes here.
  SchedulerState state = state_for_file(write("1 1 2 0\n"), false);
  auto batch = next_games(state, {});
  ASSERT_TRUE(batch) << batch.error().to_string();
  EXPECT_EQ(openings(**batch), "-");
}

TEST_F(PairingsFile, EveryErrorText) {
  struct Case {
    std::string bytes;
    std::string error;  // "{path}" stands for the file's path
  };
  const std::vector<Case> cases = {
      {"1 1\n", "config error: {path}:1: expected 'round white black [opening]'"},
      {"# c\n\nx 1 2\n", "config error: {path}:3: bad round"},
      {"+ 1 2\n", "config error: {path}:1: bad round"},
      {"- 1 2\n", "config error: {path}:1: bad round"},
      {"-1 1 2\n", "config error: {path}:1: bad round"},
      {"4294967296 1 2\n", "config error: {path}:1: bad round"},
      {"1 Beta Delta\n", "config error: {path}:1: unknown engine 'Delta'"},
      {"1 beta Gamma\n", "config error: {path}:1: unknown engine 'beta'"},
      {"1 0 2\n", "config error: {path}:1: unknown engine '0'"},
      {"1 2 2\n", "config error: {path}:1: an engine cannot play itself"},
      {"1 Beta 2\n", "config error: {path}:1: an engine cannot play itself"},
      {"1 1 2 x\n", "config error: {path}:1: bad opening index"},
      {"1 1 2 -3\n", "config error: {path}:1: bad opening index"},
      {"1 1 2 0\n", "config error: {path}:1: opening index must be 1 or more"},
      {"", "config error: no pairings found in '{path}'"},
      {"# only\n  \n#comments\n", "config error: no pairings found in '{path}'"},
      {"\xEF\xBB\xBF", "config error: no pairings found in '{path}'"},
      {"1 1 2\n1 \xC3\x28 2\n", "io error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.bytes);
    SCOPED_TRACE(c.bytes);
    // The suite is needed for the index cases, since without one an index of 0 is accepted.
    SchedulerState state = state_for_file(path, true);
    auto batch = next_games(state, {});
    ASSERT_FALSE(batch);
    std::string expected = c.error;
    // The UTF-8 message contains no placeholder, and replacing at npos would throw. 6 is the
    // length of "{path}".
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(batch.error().to_string(), expected);
  }
}

TEST_F(PairingsFile, MissingPathAndMissingFile) {
  SchedulerState none = state_for_file("", false);
  // The helper stores an empty string, which still counts as a set path; reset leaves the option
  // truly absent.
  none.pairings_file.reset();
  auto batch = next_games(none, {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().to_string(), "config error: scheduled format requires pairings-file");

  // Nothing creates absent.txt, because write names its files p1.txt onwards.
  SchedulerState missing = state_for_file((folder_ / "absent.txt").string(), false);
  auto unread = next_games(missing, {});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().kind(), ErrorKind::Io);
}

TEST_F(PairingsFile, AHugeFileIsReadWhole) {
  std::string bytes;
  constexpr int kGames = 50000;
  for (int i = 0; i < kGames; ++i) bytes += fmt::format("{} {} {}\n", i % 50 + 1, i % 3 + 1, (i + 1) % 3 + 1);
  bytes += "1 1 1\n";
  SchedulerState state = state_for_file(write(bytes), false);
  auto batch = next_games(state, {});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().to_string(),
            fmt::format("config error: {}:{}: an engine cannot play itself", *state.pairings_file, kGames + 1));
}

}  // namespace
}  // namespace thandrosil
