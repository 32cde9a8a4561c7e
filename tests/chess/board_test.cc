#include "core/chess/board.h"

#include <gtest/gtest.h>

namespace thandrosil::chess {
namespace {

Board board_from(std::string_view fen, bool chess960 = false) {
  auto board = Board::from_fen(fen, chess960);
  EXPECT_TRUE(board.has_value()) << fen;
  return board ? *board : Board();
}

struct PerftCase {
  const char* name;
  const char* fen;
  bool chess960;
  int depth;
  std::uint64_t nodes;
};

// Standard positions from the usual perft suite, the classic trap positions
// (en passant revealing a check, castling giving check, promotions out of
// check, stalemate traps), and Chess960 castling layouts. Depths stay low so
// the whole table runs fast under the sanitizers; deep counts are the benchmark's.
const PerftCase kPerftCases[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 4, 197281},
    {"kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, 3, 97862},
    {"position3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, 5, 674624},
    {"position4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false, 3, 9467},
    {"position4_mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", false, 3, 9467},
    {"position5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false, 3, 62379},
    {"position6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false, 3, 89890},
    {"ep_would_expose_king_a", "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", false, 4, 10138},
    {"ep_would_expose_king_b", "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", false, 4, 10276},
    {"ep_gives_check", "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", false, 4, 13931},
    {"ep_pinned_on_rank", "8/8/8/KPp4r/8/8/8/7k w - c6 0 1", false, 4, 4225},
    {"short_castle_checks", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", false, 4, 6399},
    {"long_castle_checks", "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", false, 4, 7418},
    {"castling_rights_lost", "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", false, 3, 27826},
    {"castling_prevented", "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", false, 3, 50509},
    {"promote_out_of_check", "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", false, 4, 19174},
    {"discovered_check", "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", false, 4, 31961},
    {"underpromote_to_check", "8/P1k5/K7/8/8/8/8/8 w - - 0 1", false, 6, 92683},
    {"self_stalemate", "K1k5/8/P7/8/8/8/8/8 w - - 0 1", false, 6, 2217},
    {"stalemate_and_mate", "8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", false, 4, 23527},
    {"c960_a", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 3, 12189},
    {"c960_b", "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true, 3, 18002},
    {"c960_c", "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", true, 3, 10471},
    {"c960_d", "qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", true, 3, 13440},
    {"c960_e", "1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", true, 3, 31058},
    // Boards from seeded Chess960 and double Fischer random games: kings beside a
    // castling rook, castling rooks on inner files, rights left on one side only.
    // Counts checked against an independent move generator.
    {"c960_king_c1_rooks_a1_e1", "nrbqknr1/p1pppp2/6p1/1p5p/3b1P2/2PPN3/PP2P1PP/RNKQR1BB b EAgb - 0 5", true, 3, 24271},
    {"c960_rooks_beside_king", "q1bbn1nr/prpppkp1/8/5p1p/3P1PP1/8/PPP1P2P/NNBQRKR1 w GE - 0 5", true, 3, 23585},
    {"c960_rook_b1_king_d1", "rqkrnnbb/ppp1pppp/3p4/8/1P6/7P/P1PPPPP1/QRBKNBRN b GBda - 0 2", true, 3, 12828},
    {"c960_one_black_right", "1bbkr1qn/rppp1pp1/6np/p7/PPP1p1NP/8/3PPPP1/RQK1BRNB w FAe - 1 7", true, 3, 21462},
    // Rook on b1 shields the king's destination c1 from the rook on a1.
    {"c960_rook_shields_destination", "4k3/8/8/8/8/8/8/rRK5 w B - 0 1", true, 3, 821},
    {"c960_king_stays", "4k3/8/8/8/8/8/8/1RK5 w B - 0 1", true, 3, 1030},
    {"c960_king_on_g1", "4k3/8/8/8/8/8/8/5RKR w HF - 0 1", true, 3, 1884},
    {"c960_rook_path_attacked", "1r2k3/8/8/8/8/8/8/R3K2R w HA - 0 1", true, 3, 9198},
    {"c960_blocked_by_bishop", "4k3/8/8/8/8/8/8/RK1B4 w A - 0 1", true, 3, 1760},
    {"c960_in_check_on_rank", "4k3/8/8/8/8/8/8/RK4r1 w A - 0 1", true, 3, 776},
    {"c960_in_check_by_queen", "4k3/8/8/8/8/8/8/R2K3q w A - 0 1", true, 3, 1095},
    // No game reaches this many queens, but a FEN may hold them: 266 moves.
    {"more_moves_than_any_game", "BQQQQQQQ/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/Q5RB/BKQQQQBk w - - 0 1", false, 1, 266},
};

TEST(BoardPerftTest, CountsMatchPublishedTables) {
  for (const PerftCase& c : kPerftCases) {
    EXPECT_EQ(perft(board_from(c.fen, c.chess960), c.depth), c.nodes) << c.name;
  }
}

TEST(BoardPerftTest, ShallowStartCounts) {
  const Board start;
  const std::uint64_t expected[] = {1, 20, 400, 8902};
  for (int depth = 0; depth < 4; ++depth) EXPECT_EQ(perft(start, depth), expected[depth]) << depth;
}

// Which castling moves exist in small Chess960 layouts (king takes rook).
TEST(BoardCastlingTest, Chess960CastlingLegality) {
  struct Case {
    const char* fen;
    const char* move;  // coordinates of the king-takes-rook move
    bool legal;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", "c1b1", true},      // king stays on c1, rook to d1
      {"4k3/8/8/8/8/8/8/rRK5 w B - 0 1", "c1b1", false},     // the rook was shielding c1
      {"4k3/8/8/8/8/8/8/5RKR w HF - 0 1", "g1h1", false},    // f1, the rook's destination, holds the other rook
      {"4k3/8/8/8/8/8/8/5RKR w HF - 0 1", "g1f1", true},     // king crosses the f1 rook's own square to c1
      {"1r2k3/8/8/8/8/8/8/R3K2R w HA - 0 1", "e1a1", true},  // only the rook crosses b1
      {"4k3/8/8/8/8/8/8/RK1B4 w A - 0 1", "b1a1", false},    // d1 must be empty
      {"4k3/8/8/8/8/8/8/RK4r1 w A - 0 1", "b1a1", false},    // in check along the rank
      {"4k3/8/8/8/8/8/8/R2K3q w A - 0 1", "d1a1", false},    // queen on h1 sees d1: in check
      {"4k3/8/8/8/8/8/2r5/R3K3 w A - 0 1", "e1a1", false},   // c1 attacked
      {"4k3/8/8/8/8/8/3r4/R3K3 w A - 0 1", "e1a1", false},   // d1 attacked
      {"4k3/8/8/8/8/8/1r6/R3K3 w A - 0 1", "e1a1", true},    // b1 attacked, the king does not cross it
  };
  for (const Case& c : cases) {
    const Board board = board_from(c.fen, true);
    bool found = false;
    for (Move m : board.legal_moves())
      if (m.is_castling() && move_to_coordinates(m) == c.move) found = true;
    EXPECT_EQ(found, c.legal) << c.fen << " " << c.move;
  }
}

TEST(BoardFenTest, RoundTripsAndForms) {
  struct Case {
    const char* in;
    bool chess960;
    const char* out;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false,
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true,
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", false,
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", false,
       "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
      {"1r2k1r1/8/8/8/8/8/8/RR2K2R w BHgb - 3 20", true, "1r2k1r1/8/8/8/8/8/8/RR2K2R w HBgb - 3 20"},
      {"1r2k1r1/8/8/8/8/8/8/RR2K2R w KQkq - 3 20", true, "1r2k1r1/8/8/8/8/8/8/RR2K2R w HAgb - 3 20"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board_from(c.in, c.chess960).to_fen(c.chess960), c.out) << c.in;
  }
}

TEST(BoardFenTest, RefusesImpossibleBoards) {
  const char* cases[] = {
      "",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0",       // five fields
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",              // seven ranks
      "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",     // nine files
      "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",      // seven files
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1",     // unknown piece
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",     // side
      "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",       // black king missing
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w KQkq - 0 1",     // two white kings
      "Pnbqkbnr/pppppppp/8/8/8/8/1PPPPPPP/RNBQKBNR w KQkq - 0 1",     // pawn on the last rank
      "4k3/8/8/8/8/8/8/4K2R b K - 0 1x",                              // counter
      "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                              // side not to move in check
      "4k3/8/8/8/8/8/8/4K3 w K - 0 1",                                // castling without a rook
      "4k3/8/8/8/8/8/8/R3K1R1 w K - 0 1",                             // standard: rook not on h1
      "4k3/8/8/8/8/8/8/3K3R w K - 0 1",                               // standard: king not on e1
      "4k3/8/8/8/8/8/8/4K2R w KK - 0 1",                              // the same right twice
      "4k3/8/8/8/8/8/8/4K2R w X - 0 1",                               // unknown castling letter
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 1",  // wrong rank for the side
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq e3 0 1",    // no pawn in front
      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e9 0 1",  // not a square
  };
  for (const char* fen : cases) {
    auto board = Board::from_fen(fen, false);
    ASSERT_FALSE(board.has_value()) << fen;
    EXPECT_EQ(board.error().to_string(), std::string("chess error: bad FEN '") + fen + "'");
  }
}

TEST(BoardReadAccessTest, PieceSetsCastlingAndEnPassant) {
  Board board = board_from("r3k2r/8/8/3pP3/8/8/8/R3K1R1 w Qkq d6 0 1");
  EXPECT_EQ(board.side_to_move(), White);
  EXPECT_EQ(board.pieces(White, PieceKind::Rook), square_bb(0) | square_bb(6));
  EXPECT_EQ(board.pieces(Black, PieceKind::King), square_bb(60));
  EXPECT_EQ(board.pieces(PieceKind::Pawn), square_bb(35) | square_bb(36));
  EXPECT_EQ(board.castling_rook_file(White, CastlingSide::KingSide), std::nullopt);
  EXPECT_EQ(board.castling_rook_file(White, CastlingSide::QueenSide), 0);
  EXPECT_EQ(board.castling_rook_file(Black, CastlingSide::KingSide), 7);
  EXPECT_EQ(board.ep_file(), 3);
  EXPECT_TRUE(board.ep_capture_possible());
  EXPECT_EQ(board.checkers(), 0u);
  EXPECT_EQ(board.piece_at(36), (Piece{White, PieceKind::Pawn}));
  EXPECT_EQ(board.piece_at(20), std::nullopt);

  board.play(Move::make(60 - 56, 0, Move::Type::Castling));  // e1a1: O-O-O
  EXPECT_EQ(board.king_square(White), 2);
  EXPECT_EQ(board.piece_at(3), (Piece{White, PieceKind::Rook}));
  EXPECT_EQ(board.castling_rook_file(White, CastlingSide::QueenSide), std::nullopt);
  EXPECT_EQ(board.ep_file(), std::nullopt);

  const Board check = board_from("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
  EXPECT_EQ(check.checkers(), square_bb(12));
}

TEST(BoardHashTest, SamePositionIgnoresUselessEnPassant) {
  // The same placement reached with and without a double push: the en passant
  // file matters only when a legal capture exists.
  const Board no_capture_a = board_from("4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1");
  const Board no_capture_b = board_from("4k3/8/8/8/4P3/8/8/4K3 b - - 0 1");
  EXPECT_TRUE(same_position(no_capture_a, no_capture_b));
  EXPECT_EQ(no_capture_a.hash(), no_capture_b.hash());

  const Board capture_a = board_from("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
  const Board capture_b = board_from("4k3/8/8/8/3pP3/8/8/4K3 b - - 0 1");
  EXPECT_FALSE(same_position(capture_a, capture_b));
  EXPECT_NE(capture_a.hash(), capture_b.hash());

  // A capture that would expose the king along the rank does not count.
  const Board pinned_a = board_from("8/8/8/8/k2pP2R/8/8/4K3 b - e3 0 1");
  const Board pinned_b = board_from("8/8/8/8/k2pP2R/8/8/4K3 b - - 0 1");
  EXPECT_FALSE(pinned_a.ep_capture_possible());
  EXPECT_TRUE(same_position(pinned_a, pinned_b));

  // Side to move and castling rights are part of the position; counters are not.
  EXPECT_FALSE(
      same_position(board_from("4k3/8/8/8/8/8/8/4K2R w K - 0 1"), board_from("4k3/8/8/8/8/8/8/4K2R w - - 0 1")));
  EXPECT_FALSE(
      same_position(board_from("4k3/8/8/8/8/8/8/4K2R w - - 0 1"), board_from("4k3/8/8/8/8/8/8/4K2R b - - 0 1")));
  EXPECT_TRUE(
      same_position(board_from("4k3/8/8/8/8/8/8/4K2R w - - 0 1"), board_from("4k3/8/8/8/8/8/8/4K2R w - - 7 30")));
}

TEST(BoardHashTest, IncrementalHashMatchesFreshRead) {
  // Walk a game with captures, castling, en passant and promotion; after every
  // move the kept hash must equal the hash of the same board read from FEN.
  Board board = board_from("r3k2r/1P3ppp/8/3pP3/8/8/6PP/R3K2R w KQkq d6 0 1");
  const char* line[] = {"e5d6", "e8h8", "b7b8q", "a8b8", "e1a1", "g7g5", "h2h4"};
  for (const char* text : line) {
    std::optional<Move> chosen;
    for (Move m : board.legal_moves())
      if (move_to_coordinates(m) == text) chosen = m;
    ASSERT_TRUE(chosen) << text;
    board.play(*chosen);
    EXPECT_EQ(board.hash(), board_from(board.to_fen(false)).hash()) << text;
  }
  EXPECT_EQ(board.to_fen(false), "1r3rk1/5p1p/3P4/6p1/7P/8/6P1/2KR3R b - h3 0 4");
}

TEST(BoardSanTest, WritesSan) {
  struct Case {
    const char* fen;
    const char* move;  // coordinates
    const char* san;
  };
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1", "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8", "O-O-O"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
      {"3rk3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", "b8=Q"},
      {"3rk3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8r", "b8=R"},
      {"2r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7c8n", "bxc8=N"},
      {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "a1a8", "Ra8+"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8#"},
      {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "b1d2", "Nbd2"},
      {"4k3/8/8/N7/8/8/8/N3K3 w - - 0 1", "a1b3", "N1b3"},
      {"1k6/8/8/8/4Q2Q/8/8/K6Q w - - 0 1", "h4e1", "Qh4e1"},  // rivals on its file and on its rank
      {"4k3/8/8/4p3/3P4/8/8/4K3 w - - 0 1", "d4e5", "dxe5"},
      {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", "h1h8", "Rh8+"},
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", "Rad1"},
      {"4k3/8/8/8/8/8/4K3/R2N3R w - - 0 1", "a1c1", "Rc1"},  // the other rook's way is blocked
      {"6rk/8/8/3N4/8/8/6N1/6K1 w - - 0 1", "d5e3", "Ne3"},  // the other knight is pinned
      {"7k/8/8/8/4Q3/8/8/1Q2K3 w - - 0 1", "b1b4", "Qbb4"},  // queens meeting from a file and a rank
  };
  for (const Case& c : cases) {
    auto board = Board::from_fen(c.fen, false);
    if (!board) {
      ADD_FAILURE() << c.fen;
      continue;
    }
    std::optional<Move> chosen;
    for (Move m : board->legal_moves())
      if (move_to_coordinates(m) == c.move) chosen = m;
    if (!chosen) {
      ADD_FAILURE() << "not legal: " << c.move << " in " << c.fen;
      continue;
    }
    EXPECT_EQ(move_to_san(*board, *chosen), c.san) << c.fen;
    auto read = parse_san(*board, c.san);
    EXPECT_EQ(read, chosen) << c.san;
  }
}

TEST(BoardSanTest, ReadsLenientFormsAndRefusesAmbiguity) {
  const Board promo = board_from("3rk3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  ASSERT_TRUE(parse_san(promo, "b8Q"));
  EXPECT_EQ(move_to_coordinates(*parse_san(promo, "b8Q")), "b7b8q");
  EXPECT_EQ(parse_san(promo, "b8"), std::nullopt);  // a pawn must promote

  const Board knights = board_from("4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1");
  EXPECT_EQ(parse_san(knights, "Nd2"), std::nullopt);  // two knights reach d2
  EXPECT_EQ(move_to_coordinates(*parse_san(knights, "Nfd2")), "f1d2");
  EXPECT_EQ(move_to_coordinates(*parse_san(knights, "Nf1xd2")), "f1d2");  // full square, stray x
  EXPECT_EQ(move_to_coordinates(*parse_san(knights, "Nc3+")), "b1c3");

  const Board start;
  EXPECT_EQ(parse_san(start, "O-O"), std::nullopt);
  EXPECT_EQ(parse_san(start, "e5"), std::nullopt);
  EXPECT_EQ(parse_san(start, "Nf3++"), std::nullopt);
  EXPECT_EQ(parse_san(start, "Zf3"), std::nullopt);
  EXPECT_EQ(parse_san(start, ""), std::nullopt);
}

}  // namespace
}  // namespace thandrosil::chess
