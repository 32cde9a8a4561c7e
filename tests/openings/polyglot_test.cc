#include "core/openings/polyglot.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/base/utf8.h"
#include "core/openings/pgn_output.h"
#include "openings/game_builder.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

using testing::find_tool;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

Position position_of(std::string_view fen, bool chess960 = false) {
  auto position = parse_fen(fen, chess960);
  EXPECT_TRUE(position) << fen;
  return position ? *position : create_start_position();
}

Position after(std::initializer_list<const char*> moves) {
  Position position = create_start_position();
  for (const char* move : moves) EXPECT_TRUE(play_move_text(position, move)) << move;
  return position;
}

// One 16-byte book record, big-endian: key, move, weight, learn.
std::string record(std::uint64_t key, std::string_view move, std::uint16_t weight, int promotion = 0) {
  int from_file = move[0] - 'a', from_rank = move[1] - '1', to_file = move[2] - 'a', to_rank = move[3] - '1';
  std::uint16_t code =
      static_cast<std::uint16_t>(to_file | (to_rank << 3) | (from_file << 6) | (from_rank << 9) | (promotion << 12));
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((key >> shift) & 0xFF);
  bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  bytes += static_cast<char>(weight >> 8);
  bytes += static_cast<char>(weight & 0xFF);
  bytes += std::string(4, '\0');
  return bytes;
}

class PolyglotBookTest : public ::testing::Test {
 protected:
  PolyglotBook book_of(const std::string& bytes, const char* name = "book.bin") {
    write_file(dir_ / name, bytes);
    auto book = read_polyglot_book(dir_ / name);
    EXPECT_TRUE(book) << book.error().to_string();
    return book ? *book : PolyglotBook{};
  }
  std::filesystem::path path(const char* name) const { return dir_ / name; }

 private:
  TempFolder dir_;
};

// The published test positions of the Polyglot key.
TEST(PolyglotKeyTest, PublishedKeys) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9cULL},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823c9b50fd114196ULL},
      {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", 0x0756b94461c50fb0ULL},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662fafb965db29d4ULL},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0x22a48b5a8e47ff78ULL},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3", 0x652a607ca3f242c1ULL},
      {"rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4", 0x00fdd303c946bdd9ULL},
      {"rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3", 0x3c8123ea7b067637ULL},
      {"rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4", 0x5c3f9b829b279560ULL},
  };
  for (const auto& [fen, key] : cases) EXPECT_EQ(polyglot_key(position_of(fen)), key) << fen;

  // The same positions reached by play, where the board keeps an en passant
  // file after every double push: only a pawn beside it makes it count.
  EXPECT_EQ(polyglot_key(create_start_position()), 0x463b96181691fc9cULL);
  EXPECT_EQ(polyglot_key(after({"e2e4"})), 0x823c9b50fd114196ULL);
  EXPECT_EQ(polyglot_key(after({"e2e4", "d7d5"})), 0x0756b94461c50fb0ULL);
  EXPECT_EQ(polyglot_key(after({"e2e4", "d7d5", "e4e5"})), 0x662fafb965db29d4ULL);
  EXPECT_EQ(polyglot_key(after({"e2e4", "d7d5", "e4e5", "f7f5"})), 0x22a48b5a8e47ff78ULL);
  EXPECT_EQ(polyglot_key(after({"e2e4", "d7d5", "e4e5", "f7f5", "e1e2"})), 0x652a607ca3f242c1ULL);
  EXPECT_EQ(polyglot_key(after({"e2e4", "d7d5", "e4e5", "f7f5", "e1e2", "e8f7"})), 0x00fdd303c946bdd9ULL);
  EXPECT_EQ(polyglot_key(after({"a2a4", "b7b5", "h2h4", "b5b4", "c2c4"})), 0x3c8123ea7b067637ULL);
  EXPECT_EQ(polyglot_key(after({"a2a4", "b7b5", "h2h4", "b5b4", "c2c4", "b4c3", "a1a3"})), 0x5c3f9b829b279560ULL);

  // A Chess960 start with the standard arrangement hashes like the standard start.
  EXPECT_EQ(polyglot_key(position_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", true)),
            0x463b96181691fc9cULL);
}

TEST_F(PolyglotBookTest, ReadingAndItsFailures) {
  std::uint64_t start = 0x463b96181691fc9cULL;
  // Stored out of order; read back sorted by key, one key's entries in file order.
  PolyglotBook book = book_of(record(start, "g1f3", 3) + record(1, "a2a3", 1) + record(start, "e2e4", 9) +
                              record(0xFFFFFFFFFFFFFFFFULL, "h2h3", 2) + record(start, "d2d4", 4));
  EXPECT_EQ(book.name, "book.bin");
  ASSERT_EQ(book.entries.size(), 5u);
  EXPECT_EQ(book.entries[0].key, 1u);
  EXPECT_EQ(book.entries[1].weight, 3u);
  EXPECT_EQ(book.entries[2].weight, 9u);
  EXPECT_EQ(book.entries[3].weight, 4u);
  EXPECT_EQ(book.entries[4].key, 0xFFFFFFFFFFFFFFFFULL);

  write_file(path("odd.bin"), std::string(17, 'x'));
  auto odd = read_polyglot_book(path("odd.bin"));
  ASSERT_FALSE(odd);
  EXPECT_EQ(
      odd.error().to_string(),
      fmt::format("opening error: '{}' is not a Polyglot book (size not a multiple of 16)", path("odd.bin").string()));

  auto missing = read_polyglot_book(path("none.bin"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), fmt::format("opening error: reading '{}': {} (os error {})",
                                                     path("none.bin").string(), std::strerror(ENOENT), ENOENT));

  // An empty file is a book without moves.
  PolyglotBook empty = book_of("", "empty.bin");
  EXPECT_TRUE(empty.entries.empty());
  ChaCha12 rng(1);
  EXPECT_FALSE(pick_book_move(empty, create_start_position(), rng));
  auto lines = expand_polyglot_lines(empty, 12, 1);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().to_string(), "opening error: book 'empty.bin' has no moves from the start position");
}

TEST_F(PolyglotBookTest, WeightsDecideTheChoice) {
  Position start = create_start_position();
  std::uint64_t key = polyglot_key(start);
  PolyglotBook zero_then_five = book_of(record(key, "e2e4", 0) + record(key, "d2d4", 5));
  PolyglotBook both_zero = book_of(record(key, "e2e4", 0) + record(key, "d2d4", 0), "zero.bin");
  PolyglotBook weighted = book_of(record(key, "e2e4", 1) + record(key, "d2d4", 3), "weighted.bin");
  ChaCha12 rng(2024);
  std::map<std::string, int> zero_counts, weighted_counts;
  for (int i = 0; i < 4000; ++i) {
    EXPECT_EQ(pick_book_move(zero_then_five, start, rng), "d2d4");
    ++zero_counts[pick_book_move(both_zero, start, rng).value()];
    ++weighted_counts[pick_book_move(weighted, start, rng).value()];
  }
  EXPECT_NEAR(zero_counts["e2e4"], 2000, 200);
  EXPECT_NEAR(zero_counts["d2d4"], 2000, 200);
  EXPECT_NEAR(weighted_counts["e2e4"], 1000, 150);
  EXPECT_NEAR(weighted_counts["d2d4"], 3000, 150);

  // The same generator state gives the same choices.
  ChaCha12 a(9), b(9);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pick_book_move(weighted, start, a), pick_book_move(weighted, start, b));
}

TEST_F(PolyglotBookTest, MovesAreDecodedAndChecked) {
  struct Case {
    const char* name;
    const char* fen;
    bool chess960;
    const char* stored;
    int promotion;
    std::optional<std::string> picked;
  };
  const Case cases[] = {
      {"castling stored as king takes rook", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1h1", 0, "e1g1"},
      {"queen-side castling", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1a1", 0, "e1c1"},
      {"black castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "e8h8", 0, "e8g8"},
      {"Chess960 keeps king takes rook", "4k3/8/8/8/8/8/8/4K2R w H - 0 1", true, "e1h1", 0, "e1h1"},
      {"Chess960 rook on g1", "4k3/8/8/8/8/8/8/4K1R1 w G - 0 1", true, "e1h1", 0, "e1g1"},
      {"no right to castle", "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", false, "e1h1", 0, std::nullopt},
      {"queen promotion", "8/P7/8/8/8/8/8/K6k w - - 0 1", false, "a7a8", 4, "a7a8q"},
      {"knight promotion", "8/P7/8/8/8/8/8/K6k w - - 0 1", false, "a7a8", 1, "a7a8n"},
      {"promotion code 6", "8/P7/8/8/8/8/8/K6k w - - 0 1", false, "a7a8", 6, std::nullopt},
      {"illegal move", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, "e2e5", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Position position = position_of(c.fen, c.chess960);
    PolyglotBook book = book_of(record(polyglot_key(position), c.stored, 1, c.promotion));
    ChaCha12 rng(3);
    EXPECT_EQ(pick_book_move(book, position, rng), c.picked) << c.name;
  }
}

TEST_F(PolyglotBookTest, ExpandedLinesAreDistinctAndRepeatable) {
  Position start = create_start_position();
  std::uint64_t key = polyglot_key(start);
  std::string bytes = record(key, "e2e4", 5) + record(key, "d2d4", 5) + record(key, "c2c4", 0);
  for (const char* reply : {"e7e5", "c7c5"}) bytes += record(polyglot_key(after({"e2e4"})), reply, 2);
  bytes += record(polyglot_key(after({"d2d4"})), "d7d5", 1);
  PolyglotBook book = book_of(bytes, "small.bin");

  // One ply: at most the two moves of positive weight.
  auto single = expand_polyglot_lines(book, 1, 42);
  ASSERT_TRUE(single);
  std::set<std::string> firsts;
  for (const OpeningEntry& e : *single) {
    ASSERT_EQ(e.moves.size(), 1u);
    firsts.insert(e.moves[0]);
  }
  EXPECT_EQ(single->size(), firsts.size());
  EXPECT_EQ(firsts, (std::set<std::string>{"e2e4", "d2d4"}));

  auto lines = expand_polyglot_lines(book, 12, 42);
  ASSERT_TRUE(lines);
  std::set<std::string> walks;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const OpeningEntry& e = (*lines)[i];
    EXPECT_EQ(e.info.index, i);
    EXPECT_EQ(e.info.source, "small.bin");
    EXPECT_FALSE(e.info.fen);
    EXPECT_FALSE(e.start_fen);
    EXPECT_FALSE(e.chess960);
    std::string walk;
    for (const std::string& m : e.moves) walk += m + " ";
    walks.insert(walk + "| " + e.info.san_line.value());
  }
  EXPECT_EQ(walks, (std::set<std::string>{"e2e4 e7e5 | e4 e5", "e2e4 c7c5 | e4 c5", "d2d4 d7d5 | d4 d5"}));
  EXPECT_EQ(expand_polyglot_lines(book, 12, 42).value(), *lines);
}

// Debian's polyglot builds a book from our PGN output; every key and move in it
// is found again by our key and reader, and the book serves book moves and lines.
TEST_F(PolyglotBookTest, BookMadeByPolyglotReadsExactly) {
  auto tool = find_tool("polyglot");
  if (!tool) GTEST_SKIP() << "polyglot is not installed";
  constexpr int kMaxPly = 300;

  std::vector<GameRecord> games;
  using testing_games::GameBuilder;
  // Castling on both wings, an en passant capture and a promotion-free line
  // that every random game's first moves branch from.
  GameBuilder castles;
  for (const char* m : {"e4", "e5", "Nf3", "Nc6", "Bc4", "d6", "O-O", "Be6", "d4", "Qd7", "Nc3", "O-O-O"}) {
    castles.move(m, 10);
  }
  games.push_back(castles.build());
  GameBuilder en_passant;
  for (const char* m : {"e4", "a6", "e5", "d5", "exd6", "cxd6", "d4", "d5", "c4", "dxc4"}) en_passant.move(m, 10);
  games.push_back(en_passant.build());
  for (std::uint64_t seed = 1; seed <= 100; ++seed) games.push_back(testing_games::random_game(seed, kMaxPly));
  for (GameRecord& g : games) {
    // Drawn games give every move a positive weight, so none is dropped.
    g.result = {GameOutcome::Draw, TerminationReason::DrawAgreement, std::nullopt, std::nullopt};
    ASSERT_TRUE(append_pgn_game(path("games.pgn"), PgnHeader{}, g));
  }
  std::string command =
      fmt::format("'{}' make-book -pgn '{}' -bin '{}' -min-game 1 -max-ply {} > '{}' 2>&1", tool->string(),
                  path("games.pgn").string(), path("games.bin").string(), kMaxPly, path("log.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(path("log.txt"));
  auto book = read_polyglot_book(path("games.bin"));
  ASSERT_TRUE(book) << book.error().to_string();
  ASSERT_FALSE(book->entries.empty());

  // Our own view: every position of the games' first plies and the moves played there.
  std::map<std::uint64_t, std::set<std::string>> expected;
  std::map<std::uint64_t, Position> positions;
  for (const GameRecord& g : games) {
    Position position = create_start_position();
    for (std::size_t i = 0; i < g.plies.size() && i < kMaxPly; ++i) {
      std::uint64_t key = polyglot_key(position);
      expected[key].insert(g.plies[i].uci);
      positions.emplace(key, position);
      ASSERT_TRUE(play_move_text(position, g.plies[i].uci));
    }
  }
  std::map<std::uint64_t, std::set<std::string>> found;
  for (const BookEntry& entry : book->entries) {
    auto at = positions.find(entry.key);
    ASSERT_NE(at, positions.end()) << std::hex << "unknown key " << entry.key;
    // Decoded the way a book move is read: coordinates and promotion piece,
    // castling as king takes rook.
    std::string text{static_cast<char>('a' + ((entry.move >> 6) & 7)), static_cast<char>('1' + ((entry.move >> 9) & 7)),
                     static_cast<char>('a' + (entry.move & 7)), static_cast<char>('1' + ((entry.move >> 3) & 7))};
    if (int promotion = (entry.move >> 12) & 7; promotion != 0) text += "nbrq"[promotion - 1];
    auto move = parse_uci_move(at->second, text);
    ASSERT_TRUE(move) << text;
    found[entry.key].insert(format_uci_move(at->second, *move));
  }
  EXPECT_EQ(found, expected);
  // Long random games put every piece on every square it can stand on (a pawn
  // never stands on the first or last rank), so each of those 736 values of the
  // key table met keys that polyglot computed itself.
  std::set<std::size_t> piece_squares;
  for (const auto& [key, position] : positions) {
    for (int kind = 0; kind < 6; ++kind) {
      for (chess::Color color : {chess::Black, chess::White}) {
        for (chess::Bitboard set = position.board.pieces(color, static_cast<chess::PieceKind>(kind)); set != 0;
             set &= set - 1) {
          piece_squares.insert(64 * (2 * static_cast<std::size_t>(kind) + (color == chess::White ? 1 : 0)) +
                               static_cast<std::size_t>(std::countr_zero(set)));
        }
      }
    }
  }
  EXPECT_EQ(piece_squares.size(), 736u);
  // Without its en passant square a position's key changes by one file's value
  // wherever a pawn of the side to move could capture: all eight file values
  // took part in keys that polyglot computed too.
  std::set<std::uint64_t> en_passant_values;
  for (const auto& [key, position] : positions) {
    const std::string fen = format_fen(position);
    std::vector<std::string> fields;
    for (std::string_view field : split_unicode_whitespace(fen)) fields.emplace_back(field);
    if (fields.size() < 4 || fields[3] == "-") continue;
    fields[3] = "-";
    std::uint64_t without = polyglot_key(position_of(fmt::format("{}", fmt::join(fields, " "))));
    if (without != key) en_passant_values.insert(without ^ key);
  }
  EXPECT_EQ(en_passant_values.size(), 8u);

  // Book moves for every position come from what was played there.
  ChaCha12 rng(77);
  for (const auto& [key, position] : positions) {
    for (int i = 0; i < 3; ++i) {
      auto move = pick_book_move(*book, position, rng);
      ASSERT_TRUE(move);
      EXPECT_TRUE(expected[key].count(*move)) << *move;
    }
  }
  EXPECT_EQ(expected[polyglot_key(after({"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "d7d6"}))].count("e1g1"), 1u);

  // Lines walked through the book follow played moves, ply by ply.
  auto lines = expand_polyglot_lines(*book, 10, 5);
  ASSERT_TRUE(lines);
  EXPECT_GT(lines->size(), 10u);
  EXPECT_LE(lines->size(), 256u);
  for (const OpeningEntry& line : *lines) {
    EXPECT_EQ(line.info.source, "games.bin");
    Position position = create_start_position();
    for (const std::string& m : line.moves) {
      EXPECT_TRUE(expected[polyglot_key(position)].count(m)) << m;
      ASSERT_TRUE(play_move_text(position, m));
    }
  }

  // One byte more and the same file is no book.
  write_file(path("games.bin"), read_file(path("games.bin")) + "x");
  auto torn = read_polyglot_book(path("games.bin"));
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error().to_string(),
            fmt::format("opening error: '{}' is not a Polyglot book (size not a multiple of 16)",
                        path("games.bin").string()));
}

}  // namespace
}  // namespace thandrosil
