/*
 * Checks that path_text returns a path as valid UTF-8, whatever bytes it holds.
 */
#include "core/base/path_text.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(PathText, ValidBytesStayAndEachInvalidSequenceBecomesOneReplacement) {
  struct Case {
    std::string path;
    std::string text;
  };
  // In "\xE9-\xFF\xFE" the hyphen ends the cut sequence and survives, while the other three bytes
  // become one replacement each.
  const Case cases[] = {
      {"/runs/caf\xC3\xA9", "/runs/caf\xC3\xA9"},   {"/runs/bad\xFFname", "/runs/bad\xEF\xBF\xBDname"},
      {"dir/caf\xE9", "dir/caf\xEF\xBF\xBD"},       {"/runs/caf\xE9-\xFF\xFE", "/runs/caf\uFFFD-\uFFFD\uFFFD"},
      {"/tmp/\xFF.toml", "/tmp/\xEF\xBF\xBD.toml"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(path_text(std::filesystem::path(c.path)), c.text) << c.path;
}

}  // namespace
}  // namespace thandrosil
