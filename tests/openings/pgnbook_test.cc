/*
 * Checks how PGN text becomes opening entries: each test passes a string to a fixture helper,
 * which writes it to one book file in a temporary folder and reads it back through
 * `read_pgn_book`. One helper expects entries and the other expects an error message, so a test
 * body only compares results. The tests cover splitting text into games, skipped annotations, the
 * ply limit, entry numbering, error texts and a leading byte order mark.
 */
#include "core/openings/pgnbook.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace thandrosil {
namespace {

using testing::TempFolder;
using testing::write_file;

class PgnBookTest : public ::testing::Test {
 protected:
  // Reads `text` as a book, expecting success.
  std::vector<OpeningEntry> read(std::string_view text, std::uint32_t plies = 0) {
    write_file(path(), text);
    auto entries = read_pgn_book(path(), plies);
    // The streamed message is evaluated only when the check fails, so `error()` is not called on a
    // successful result.
    EXPECT_TRUE(entries) << entries.error().to_string();
    // The check above does not stop the test, so a failed read still has to return something;
    // callers then see an empty list.
    return entries ? *entries : std::vector<OpeningEntry>{};
  }
  // Reads `text` as a book, expecting failure; the message.
  std::string failure(std::string_view text, std::uint32_t plies = 0) {
    write_file(path(), text);
    auto entries = read_pgn_book(path(), plies);
    EXPECT_FALSE(entries);
    return entries ? std::string() : entries.error().to_string();
  }
  std::filesystem::path path() const { return dir_ / "book.pgn"; }
  std::string shown() const { return path().string(); }

  static std::vector<std::string> lines_of(const std::vector<OpeningEntry>& entries) {
    std::vector<std::string> lines;
    // The placeholder makes a missing line show up as a mismatch instead of throwing.
    for (const OpeningEntry& e : entries) lines.push_back(e.info.san_line.value_or("<none>"));
    return lines;
  }

 private:
  // GoogleTest builds a new fixture object for each test, so tests do not share a book file.
  TempFolder dir_;
};

TEST_F(PgnBookTest, GamesBecomeLinesFromTheStart) {
  auto entries = read(
      "[Event \"one\"]\r\n"
      "[White \"a\"]\r\n"
      "\r\n"
      "1. e4 e5 2. Nf3 Nc6 1-0\r\n"
      "\r\n"
      "[Event \"two\"]\n"
      "1.d4 d5 2.c4 e6 3.Nc3 Nf6 *\n"
      "[Event \"only tags\"]\n"
      "[Result \"*\"]\n"
      "*\n"
      "[Event \"three\"]\n"
      "1. e4 c5\n"
      "2. Nf3\n"
      "2... d6 1/2-1/2\n");
  // Four games give three entries, because the third has only tags and a result.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(lines_of(entries), (std::vector<std::string>{"e4 e5 Nf3 Nc6", "d4 d5 c4 e6 Nc3 Nf6", "e4 c5 Nf3 d6"}));
  EXPECT_EQ(entries[0].moves, (std::vector<std::string>{"e2e4", "e7e5", "g1f3", "b8c6"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The index counts entries, not games: "three" is the fourth game in the text but gets index
    // 2.
    EXPECT_EQ(entries[i].info.index, i);
    EXPECT_EQ(entries[i].info.source, "book.pgn");
    EXPECT_FALSE(entries[i].info.fen);
    EXPECT_FALSE(entries[i].start_fen);
    EXPECT_FALSE(entries[i].chess960);
  }
}

TEST_F(PgnBookTest, CommentsVariationsAndNoiseAreSkipped) {
  // A result inside a variation does not end the game, and a surplus closing parenthesis is
  // ignored. `$1` is dropped while `!?` stays in the line, and castling written with zeros comes
  // out with letters.
  const std::pair<const char*, const char*> cases[] = {
      {"1. e4 {a comment that\nspans lines}e5 2. Nf3 *", "e4 e5 Nf3"},
      {"1. e4 {c}d5 2. exd5 *", "e4 d5 exd5"},
      {"1. e4 e5 (1... c5 2. Nf3 (2. c3 d5)) 2. Nf3 *", "e4 e5 Nf3"},
      {"1. e4 (1. d4 d5 (1... Nf6 2. c4)) 1... e5 $1 2. Nf3!? Nc6?! *", "e4 e5 Nf3!? Nc6?!"},
      {"1. e4 e5 2. Bc4 Nf6 3. d3 Be7 4. Nf3 0-0 5. 0-0 d6 *", "e4 e5 Bc4 Nf6 d3 Be7 Nf3 O-O O-O d6"},
      {"1. e4 e5 2. Nf3 (2. f4 1-0) 2... Nc6 *", "e4 e5 Nf3 Nc6"},
      {"1. e4 (1. d4 1-0)) e5 *", "e4 e5"},
      {"1. e4 e5 1/2-1/2)", "e4 e5"},
      {"1.e2e4 e7e5 2.g1f3 *", "e2e4 e7e5 g1f3"},
  };
  for (const auto& [movetext, line] : cases) {
    auto entries = read(fmt::format("[Event \"x\"]\n{}\n", movetext));
    ASSERT_EQ(entries.size(), 1u) << movetext;
    EXPECT_EQ(entries[0].info.san_line, line) << movetext;
  }
}

TEST_F(PgnBookTest, PlyLimitCutsEveryLine) {
  std::string book =
      "[Event \"a\"]\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 *\n"
      "[Event \"b\"]\n1. d4 d5 2. c4 *\n";
  // The limit counts single moves by either side: 8 cuts the ten-ply game after Nf6 and leaves the
  // three-ply game whole. Zero, below, means no limit.
  EXPECT_EQ(lines_of(read(book, 8)), (std::vector<std::string>{"e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6", "d4 d5 c4"}));
  EXPECT_EQ(lines_of(read(book, 0)), (std::vector<std::string>{"e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7", "d4 d5 c4"}));
  // Moves past the limit are not even looked at.
  EXPECT_EQ(lines_of(read("1. e4 e5 2. Qxf7 *", 2)), (std::vector<std::string>{"e4 e5"}));
}

TEST_F(PgnBookTest, GamesWithoutMovesUseNoIndex) {
  auto entries = read("[Event \"a\"]\n*\n[Event \"b\"]\n1-0\n[Event \"c\"]\n1. c4 *\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.index, 0u);
  // A book without a single move is a successful, empty read; a failed read would also be empty,
  // but `read` would report it.
  EXPECT_TRUE(read("[Event \"a\"]\n[Result \"*\"]\n\n*\n\n[Event \"b\"]\n1/2-1/2\n").empty());
}

TEST_F(PgnBookTest, RefusedMovesNameTheGameAndToken) {
  struct Case {
    const char* text;
    std::string message;
  };
  // Games are numbered from 1 here, unlike the entry index. The message shows the token after its
  // leading number is removed and zeros become letters, so `1-0{done}` is reported as `-O{done}`.
  const Case cases[] = {
      // Every line starts from the standard position: a FEN tag is not honoured.
      {"[Event \"a\"]\n1. e4 *\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n1. Kb2 *\n", "game 2: illegal book move 'Kb2'"},
      {"[Event \"a\"]\n1. e4 e5 2. Nf3 Nf7 *\n", "game 1: illegal book move 'Nf7'"},
      // A result with text glued to it is not a result.
      {"[Event \"a\"]\n1. e4 e5 1-0{done}\n", "game 1: illegal book move '-O{done}'"},
      // Semicolon comments are not recognised.
      {"[Event \"a\"]\n1. e4 ; king's pawn\n", "game 1: illegal book move ';'"},
      {"[Event \"a\"]\n1. e4 e5 2. 1/2 *\n", "game 1: illegal book move '/2'"},
      // Without tags between them, two games are read as one.
      {"1. e4 e5\n\n1. e4 *\n", "game 1: illegal book move 'e4'"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.text), fmt::format("opening error: {} {}", shown(), c.message));
  // The lone byte E9 is not valid UTF-8. It fails the whole read even inside a comment that would
  // be skipped, and the message names no game.
  EXPECT_EQ(failure(std::string("1. e4 {caf\xe9} *\n")),
            fmt::format("opening error: reading '{}': stream did not contain valid UTF-8", shown()));
}

TEST_F(PgnBookTest, ByteOrderMarkBeforeTheFirstGameIsSkipped) {
  EXPECT_EQ(lines_of(read("\xEF\xBB\xBF[Event \"a\"]\n1. e4 e5 *\n[Event \"b\"]\n1. d4 *\n")),
            (std::vector<std::string>{"e4 e5", "d4"}));
  // The literal is split because a hex escape takes in every hex digit that follows, so `\xBF1`
  // would be read as one escape.
  EXPECT_EQ(lines_of(read("\xEF\xBB\xBF"
                          "1. c4 *\n")),
            (std::vector<std::string>{"c4"}));
}

}  // namespace
}  // namespace thandrosil
