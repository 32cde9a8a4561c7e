// A path as text for messages, reports and records. A Linux path is bytes,
// and a folder name may hold any of them; every text we show or write must be
// UTF-8, so the path's bytes are taken as they are, each invalid UTF-8
// sequence shown as U+FFFD.
//
// A pure function; any thread may call it.
#pragma once

#include <filesystem>
#include <string>

namespace thandrosil {

// The path's bytes as UTF-8 text, invalid sequences replaced by U+FFFD
// ("/runs/caf\xE9" gives "/runs/caf\uFFFD").
std::string path_text(const std::filesystem::path& path);

}  // namespace thandrosil
