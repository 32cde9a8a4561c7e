/*
 * Passes the path's native bytes through `repair_utf8`, leaving valid UTF-8 unchanged.
 */
#include "core/base/path_text.h"

#include "core/base/utf8.h"

namespace thandrosil {

std::string path_text(const std::filesystem::path& path) { return repair_utf8(path.native()); }

}  // namespace thandrosil
