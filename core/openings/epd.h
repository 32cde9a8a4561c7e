// Opening positions from EPD and FEN files: one start position per line.
//
// Blank lines and lines starting with '#' or ';' are skipped; a position line
// has at least the four EPD fields, followed by the two FEN counters or by EPD
// operations, of which only `hmvc` and `fmvn` are read. Any thread may call it.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/result.h"
#include "core/openings/openings.h"

namespace thandrosil {

// Every position line of the file as an entry, in file order (possibly none).
// Opening errors: "reading '{path}': {cause}", "{path}:{line}: not an EPD/FEN
// line" (fewer than four fields), "{path}:{line}: {position reader's error}";
// lines are numbered from 1, counting blank and comment lines. With `chess960`
// castling is read as in Chess960 (rook files, or KQkq for the outermost
// rooks) and every entry is marked Chess960.
Result<std::vector<OpeningEntry>> read_epd_openings(const std::filesystem::path& path, bool chess960 = false);

}  // namespace thandrosil
