/*
 * Checks the file access queries against real entries in a temporary folder, and the environment
 * and current folder lookups against the running process. The queries return either an answer or
 * an error, and the tests keep the two apart: a denied permission is the answer false, while a
 * missing path is an error with its system code. Permission bits are set explicitly where the
 * result depends on them.
 */
#include "core/platform/access.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil::platform {
namespace {

namespace fs = std::filesystem;

TEST(Access, KindsOfEntriesWithAndWithoutLinks) {
  testing::TempFolder dir;
  std::ofstream(dir / "file") << "x";
  fs::create_directory(dir / "folder");
  // A relative link target is resolved from the folder that holds the link, so this works whatever
  // the current folder is.
  fs::create_symlink("file", dir / "to-file");
  fs::create_symlink("folder", dir / "to-folder");
  fs::create_symlink("gone", dir / "dangling");
  struct Case {
    const char* name;
    std::optional<EntryKind> followed;  // nothing: fails
    EntryKind own;
  };
  const Case cases[] = {{"file", EntryKind::File, EntryKind::File},
                        {"folder", EntryKind::Folder, EntryKind::Folder},
                        {"to-file", EntryKind::File, EntryKind::Link},
                        {"to-folder", EntryKind::Folder, EntryKind::Link},
                        {"dangling", std::nullopt, EntryKind::Link}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto followed = entry_kind(dir / c.name, true);
    // Turns a failure into an empty optional, so the dangling link can share the table with the
    // entries that succeed.
    EXPECT_EQ(followed ? std::optional(*followed) : std::nullopt, c.followed);
    EXPECT_EQ(entry_kind(dir / c.name, false), c.own);
  }
  // Even without following links a missing name is an error, whereas the dangling link above is
  // still found as a Link.
  auto missing = entry_kind(dir / "missing", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().os_code, ENOENT);
  EXPECT_EQ(missing.error().to_string(), "io error: No such file or directory (os error 2)");
}

TEST(Access, ExecutableFilesFollowLinks) {
  testing::TempFolder dir;
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  fs::permissions(dir / "tool", fs::perms::owner_all);
  std::ofstream(dir / "text") << "x";
  fs::permissions(dir / "text", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "tool", dir / "link");
  EXPECT_TRUE(is_executable_file(dir / "tool"));
  EXPECT_TRUE(is_executable_file(dir / "link"));
  EXPECT_FALSE(is_executable_file(dir / "text"));  // no execute bit: refused even to root
  // Folders normally carry execute bits too, where they mean permission to enter, so testing the
  // bits alone would wrongly accept this one.
  EXPECT_FALSE(is_executable_file(dir / "folder"));
  EXPECT_FALSE(is_executable_file(dir / "missing"));
}

TEST(Access, WritingAndAddingFiles) {
  testing::TempFolder dir;
  std::ofstream(dir / "file") << "x";
  // Comparing with true demands both that the call succeeded and that its answer is yes.
  EXPECT_EQ(may_write_entry(dir / "file"), true);
  EXPECT_EQ(may_add_entries(dir.path()), true);
  auto missing = may_add_entries(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().os_code, ENOENT);
  // This leaves the test here, so the checks above still run as root and only the denials below
  // are left out.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission bits deny nothing";
  fs::permissions(dir / "file", fs::perms::owner_read);
  fs::create_directory(dir / "locked");
  // Read and execute let the owner list and enter the folder, but adding an entry needs the write
  // bit, which is absent.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(may_write_entry(dir / "file"), false);
  EXPECT_EQ(may_add_entries(dir / "locked"), false);
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(Access, EnvironmentAndCurrentFolder) {
  ::setenv("THANDROSIL_ACCESS_TEST", "a:b", 1);
  // The value must come back whole, with the colon kept and not taken as a list separator.
  EXPECT_EQ(environment_variable("THANDROSIL_ACCESS_TEST"), "a:b");
  ::unsetenv("THANDROSIL_ACCESS_TEST");
  // An unset variable gives no value at all, which keeps it distinct from one set to an empty
  // string.
  EXPECT_EQ(environment_variable("THANDROSIL_ACCESS_TEST"), std::nullopt);
  EXPECT_EQ(current_folder(), fs::current_path());
}

}  // namespace
}  // namespace thandrosil::platform
