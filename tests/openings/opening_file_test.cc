#include "core/openings/opening_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace thandrosil
