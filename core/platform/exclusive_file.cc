/*
 * Replaces a file by writing a new one in the same folder and renaming it over the old.
 * replace_file first resolves the path with follow_links, takes the old permission bits from
 * mode_of_file, has create_exclusive_file open a temporary file with those bits, then writes,
 * syncs, closes and renames in that order. Once the temporary file exists, a failed step removes
 * it before the error is returned.
 */
#include "core/platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include "core/platform/random.h"

namespace thandrosil::platform {

Result<TempFile> create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix, std::optional<std::uint32_t> mode) {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A taken name is tried again with new characters; a hundred collisions
  // of 71 random bits mean something else is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 12> bytes{};
    if (auto filled = fill_random(bytes); !filled) return fail(filled.error());
    std::string name(prefix);
    // The divisor leaves out the terminating NUL, so it is 62: byte 200 gives index 14, the letter
    // O.
    for (std::byte b : bytes) name += kCharacters[static_cast<unsigned>(b) % (sizeof kCharacters - 1)];
    name += suffix;
    const std::filesystem::path path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    File file(fd);
    // open reduces its mode by the umask, so setting the exact bits needs a second call.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
      const int code = errno;
      ::unlink(path.c_str());
      return fail(IoError::from_errno(code));
    }
    return TempFile{std::move(file), path};
  }
  return fail(IoError::from_errno(EEXIST));
}

Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto target = follow_links(path);
  if (!target) return fail(target.error());
  // A folder is refused before anything is made: a rename over it would
  // fail only after the new file was written.
  struct stat st;
  if (::stat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(IoError::from_errno(EISDIR));
  auto made =
      create_exclusive_file(target->parent_path(), target->filename().string() + ".", ".tmp", mode_of_file(*target));
  if (!made) return fail(made.error());
  const std::filesystem::path temporary = made->path;
  auto failed = [&](const Error& error) -> Result<> {
    ::unlink(temporary.c_str());
    return fail(error);
  };
  // The data must be on disk before the rename, or a crash could leave the name pointing at an
  // incomplete file.
  if (auto r = made->file.write_all(bytes); !r) return failed(r.error());
  if (auto r = made->file.sync_data(); !r) return failed(r.error());
  if (auto r = made->file.close(); !r) return failed(r.error());
  if (auto r = rename_and_sync(temporary, *target); !r) return failed(r.error());
  return {};
}

Result<std::filesystem::path> follow_links(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int links = 0;; ++links) {
    struct stat st;
    // A failed lstat ends the search too, so a link to a file not yet made still yields the path
    // to create.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (links == 40) return fail(IoError::from_errno(ELOOP));
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return fail(IoError::from_errno(errno));
    // readlink does not report a cut, so a completely full buffer is treated as a name too long.
    if (static_cast<std::size_t>(n) == target.size()) return fail(IoError::from_errno(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(target);
    // A link /a/b/l holding ../c leads to /a/b/../c.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

std::optional<std::uint32_t> mode_of_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

}  // namespace thandrosil::platform
