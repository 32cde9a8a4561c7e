// Polyglot opening books and the Polyglot position key.
//
// A book serves twice: as an openings file, walked from the standard start to
// make up to 256 distinct opening lines, and as an engine's own book, asked for
// a move while the engine is still in book. The file format is the published
// one (16-byte big-endian records: key, move, weight, learn), and the key is the
// published Polyglot hash, so books made by other tools read exactly.
// A loaded book is immutable: any number of threads may read it at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/chacha.h"
#include "core/base/result.h"
#include "core/chess/position.h"
#include "core/openings/openings.h"

namespace thandrosil {

// One record of a book file, without its learn field.
struct BookEntry {
  std::uint64_t key = 0;
  std::uint16_t move = 0;    // to-file, to-rank, from-file, from-rank, promotion (3 bits each, from bit 0)
  std::uint16_t weight = 0;  // relative frequency

  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

struct PolyglotBook {
  std::vector<BookEntry> entries;  // sorted by key, entries of one key in file order
  std::string name;                // the file's name, used as `source` and in messages
};

// --- Reading ---

// The whole book, held in memory. Opening errors: "reading '{path}': {cause}",
// "'{path}' is not a Polyglot book (size not a multiple of 16)". An empty file is
// a book without entries.
Result<PolyglotBook> read_polyglot_book(const std::filesystem::path& path);

// --- Using ---

// A book move for the position, chosen by weight with `rng` (advanced), as a UCI
// text legal in the position (e1g1 castling in standard games, king takes rook
// in Chess960 games); none when the book has no usable move there.
std::optional<std::string> pick_book_move(const PolyglotBook& book, const Position& position, ChaCha12& rng);

// Up to 256 distinct lines of at most `plies` moves (>= 1) walked from the
// standard start, attempt a seeded with run_seed + a, for a = 0..1023. Opening
// error "book '{name}' has no moves from the start position" when none is found.
Result<std::vector<OpeningEntry>> expand_polyglot_lines(const PolyglotBook& book, std::uint32_t plies,
                                                        std::uint64_t run_seed);

// --- Key ---

// The published Polyglot key of the position.
std::uint64_t polyglot_key(const Position& position);

}  // namespace thandrosil
