// New versions of a file written beside it: a file of a fresh name that no
// planted file or link can stand in for, and the facts of the file it will
// replace (which entry a link names, its permission bits). Functions are safe
// from any thread; errors are the platform's, as `IoError` with the errno code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/files.h"

namespace thandrosil::platform {

// A new file in `folder`, open for writing, to be renamed over another file
// there: named prefix + twelve random letters and digits + suffix, created
// with O_EXCL and O_NOFOLLOW, so neither a file nor a symbolic link planted
// under any name is ever opened or written through. Its mode is exactly
// `mode` when given (the umask does not apply), else 0644 less the umask.
Result<TempFile> create_exclusive_file(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix, std::optional<std::uint32_t> mode);

// Replaces the file at `path` with `bytes` so that it never holds less than
// a whole version: a new file of a fresh name beside it
// ("{name}.XXXXXXXXXXXX.tmp", from `create_exclusive_file`) is written and
// synced, then renamed over the file, and the folder is synced. A `path`
// that is a symbolic link is written through: the file it names is replaced
// and the link stays. The file keeps its permission bits; a new one gets
// 0644 less the umask. A folder there fails with "Is a directory". A failure
// (a full disk, say) removes the new file and leaves `path` as it was, or
// absent when it was.
Result<> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The entry `path` names once the symbolic links of its last component are
// followed (each relative to the folder of its link); `path` itself when it
// is no link. The entry found may not exist. Errors: "Too many levels of
// symbolic links" after 40 links, and those of reading a link.
Result<std::filesystem::path> follow_links(const std::filesystem::path& path);

// The permission bits (07777) of the file a path names, links followed;
// nothing when it cannot be read (missing included).
std::optional<std::uint32_t> mode_of_file(const std::filesystem::path& path);

}  // namespace thandrosil::platform
