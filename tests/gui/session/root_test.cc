/*
 * Checks where the tournaments root is placed and how a run's folder is named. RootTest redirects
 * HOME into a temporary folder and unsets the XDG variables, so resolve_tournaments_root depends
 * only on what each test sets up. The other tests call the stamp, slug, folder choice and path
 * functions directly with fixed input.
 */
#include "gui/session/root.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"

namespace thandrosil {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// A home folder in a temporary folder, with or without a documents folder in
// its user-dirs file.
class RootTest : public ::testing::Test {
 protected:
  // The value goes into the file unchanged, so a "$HOME" in it is left for the code under test to
  // expand. The file lies in .config below HOME, the place that applies while XDG_CONFIG_HOME is
  // unset.
  void give_documents(const std::string& value) {
    std::filesystem::create_directories(temp_ / "home" / ".config");
    std::ofstream(temp_ / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
  }
  std::filesystem::path home() const { return temp_ / "home"; }

  // Must be declared before home_, whose initializer uses it. Members are destroyed in reverse
  // order, so the folder outlives the variable that points into it.
  TempFolder temp_;
  ScopedEnv home_{"HOME", temp_.file("home")};
  // Unset, since values from the tester's own environment would otherwise lead away from the
  // temporary home.
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(RootTest, DocumentsFolderHoldsTheRootWithoutANote) {
  give_documents("$HOME/Documents");
  auto root = resolve_tournaments_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->folder, home() / "Documents" / "Thandrosil" / "Tournaments");
  EXPECT_EQ(root->note, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root->folder)) << "resolving creates nothing";
}

TEST_F(RootTest, WithoutDocumentsTheAppDataFolderHoldsTheRootWithTheNote) {
  auto root = resolve_tournaments_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->folder, home() / ".local" / "share" / "org.thandrosil.desktop" / "Tournaments");
  EXPECT_EQ(root->note, "Documents was unavailable; tournament files are stored in Thandrosil app data.");

  // XDG_DATA_HOME takes precedence over the .local/share folder below HOME, which is still set
  // here.
  ScopedEnv data("XDG_DATA_HOME", temp_.file("data"));
  root = resolve_tournaments_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->folder, temp_ / "data" / "org.thandrosil.desktop" / "Tournaments");
  auto app_data = application_data_folder();
  ASSERT_TRUE(app_data);
  EXPECT_EQ(*app_data, temp_ / "data" / "org.thandrosil.desktop");
}

TEST_F(RootTest, NoFolderAtAllIsAnError) {
  // The fixture has already unset XDG_DATA_HOME, so without HOME no place is left to fall back to.
  ScopedEnv no_home("HOME", std::nullopt);
  auto root = resolve_tournaments_root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "cannot locate a writable application data directory: neither XDG_DATA_HOME nor HOME is set");
}

TEST(RunFolderNameTest, StampIsUtcWithZeroPadding) {
  using namespace std::chrono;
  const sys_seconds at = sys_days{year{2026} / 12 / 14} + hours{14} + minutes{15} + seconds{2};
  // Fractions of a second are dropped, not rounded: 14:15:02.999 still gives 141502.
  EXPECT_EQ(run_folder_stamp(at + milliseconds{999}), "2026-12-14_141502");
  EXPECT_EQ(run_folder_stamp(sys_days{year{2027} / 1 / 5}), "2027-01-05_000000");
  EXPECT_EQ(run_folder_stamp(system_clock::time_point{}), "1970-01-01_000000");
  // The epoch itself is the earliest time accepted, and one second before it is an error.
  auto before = run_folder_stamp(system_clock::time_point{} - seconds{1});
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().starts_with("reading system time: ")) << before.error();
}

TEST(RunFolderNameTest, SlugKeepsAsciiLettersAndDigitsWithSingleDashes) {
  // One letter short of the 48 that a slug keeps, so the cases built from it test the cut right at
  // a separator.
  const std::string forty_seven(47, 'a');
  struct Case {
    std::optional<std::string> event;
    std::string slug;
  };
  // The last two cases show the cut at a separator. After 47 letters, a space and "b" still give
  // "-b", 49 characters in all, while 48 letters followed by a space end there without a trailing
  // dash. The "caf" literal is split because the "a" of "au" would otherwise be read as part of
  // the hex escape.
  const Case cases[] = {
      {"Spring Open 2026!", "spring-open-2026"},
      {"  --\xC3\x89lan Cup--  ", "lan-cup"},  // É is not ASCII: a separator
      {"!!! ... ???", "tournament"},
      {"", "tournament"},
      {std::nullopt, "tournament"},
      {"Blitz_\xE2\x80\x94_Finals", "blitz-finals"},  // an em dash among underscores: one dash
      {"caf\xC3\xA9"
       "au lait",
       "caf-au-lait"},
      {"\xFF\xFEodd bytes", "odd-bytes"},  // invalid bytes count as other characters
      {std::string(60, 'X'), std::string(48, 'x')},
      {forty_seven + " bcdef", forty_seven + "-b"},
      {forty_seven + "b cdef", forty_seven + "b"},
  };
  for (const Case& c : cases) {
    const std::string slug = run_folder_slug(c.event);
    EXPECT_EQ(slug, c.slug) << c.event.value_or("(none)");
    // Holds for every input, whatever the expected slug: no dash at either end and no two in a
    // row.
    EXPECT_FALSE(slug.starts_with('-') || slug.ends_with('-') || slug.find("--") != std::string::npos) << slug;
  }
}

TEST(RunFolderNameTest, TakenNamesGetCountersFromTwo) {
  TempFolder root;
  const std::string name = "2026-12-14_141502_spring-open";
  EXPECT_EQ(choose_run_folder(root.path(), name), root / name);
  std::filesystem::create_directory(root / name);
  // The bare name counts as the first, so the first counter is 2.
  EXPECT_EQ(choose_run_folder(root.path(), name), root / (name + "-2"));
  std::ofstream(root / (name + "-2")) << "a file counts as taken too";
  EXPECT_EQ(choose_run_folder(root.path(), name), root / (name + "-3"));
  EXPECT_FALSE(std::filesystem::exists(root / (name + "-3"))) << "choosing creates nothing";
}

TEST(PathTextTest, AbsoluteMeansALeadingSlash) {
  EXPECT_TRUE(is_absolute_output_path("/srv/games.pgn"));
  EXPECT_FALSE(is_absolute_output_path("results/games.pgn"));
  // The test goes by the text alone, so backslashes and drive letters are ordinary characters.
  EXPECT_FALSE(is_absolute_output_path("results\\games.pgn"));
  EXPECT_FALSE(is_absolute_output_path("C:\\games.pgn"));
  EXPECT_FALSE(is_absolute_output_path(""));
}

}  // namespace
}  // namespace thandrosil
