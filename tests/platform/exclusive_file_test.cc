// New versions beside a file: fresh names, exact or umask-made modes, the
// entry a chain of links names, and the errors of a loop.
#include "core/platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(ExclusiveFile, NamesAreFreshAndModesExactOrLessTheUmask) {
  TempFolder folder;
  // Both calls share folder, prefix and suffix, so only the generated middle part can keep the two
  // paths apart.
  auto exact = create_exclusive_file(folder.path(), "saved.toml.", ".tmp", 0640);
  auto plain = create_exclusive_file(folder.path(), "saved.toml.", ".tmp", std::nullopt);
  ASSERT_TRUE(exact && plain);
  EXPECT_NE(exact->path, plain->path);
  for (const TempFile* made : {&*exact, &*plain}) {
    const std::string name = made->path.filename().string();
    EXPECT_EQ(made->path.parent_path(), folder.path());
    EXPECT_TRUE(name.starts_with("saved.toml.") && name.ends_with(".tmp")) << name;
    // Twelve generated characters sit between prefix and suffix: 11 + 12 + 4 = 27.
    EXPECT_EQ(name.size(), std::string("saved.toml.XXXXXXXXXXXX.tmp").size()) << name;
    EXPECT_TRUE(::fcntl(made->file.fd(), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(mode_of_file(exact->path), 0640u);
  // umask can only be read by setting it, so it is zeroed and put back at once. It belongs to the
  // whole process: a file another thread made in between would get no mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this expects 0644, with 077 it expects 0600.
  EXPECT_EQ(mode_of_file(plain->path), 0644u & ~static_cast<std::uint32_t>(mask));
  EXPECT_EQ(mode_of_file(folder / "missing"), std::nullopt);
  EXPECT_FALSE(create_exclusive_file(folder / "missing", "x.", ".tmp", std::nullopt));
}

TEST(ExclusiveFile, LinksAreFollowedToTheEntryTheyName) {
  TempFolder folder;
  fs::create_directories(folder / "real");
  testing::write_file(folder / "real" / "file", "x");
  // The target is stored as text and counts from the link's own folder, not from the working
  // directory.
  fs::create_symlink("real/file", folder / "relative");
  // Resolving this one takes two hops: absolute to relative, then relative to real/file.
  fs::create_symlink(folder / "relative", folder / "absolute");
  fs::create_symlink("real/nothing-yet", folder / "dangling");
  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  EXPECT_EQ(follow_links(folder / "real" / "file").value(), folder / "real" / "file");
  EXPECT_EQ(follow_links(folder / "relative").value(), folder / "real" / "file");
  EXPECT_EQ(follow_links(folder / "absolute").value(), folder / "real" / "file");
  // The last entry need not exist: a dangling link still yields the path it names, not an error.
  EXPECT_EQ(follow_links(folder / "dangling").value(), folder / "real" / "nothing-yet");
  EXPECT_EQ(follow_links(folder / "missing").value(), folder / "missing");
  auto loop = follow_links(folder / "loop-a");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().io_error().os_code, ELOOP);
}

}  // namespace
}  // namespace thandrosil::platform
