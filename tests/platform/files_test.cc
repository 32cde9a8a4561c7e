/*
 * Checks the file helpers against real files in a temporary folder: opening, appending, creating
 * folders, renaming, searching backwards for line starts, locking, and making unique files. The
 * tests set up content with the support helpers, act through the platform calls, then read the
 * result back by path, so what is judged is what reached the file system. The last test forks a
 * child and steers it through a pipe, so that the liveness check meets it running, ended but
 * unreaped, and reaped, in that order.
 */
#include "core/platform/files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil::platform {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(Files, EveryOpenIsCloseOnExec) {
  TempFolder folder;
  bool created = false;
  auto append = open_append(folder / "a", &created);
  ASSERT_TRUE(append);
  EXPECT_TRUE(created);
  // `created` is still true from the first open, so this call has to write false into it, not
  // merely leave it alone.
  auto again = open_append(folder / "a", &created);
  ASSERT_TRUE(again);
  EXPECT_FALSE(created);
  auto read = open_read(folder / "a");
  auto both = open_read_write(folder / "b");
  for (const File* f : {&*append, &*again, &*read, &*both}) {
    EXPECT_TRUE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
  }
}

TEST(Files, AppendNeverTruncatesAndSyncs) {
  TempFolder folder;
  write_file(folder / "log", "first\n");
  auto file = open_append(folder / "log");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all("second\n"));
  ASSERT_TRUE(file->sync_data());
  ASSERT_TRUE(sync_folder(folder.path()));
  EXPECT_EQ(read_file(folder / "log"), "first\nsecond\n");
  // "first\n" is 6 bytes and "second\n" is 7, so nothing was cut off or overwritten.
  EXPECT_EQ(size_of_file(folder / "log"), 13u);
  EXPECT_EQ(size_of_file(folder / "missing"), std::nullopt);
}

TEST(Files, FoldersAreCreatedWithTheirParents) {
  TempFolder folder;
  // A trailing slash and an existing folder are both fine; each new level's
  // parent is synced, which must not trip over either.
  ASSERT_TRUE(create_folders(folder / "a/b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "a/b/c"));
  ASSERT_TRUE(create_folders(folder / "a/b"));
  write_file(folder / "file", "x");
  auto under_file = create_folders(folder / "file/sub");
  // A regular file stands where a folder is needed, so the call must fail instead of counting the
  // existing entry as a folder.
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
}

TEST(Files, RenameNeverReplacesAnExistingFile) {
  TempFolder folder;
  write_file(folder / "from", "new");
  write_file(folder / "to", "old");
  // A plain POSIX rename would silently replace `to`. Here the refusal must leave both files as
  // they were.
  auto r = rename_no_replace(folder / "from", folder / "to");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().io_error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(read_file(folder / "to"), "old");
  EXPECT_EQ(read_file(folder / "from"), "new");
  ASSERT_TRUE(rename_no_replace(folder / "from", folder / "free"));
  EXPECT_FALSE(entry_exists(folder / "from"));
  EXPECT_EQ(read_file(folder / "free"), "new");
}

TEST(Files, RenameAndSyncReplacesTheTarget) {
  TempFolder folder;
  write_file(folder / "new", "fresh");
  write_file(folder / "current", "stale");
  ASSERT_TRUE(rename_and_sync(folder / "new", folder / "current"));
  EXPECT_EQ(read_file(folder / "current"), "fresh");
  EXPECT_FALSE(entry_exists(folder / "new"));
  // The first rename used up `new`, so a repeat has no source and reports ENOENT.
  EXPECT_EQ(rename_and_sync(folder / "new", folder / "current").error().to_string(),
            "io error: No such file or directory (os error 2)");
}

TEST(Files, LinesAreFoundBackwardsAcrossChunkEdges) {
  TempFolder folder;
  // Line feeds around the 8192-byte steps of the backward search.
  std::string text(20000, 'x');
  // One step back from 20000 begins at 11808, so the line feed at 11807 is the first byte the next
  // step sees. Those at 8191 and 8192 sit on both sides of a multiple of the step.
  for (std::size_t at : {0u, 3000u, 8191u, 8192u, 11807u}) text[at] = '\n';
  write_file(folder / "f", text);
  auto file = open_read(folder / "f");
  ASSERT_TRUE(file);
  struct Case {
    std::uint64_t end;
    std::uint64_t start;
  };
  // A line starts just after the last line feed that lies before `end`. For 11807 that is the one
  // at 8192, giving 8193; the line feed at 11807 itself is not before the end. For 8192 the byte
  // just before is a line feed, so the line is empty and starts at 8192.
  const Case cases[] = {{20000, 11808}, {11808, 11808}, {11807, 8193}, {8192, 8192},
                        {8191, 3001},   {3000, 1},      {1, 1},        {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(file->line_start_before(c.end), c.start) << c.end;
  // 17000 bytes take more than two full steps (16384), and with no line feed the search has to run
  // down to offset 0.
  write_file(folder / "g", std::string(17000, 'y'));
  auto no_lf = open_read(folder / "g");
  ASSERT_TRUE(no_lf);
  EXPECT_EQ(no_lf->line_start_before(17000), 0u);
  EXPECT_EQ(no_lf->read_range(16990, 17010), std::string(10, 'y')) << "stops at the end of the file";
  EXPECT_EQ(file->read_range(8190, 8194), "x\n\nx");
}

// The lock belongs to the open file, not to the process. Classic POSIX record locks would let the
// second open succeed here, because the same process asks.
TEST(Files, LocksAreRefusedToASecondOpenOfTheSameProcess) {
  TempFolder folder;
  auto first = open_read_write(folder / "lock");
  auto second = open_read_write(folder / "lock");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock_exclusive(), true);
  EXPECT_EQ(second->try_lock_exclusive(), false);
  ASSERT_TRUE(first->unlock());
  EXPECT_EQ(second->try_lock_exclusive(), true);
  EXPECT_TRUE(second->unlock());
  EXPECT_TRUE(second->unlock()) << "unlocking an unlocked file counts as success";
}

TEST(Files, UniqueFilesGetNamesOfTheirOwnAndExactlyTheirMode) {
  TempFolder folder;
  auto first = create_unique_file(folder.path(), "tool.", ".download", 0700);
  auto second = create_unique_file(folder.path(), "tool.", ".download", 0700);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  for (const TempFile* made : {&*first, &*second}) {
    const std::string name = made->path.filename().string();
    EXPECT_EQ(made->path.parent_path(), folder.path());
    EXPECT_TRUE(name.starts_with("tool.") && name.ends_with(".download")) << name;
    // The six X stand for the generated part, so the length is 5 + 6 + 9 = 20.
    EXPECT_EQ(name.size(), std::string("tool.XXXXXX.download").size()) << name;
    // The umask does not take the owner's execute bit away.
    EXPECT_EQ(std::filesystem::status(made->path).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(::fcntl(made->file.fd(), F_GETFD) & FD_CLOEXEC);
  }
  // Readable and writable through the one descriptor.
  ASSERT_TRUE(first->file.write_all("bytes"));
  char back[5] = {};
  // The write moved the file position to 5, yet the read names offset 0 and so still finds the
  // first byte. A failed read becomes 0 and shows up as a mismatch.
  EXPECT_EQ(first->file.read_at(0, back, sizeof back).value_or(0), 5u);
  EXPECT_EQ(std::string(back, 5), "bytes");
  // The folder must already exist; it is not created on the way.
  EXPECT_FALSE(create_unique_file(folder / "missing", "tool.", ".download", 0700));
}

// A child that ended is no longer alive while it waits to be reaped, nor
// after.
TEST(ProcessIsAlive, OnlyARunningProcessIs) {
  EXPECT_TRUE(process_is_alive(current_process_id()));
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(gate[1]);
    char byte;
    // Blocks until the parent closes its write end, when the read returns 0. The child closed its
    // own copy first, or it would wait for itself forever. A failed read, such as an interrupted
    // one, is tried again.
    while (::read(gate[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);
  EXPECT_TRUE(process_is_alive(static_cast<std::uint32_t>(child)));
  ::close(gate[1]);
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child a zombie. Its pid is still taken at this point,
  // so a check that only asks whether the pid exists would wrongly say alive.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_is_alive(static_cast<std::uint32_t>(child))) << "an unreaped child that ended";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(process_is_alive(static_cast<std::uint32_t>(child)));
  // To kill(2) a pid of 0 means the caller's own process group, so 0 must not be taken for a
  // running process.
  EXPECT_FALSE(process_is_alive(0));
}

}  // namespace
}  // namespace thandrosil::platform
