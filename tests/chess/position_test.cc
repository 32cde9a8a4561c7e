/*
 * Tests the Position layer that wraps a chess board: reading and writing FEN, reading and writing
 * UCI moves, playing moves given as text, and judging the game status. A Position starts from
 * parse_fen or create_start_position, and play_move or play_move_text then advances it, updating
 * the board, the counters, the list of UCI moves and the history together. The history holds the
 * positions since the last pawn move or capture, and the repetition tests depend on it. Most tests
 * are tables of inputs with the exact text, counters or status expected.
 */
#include "core/chess/position.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Uses EXPECT because ASSERT macros cannot return from a function that yields a value. After a
// failed parse the start position is handed back, so the calling test can go on and report its
// other rows.
Position position_from(std::string_view fen, bool chess960 = false) {
  auto position = parse_fen(fen, chess960);
  EXPECT_TRUE(position.has_value()) << fen;
  return position ? *position : create_start_position();
}

// Plays UCI texts in order; fails the test on the first one refused.
void play_all(Position& position, std::initializer_list<const char*> moves) {
  for (const char* text : moves) {
    // The ASSERT below leaves only this helper, so after a refusal the calling test continues from
    // the position reached so far.
    auto played = play_move_text(position, text);
    ASSERT_TRUE(played.has_value()) << text << ": " << played.error().to_string();
  }
}

TEST(PositionFenTest, ReadsCountersAndEpd) {
  struct Case {
    const char* in;
    std::uint32_t halfmove, fullmove;
    std::uint32_t board_halfmove, board_fullmove;
    const char* out;
  };
  // The Position keeps the full 32-bit counters while its board holds at most 100 and 65535, so
  // 150 and 70000 are written back unchanged although the board shows the limits. Missing counters
  // read as 0 and 1, a move number of 0 becomes 1, and a leading plus is accepted. Tabs, newlines
  // and the ideographic space (the bytes E3 80 80) separate fields too. That literal is split
  // before the 9 because a hex escape would otherwise take the digit in.
  const Case cases[] = {
      {"8/8/8/8/8/8/8/K6k w - -", 0, 1, 0, 1, "8/8/8/8/8/8/8/K6k w - - 0 1"},
      {"8/8/8/8/8/8/8/K6k w - - 0 0", 0, 1, 0, 1, "8/8/8/8/8/8/8/K6k w - - 0 1"},
      {"8/8/8/8/8/8/8/K6k w - - +5 +7", 5, 7, 5, 7, "8/8/8/8/8/8/8/K6k w - - 5 7"},
      {"8/8/8/8/8/8/8/K6k w - - 150 70000", 150, 70000, 100, 65535, "8/8/8/8/8/8/8/K6k w - - 150 70000"},
      {"8/8/8/8/8/8/8/K6k w - - 4294967295 4294967295", 4294967295u, 4294967295u, 100, 65535,
       "8/8/8/8/8/8/8/K6k w - - 4294967295 4294967295"},
      {"  8/8/8/8/8/8/8/K6k \t w\n-  -   3\xE3\x80\x80"
       "9 ",
       3, 9, 3, 9, "8/8/8/8/8/8/8/K6k w - - 3 9"},
  };
  for (const Case& c : cases) {
    const Position p = position_from(c.in);
    EXPECT_EQ(p.halfmove_clock, c.halfmove) << c.in;
    EXPECT_EQ(p.fullmove_number, c.fullmove) << c.in;
    EXPECT_EQ(p.board.halfmove_clock(), c.board_halfmove) << c.in;
    EXPECT_EQ(p.board.fullmove_number(), c.board_fullmove) << c.in;
    EXPECT_EQ(format_fen(p), c.out) << c.in;
    // The start text is kept exactly as given, odd spacing included, not in the normalised form
    // that format_fen writes.
    EXPECT_EQ(p.start_fen, std::string(c.in));
    EXPECT_EQ(p.history.size(), 1u);
    EXPECT_TRUE(p.moves.empty());
  }
}

TEST(PositionFenTest, RefusesBadTextWithTheWholeInput) {
  struct Case {
    const char* text;
    bool chess960;
  };
  // Four fields or six are accepted, nothing between or beyond. Counters must be plain unsigned
  // 32-bit numbers, so 4294967296 is one too many. In Chess960 mode a castling letter also needs a
  // matching rook on the back rank.
  const Case cases[] = {
      {"8/8/8/8/8/8/8/K6k w - - -1 1", false},
      {"8/8/8/8/8/8/8/K6k w - - 5x 1", false},
      {"8/8/8/8/8/8/8/K6k w - - 0 +", false},
      {"8/8/8/8/8/8/8/K6k w - - 4294967296 1", false},
      {"8/8/8/8/8/8/8/K6k w - - 0", false},      // five fields
      {"8/8/8/8/8/8/8/K6k w - - 0 1 x", false},  // seven fields
      {"8/8/8/8/8/8/8/K6k w", false},
      {"", false},
      {"8/8/8/8/8/8/8/K6k x - -", false},
      {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", true},    // K without a white rook on the first rank
      {"4k3/8/8/8/8/8/8/4K2R w Kq - 0 1", true},  // q without a black rook
      {"4k3/8/8/8/8/8/8 w K - 0 1", true},        // seven ranks
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", false},  // fine ...
  };
  for (const Case& c : cases) {
    auto p = parse_fen(c.text, c.chess960);
    // The one valid row shows that a K right is accepted when the h1 rook is there, so the
    // refusals above come from their own defects.
    if (std::string_view(c.text) == "4k3/8/8/8/8/8/8/4K2R w K - 0 1") {
      EXPECT_TRUE(p.has_value());
      continue;
    }
    ASSERT_FALSE(p.has_value()) << c.text;
    EXPECT_EQ(p.error().kind(), ErrorKind::Chess);
    EXPECT_EQ(p.error().to_string(), std::string("chess error: bad FEN '") + c.text + "'");
  }
}

// The start position built directly is the one its FEN reads as, in both
// castling notations, and carries no start text of its own.
TEST(PositionFenTest, StartPositionIsItsFen) {
  EXPECT_EQ(format_fen(create_start_position()), chess::kStartFen);
  // Comparing hashes as well as FEN text checks that the two ways of building the start agree on
  // the board itself.
  for (const bool chess960 : {false, true}) {
    const Position start = create_start_position(chess960);
    const Position read = position_from(chess::kStartFen, chess960);
    EXPECT_EQ(format_fen(start), format_fen(read)) << chess960;
    EXPECT_EQ(start.board.hash(), read.board.hash()) << chess960;
    EXPECT_EQ(start.chess960, chess960);
    EXPECT_FALSE(start.start_fen.has_value());
  }
  EXPECT_EQ(format_fen(create_start_position(true)), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1");
}

TEST(PositionFenTest, Chess960CastlingForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Input may use KQkq or rook files in either order, but output names the rook files with the
  // king side first. With rooks on f and h, both FHfh and KQkq come back as HFhf.
  const Case cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
       "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1"},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
       "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w FHfh - 2 9",
       "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 2 9",
       "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fen(position_from(c.in, true)), c.out) << c.in;
}

TEST(PositionFenTest, EnPassantOnlyWhenACaptureExists) {
  Position p = create_start_position();
  EXPECT_EQ(format_fen(p), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(p.start_fen, std::nullopt);
  EXPECT_EQ(p.history.size(), 1u);
  EXPECT_FALSE(p.chess960);
  play_all(p, {"e2e4"});
  // No black pawn can take on e3, so the field stays a dash after the double step.
  EXPECT_EQ(format_fen(p), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  play_all(p, {"d7d5", "e4e5", "f7f5"});
  // The pawn on e5 can take f7f5 in passing, so f6 is written; d5 was also a double step, but not
  // the last move.
  EXPECT_EQ(format_fen(p), "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
  // A capture that would leave the king in check along the rank is no capture.
  EXPECT_EQ(format_fen(position_from("8/8/8/KPp4r/8/8/8/7k w - c6 0 1")), "8/8/8/KPp4r/8/8/8/7k w - - 0 1");
}

TEST(PositionUciTest, CastlingForms) {
  Position standard = position_from("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  struct Case {
    const char* text;
    const char* written;
  };
  // Standard mode reads castling either as the king's two-square move or as king takes own rook,
  // but writes only the first form.
  const Case standard_cases[] = {{"e1g1", "e1g1"}, {"e1h1", "e1g1"}, {"e1c1", "e1c1"}, {"e1a1", "e1c1"}};
  for (const Case& c : standard_cases) {
    auto move = parse_uci_move(standard, c.text);
    ASSERT_TRUE(move.has_value()) << c.text;
    EXPECT_TRUE(move->is_castling()) << c.text;
    EXPECT_EQ(format_uci_move(standard, *move), c.written);
  }

  Position c960 = position_from("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true);
  // In Chess960 mode only king takes own rook means castling, so e1g1 is an ordinary king move of
  // two squares and is illegal.
  EXPECT_EQ(parse_uci_move(c960, "e1g1").error().to_string(), "chess error: illegal move 'e1g1'");
  // With the king on f1, f1g1 is a plain step although g1 is also where castling would put the
  // king; only f1h1 castles.
  Position c960_step = position_from("4k3/8/8/8/8/8/8/5K1R w K - 0 1", true);
  auto step = parse_uci_move(c960_step, "f1g1");
  ASSERT_TRUE(step.has_value());
  EXPECT_FALSE(step->is_castling());
  EXPECT_TRUE(parse_uci_move(c960_step, "f1h1")->is_castling());
  auto castle = parse_uci_move(c960, "e1h1");
  ASSERT_TRUE(castle.has_value());
  EXPECT_TRUE(castle->is_castling());
  EXPECT_EQ(format_uci_move(c960, *castle), "e1h1");
  // play_move returns SAN but records the UCI text in moves, here in the Chess960 form.
  EXPECT_EQ(play_move(c960, *castle), "O-O");
  EXPECT_EQ(c960.moves, std::vector<std::string>{"e1h1"});
  EXPECT_EQ(format_fen(c960), "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1");

  // Without the right the two-square step stays what it says, and is refused.
  Position no_rights = position_from("4k3/8/8/8/8/8/8/4K2R w - - 0 1");
  EXPECT_EQ(parse_uci_move(no_rights, "e1g1").error().to_string(), "chess error: illegal move 'e1g1'");
}

TEST(PositionUciTest, MalformedAndIllegalTexts) {
  const Position p = position_from("4k3/4P3/8/8/8/8/8/4K3 w - - 0 1");
  const Position promo = position_from("k7/4P3/8/8/8/8/8/4K3 w - - 0 1");
  auto queen = parse_uci_move(promo, "e7e8q");
  ASSERT_TRUE(queen.has_value());
  EXPECT_EQ(queen->promotion(), chess::PieceKind::Queen);
  EXPECT_EQ(format_uci_move(promo, *queen), "e7e8q");
  EXPECT_EQ(parse_uci_move(promo, "e7e8n")->promotion(), chess::PieceKind::Knight);

  struct Case {
    const char* text;
    const char* error;
  };
  // The two messages separate the causes: "bad move" means the text does not have the form of a
  // UCI move, while "illegal move" means it is well formed but cannot be played here. Upper-case
  // promotion letters, a king as promotion piece and a trailing space all count as bad form.
  const Case cases[] = {
      {"e7e8", "chess error: illegal move 'e7e8'"},  // a pawn must promote
      {"e1e3", "chess error: illegal move 'e1e3'"},
      {"e1f1q", "chess error: illegal move 'e1f1q'"},  // promotion letter on a king move
      {"e8e7", "chess error: illegal move 'e8e7'"},    // not White's piece
      {"e2", "chess error: bad move 'e2'"},
      {"0000", "chess error: bad move '0000'"},
      {"e7e8Q", "chess error: bad move 'e7e8Q'"},
      {"e7e8k", "chess error: bad move 'e7e8k'"},
      {"i1e2", "chess error: bad move 'i1e2'"},
      {"e1e2 ", "chess error: bad move 'e1e2 '"},
      {"", "chess error: bad move ''"},
  };
  for (const Case& c : cases) {
    auto move = parse_uci_move(promo, c.text);
    ASSERT_FALSE(move.has_value()) << c.text;
    EXPECT_EQ(move.error().to_string(), c.error);
  }
  (void)p;
}

TEST(PositionPlayTest, PlayMoveTextAcceptsUciAndSan) {
  struct Case {
    const char* fen;  // nullptr: the standard start
    const char* text;
    const char* san;
    const char* uci;
  };
  // Whatever notation comes in, the result is canonical SAN and the recorded move is UCI. Marks
  // such as !? are dropped, zeros stand for the letter O in castling, and the equals sign before a
  // promotion piece may be left out: e8N gives e8=N and e7e8n.
  const Case cases[] = {
      {nullptr, "Nf3!?", "Nf3", "g1f3"},
      {nullptr, "e2e4", "e4", "e2e4"},
      {nullptr, "e4", "e4", "e2e4"},
      {nullptr, "Nc3?!", "Nc3", "b1c3"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "0-0", "O-O", "e1g1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O-O", "O-O-O", "e1c1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "0-0-0!", "O-O-O", "e8c8"},
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", "e8=Q+", "e8=Q+", "e7e8q"},
      {"k7/4P3/8/8/8/8/8/4K3 w - - 0 1", "e8N", "e8=N", "e7e8n"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "Ra8#", "Ra8#", "a1a8"},
  };
  for (const Case& c : cases) {
    Position p = c.fen ? position_from(c.fen) : create_start_position();
    auto san = play_move_text(p, c.text);
    ASSERT_TRUE(san.has_value()) << c.text;
    EXPECT_EQ(*san, c.san);
    EXPECT_EQ(p.moves, std::vector<std::string>{c.uci});
  }
}

TEST(PositionPlayTest, RefusedTextLeavesPositionUnchanged) {
  Position p = create_start_position();
  for (const char* text : {"Nf6??", "e5", "O-O", "xx", "e2e5", "0000"}) {
    auto san = play_move_text(p, text);
    ASSERT_FALSE(san.has_value()) << text;
    EXPECT_EQ(san.error().to_string(), std::string("chess error: illegal move '") + text + "'");
  }
  // Checked once after all refusals, so a change left behind by any of them would show here.
  EXPECT_EQ(format_fen(p), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_TRUE(p.moves.empty());
  EXPECT_EQ(p.history.size(), 1u);
}

TEST(PositionPlayTest, CountersAndHistory) {
  struct Step {
    const char* move;
    std::uint32_t halfmove, fullmove;
    std::size_t history;
  };
  // The history restarts at one entry when the halfmove clock returns to 0, so in this game its
  // size is always the clock plus one: g8f6 gives 4 and 5. Castling gives up rights but resets
  // neither. The move number rises only after Black's move.
  const Step game[] = {
      {"e2e4", 0, 1, 1}, {"e7e5", 0, 2, 1}, {"g1f3", 1, 2, 2}, {"b8c6", 2, 3, 3},
      {"f1c4", 3, 3, 4}, {"g8f6", 4, 4, 5}, {"e1g1", 5, 4, 6},  // White castles onto its own rook: no capture
      {"f8c5", 6, 5, 7}, {"f3e5", 0, 5, 1},                     // White captures
      {"c6e5", 0, 6, 1},                                        // Black captures
      {"d1e2", 1, 6, 2}, {"e8h8", 2, 7, 3},                     // Black castles: a quiet move
  };
  Position p = create_start_position();
  for (const Step& s : game) {
    ASSERT_TRUE(play_move_text(p, s.move).has_value()) << s.move;
    EXPECT_EQ(p.halfmove_clock, s.halfmove) << s.move;
    EXPECT_EQ(p.fullmove_number, s.fullmove) << s.move;
    EXPECT_EQ(p.history.size(), s.history) << s.move;
    EXPECT_TRUE(chess::same_position(p.history.back(), p.board));
  }
  // The game was given e8h8, yet the recorded move is the standard king-to-g8 form.
  EXPECT_EQ(p.moves.back(), "e8g8");
  EXPECT_EQ(format_fen(p), "r1bq1rk1/pppp1ppp/5n2/2b1n3/2B1P3/8/PPPPQPPP/RNB2RK1 w - - 2 7");

  // Both counters already stand at the largest 32-bit value. The quiet king move by Black would
  // raise both, and they must stay there instead of wrapping to 0.
  Position saturated = position_from("4k3/8/8/8/8/8/8/4K2R b - - 4294967295 4294967295");
  play_all(saturated, {"e8d8", "h1h2"});
  EXPECT_EQ(saturated.halfmove_clock, 4294967295u);
  EXPECT_EQ(saturated.fullmove_number, 4294967295u);
}

TEST(PositionStatusTest, MateStalemateAndMaterial) {
  struct Case {
    const char* fen;
    GameStatus status;
  };
  // The rows also fix which result wins when several apply: checkmate is reported despite a clock
  // of 200, and insufficient material despite a clock of 100. The fifty-move result starts at 100
  // plies and the seventy-five-move result at 150, which the board's own clock, capped at 100,
  // could not tell apart. A lone minor piece, or bishops that all stand on one colour, counts as
  // insufficient; other pairs of minor pieces leave the game ongoing, as does any pawn, rook or
  // queen.
  const Case cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 200 3", GameStatus::Checkmate},
      {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", GameStatus::Stalemate},
      {"k7/8/8/8/8/8/8/7K w - - 0 1", GameStatus::InsufficientMaterial},
      {"k7/8/8/8/8/8/8/7K w - - 100 1", GameStatus::InsufficientMaterial},
      {"k7/8/8/8/8/8/8/6NK w - - 0 1", GameStatus::InsufficientMaterial},
      {"k7/8/8/8/8/8/8/2B4K w - - 0 1", GameStatus::InsufficientMaterial},
      {"k4b2/8/8/8/8/8/8/2B4K w - - 0 1", GameStatus::InsufficientMaterial},  // both bishops dark
      {"k7/8/8/8/8/8/1B6/B6K w - - 0 1", GameStatus::InsufficientMaterial},   // a1 and b2 both dark
      {"k1b5/8/8/8/8/8/8/2B4K w - - 0 1", GameStatus::Ongoing},               // opposite colours
      {"kn6/8/8/8/8/8/8/6NK w - - 0 1", GameStatus::Ongoing},                 // K+N v K+N
      {"kn6/8/8/8/8/8/8/2B4K w - - 0 1", GameStatus::Ongoing},                // K+B v K+N
      {"k7/8/8/8/8/8/8/5NNK w - - 0 1", GameStatus::Ongoing},                 // K+N+N v K
      {"kq6/8/8/8/8/8/8/6NK w - - 0 1", GameStatus::Ongoing},                 // K+N v K+Q
      {"k7/8/8/8/8/8/P7/7K w - - 0 1", GameStatus::Ongoing},
      {"k7/8/8/8/8/8/8/1R5K w - - 99 80", GameStatus::Ongoing},
      {"k7/8/8/8/8/8/8/1R5K w - - 100 80", GameStatus::FiftyMoveRule},
      {"k7/8/8/8/8/8/8/1R5K w - - 150 80", GameStatus::SeventyFiveMoveRule},
      {"k7/8/8/8/8/8/8/1R5K w - - 4294967295 80", GameStatus::SeventyFiveMoveRule},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_game_status(position_from(c.fen)), c.status) << c.fen;
}

TEST(PositionStatusTest, RepetitionCountsIncludeTheStart) {
  Position p = create_start_position();
  const char* cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  for (int ply = 1; ply <= 16; ++ply) {
    // Four plies bring both knights home, so the start position recurs at plies 4, 8, 12 and 16.
    ASSERT_TRUE(play_move_text(p, cycle[(ply - 1) % 4]).has_value());
    // The start itself is the first occurrence: ply 8 is the third, ply 12 the fourth and ply 16
    // the fifth.
    GameStatus expected = GameStatus::Ongoing;
    if (ply >= 8) expected = GameStatus::ThreefoldRepetition;
    if (ply >= 16) expected = GameStatus::FivefoldRepetition;
    // Between the returns to the start the knights stand elsewhere, but those
    // positions repeat too: ply 5, 9, 13 repeat ply 1, and so on.
    if (ply % 4 != 0) expected = ply + 8 > 16 ? GameStatus::ThreefoldRepetition : GameStatus::Ongoing;
    // Away from the start position, ply 9 is the third occurrence of ply 1 and ply 13 the fourth,
    // so no such ply reaches five.
    EXPECT_EQ(compute_game_status(p), expected) << ply;
  }
}

TEST(PositionStatusTest, IrreversibleMoveEndsRepetition) {
  Position p = create_start_position();
  play_all(p, {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"});
  EXPECT_EQ(compute_game_status(p), GameStatus::ThreefoldRepetition);
  // The pawn move empties the history down to the new position, which then counts as the first
  // occurrence.
  play_all(p, {"e2e4"});
  EXPECT_EQ(p.history.size(), 1u);
  play_all(p, {"g8f6", "g1f3", "f6g8", "f3g1"});
  // The knights have come home once since e2e4, so this position has occurred only twice.
  EXPECT_EQ(compute_game_status(p), GameStatus::Ongoing);
}

}  // namespace
}  // namespace thandrosil
