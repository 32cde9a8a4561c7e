#include "core/openings/opening_file.h"

#include <gtest/gtest.h>

#include "core/openings/epd.h"
#include "core/openings/pgnbook.h"
#include "tests/support/files.h"

namespace thandrosil {
namespace {

TEST(OpeningFileTest, SourceNameIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"books/lines.pgn", "lines.pgn"},
      {"/abs/olute/x.epd", "x.epd"},
      {"plain.bin", "plain.bin"},
      {"folder/", "folder"},
      {"/", "/"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"", ""},
      {"caf\xe9.epd", "caf\xef\xbf\xbd.epd"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(opening_source_name(path), name) << path;
}

TEST(OpeningFileTest, ReadsWholeFilesAndRefusesFolders) {
  testing::TempFolder dir;
  std::string big(300000, 'x');
  big[12345] = '\0';
  testing::write_file(dir / "big", big);
  auto bytes = read_opening_bytes(dir / "big");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, big);

  auto folder = read_opening_bytes(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Opening);
  EXPECT_EQ(folder.error().to_string(),
            "opening error: reading '" + dir.path().string() + "': Is a directory (os error 21)");
}

// A line of more than 4 MiB is no position or game text but a fault or an
// attack: it is refused with the file and its line number, by the EPD and
// the PGN reader alike, before either holds any of it twice.
TEST(OpeningFileTest, ALineAboveTheBoundIsRefusedWithTheFileAndLine) {
  testing::TempFolder dir;
  const std::size_t bound = 4 * 1024 * 1024;
  const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n";
  const std::string game = "[Event \"x\"]\n\n1. e4 e5 *\n";
  // At the bound (its line end not counted) the text reads.
  testing::write_file(dir / "at.pgn", game + "{" + std::string(bound - 2, 'c') + "}\r\n" + game);
  EXPECT_TRUE(read_opening_text(dir / "at.pgn"));
  EXPECT_TRUE(read_pgn_book(dir / "at.pgn", 0));

  const std::string over = std::string(bound + 1, 'c');
  testing::write_file(dir / "over.pgn", game + "{" + over + "}\n" + game);
  testing::write_file(dir / "over.epd", start + start + over + "\n");
  testing::write_file(dir / "last.epd", start + over);
  const std::pair<std::string, std::string> cases[] = {{"over.pgn", "4"}, {"over.epd", "3"}, {"last.epd", "2"}};
  for (const auto& [name, line] : cases) {
    const std::string expected =
        "opening error: " + (dir / name).string() + ":" + line + ": line longer than 4194304 bytes";
    auto text = read_opening_text(dir / name);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().to_string(), expected);
    auto entries = name.ends_with(".pgn") ? read_pgn_book(dir / name, 0) : read_epd_openings(dir / name, false);
    ASSERT_FALSE(entries) << name;
    EXPECT_EQ(entries.error().to_string(), expected);
  }
}

}  // namespace
}  // namespace thandrosil
