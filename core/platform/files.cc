/*
 * Wraps POSIX calls on files, folders and processes. Most failures come back as a `Result` error
 * built from errno, while the plain queries near the end fold a failure into false, an empty
 * optional or an empty list. Most opens go through `open_with`, which retries interrupted calls
 * and can tell whether this call made the file; the regular-file variants add checks on top of it.
 * A `File` owns one descriptor and closes it when destroyed. Durability is a separate step: file
 * data needs `sync_data`, and a new or renamed entry needs `sync_folder` on its parent, which
 * `create_folders` and `rename_and_sync` do themselves.
 */
#include "core/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

namespace thandrosil::platform {

namespace {

// Reads errno at once, so call it directly after the failed call, before anything else can
// overwrite errno.
tl::unexpected<Error> last_error() { return fail(IoError::from_errno(errno)); }

// `created` may be null; otherwise it is true only when this very call made the file, which the
// O_EXCL attempt proves without a race.
Result<File> open_with(const std::filesystem::path& path, int flags, bool* created) {
  if (created) *created = false;
  if (flags & O_CREAT) {
    // Try to create first, so the caller learns whether the folder needs a sync.
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      if (created) *created = true;
      return File(fd);
    }
    // EEXIST only means that the name is taken, so the second open below takes what is there; any
    // other error is final.
    if (errno != EEXIST) return last_error();
    flags &= ~O_CREAT;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return File(fd);
}

}  // namespace

// ---------------------------------------------------------------------------
// File

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// A single write may take only part of the bytes: of 10 it may take 4, and the loop goes on with
// the last 6. After an error, an unknown part of `bytes` may already be in the file.
Result<> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // No progress on a non-empty buffer would otherwise loop forever.
    if (n == 0) return fail(IoError::with_message(IoKind::Other, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// May return fewer bytes than asked; 0 for a non-zero `size` means the end of the file.
Result<std::size_t> File::read(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Neither uses nor moves the file position, so it can be mixed with `read`, `write_all` and
// `seek`.
Result<std::size_t> File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  while (true) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Reads the half-open range [from, to); `from` must not exceed `to`, as the difference is
// unsigned. The result is shorter when the file ends before `to`.
Result<std::string> File::read_range(std::uint64_t from, std::uint64_t to) const {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = read_at(from + done, bytes.data() + done, bytes.size() - done);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  bytes.resize(done);
  return bytes;
}

// Searches backwards in chunks for the last line feed before `end` and returns the offset just
// after it, or 0 if there is none. With `end` 20000 the first chunk is 11808 to 20000; a last line
// feed at index 100 in it gives 11909. If the byte just before `end` is a line feed, the result is
// `end` itself.
Result<std::uint64_t> File::line_start_before(std::uint64_t end) const {
  constexpr std::uint64_t kChunk = 8192;
  std::uint64_t hi = end;
  while (hi > 0) {
    std::uint64_t lo = hi > kChunk ? hi - kChunk : 0;
    auto chunk = read_range(lo, hi);
    if (!chunk) return fail(chunk.error());
    std::size_t lf = chunk->rfind('\n');
    if (lf != std::string::npos) return lo + lf + 1;
    hi = lo;
  }
  return 0;
}

Result<> File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
  return {};
}

Result<> File::sync_data() {
  int r;
  do {
    r = ::fdatasync(fd_);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_error();
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(fd_, &st) < 0) return last_error();
  return static_cast<std::uint64_t>(st.st_size);
}

// Also lengthens a shorter file, with zero bytes, and leaves the file position where it was.
Result<> File::truncate(std::uint64_t length) {
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_error();
  return {};
}

// Never waits: false means that the lock is held through another open of the file, while an error
// means the attempt itself failed. The lock belongs to the open file, not to the process.
Result<bool> File::try_lock_exclusive() {
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return last_error();
}

Result<> File::unlock() {
  int r;
  do {
    r = ::flock(fd_, LOCK_UN);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_error();
  return {};
}

// Unlike the destructor, reports a failed close. A second call does nothing.
Result<> File::close() {
  if (fd_ < 0) return {};
  // Given up before the close, so that the destructor cannot close a number the system may have
  // handed out again.
  int fd = std::exchange(fd_, -1);
  // After close() the descriptor is gone even when it reports EINTR: never retry.
  if (::close(fd) < 0 && errno != EINTR) return last_error();
  return {};
}

// ---------------------------------------------------------------------------
// Opening

Result<File> open_append(const std::filesystem::path& path, bool* created) {
  return open_with(path, O_WRONLY | O_APPEND | O_CREAT, created);
}

Result<File> open_read(const std::filesystem::path& path) { return open_with(path, O_RDONLY, nullptr); }

Result<File> open_read_write(const std::filesystem::path& path, bool* created) {
  return open_with(path, O_RDWR | O_CREAT, created);
}

// Empties whatever file is there as part of the open and follows links; `open_regular_truncate`
// checks the file first.
Result<File> open_truncate(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return File(fd);
}

namespace {

// `open_with` without following a link, refusing anything but a regular file.
Result<File> open_regular(const std::filesystem::path& path, int flags, bool* created) {
  // Without O_NONBLOCK, opening a FIFO could wait for its other end before the type check below is
  // reached. O_NOFOLLOW covers only the last part of the path.
  Result<File> file = open_with(path, flags | O_NOFOLLOW | O_NONBLOCK, created);
  if (!file) {
    struct stat st;
    // ELOOP can also come from a chain of links in the parent folders, so lstat confirms that the
    // last name itself is a link.
    if (file.error().io_error().os_code == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(IoError::with_message(IoKind::InvalidInput, "a symbolic link, not a regular file"));
    }
    // A FIFO without a reader refuses a write-only open without waiting.
    if (file.error().io_error().os_code == ENXIO && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      return fail(IoError::with_message(IoKind::InvalidInput, "not a regular file"));
    }
    return file;
  }
  struct stat st;
  // Asks the open descriptor, not the path, so the answer holds for the file actually opened even
  // if the name changes meanwhile.
  if (::fstat(file->fd(), &st) < 0) return last_error();
  if (!S_ISREG(st.st_mode)) return fail(IoError::with_message(IoKind::InvalidInput, "not a regular file"));
  return file;
}

}  // namespace

Result<File> open_regular_read_write(const std::filesystem::path& path, bool* created) {
  return open_regular(path, O_RDWR | O_CREAT, created);
}

Result<File> open_regular_truncate(const std::filesystem::path& path) {
  // Emptied only once it is known to be a regular file.
  Result<File> file = open_regular(path, O_WRONLY | O_CREAT, nullptr);
  if (!file) return file;
  if (auto r = file->truncate(0); !r) return fail(r.error());
  return file;
}

// The six X are replaced in place inside `name`, so it holds the real path afterwards. The suffix
// length tells mkostemps where they end: prefix "a-" and suffix ".log" give "a-XXXXXX.log" with
// length 4.
Result<TempFile> create_temp_file(std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(IoError::from_errno(ec.value()));
  std::string name = (folder / std::string(prefix)).string();
  name += "XXXXXX";
  name += suffix;
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return last_error();
  return TempFile{File(fd), std::filesystem::path(name)};
}

Result<TempFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                    std::string_view suffix, std::uint32_t mode) {
  std::string name = (folder / std::string(prefix)).string();
  name += "XXXXXX";
  name += suffix;
  // mkostemps opens for reading and writing with O_CREAT | O_EXCL and mode 0600.
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return last_error();
  File file(fd);
  // Sets the mode exactly, as fchmod is not subject to the umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int code = errno;
    ::unlink(name.c_str());
    return fail(IoError::from_errno(code));
  }
  return TempFile{std::move(file), std::filesystem::path(name)};
}

// ---------------------------------------------------------------------------
// Folders and names

Result<> create_folders(const std::filesystem::path& path) {
  // The folders this call makes, innermost first.
  std::vector<std::filesystem::path> made;
  const std::filesystem::path folder = path.has_filename() ? path : path.parent_path();  // "a/b/" is "a/b"
  // Has to run before the folders are made, since afterwards none would be missing. For "a/b/c"
  // with only "a" present it collects "a/b/c" and "a/b"; the loop below then syncs "a" and after
  // it "a/b".
  for (std::filesystem::path p = folder; !p.empty() && !entry_exists(p); p = p.parent_path()) {
    made.push_back(p);
    // The root is its own parent, so the walk would not end there by itself.
    if (p == p.parent_path()) break;
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(IoError::from_errno(ec.value()));
  // A new folder survives a power loss only once its parent's entry for it is
  // on the device; without that, a log synced inside it could vanish with it.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (auto r = sync_folder(it->parent_path()); !r) return r;
  }
  return {};
}

Result<> sync_folder(const std::filesystem::path& path) {
  // The parent of a bare relative name is an empty path, which stands for the current folder here.
  auto folder = open_with(path.empty() ? std::filesystem::path(".") : path, O_RDONLY | O_DIRECTORY, nullptr);
  if (!folder) return fail(folder.error());
  int r;
  do {
    r = ::fsync(folder->fd());
  } while (r < 0 && errno == EINTR);
  if (r < 0) return last_error();
  return {};
}

Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0) {
    return {};
  }
  // Only these two codes lead to the fallback; others, such as EEXIST for a taken name, are the
  // answer.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
#endif
  // File systems without the no-replace flag: a hard link fails when the name
  // is taken, then the old name goes.
  if (::link(from.c_str(), to.c_str()) < 0) return last_error();
  // Until this succeeds the file has both names, and on failure it keeps both.
  if (::unlink(from.c_str()) < 0) return last_error();
  return {};
}

// An error from a sync comes after the rename has taken place, so it does not mean that the old
// name is still there.
Result<> rename_and_sync(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) return last_error();
  // The folder with the new name goes first, so that the new entry is on the device before the
  // removal of the old one is forced there.
  if (auto r = sync_folder(to.parent_path()); !r) return r;
  if (from.parent_path() != to.parent_path()) return sync_folder(from.parent_path());
  return {};
}

Result<> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) < 0) return last_error();
  return {};
}

// Replaces an existing `to` in one step but syncs nothing, unlike `rename_and_sync`.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) < 0) return last_error();
  return {};
}

Result<> link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) < 0) return last_error();
  return {};
}

// False for a link to a folder, as lstat does not follow it.
bool is_real_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link counts as an entry. False also covers a failed lookup, such as a parent that may
// not be searched.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, so a link gives the size of its target, whereas `list_folder` gives that of the
// link itself.
std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// A folder that cannot be opened gives the same empty list as an empty one. The order is that of
// readdir, not sorted.
std::vector<FolderEntry> list_folder(const std::filesystem::path& path) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::optional<std::uint64_t> size;
    // An entry that has gone since readdir returned it stays in the list, without a size.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
    }
    entries.push_back({std::move(name), size});
  }
  ::closedir(dir);
  return entries;
}

// Reads until the end instead of asking for the size first, because files under /proc, which
// `process_is_alive` reads, report a size of 0.
Result<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_read(path);
  if (!file) return fail(file.error());
  std::string bytes;
  char buffer[8192];
  while (true) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Process

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_alive(std::uint32_t pid) {
  // To kill, 0 means the caller's own process group, and a number too large for pid_t could turn
  // negative and mean a group as well.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 delivers nothing and only tests for the process; EPERM still proves that it exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The state follows the name, which is in parentheses and may hold any byte.
  Result<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Without a readable state, the answer from kill stands.
  if (!stat) return true;
  // Searched from the end because the name may hold a parenthesis: in "7 (a) b) S 1" the last one
  // is at index 7 and the state S at 9.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  // A process that has ended but was not yet waited for still accepts signal 0; its state Z shows
  // that it no longer runs.
  return state != 'Z' && state != 'X';
}

// Writes by length, so `text` needs no terminating zero and may contain zero bytes. A failed write
// is ignored.
void write_standard_error(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace thandrosil::platform
