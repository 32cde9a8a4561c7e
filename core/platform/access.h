// Paths as this process may use them: what an entry is, whether the process
// may run, write or add to it by the kernel's own access check (its effective
// ids), and what a command lookup starts from (PATH, the current folder).
//
// Errors are the platform's, as `IoError` with the errno code. Every function
// is safe from any thread; none changes anything on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace thandrosil::platform {

// What a folder entry is.
enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

// The entry's kind: with `follow_links` that of what a link leads to, else
// that of the entry itself. Fails with the OS error (a missing entry too).
Result<EntryKind> entry_kind(const std::filesystem::path& path, bool follow_links);

// True when the path names a regular file (links followed) that this process
// may execute.
bool is_executable_file(const std::filesystem::path& path);

// Whether this process may write the entry, or add entries to the folder
// (write and search permission): false when refused (EACCES, EPERM, EROFS),
// the OS error when the check itself fails.
Result<bool> may_write_entry(const std::filesystem::path& path);
Result<bool> may_add_entries(const std::filesystem::path& folder);

// The value of an environment variable; nothing when it is unset.
std::optional<std::string> environment_variable(const std::string& name);

// The process's current folder; nothing when it cannot be read (removed).
std::optional<std::filesystem::path> current_folder();

}  // namespace thandrosil::platform
