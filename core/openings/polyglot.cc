/*
 * Decodes a book into records sorted by key, then finds the moves for a position by computing its
 * key and searching for the matching run. pick_book_move draws one record of that run by weight
 * and checks it against the board. expand_polyglot_lines repeats such draws from the start
 * position to collect distinct opening lines. Everything rests on polyglot_key giving the same
 * number as the book's writer, so its table offsets and piece order must not change.
 */
#include "core/openings/polyglot.h"

#include <algorithm>
#include <array>
#include <bit>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/path_text.h"
#include "core/openings/opening_file.h"

namespace thandrosil {

namespace {

#include "core/openings/polyglot_random64.inc"

constexpr std::size_t kRecordSize = 16;
// The random table holds 12 piece kinds times 64 squares (0 to 767), then 4 castling rights, 8 en
// passant files (772 to 779) and one number for the side to move.
constexpr std::size_t kCastleOffset = 768;
constexpr std::size_t kEnPassantOffset = 772;
constexpr std::size_t kTurnOffset = 780;
constexpr std::size_t kMaxLines = 256;
// Attempts are bounded apart from lines because duplicates and empty lines add nothing; a small
// book would otherwise loop forever.
constexpr std::uint64_t kMaxAttempts = 1024;

// Most significant byte first, whatever the machine's own order: the bytes 0x12 0x34 give 0x1234.
// A count above 8 would push the first bytes out.
std::uint64_t read_be(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The move field as coordinate text; none for the promotion codes 5 to 7.
std::optional<std::string> decode_move(std::uint16_t move) {
  // Three bits each for file and rank, target square first. The value 796 is 4 + 3*8 + 4*64 +
  // 1*512: to file 4, rank 3, from file 4, rank 1, which reads "e2e4".
  int to_file = move & 7;
  int to_rank = (move >> 3) & 7;
  int from_file = (move >> 6) & 7;
  int from_rank = (move >> 9) & 7;
  int promotion = (move >> 12) & 7;
  if (promotion > 4) return std::nullopt;
  std::string text{static_cast<char>('a' + from_file), static_cast<char>('1' + from_rank),
                   static_cast<char>('a' + to_file), static_cast<char>('1' + to_rank)};
  // Code 1 is a knight and 4 a queen; the check above keeps the index inside the string.
  if (promotion > 0) text += "nbrq"[promotion - 1];
  return text;
}

// Polyglot writes castling as the king taking its own rook; a position that
// refuses that form (no such right) may still take the king's two-square step.
std::optional<std::string_view> castling_step(std::string_view text) {
  if (text == "e1h1") return "e1g1";
  if (text == "e1a1") return "e1c1";
  if (text == "e8h8") return "e8g8";
  if (text == "e8a8") return "e8c8";
  return std::nullopt;
}

PolyglotBook decode_polyglot_book(std::string_view bytes, std::string name) {
  PolyglotBook book;
  book.name = std::move(name);
  book.entries.reserve(bytes.size() / kRecordSize);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    // The last four bytes of each record are not read.
    book.entries.push_back(BookEntry{
        .key = read_be(data + at, 8),
        .move = static_cast<std::uint16_t>(read_be(data + at + 8, 2)),
        .weight = static_cast<std::uint16_t>(read_be(data + at + 10, 2)),
    });
  }
  // The binary search in pick_book_move needs ascending keys, and the file is not relied on for
  // that. A stable sort keeps records of one key in file order, so the same draw picks the same
  // move.
  std::stable_sort(book.entries.begin(), book.entries.end(),
                   [](const BookEntry& a, const BookEntry& b) { return a.key < b.key; });
  return book;
}

}  // namespace

Result<PolyglotBook> read_polyglot_book(const std::filesystem::path& path) {
  auto bytes = read_opening_bytes(path);
  if (!bytes) return fail(bytes.error());
  // A size of 0 passes and gives a book without entries.
  if (bytes->size() % kRecordSize != 0) {
    return fail(
        Error::opening(fmt::format("'{}' is not a Polyglot book (size not a multiple of 16)", path_text(path))));
  }
  return decode_polyglot_book(*bytes, opening_source_name(path));
}

std::optional<std::string> pick_book_move(const PolyglotBook& book, const Position& position, ChaCha12& rng) {
  std::uint64_t key = polyglot_key(position);
  auto by_key = [](const BookEntry& entry, std::uint64_t k) { return entry.key < k; };
  auto first = std::lower_bound(book.entries.begin(), book.entries.end(), key, by_key);
  auto last = std::upper_bound(first, book.entries.end(), key,
                               [](std::uint64_t k, const BookEntry& entry) { return k < entry.key; });
  // Returns before any draw, so a position outside the book leaves `rng` as it was.
  if (first == last) return std::nullopt;

  std::uint64_t total = 0;
  for (auto it = first; it != last; ++it) total += it->weight;
  auto chosen = first;
  if (total > 0) {
    // Each record owns as many draws as its weight. With weights 3 and 1, draws 0 to 2 take the
    // first; draw 3 is reduced to 0 and takes the second. A record of weight 0 is passed over.
    std::uint64_t g = rng.below(total);
    for (auto it = first; it != last; ++it) {
      if (g < it->weight) {
        chosen = it;
        break;
      }
      g -= it->weight;
    }
  } else {
    // When all weights are 0, the records are equally likely.
    chosen = first + static_cast<std::ptrdiff_t>(rng.below(static_cast<std::uint64_t>(last - first)));
  }

  std::optional<std::string> text = decode_move(chosen->move);
  if (!text) return std::nullopt;
  // The text is tried as written before the castling form, so a rook that really moves from e1 to
  // h1 is not turned into castling. If neither form fits, the result is none; no other record is
  // tried.
  if (auto move = parse_uci_move(position, *text)) return format_uci_move(position, *move);
  if (auto step = castling_step(*text)) {
    if (parse_uci_move(position, *step)) return std::string(*step);
  }
  return std::nullopt;
}

Result<std::vector<OpeningEntry>> expand_polyglot_lines(const PolyglotBook& book, std::uint32_t plies,
                                                        std::uint64_t run_seed) {
  std::vector<OpeningEntry> lines;
  std::set<std::string> seen;
  for (std::uint64_t attempt = 0; attempt < kMaxAttempts && lines.size() < kMaxLines; ++attempt) {
    // Each attempt has its own generator, so its line depends on the book, `plies`, the seed and
    // the attempt number, not on how many draws earlier attempts made.
    ChaCha12 rng(run_seed + attempt);
    Position position = create_start_position();
    std::vector<std::string> uci;
    std::string san_line;
    for (std::uint32_t ply = 0; ply < plies; ++ply) {
      std::optional<std::string> text = pick_book_move(book, position, rng);
      // Leaving the book early keeps the moves played so far, so lines may be shorter than
      // `plies`.
      if (!text) break;
      auto move = parse_uci_move(position, *text);
      if (!move) break;
      std::string san = play_move(position, *move);
      uci.push_back(position.moves.back());
      if (!san_line.empty()) san_line += ' ';
      san_line += san;
    }
    if (uci.empty()) continue;
    // Lines are compared by their full UCI text, so a line that is only the beginning of another
    // counts as different.
    if (!seen.insert(fmt::format("{}", fmt::join(uci, " "))).second) continue;
    OpeningEntry entry;
    entry.info.index = lines.size();
    entry.info.source = book.name;
    entry.info.san_line = std::move(san_line);
    entry.moves = std::move(uci);
    lines.push_back(std::move(entry));
  }
  if (lines.empty()) {
    return fail(Error::opening(fmt::format("book '{}' has no moves from the start position", book.name)));
  }
  return lines;
}

std::uint64_t polyglot_key(const Position& position) {
  using chess::Bitboard;
  using chess::Color;
  using chess::PieceKind;
  const chess::Board& board = position.board;
  std::uint64_t key = 0;

  // Piece kinds in the table's order: black pawn, white pawn, black knight, ...
  for (int kind = 0; kind < 6; ++kind) {
    for (Color color : {chess::Black, chess::White}) {
      // Black pawns start at 0, white pawns at 64 and white knights at 64 * 3 = 192. This needs
      // PieceKind numbered from pawn to king as 0 to 5.
      std::size_t base = 64 * static_cast<std::size_t>(2 * kind + (color == chess::White ? 1 : 0));
      // `set & (set - 1)` clears the lowest bit, so each piece is visited once.
      for (Bitboard set = board.pieces(color, static_cast<PieceKind>(kind)); set != 0; set &= set - 1) {
        key ^= kPolyglotRandom64[base + static_cast<std::size_t>(std::countr_zero(set))];
      }
    }
  }

  // A right counts wherever its rook stands (Chess960 included).
  const std::array<std::pair<Color, chess::CastlingSide>, 4> rights = {{
      {chess::White, chess::CastlingSide::KingSide},
      {chess::White, chess::CastlingSide::QueenSide},
      {chess::Black, chess::CastlingSide::KingSide},
      {chess::Black, chess::CastlingSide::QueenSide},
  }};
  // The order of `rights` is the table's order, from 768 for White's king side to 771 for Black's
  // queen side.
  for (std::size_t i = 0; i < rights.size(); ++i) {
    if (board.castling_rook_file(rights[i].first, rights[i].second)) key ^= kPolyglotRandom64[kCastleOffset + i];
  }

  // The en passant file counts only when a pawn of the side to move stands
  // beside the pushed pawn, whether or not the capture would be legal.
  Color us = board.side_to_move();
  if (std::optional<int> file = board.ep_file()) {
    // Ranks count from 0: a black pawn that has just moved two squares stands on the fifth rank
    // (4), a white one on the fourth (3).
    int pawn_rank = us == chess::White ? 4 : 3;
    Bitboard our_pawns = board.pieces(us, PieceKind::Pawn);
    bool beside = false;
    for (int f : {*file - 1, *file + 1}) {
      // On the a and h files one neighbour lies off the board and is skipped.
      if (f >= 0 && f < 8 && (our_pawns & chess::square_bb(chess::make_square(f, pawn_rank)))) beside = true;
    }
    if (beside) key ^= kPolyglotRandom64[kEnPassantOffset + static_cast<std::size_t>(*file)];
  }

  if (us == chess::White) key ^= kPolyglotRandom64[kTurnOffset];
  return key;
}

}  // namespace thandrosil
