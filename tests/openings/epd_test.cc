/*
 * Checks how read_epd_openings turns the lines of an EPD or FEN file into opening entries. Each
 * case writes a small file into a temporary folder, reads it, and compares either the resulting
 * entries or the exact error text. Reading is all or nothing: one bad line gives an error and no
 * entries, even when good lines come before it.
 */
#include "core/openings/epd.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil {
namespace {

using testing::TempFolder;
using testing::write_file;

std::vector<std::string> fens_of(const std::vector<OpeningEntry>& entries) {
  std::vector<std::string> fens;
  for (const OpeningEntry& e : entries) fens.push_back(e.info.fen.value_or("<none>"));
  return fens;
}

TEST(EpdOpeningsTest, LinesBecomeEntriesInFileOrder) {
  TempFolder dir;
  // Eleven lines with mixed CRLF and LF endings: three are comments or blank, which leaves eight
  // entries.
  write_file(dir / "suite.epd",
             "# a comment\r\n"
             "\r\n"
             "   ; another comment\r\n"
             "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 17\r\n"
             "8/8/8/8/8/8/8/K6k w - -\n"
             "8/8/8/8/8/8/8/K6k b - - hmvc 5; fmvn 20;\n"
             "8/8/8/8/8/8/8/K6k w - - bm Ka2; id \"x 1\";\n"
             "8/8/8/8/8/8/8/K6k w - - hmvc;\n"
             "8/8/8/8/8/8/8/K6k w - - 7\n"
             "8/8/8/8/8/8/8/K6k w - - fmvn 3; fmvn 9; c0 \"hmvc 4\";\n"
             "\t8/8/8/8/8/8/8/K6k\tw - - 0 2 extra fields ignored  \n");
  auto entries = read_epd_openings(dir / "suite.epd");
  ASSERT_TRUE(entries) << entries.error().to_string();
  // Missing counters become "0 1". The hmvc and fmvn operations set them, and the last fmvn wins,
  // so 3 then 9 gives 9. An hmvc without a value, a single bare number and an hmvc inside a quoted
  // string change nothing. Two plain numbers are read as FEN counters, and fields after them are
  // ignored.
  EXPECT_EQ(fens_of(*entries), (std::vector<std::string>{
                                   "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 17",
                                   "8/8/8/8/8/8/8/K6k w - - 0 1",
                                   "8/8/8/8/8/8/8/K6k b - - 5 20",
                                   "8/8/8/8/8/8/8/K6k w - - 0 1",
                                   "8/8/8/8/8/8/8/K6k w - - 0 1",
                                   "8/8/8/8/8/8/8/K6k w - - 0 1",
                                   "8/8/8/8/8/8/8/K6k w - - 0 9",
                                   "8/8/8/8/8/8/8/K6k w - - 0 2",
                               }));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const OpeningEntry& e = (*entries)[i];
    EXPECT_EQ(e.info.index, i);
    EXPECT_EQ(e.info.source, "suite.epd");
    EXPECT_EQ(e.start_fen, e.info.fen);
    EXPECT_FALSE(e.info.san_line);
    EXPECT_TRUE(e.moves.empty());
    EXPECT_FALSE(e.chess960);
  }
}

TEST(EpdOpeningsTest, OnlyCommentsGiveNoEntries) {
  TempFolder dir;
  write_file(dir / "empty.fen", "\n# nothing\n;\n   \n");
  auto entries = read_epd_openings(dir / "empty.fen");
  // A file without positions is a success with an empty list, so a caller that needs an opening
  // has to check for that itself.
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(EpdOpeningsTest, FailuresNameTheFileAndLine) {
  TempFolder dir;
  const std::string shown = (dir / "bad.epd").string();
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"8/8/8/8/8/8/8/K6k w - -\n\n# c\n8/8/8 w -\n", fmt::format("opening error: {}:4: not an EPD/FEN line", shown)},
      {"8/8/8/8/8/8/8/K6k w - - hmvc x;\n",
       fmt::format("opening error: {}:1: chess error: bad FEN '8/8/8/8/8/8/8/K6k w - - x 1'", shown)},
      {"; c\r\n8/8/8/8/8/8/8/K6 w - -\r\n",
       fmt::format("opening error: {}:2: chess error: bad FEN '8/8/8/8/8/8/8/K6 w - - 0 1'", shown)},
  };
  for (const Case& c : cases) {
    write_file(dir / "bad.epd", c.text);
    auto entries = read_epd_openings(dir / "bad.epd");
    ASSERT_FALSE(entries) << c.text;
    EXPECT_EQ(entries.error().to_string(), c.message);
  }

  auto missing = read_epd_openings(dir / "missing.epd");
  ASSERT_FALSE(missing);
  // The system's own error text is looked up with strerror, since its wording can differ between
  // platforms.
  EXPECT_EQ(missing.error().to_string(), fmt::format("opening error: reading '{}': {} (os error {})",
                                                     (dir / "missing.epd").string(), std::strerror(ENOENT), ENOENT));

  // The byte E9 is an accented letter in Latin-1, but followed by a quote it is not valid UTF-8.
  // The error names the file without a line number, even though the position itself is good.
  write_file(dir / "latin1.epd", "8/8/8/8/8/8/8/K6k w - - c0 \"caf\xe9\";\n");
  auto invalid = read_epd_openings(dir / "latin1.epd");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), fmt::format("opening error: reading '{}': stream did not contain valid UTF-8",
                                                     (dir / "latin1.epd").string()));
}

TEST(EpdOpeningsTest, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  TempFolder dir;
  // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
  // and the "8" of the FEN would become part of it.
  write_file(dir / "bom.epd",
             "\xEF\xBB\xBF"
             "8/8/8/8/8/8/8/K6k w - -\n8/8/8/8/8/8/8/K6k b - -\n");
  auto entries = read_epd_openings(dir / "bom.epd");
  ASSERT_TRUE(entries) << entries.error().to_string();
  EXPECT_EQ(fens_of(*entries),
            (std::vector<std::string>{"8/8/8/8/8/8/8/K6k w - - 0 1", "8/8/8/8/8/8/8/K6k b - - 0 1"}));
  // Only a leading mark is skipped; one further in is text like any other.
  write_file(dir / "bom.epd",
             "8/8/8/8/8/8/8/K6k w - -\n\xEF\xBB\xBF"
             "8/8/8/8/8/8/8/K6k b - -\n");
  auto inner = read_epd_openings(dir / "bom.epd");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().to_string(), fmt::format("opening error: {}:2: chess error: bad FEN '\xEF\xBB\xBF"
                                                   "8/8/8/8/8/8/8/K6k b - - 0 1'",
                                                   (dir / "bom.epd").string()));
}

}  // namespace
}  // namespace thandrosil
