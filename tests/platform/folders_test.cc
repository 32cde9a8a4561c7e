/*
 * Checks how the user's documents and data folders are found from environment variables and the
 * `user-dirs.dirs` file. The parser is tested first on plain text, then the full lookup with a
 * temporary config folder and a changed environment. In both lookups a relative XDG variable is
 * passed over in favour of the default under HOME.
 */
#include "core/platform/folders.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"

namespace thandrosil::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// One file text and the folder it should yield; nullopt means that the text names no usable
// documents folder.
struct UserDirsCase {
  const char* text;
  std::optional<std::string> expected;
};

TEST(UserDirsTest, DocumentsLineIsReadAsTheFileFormatSays) {
  // Blanks around the name and the equals sign, a carriage return and a trailing slash are
  // dropped, and an escaped quote becomes a plain one. When the line occurs twice the last one
  // wins, hence `b`. A value must be absolute or start with `$HOME` as a whole word: `$HOMEWORK/x`
  // is refused, not expanded to `/home/annWORK/x`. A missing closing quote voids the line.
  const UserDirsCase cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/ann/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/papers\"", "/srv/papers"},
      {"  XDG_DOCUMENTS_DIR = \"$HOME/My Files/\"\r\n", "/home/ann/My Files"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\"\"\n", "/home/ann/say \"hi\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/ann/b"},
      // Pointing a folder at the home folder turns it off.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const UserDirsCase& c : cases) {
    std::optional<std::filesystem::path> found = parse_user_dirs_documents(c.text, "/home/ann");
    // Compared as text because path equality ignores repeated slashes: `/home/ann//b` and
    // `/home/ann/b` are equal as paths.
    std::optional<std::string> text;
    if (found) text = found->string();
    EXPECT_EQ(text, c.expected) << c.text;
  }
  EXPECT_EQ(parse_user_dirs_documents("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", ""), std::nullopt)
      << "no home folder to expand";
}

TEST(UserDirsTest, DocumentsFolderComesFromTheConfigHomeFile) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "config");
  std::ofstream(temp / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  ScopedEnv home("HOME", temp.file("home"));
  ScopedEnv config("XDG_CONFIG_HOME", temp.file("config"));
  // Nothing here creates `Docs`, so the folder is reported without having to exist.
  EXPECT_EQ(documents_folder(), temp / "home" / "Docs");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", std::string("config"));  // ignored: not absolute
    EXPECT_EQ(documents_folder(), std::nullopt) << "no ~/.config/user-dirs.dirs under the home folder";
  }
  // Made only now, because the check above needs the default file to be absent.
  std::filesystem::create_directories(temp / "home" / ".config");
  std::ofstream(temp / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Other\"\n";
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  // The file in `config` still says `Docs`, so `Other` proves that the default place under HOME
  // was read.
  EXPECT_EQ(documents_folder(), temp / "home" / "Other");
}

TEST(DataHomeTest, DataHomeIsTheVariableOrTheHomeDefault) {
  {
    ScopedEnv data("XDG_DATA_HOME", std::string("/var/data"));
    ASSERT_TRUE(data_home_folder());
    EXPECT_EQ(*data_home_folder(), "/var/data");
  }
  ScopedEnv home("HOME", std::string("/home/ann"));
  // Unset, empty and relative all count as not set, and each leads to the default under HOME.
  for (const std::optional<std::string>& ignored :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/data")}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    ASSERT_TRUE(data_home_folder());
    EXPECT_EQ(*data_home_folder(), "/home/ann/.local/share");
  }
  // With both variables gone there is nothing to build a path from, so the call must fail and not
  // return a relative folder.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  Result<std::filesystem::path> missing = data_home_folder();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace
}  // namespace thandrosil::platform
