// Opening lines from PGN books: each game's main line, up to a ply limit.
//
// The reader is deliberately small. Tag pairs are not interpreted (every line
// starts from the standard position; a FEN tag is not honoured), and games are
// separated by tag lines only. Brace comments, variations, NAGs, move numbers
// and results are skipped; every other token is played as a move (SAN or UCI).
// Any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/base/result.h"
#include "core/openings/openings.h"

namespace thandrosil {

// One entry per game with at least one move, in file order (possibly none);
// `plies` 0 keeps every move of the main line. Opening errors: "reading
// '{path}': {cause}", "{path} game {n}: illegal book move '{token}'" (games
// numbered from 1 in the order of their movetext).
Result<std::vector<OpeningEntry>> read_pgn_book(const std::filesystem::path& path, std::uint32_t plies);

}  // namespace thandrosil
