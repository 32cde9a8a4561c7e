// The chess board: bitboards, legal move generation, making moves, FEN and SAN.
//
// A `Board` is a plain value (about 160 bytes, copied freely): piece sets per
// kind and colour, a square-to-piece table, side to move, castling rook squares,
// the en passant square, the two move counters and a Zobrist hash. Castling is
// always the king moving onto its own castling rook (king takes rook), in
// standard and Chess960 games alike; only the text forms differ.
// Boards are not shared between threads while one thread changes them; reading
// one board from several threads is safe. The attack tables are built once, on
// first use, in a thread-safe way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil::chess {

// ---- Types ----------------------------------------------------------------

// One bit per square; bit 0 is a1, bit 1 b1, ..., bit 63 h8.
using Bitboard = std::uint64_t;

// Squares a1..h8 numbered 0..63; files a..h numbered 0..7, ranks 1..8 numbered 0..7.
using Square = std::uint8_t;
constexpr Square make_square(int file, int rank) { return static_cast<Square>(rank * 8 + file); }
constexpr int file_of(Square s) { return s & 7; }
constexpr int rank_of(Square s) { return s >> 3; }
constexpr Bitboard square_bb(Square s) { return Bitboard{1} << s; }

enum Color : std::uint8_t { White = 0, Black = 1 };
constexpr Color opposite(Color c) { return static_cast<Color>(c ^ 1); }

enum class PieceKind : std::uint8_t { Pawn = 0, Knight = 1, Bishop = 2, Rook = 3, Queen = 4, King = 5 };

struct Piece {
  Color color;
  PieceKind kind;
  friend bool operator==(const Piece&, const Piece&) = default;
};

enum class CastlingSide : std::uint8_t { KingSide = 0, QueenSide = 1 };

// A move in 16 bits: from-square, to-square, promotion piece and move type.
// Castling is stored as the king's square to its castling rook's square.
// The value 0 (a1a1) never names a legal move.
class Move {
 public:
  enum class Type : std::uint8_t { Normal = 0, Promotion = 1, EnPassant = 2, Castling = 3 };

  constexpr Move() = default;
  // Requires: for Type::Promotion, `promotion` is Knight, Bishop, Rook or Queen.
  static constexpr Move make(Square from, Square to, Type type = Type::Normal,
                             PieceKind promotion = PieceKind::Knight) {
    return Move(static_cast<std::uint16_t>(from | (to << 6) | ((static_cast<int>(promotion) - 1) << 12) |
                                           (static_cast<int>(type) << 14)));
  }

  constexpr Square from() const { return bits_ & 63; }
  constexpr Square to() const { return (bits_ >> 6) & 63; }
  constexpr Type type() const { return static_cast<Type>(bits_ >> 14); }
  // The promotion piece; absent unless type() is Promotion.
  constexpr std::optional<PieceKind> promotion() const {
    if (type() != Type::Promotion) return std::nullopt;
    return static_cast<PieceKind>(((bits_ >> 12) & 3) + 1);
  }
  constexpr bool is_castling() const { return type() == Type::Castling; }
  constexpr std::uint16_t raw() const { return bits_; }

  friend constexpr bool operator==(Move, Move) = default;

 private:
  constexpr explicit Move(std::uint16_t bits) : bits_(bits) {}
  std::uint16_t bits_ = 0;
};

// The legal moves of a board, held inline (no allocation).
class MoveList {
 public:
  // Enough for any board a FEN can describe, not only for positions reachable
  // in a game (at most 218): every move but castling and the extra promotion
  // pieces is a distinct pair of one of our n squares and one of the 64 - n
  // others (at most 32 * 32), promotions add 3 for each of at most 8 pawns * 3
  // targets, and castling adds 2.
  static constexpr std::size_t kCapacity = 32 * 32 + 3 * 8 * 3 + 2;

  const Move* begin() const { return moves_.data(); }
  const Move* end() const { return moves_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Move operator[](std::size_t i) const { return moves_[i]; }
  bool contains(Move m) const;

  MoveList() {}  // leaves the slots uninitialised: only the first size() are ever read

 private:
  friend class Board;
  union {
    std::array<Move, kCapacity> moves_;
  };
  std::size_t size_ = 0;
};

// The standard start position as FEN: what `Board()` sets up. The one
// spelling of it; records and engines receive this text.
inline constexpr std::string_view kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

class Board {
 public:
  // The standard start position (White to move, all castling rights, counters 0 and 1).
  Board();

  // Reads a six-field FEN. Castling accepts K, Q, k, q (the outermost rook on that
  // side of the king) and rook-file letters (A..H White, a..h Black). Without
  // `chess960` every castling right must be the standard one (king on the e-file,
  // rook on the a- or h-file). Refuses impossible boards (king count, pawns on the
  // back ranks, side not to move in check, inconsistent en passant square) with
  // Error::chess("bad FEN '<text>'").
  static Result<Board> from_fen(std::string_view fen, bool chess960);

  // Six-field FEN as stored: castling as KQkq, or as rook-file letters with
  // `chess960`; the en passant square whenever one is set (also when no capture is
  // possible); the board's own counters.
  std::string to_fen(bool chess960) const;
  // The first three of those fields (placement, side to move, castling) and
  // the space after them, appended to `out`.
  void append_fen_head(std::string& out, bool chess960) const;

  // ---- Read access ----
  Bitboard pieces(PieceKind k) const { return by_kind_[static_cast<int>(k)]; }
  Bitboard pieces(Color c) const { return by_color_[c]; }
  Bitboard pieces(Color c, PieceKind k) const { return by_kind_[static_cast<int>(k)] & by_color_[c]; }
  Bitboard occupied() const { return by_color_[White] | by_color_[Black]; }
  std::optional<Piece> piece_at(Square s) const;
  Color side_to_move() const { return side_; }
  Square king_square(Color c) const;
  // Pieces of the opponent that give check to the side to move.
  Bitboard checkers() const { return checkers_; }
  bool in_check() const { return checkers_ != 0; }
  // File of the castling rook of that colour and side; absent when that right is gone.
  std::optional<int> castling_rook_file(Color c, CastlingSide side) const;
  std::optional<Square> castling_rook_square(Color c, CastlingSide side) const;
  bool has_castling_rights() const;
  // File of the en passant square, set after every double pawn push (and as read
  // from FEN), whether or not a capture there is legal.
  std::optional<int> ep_file() const;
  std::optional<Square> ep_square() const;
  // True when a legal en passant capture exists right now.
  bool ep_capture_possible() const { return ep_legal_; }
  std::uint32_t halfmove_clock() const { return halfmove_; }
  std::uint32_t fullmove_number() const { return fullmove_; }
  // Zobrist key over placement, side to move, castling rights and the en passant
  // file when (and only when) a legal en passant capture exists.
  std::uint64_t hash() const { return hash_; }

  // ---- Moves ----
  MoveList legal_moves() const;
  std::size_t count_legal_moves() const;
  bool is_legal(Move m) const;
  // True for captures, en passant included (castling is never a capture).
  bool is_capture(Move m) const;
  // The kind of the piece on the move's from-square. Requires: a piece stands there.
  PieceKind moving_kind(Move m) const { return static_cast<PieceKind>(mailbox_[m.from()] & 7); }

  // Plays the move. Requires: `m` is legal on this board.
  void play(Move m);

 private:
  template <Color Us>
  Move* generate(Move* out) const;
  template <Color Us>
  void play_as(Move m);
  void put(Square s, Color c, PieceKind k);
  void remove(Square s);
  void finish_setup();
  bool compute_ep_legal() const;
  bool is_consistent() const;
  std::uint64_t compute_hash() const;
  Bitboard attackers_to(Square s, Bitboard occupied) const;

  std::array<Bitboard, 6> by_kind_{};
  std::array<Bitboard, 2> by_color_{};
  Bitboard checkers_ = 0;
  std::uint64_t hash_ = 0;
  std::array<std::uint8_t, 64> mailbox_{};  // kEmpty or colour * 8 + kind
  std::uint32_t fullmove_ = 1;
  std::uint16_t halfmove_ = 0;
  std::array<Square, 4> castle_rook_{};  // [colour * 2 + side]: square, or kNoSquare
  Square ep_square_ = 0;                 // kNoSquare when none
  Color side_ = White;
  bool ep_legal_ = false;
};

// ---- Text helpers ----

// "e4" for square 28.
std::string square_name(Square s);
// Reads "a1".."h8" (lower-case file letter, rank digit).
std::optional<Square> parse_square(std::string_view text);

// Raw coordinate text of the move as stored: from, to (the rook's square for
// castling) and the lower-case promotion letter (e7e8q).
std::string move_to_coordinates(Move m);

// SAN of a legal move: piece letter, disambiguation, "x", "=Q", "O-O"/"O-O-O",
// and "+" or "#". Requires: `m` is legal on `board`.
std::string move_to_san(const Board& board, Move m);

// Reads SAN: one optional trailing "+" or "#", promotion as "=Q" or "Q",
// castling as "O-O" and "O-O-O". Absent when the text names no legal move or
// more than one.
std::optional<Move> parse_san(const Board& board, std::string_view text);

// Same placement, side to move and castling rights, and the same en passant file
// once files that allow no legal capture are ignored. Counters play no part.
bool same_position(const Board& a, const Board& b);

// Number of leaf nodes of the legal move tree of that depth (bulk-counted at the last ply).
std::uint64_t perft(const Board& board, int depth);

}  // namespace thandrosil::chess
