/*
 * Checks genfens_request by running real child processes: a scripted fake engine whose first
 * argument selects its behaviour, and in one test the engine at pellmora_path(). Each test fills a
 * ResolvedEngine, passes a count, a seed, an optional book and in places a minimum wait, then
 * looks at the returned entries or the exact error text. Files in a scratch folder bring back what
 * the fake received or its process id.
 */
#include "core/openings/genfens.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/chess/position.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil {
namespace {

using std::chrono::milliseconds;

const std::string kFake = testing::source_file("tests/openings/fakes/genfens_engine.sh").string();
const std::string kPellmora = testing::pellmora_path();
// The tests compare whole strings with this, so the script has to print exactly this text.
constexpr const char* kFakeFen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

// The first argument is the script's mode; "record" and "silent" can take a file path as the
// second.
ResolvedEngine fake(std::vector<std::string> args) {
  ResolvedEngine engine;
  engine.name = "fake";
  engine.cmd = kFake;
  engine.args = std::move(args);
  return engine;
}

using testing::read_file;

TEST(GenfensRequest, PellmoraGeneratesTheRequestedPositions) {
  ResolvedEngine engine;
  engine.name = "Gen";
  engine.cmd = kPellmora;
  auto first = genfens_request(engine, 5, 7, std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), 5u);
  for (std::size_t i = 0; i < first->size(); ++i) {
    const OpeningEntry& entry = (*first)[i];
    // Indices count from 0 in the order of the result, and the FEN is both the reported and the
    // starting position, with no moves after it.
    EXPECT_EQ(entry.info.index, i);
    EXPECT_EQ(entry.info.source, "genfens:Gen");
    ASSERT_TRUE(entry.info.fen);
    EXPECT_EQ(entry.start_fen, entry.info.fen);
    EXPECT_FALSE(entry.info.san_line);
    EXPECT_TRUE(entry.moves.empty());
    EXPECT_FALSE(entry.chess960);
    EXPECT_TRUE(parse_fen(*entry.info.fen, false)) << *entry.info.fen;
  }
  // The run seed decides the positions: a resumed run gets the same ones.
  auto again = genfens_request(engine, 5, 7, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
}

TEST(GenfensRequest, AnEngineThatStopsEarlyGivesWhatItSent) {
  // Three of five positions is still a success. Only an answer without a single one fails, as the
  // mode "none" shows below.
  auto entries = genfens_request(fake({"few"}), 5, 1, std::nullopt);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*entries)[i].info.index, i);
    EXPECT_EQ((*entries)[i].info.source, "genfens:fake");
    EXPECT_EQ((*entries)[i].info.fen, kFakeFen);
  }
}

TEST(GenfensRequest, StopsReadingOnceEnoughHaveCome) {
  auto entries = genfens_request(fake({"many"}), 256, 1, std::nullopt);
  ASSERT_TRUE(entries) << entries.error().to_string();
  EXPECT_EQ(entries->size(), 256u);
  // Exactly the count asked for is kept, so the zero-based indices end at 255.
  EXPECT_EQ(entries->back().info.index, 255u);
}

TEST(GenfensRequest, IgnoresOtherLinesAndTrimsPositions) {
  auto entries = genfens_request(fake({"noisy"}), 5, 1, std::nullopt);
  ASSERT_TRUE(entries) << entries.error().to_string();
  // The noisy output yields two positions for five requested, and both FEN fields must hold them
  // without surrounding blanks.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].info.fen, kFakeFen);
  EXPECT_EQ((*entries)[0].start_fen, kFakeFen);
}

TEST(GenfensRequest, SendsTheRequestFirstThenQuit) {
  const testing::TempFolder scratch;
  const std::string path = scratch.file("received");
  // The seed is 2^64 - 1, the largest value the type holds; sent through a signed type it would
  // come out as -1.
  ASSERT_TRUE(genfens_request(fake({"record", path}), 3, 18446744073709551615ull, std::nullopt));
  // A request without a book sends the word None. The file is read right after the call returns,
  // so the engine must have written both lines by then.
  EXPECT_EQ(read_file(path), "genfens 3 seed 18446744073709551615 book None\nquit\n");
  // A book path with a blank goes out unquoted and runs to the end of the line.
  ASSERT_TRUE(genfens_request(fake({"record", path}), 1, 9, "books/my book.bin"));
  EXPECT_EQ(read_file(path), "genfens 1 seed 9 book books/my book.bin\nquit\n");
}

TEST(GenfensRequest, FailsWithItsThreeTexts) {
  auto none = genfens_request(fake({"none"}), 4, 1, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::Opening);
  EXPECT_EQ(none.error().to_string(), "opening error: genfens: engine 'fake' produced no FENs");

  auto bad = genfens_request(fake({"bad-fen"}), 4, 1, std::nullopt);
  ASSERT_FALSE(bad);
  // The parser's own message forms the tail of the expected text, so its wording is not repeated
  // here.
  const auto refused = parse_fen("not a position", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(bad.error().to_string(), "opening error: genfens produced bad FEN: " + refused.error().to_string());

  // The larger of start_timeout and the minimum wait is the limit; the
  // silent engine is killed.
  const testing::TempFolder scratch;
  const std::string pid_path = scratch.file("pid");
  ResolvedEngine silent = fake({"silent", pid_path});
  // Here the minimum wait wins: max(100, 400) = 400 ms.
  silent.start_timeout = 100;
  auto started = std::chrono::steady_clock::now();
  auto floor = genfens_request(silent, 4, 1, std::nullopt, milliseconds(400));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(floor);
  EXPECT_EQ(floor.error().to_string(), "opening error: genfens: engine 'fake' produced 0/4 FENs before timing out");
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, testing::kPatience);  // the engine sleeps 120 s
  const int pid = std::stoi(read_file(pid_path));
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still counts as existing, so this also checks that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "engine " << pid << " still runs";
  silent.args = {"silent"};

  // Now the engine's own setting wins: max(500, 100) = 500 ms. The total in the message follows
  // the request, so it reads 0/2.
  silent.start_timeout = 500;
  started = std::chrono::steady_clock::now();
  auto longer = genfens_request(silent, 2, 1, std::nullopt, milliseconds(100));
  took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().to_string(), "opening error: genfens: engine 'fake' produced 0/2 FENs before timing out");
  EXPECT_GE(took, milliseconds(500));
}

TEST(GenfensRequest, TheLongestTimeoutAConfigurationCanHoldDoesNotOverflowTheDeadline) {
  // Milliseconds far beyond a 64-bit count of nanoseconds: 2^62 ms is about 4.6e24 ns against a
  // limit near 9.2e18. A deadline that wrapped round could lie in the past, and the request would
  // time out before the three positions came.
  for (std::uint64_t timeout : {std::uint64_t{1} << 62, std::numeric_limits<std::uint64_t>::max()}) {
    ResolvedEngine patient = fake({"few"});
    patient.start_timeout = timeout;
    auto few = genfens_request(patient, 4, 1, std::nullopt);
    ASSERT_TRUE(few) << timeout << ": " << few.error().to_string();
    EXPECT_EQ(few->size(), 3u);
  }
}

TEST(GenfensRequest, AProgramThatCannotStartGivesTheProcessError) {
  ResolvedEngine missing = fake({});
  missing.cmd = "/nonexistent/folder/gen";
  auto result = genfens_request(missing, 4, 1, std::nullopt);
  ASSERT_FALSE(result);
  // A program that never ran reports the Engine kind, while a running one that sent nothing
  // reports Opening.
  EXPECT_EQ(result.error().kind(), ErrorKind::Engine);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the system's reason after it open.
  EXPECT_EQ(result.error().to_string().rfind("engine 'fake': spawn '/nonexistent/folder/gen': ", 0), 0u)
      << result.error().to_string();
}

}  // namespace
}  // namespace thandrosil
