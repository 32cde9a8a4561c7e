/*
 * Checks the Chess960 helpers: derive_chess960_back_rank turns a number into a back rank, and
 * build_chess960_fen turns two such numbers, White's first, into a full start FEN. The array rules
 * are tested for the numbers 0 to 959, larger numbers wrap, and the last test sends the built FENs
 * through parse_fen and format_fen.
 */
#include "core/chess/chess960.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/chess/position.h"

namespace thandrosil {
namespace {

TEST(Chess960Test, BackRanksByNumber) {
  // Numbers wrap modulo 960: 1478 - 960 = 518 gives the standard array, and 4294967295 leaves 255.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "BBQNNRKR"},   {1, "BQNBNRKR"},    {2, "BQNNRBKR"},           {3, "BQNNRKRB"},
      {4, "QBBNNRKR"},   {96, "BBQNRNKR"},   {518, "RNBQKBNR"},         {959, "RKRNNQBB"},
      {960, "BBQNNRKR"}, {1478, "RNBQKBNR"}, {4294967295u, "NRKQNRBB"},
  };
  for (const auto& [number, rank] : cases) EXPECT_EQ(derive_chess960_back_rank(number), rank) << number;
}

TEST(Chess960Test, EveryNumberGivesAValidDistinctArray) {
  std::set<std::string> seen;
  for (std::uint32_t n = 0; n < 960; ++n) {
    const std::string rank = derive_chess960_back_rank(n);
    ASSERT_EQ(rank.size(), 8u);
    // Bishops on opposite colours, king between the rooks.
    const auto b1 = rank.find('B'), b2 = rank.rfind('B');
    EXPECT_NE(b1 % 2, b2 % 2) << n;
    const auto r1 = rank.find('R'), r2 = rank.rfind('R'), k = rank.find('K');
    EXPECT_TRUE(r1 < k && k < r2) << n;
    seen.insert(rank);
  }
  // The set drops repeats, so 960 entries mean that no two numbers share an array.
  EXPECT_EQ(seen.size(), 960u);
}

TEST(Chess960Test, StartFens) {
  struct Case {
    std::uint32_t white, black;
    const char* fen;
  };
  const Case cases[] = {
      {518, 518, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 1"},
      {0, 959, "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w FHac - 0 1"},
      {1478, 1478, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 1"},
      {960, 960, "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w FHfh - 0 1"},
      {4294967295u, 0, "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/NRKQNRBB w BFfh - 0 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_chess960_fen(c.white, c.black), c.fen) << c.white << " " << c.black;
}

// Every start reads back as a Chess960 position and is written with the
// king-side rook first for each colour.
TEST(Chess960Test, StartsReadBackThroughPosition) {
  for (std::uint32_t n = 0; n < 960; ++n) {
    // 7 and 960 share no factor, so black takes each number from 0 to 959 once; 6n + 3 is odd, so
    // it never equals n.
    const std::uint32_t black = (n * 7 + 3) % 960;
    const std::string fen = build_chess960_fen(n, black);
    auto position = parse_fen(fen, true);
    ASSERT_TRUE(position.has_value()) << fen;
    const std::string written = format_fen(*position);
    const std::string castling = fen.substr(fen.find(" w ") + 3, 4);
    // Swaps the letters inside each colour's pair: FHac is expected back as HFca.
    const std::string expected = {castling[1], castling[0], castling[3], castling[2]};
    EXPECT_EQ(written.substr(0, written.find(" w ")), fen.substr(0, fen.find(" w ")));
    EXPECT_EQ(written.substr(written.find(" w ") + 3, 4), expected) << fen;
  }
}

}  // namespace
}  // namespace thandrosil
