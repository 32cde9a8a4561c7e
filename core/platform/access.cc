/*
 * Answers what a path is and what this process may do with it by asking the kernel at each call,
 * with nothing cached. The two write checks share may_access, which separates a refusal, returned
 * as false, from a check that failed, returned as an error. An answer holds only for the moment of
 * the call, so a later open or exec must still handle failure.
 */
#include "core/platform/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace thandrosil::platform {

namespace {

Result<bool> may_access(const std::filesystem::path& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return true;
  const int code = errno;
  if (code == EACCES || code == EPERM || code == EROFS) return false;
  return fail(IoError::from_errno(code));
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path, bool follow_links) {
  struct stat st;
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) < 0) {
    return fail(IoError::from_errno(errno));
  }
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  // Seen only through lstat; stat reports what the link leads to.
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  return EntryKind::Other;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  // Folders are ruled out first, since execute permission on them means search.
  if (::stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return false;
  // The effective ids decide, as they do for exec; root needs one execute bit.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

Result<bool> may_write_entry(const std::filesystem::path& path) { return may_access(path, W_OK); }

Result<bool> may_add_entries(const std::filesystem::path& folder) { return may_access(folder, W_OK | X_OK); }

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> current_folder() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return here;
}

}  // namespace thandrosil::platform
