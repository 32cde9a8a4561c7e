/*
 * Feeds chunks of bytes to an EngineLineBuffer and checks which lines come out. A chunk is copied
 * into the span that room gives and announced with add; end says that no more bytes will come. Two
 * readers then go over the same lines at their own pace: take_line consumes them, while
 * next_to_record hands them out for the record and leaves them in place. Each test starts with a
 * fresh buffer from the fixture.
 */
#include "core/engine/line_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// A buffer fed as a pipe would feed it: each chunk in as many reads as the
// room takes.
class LineBufferTest : public ::testing::Test {
 protected:
  void read(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::span<char> room = lines_.room();
      // An empty room would make n zero and the loop endless. A failed assertion leaves only this
      // helper, not the test that called it.
      ASSERT_FALSE(room.empty());
      const std::size_t n = std::min(room.size(), chunk.size());
      std::memcpy(room.data(), chunk.data(), n);
      lines_.add(n);
      chunk.remove_prefix(n);
    }
  }

  // Every line that can be taken now.
  std::vector<std::string> take_all() {
    std::vector<std::string> taken;
    while (lines_.has_line()) taken.emplace_back(lines_.take_line());
    return taken;
  }

  // Every line that waits for its record now.
  std::vector<std::string> record_all() {
    std::vector<std::string> recorded;
    while (const auto line = lines_.next_to_record()) recorded.emplace_back(*line);
    return recorded;
  }

  EngineLineBuffer lines_;
};

struct LineCase {
  const char* what;
  std::vector<std::string> reads;
  bool ended;
  std::vector<std::string> lines;
  std::size_t left;  // untaken bytes afterwards
};

TEST_F(LineBufferTest, ReadsAreCutIntoLinesByTheLineRule) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The 7 bytes left in one case are "id auth": neither an LF nor the end has completed them.
  const LineCase cases[] = {
      {"endings go, a bare CR stays in the last piece",
       {"one\r\ntwo\n\nthree\r"},
       true,
       {"one", "two", "", "three\r"},
       0},
      {"an unfinished line waits for the read that ends it",
       {"inf", "o depth", " 1\nbest", "move e2e4\n"},
       false,
       {"info depth 1", "bestmove e2e4"},
       0},
      {"a CR and its LF in two reads", {"readyok\r", "\nuciok\n"}, false, {"readyok", "uciok"}, 0},
      {"an unfinished line is not a line before the end", {"id name X\nid auth"}, false, {"id name X"}, 7},
      {"the end makes the unfinished line the last one", {"id name X\nid auth"}, true, {"id name X", "id auth"}, 0},
      {"a final LF leaves no empty last line", {"a\n"}, true, {"a"}, 0},
      {"an ended stream without bytes has no line", {}, true, {}, 0},
      {"an empty line", {"\r\n"}, false, {""}, 0},
      {"invalid bytes are repaired",
       {"a\xFF"
        "b\n"},
       false,
       {"a" + fffd + "b"},
       0},
      {"a character split between reads stays whole", {"\xE2\x82", "\xAC\n"}, false, {"\xE2\x82\xAC"}, 0},
      {"a cut character at the end is repaired", {"x\xE2\x82"}, true, {"x" + fffd}, 0},
  };
  for (const LineCase& c : cases) {
    // A new buffer drops the unfinished bytes and the ended state of the case before.
    lines_ = EngineLineBuffer();
    for (const std::string& chunk : c.reads) read(chunk);
    if (c.ended) lines_.end();
    EXPECT_EQ(take_all(), c.lines) << c.what;
    EXPECT_EQ(lines_.untaken_bytes(), c.left) << c.what;
  }
}

TEST_F(LineBufferTest, AnOverLongLineIsHeldWholeAndComesOutAsOneLine) {
  // Longer than three shares, so it takes at least four reads to bring in, and no line may show
  // before the LF comes.
  const std::string longest(3 * kEngineOutputQueueBytes + 5, 'x');
  read(longest);
  EXPECT_FALSE(lines_.has_line());
  EXPECT_EQ(lines_.untaken_bytes(), longest.size());
  // A read still takes at most its share, however long the line grows.
  EXPECT_EQ(lines_.room().size(), kEngineOutputQueueBytes);
  EXPECT_EQ(lines_.room(10).size(), 10u);
  read("\nnext\n");
  ASSERT_TRUE(lines_.has_line());
  EXPECT_EQ(lines_.take_line(), longest);
  EXPECT_EQ(take_all(), std::vector<std::string>{"next"});
}

TEST_F(LineBufferTest, UntakenFiguresCountCompleteLinesAndTheUnfinishedOne) {
  read("a\nbb\nccc");
  EXPECT_EQ(lines_.untaken_lines(), 2u);
  // Endings count until their line is taken: 2 bytes for "a", 3 for "bb" and 3 for the unfinished
  // "ccc" make 8, and taking "a" leaves 6.
  EXPECT_EQ(lines_.untaken_bytes(), 8u);
  ASSERT_TRUE(lines_.has_line());
  EXPECT_EQ(lines_.take_line(), "a");
  EXPECT_EQ(lines_.untaken_lines(), 1u);
  EXPECT_EQ(lines_.untaken_bytes(), 6u);
  // The next room moves the rest to the front; the figures stay.
  (void)lines_.room();
  EXPECT_EQ(lines_.untaken_lines(), 1u);
  EXPECT_EQ(take_all(), std::vector<std::string>{"bb"});
  EXPECT_EQ(lines_.untaken_bytes(), 3u);
}

TEST_F(LineBufferTest, LinesAreRecordedAsReadsCompleteThemWhetherTakenOrNot) {
  read("one\r\ntw");
  EXPECT_EQ(record_all(), std::vector<std::string>{"one"});
  read("o\n\xFF\n");
  EXPECT_EQ(record_all(), (std::vector<std::string>{"two", "\xEF\xBF\xBD"}));
  // Taking goes at its own pace.
  EXPECT_EQ(take_all(), (std::vector<std::string>{"one", "two", "\xEF\xBF\xBD"}));
  read("last\r");
  // The CR could still be the first half of a line ending, so nothing is recorded until the end
  // makes this the last line.
  EXPECT_EQ(record_all(), std::vector<std::string>{});
  lines_.end();
  EXPECT_EQ(record_all(), std::vector<std::string>{"last\r"});
  EXPECT_EQ(take_all(), std::vector<std::string>{"last\r"});
}

TEST_F(LineBufferTest, ALineTakenBeforeItsRecordIsPassedOverByTheNextRoom) {
  read("a\nb\n");
  EXPECT_EQ(take_all(), (std::vector<std::string>{"a", "b"}));
  // This read asks for a new room first, which moves the record past "a" and "b".
  read("c\n");
  EXPECT_EQ(record_all(), std::vector<std::string>{"c"});
}

TEST_F(LineBufferTest, AMovedBufferGoesOnAndLeavesAnEmptyOne) {
  read("a\nb");
  lines_.end();
  EngineLineBuffer moved(std::move(lines_));
  EXPECT_EQ(lines_.untaken_bytes(), 0u);
  EXPECT_FALSE(lines_.ended());
  EXPECT_FALSE(lines_.has_line());
  EXPECT_EQ(moved.untaken_bytes(), 3u);
  ASSERT_TRUE(moved.has_line());
  EXPECT_EQ(moved.take_line(), "a");
  // "b" has no LF, so it is a line only because the ended state moved along with the bytes.
  ASSERT_TRUE(moved.has_line());
  EXPECT_EQ(moved.take_line(), "b");
  EXPECT_FALSE(moved.has_line());
}

}  // namespace
}  // namespace thandrosil
