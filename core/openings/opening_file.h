// Reading opening files and books whole, and the names they go by.
//
// The EPD, PGN-book and Polyglot readers share these: each reads its file in
// one piece, refuses it with the same "reading '{}': {}" text when the system
// cannot deliver it, and names its entries after the file. Any thread may call
// them; they keep no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil {

// The file's name without its folder (invalid UTF-8 replaced); when the path has
// no last component ("/", "..", ""), the whole path as displayed.
std::string opening_source_name(const std::filesystem::path& path);

// The whole file as bytes; an Opening error "reading '{path}': {system text}" when
// it cannot be opened or read.
Result<std::string> read_opening_bytes(const std::filesystem::path& path);

// The longest line an EPD or PGN opening file may hold, its line end not
// counted (doc/configuration.md, `[openings]`). A position is well under
// 200 bytes and a game's movetext written on one line, with a clock and an
// evaluation in a comment on every move of a very long game, some tens of
// KiB: 4 MiB is generous for any real file, and bounds what one line (of a
// file that is no opening file, say) costs before it is refused.
inline constexpr std::size_t kMaxOpeningLineBytes = 4 * 1024 * 1024;

// The whole file as UTF-8 text without a leading byte-order mark: like
// read_opening_bytes, and a file that is not valid UTF-8 fails the same way
// with "stream did not contain valid UTF-8". A line longer than
// kMaxOpeningLineBytes fails with the Opening error "{path}:{line}: line
// longer than 4194304 bytes", the line counted from 1.
Result<std::string> read_opening_text(const std::filesystem::path& path);

// The first line of `rest` without its line end ('\n', and one '\r' before it;
// a last line without '\n' loses a final '\r' too), removed from `rest` with
// its line end. The view points into the text `rest` viewed.
std::string_view take_line(std::string_view& rest);

}  // namespace thandrosil
