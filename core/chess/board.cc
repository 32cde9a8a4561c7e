/*
 * Implements the chess rules on 64-bit square sets: piece placement, legal move generation, making
 * moves, and reading and writing FEN and SAN. Attack, line and hash-key tables are shared globals,
 * filled once when the first Board is built, so the functions that read them rely on a Board
 * having existed. Placement is kept three ways, as sets by kind, sets by colour and a table by
 * square, and put and remove change them together with the hash. Playing a move updates checkers,
 * en passant state and hash, which the next generation reads. The SAN functions and perft work
 * through the generated legal moves.
 */
#include "core/chess/board.h"

#include <bit>
#include <cassert>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/text.h"

namespace thandrosil::chess {
namespace {

// ---- Constants --------------------------------------------------------------

constexpr Square kNoSquare = 64;
// Lies outside the piece codes, which run from 0 to 13. It has to be tested before a code is
// split, since 0xFF >> 3 would index far beyond the two colour sets.
constexpr std::uint8_t kEmpty = 0xFF;

// These masks fix the square numbering: a1 is bit 0, h1 bit 7, a8 bit 56. One rank up is +8 and
// one file towards h is +1, and the shifts and square arithmetic below depend on that.
constexpr Bitboard kFileA = 0x0101010101010101ULL;
constexpr Bitboard kFileH = kFileA << 7;
constexpr Bitboard kRank1 = 0xFFULL;
constexpr Bitboard kRank2 = kRank1 << 8;
constexpr Bitboard kRank3 = kRank1 << 16;
constexpr Bitboard kRank6 = kRank1 << 40;
constexpr Bitboard kRank7 = kRank1 << 48;
constexpr Bitboard kRank8 = kRank1 << 56;

constexpr int kind_index(PieceKind k) { return static_cast<int>(k); }
// Kind in the low three bits, colour above them: a black knight is 1 * 8 + 1 = 9, and 9 >> 3 and 9
// & 7 give the two parts back.
constexpr std::uint8_t piece_code(Color c, PieceKind k) { return static_cast<std::uint8_t>(c * 8 + kind_index(k)); }

// An empty set gives 64, which is no square, so callers test the set first or know it holds a bit.
inline Square lsb(Bitboard b) { return static_cast<Square>(std::countr_zero(b)); }
// Returns the lowest square and clears its bit, so the move loops visit squares in rising order.
// The set must not be empty.
inline Square pop_lsb(Bitboard& b) {
  const Square s = lsb(b);
  b &= b - 1;
  return s;
}
// Clearing the lowest bit leaves something only when there were at least two; an empty set gives
// false.
inline bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }

// Magic multipliers for the sliding attack tables, found once by a seeded
// random search and fixed here so start-up costs no search.
constexpr std::uint64_t kRookMagics[64] = {
    0x1080004008801020ULL, 0x0840092002c03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL, 0x4200100420080200ULL,
    0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL, 0x0404800084400220ULL, 0x0000401000402000ULL,
    0x0086001081220440ULL, 0x0408800800100280ULL, 0x000a001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL,
    0x0442000102105084ULL, 0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021d00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000a0001768104ULL, 0x0000800080204009ULL,
    0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL, 0x0442000a00049020ULL, 0x2100040080020080ULL,
    0x0800120400900148ULL, 0x0010040a00128541ULL, 0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL,
    0x0610008410800800ULL, 0x0400802402800800ULL, 0xc100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000a0020ULL, 0x0004080004008080ULL,
    0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL, 0x0088403882010200ULL, 0x0820400080210100ULL,
    0x0110910040a00300ULL, 0x0801100280080480ULL, 0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL,
    0x0091800041000080ULL, 0x0000209300488001ULL, 0x04c1002414824001ULL, 0x020020000b001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};
// Each multiplier belongs to one square and to the masks of slide_mask. If the masks or the shift
// rule change, these numbers no longer fit.
constexpr std::uint64_t kBishopMagics[64] = {
    0xa010041108003100ULL, 0x006082020a002900ULL, 0x6810010619200000ULL, 0x08281a0520000408ULL, 0x0001104001000400ULL,
    0x0018901008048400ULL, 0x00040a0210245280ULL, 0x000200210808a402ULL, 0x9140048410821200ULL, 0x0800091010820041ULL,
    0x20504804832202c0ULL, 0x0100091401081000ULL, 0x8021011140000012ULL, 0x0810020804450400ULL, 0x208b0542109008a2ULL,
    0x0080084a08040204ULL, 0x0040e2a80811244cULL, 0x2505022008008108ULL, 0x0430220100420040ULL, 0x010a040420220040ULL,
    0x1105000290400000ULL, 0x0093001200822120ULL, 0x4000a62048043004ULL, 0x280120048a015004ULL, 0x006090002a020814ULL,
    0x44042000240800d0ULL, 0x01102800040a4400ULL, 0x1004080080220040ULL, 0x0001001011004024ULL, 0x0010044000805040ULL,
    0x0914041200820100ULL, 0x0004821012821480ULL, 0x0024040500c05021ULL, 0x0088611002080200ULL, 0x0116080a00040020ULL,
    0x4000020080080080ULL, 0x2450450140840040ULL, 0x0000880201484100ULL, 0x0222020404020092ULL, 0x8081110600002e00ULL,
    0x2842101105000801ULL, 0x1100809008001025ULL, 0x00020202221c0400ULL, 0x0422014022009020ULL, 0x0210046102100c00ULL,
    0xc004008082029102ULL, 0x00aa461801101200ULL, 0x0404080080201108ULL, 0x020542108c205002ULL, 0x0410544804100100ULL,
    0x0040910841100000ULL, 0x0400200042021100ULL, 0x00004204850400c0ULL, 0x0200100410a42102ULL, 0x1040020801210102ULL,
    0x0805040410420000ULL, 0x2884804130100200ULL, 0x800c262201242000ULL, 0x1058000194108800ULL, 0x0014221054420204ULL,
    0x0104000012a02200ULL, 0x0200881003300100ULL, 0x0140400202840100ULL, 0x0402020801010201ULL,
};

// Lookup data for one square. The occupancy is cut down to the mask, multiplied modulo 2^64, and
// the top bits become the index. A rook on a1 has 12 mask bits, so the shift is 52 and the index
// runs from 0 to 4095.
struct Magic {
  Bitboard mask;
  Bitboard magic;
  const Bitboard* table;
  unsigned shift;
  unsigned index(Bitboard occupied) const { return static_cast<unsigned>(((occupied & mask) * magic) >> shift); }
};

// ---- Tables (filled once by build_tables) -------------------------------------

Bitboard g_rook_table[102400];
// Table sizes are the sum over the squares of two to the number of mask bits. For rooks that is 4
// * 4096 for the corners, 24 * 2048 for the other edge squares and 36 * 1024 inside, 102400 in
// total. For bishops it comes to 5248.
Bitboard g_bishop_table[5248];
Magic g_rook[64];
Magic g_bishop[64];
Bitboard g_knight[64];
Bitboard g_king[64];
Bitboard g_pawn[2][64];      // squares a pawn of that colour on that square attacks
// Stays zero for two squares that share no line and for a square paired with itself. The check
// mask and the castling paths rely on that zero.
Bitboard g_between[64][64];  // squares strictly between two aligned squares
Bitboard g_line[64][64];     // the whole line through two aligned squares

// The first index is a piece_code, whose highest value is 13, so 16 rows cover the gap between the
// colours.
std::uint64_t g_zobrist_piece[16][64];
std::uint64_t g_zobrist_castle[2][8];  // colour, rook file
std::uint64_t g_zobrist_ep[8];
std::uint64_t g_zobrist_side;

// The result includes the first blocker on each ray, whatever its colour, so callers remove their
// own pieces themselves.
inline Bitboard rook_attacks(Square s, Bitboard occupied) { return g_rook[s].table[g_rook[s].index(occupied)]; }
inline Bitboard bishop_attacks(Square s, Bitboard occupied) { return g_bishop[s].table[g_bishop[s].index(occupied)]; }

constexpr int kRookDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int kBishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

// Walks the four rays square by square. It is slow, and serves to fill the tables. The blocker is
// added before the break, so it counts as attacked; the starting square is never part of the
// result.
Bitboard slide(Square s, Bitboard occupied, const int (*dirs)[2]) {
  Bitboard result = 0;
  for (int d = 0; d < 4; ++d) {
    int f = file_of(s) + dirs[d][0];
    int r = rank_of(s) + dirs[d][1];
    while (on_board(f, r)) {
      const Square t = make_square(f, r);
      result |= square_bb(t);
      if (occupied & square_bb(t)) break;
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return result;
}

// The relevant occupancy: the rays without their last square.
Bitboard slide_mask(Square s, const int (*dirs)[2]) {
  Bitboard result = 0;
  for (int d = 0; d < 4; ++d) {
    int f = file_of(s) + dirs[d][0];
    int r = rank_of(s) + dirs[d][1];
    // Looks one step ahead, so a ray stops before its last square: a piece there cannot change the
    // attacks, because the ray ends there anyway. A rook on a1 gets b1 to g1 and a2 to a7, 12
    // squares instead of 14.
    while (on_board(f + dirs[d][0], r + dirs[d][1])) {
      result |= square_bb(make_square(f, r));
      f += dirs[d][0];
      r += dirs[d][1];
    }
  }
  return result;
}

// Gives each square its own slice of the shared table and fills it for each possible set of
// blockers. Two subsets may fall on one index only if their attacks are equal, which is a property
// of the multipliers.
void build_magics(Magic* magics, Bitboard* table, const std::uint64_t* multipliers, const int (*dirs)[2]) {
  Bitboard* next = table;
  for (int s = 0; s < 64; ++s) {
    Magic& m = magics[s];
    m.mask = slide_mask(static_cast<Square>(s), dirs);
    m.magic = multipliers[s];
    m.shift = static_cast<unsigned>(64 - std::popcount(m.mask));
    m.table = next;
    // Every subset of the mask (carry-rippler enumeration).
    Bitboard subset = 0;
    // The empty subset comes first and is also the stop signal, hence a do loop. For the mask 101
    // the subsets run 000, 001, 100, 101 and then return to 000.
    do {
      next[m.index(subset)] = slide(static_cast<Square>(s), subset, dirs);
      subset = (subset - m.mask) & m.mask;
    } while (subset);
    // The slice holds two to the number of mask bits entries, the full range of the index, so
    // neighbouring slices never overlap.
    next += Bitboard{1} << std::popcount(m.mask);
  }
}

// Attacks of pieces that step once. The check on file and rank drops steps over the edge, which
// plain square arithmetic would wrap to the other side.
Bitboard step_attacks(Square s, const int (*steps)[2], int count) {
  Bitboard result = 0;
  for (int i = 0; i < count; ++i) {
    const int f = file_of(s) + steps[i][0];
    const int r = rank_of(s) + steps[i][1];
    if (on_board(f, r)) result |= square_bb(make_square(f, r));
  }
  return result;
}

// Must run to its end before a table is read, and runs once through ensure_tables.
void build_tables() {
  build_magics(g_rook, g_rook_table, kRookMagics, kRookDirs);
  build_magics(g_bishop, g_bishop_table, kBishopMagics, kBishopDirs);
  constexpr int kKnightSteps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  constexpr int kKingSteps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  constexpr int kWhitePawn[2][2] = {{-1, 1}, {1, 1}};
  constexpr int kBlackPawn[2][2] = {{-1, -1}, {1, -1}};
  for (int i = 0; i < 64; ++i) {
    const auto s = static_cast<Square>(i);
    g_knight[s] = step_attacks(s, kKnightSteps, 8);
    g_king[s] = step_attacks(s, kKingSteps, 8);
    g_pawn[White][s] = step_attacks(s, kWhitePawn, 2);
    g_pawn[Black][s] = step_attacks(s, kBlackPawn, 2);
  }
  for (int a = 0; a < 64; ++a) {
    for (int b = 0; b < 64; ++b) {
      if (a == b) continue;
      const auto sa = static_cast<Square>(a);
      const auto sb = static_cast<Square>(b);
      const Bitboard bb = square_bb(sb);
      // On an empty board b lies on a rook ray of a exactly when they share a rank or file. Two
      // squares never share both a straight line and a diagonal, so the two branches cannot
      // conflict.
      if (slide(sa, 0, kRookDirs) & bb) {
        // The rays of both squares meet only on their common line, and each set lacks its own
        // square, so the two ends are added back. For a1 and d1 the result is the whole first
        // rank.
        g_line[a][b] = (slide(sa, 0, kRookDirs) & slide(sb, 0, kRookDirs)) | square_bb(sa) | bb;
        // Each ray is stopped by the other square, so the overlap is what lies strictly between
        // them: e2 to e7 for e1 and e8, nothing for neighbours.
        g_between[a][b] = slide(sa, bb, kRookDirs) & slide(sb, square_bb(sa), kRookDirs);
      } else if (slide(sa, 0, kBishopDirs) & bb) {
        g_line[a][b] = (slide(sa, 0, kBishopDirs) & slide(sb, 0, kBishopDirs)) | square_bb(sa) | bb;
        g_between[a][b] = slide(sa, bb, kBishopDirs) & slide(sb, square_bb(sa), kBishopDirs);
      }
    }
  }
  // Zobrist keys from a fixed splitmix64 stream, so hashes are the same in every run.
  std::uint64_t state = 0x7468616E64726F73ULL;
  // The keys are drawn in a fixed order: pieces, castling, en passant, side. Reordering the loops
  // below or resizing an array changes the hashes.
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  for (auto& piece : g_zobrist_piece)
    for (auto& key : piece) key = next();
  for (auto& colour : g_zobrist_castle)
    for (auto& key : colour) key = next();
  for (auto& key : g_zobrist_ep) key = next();
  g_zobrist_side = next();
}

// Threads that arrive during the first call wait until the tables are complete; later calls do
// nothing.
void ensure_tables() {
  static std::once_flag once;
  std::call_once(once, build_tables);
}

// Pushes a whole set of pawns at once. The result ignores blockers, so the caller intersects it
// with the empty squares.
template <Color Us>
inline Bitboard pawn_push(Bitboard b) {
  return Us == White ? b << 8 : b >> 8;
}
// Captures towards the a-file and towards the h-file.
template <Color Us>
inline Bitboard pawn_capture_west(Bitboard b) {
  // The a-file is masked out first because a shift knows no board edge: a white pawn on a2 (8)
  // shifted by 7 would land on h2 (15).
  return Us == White ? (b & ~kFileA) << 7 : (b & ~kFileA) >> 9;
}
template <Color Us>
inline Bitboard pawn_capture_east(Bitboard b) {
  // The same guard for the h-file: without it a white pawn on h2 (15) shifted by 9 would land on
  // a4 (24).
  return Us == White ? (b & ~kFileH) << 9 : (b & ~kFileH) >> 7;
}

constexpr PieceKind kPromotions[4] = {PieceKind::Queen, PieceKind::Rook, PieceKind::Bishop, PieceKind::Knight};

// Writes four moves and returns the new end, which the caller must store. The buffer must have
// room for them.
inline Move* add_promotions(Move* out, Square from, Square to) {
  for (PieceKind k : kPromotions) *out++ = Move::make(from, to, Move::Type::Promotion, k);
  return out;
}

// Own pieces must already be removed from the targets. An empty set writes nothing and returns the
// pointer unchanged.
inline Move* add_moves(Move* out, Square from, Bitboard targets) {
  while (targets) *out++ = Move::make(from, pop_lsb(targets));
  return out;
}

constexpr char kPieceLetters[2][7] = {"PNBRQK", "pnbrqk"};

// Gives 0 to 3 in the order KQkq. The set-up of castle_rook_, the hash (index / 2 is the colour)
// and the FEN writer rely on the same order.
int castle_index(Color c, CastlingSide side) { return c * 2 + static_cast<int>(side); }

// King and rook destinations of castling: g/f files king-side, c/d files queen-side.
Square castle_king_to(Color c, CastlingSide side) {
  return make_square(side == CastlingSide::KingSide ? 6 : 2, c == White ? 0 : 7);
}
Square castle_rook_to(Color c, CastlingSide side) {
  return make_square(side == CastlingSide::KingSide ? 5 : 3, c == White ? 0 : 7);
}

}  // namespace

// ---- MoveList -------------------------------------------------------------------

bool MoveList::contains(Move m) const {
  for (Move x : *this)
    if (x == m) return true;
  return false;
}

// ---- Board: set-up ----------------------------------------------------------------

Board::Board() {
  // Has to come before the first put, which reads the piece keys.
  ensure_tables();
  mailbox_.fill(kEmpty);
  castle_rook_.fill(kNoSquare);
  ep_square_ = kNoSquare;
  constexpr PieceKind kBack[8] = {PieceKind::Rook, PieceKind::Knight, PieceKind::Bishop, PieceKind::Queen,
                                  PieceKind::King, PieceKind::Bishop, PieceKind::Knight, PieceKind::Rook};
  for (int f = 0; f < 8; ++f) {
    put(make_square(f, 0), White, kBack[f]);
    put(make_square(f, 1), White, PieceKind::Pawn);
    put(make_square(f, 6), Black, PieceKind::Pawn);
    put(make_square(f, 7), Black, kBack[f]);
  }
  // In castle_index order: h1, a1, h8, a8. A right is stored as the square of its rook, so
  // Chess960 set-ups need no separate form.
  castle_rook_ = {make_square(7, 0), make_square(0, 0), make_square(7, 7), make_square(0, 7)};
  finish_setup();
}

// The square must be empty: a piece already there would stay in its sets and in the hash. The hash
// is changed by XOR, so remove undoes exactly what put did.
void Board::put(Square s, Color c, PieceKind k) {
  const Bitboard b = square_bb(s);
  by_kind_[kind_index(k)] |= b;
  by_color_[c] |= b;
  mailbox_[s] = piece_code(c, k);
  hash_ ^= g_zobrist_piece[piece_code(c, k)][s];
}

// The square must be occupied. The XORs clear bits known to be set, and the code of an empty
// square would index outside the arrays.
void Board::remove(Square s) {
  const std::uint8_t code = mailbox_[s];
  const Bitboard b = square_bb(s);
  by_kind_[code & 7] ^= b;
  by_color_[code >> 3] ^= b;
  mailbox_[s] = kEmpty;
  hash_ ^= g_zobrist_piece[code][s];
}

// Builds the hash from nothing, where play_as keeps it step by step; both must use the same keys.
// The en passant file counts only when a capture is really legal, so ep_legal_ has to be set
// before the call.
std::uint64_t Board::compute_hash() const {
  std::uint64_t h = 0;
  for (int s = 0; s < 64; ++s)
    if (mailbox_[s] != kEmpty) h ^= g_zobrist_piece[mailbox_[s]][s];
  if (side_ == Black) h ^= g_zobrist_side;
  for (int i = 0; i < 4; ++i)
    if (castle_rook_[i] != kNoSquare) h ^= g_zobrist_castle[i / 2][file_of(castle_rook_[i])];
  if (ep_legal_) h ^= g_zobrist_ep[file_of(ep_square_)];
  return h;
}

// Derived state after the pieces, side, castling and en passant square are set.
void Board::finish_setup() {
  // Needs one king of the side to move and the final placement. The hash comes last because it
  // reads ep_legal_.
  checkers_ = attackers_to(king_square(side_), occupied()) & by_color_[opposite(side_)];
  ep_legal_ = ep_square_ != kNoSquare && compute_ep_legal();
  hash_ = compute_hash();
}

// Looks outwards from the square: a black pawn attacks it exactly from where a white pawn on it
// would attack. The result holds both colours, so callers filter it. Only sliders see `occ`; the
// piece sets come from the board as it stands.
Bitboard Board::attackers_to(Square s, Bitboard occ) const {
  return (g_pawn[White][s] & pieces(Black, PieceKind::Pawn)) | (g_pawn[Black][s] & pieces(White, PieceKind::Pawn)) |
         (g_knight[s] & pieces(PieceKind::Knight)) | (g_king[s] & pieces(PieceKind::King)) |
         (bishop_attacks(s, occ) & (pieces(PieceKind::Bishop) | pieces(PieceKind::Queen))) |
         (rook_attacks(s, occ) & (pieces(PieceKind::Rook) | pieces(PieceKind::Queen)));
}

// Whether the pawn on `from` may take en passant: the king must not stand
// attacked once both pawns have left their squares (the classic case being a
// rook on the fifth rank behind the two pawns).
static bool ep_capture_is_safe(const Bitboard* by_kind, const Bitboard* by_color, Color us, Square king, Square from,
                               Square ep) {
  // Flipping bit 3 moves between the crossed square and the pawn that passed it: e6 (44) gives e5
  // (36), e3 (20) gives e4 (28).
  const Square captured = static_cast<Square>(ep ^ 8);
  // The captured pawn is taken out of the attackers too, so a capture that removes a checking pawn
  // passes the test.
  const Bitboard them = by_color[opposite(us)] ^ square_bb(captured);
  const Bitboard occ = ((by_color[0] | by_color[1]) ^ square_bb(from) ^ square_bb(captured)) | square_bb(ep);
  const Bitboard diagonal = (by_kind[2] | by_kind[4]) & them;
  const Bitboard straight = (by_kind[3] | by_kind[4]) & them;
  // Knights and pawns are tested as well, because this test stands in for the check mask: a
  // capture that leaves a knight's check standing is refused here.
  return ((bishop_attacks(king, occ) & diagonal) | (rook_attacks(king, occ) & straight) |
          (g_knight[king] & by_kind[1] & them) | (g_pawn[us][king] & by_kind[0] & them)) == 0;
}

bool Board::compute_ep_legal() const {
  const Color us = side_;
  // Our pawns that can capture stand where an enemy pawn on the crossed square would attack: for
  // e6 with White to move, d5 and f5. One legal capture is enough.
  Bitboard capturers = g_pawn[opposite(us)][ep_square_] & pieces(us, PieceKind::Pawn);
  const Square king = king_square(us);
  while (capturers) {
    if (ep_capture_is_safe(by_kind_.data(), by_color_.data(), us, king, pop_lsb(capturers), ep_square_)) return true;
  }
  return false;
}

// ---- Board: read access -------------------------------------------------------------

std::optional<Piece> Board::piece_at(Square s) const {
  const std::uint8_t code = mailbox_[s];
  if (code == kEmpty) return std::nullopt;
  return Piece{static_cast<Color>(code >> 3), static_cast<PieceKind>(code & 7)};
}

// Relies on exactly one king of the colour; from_fen refuses other placements.
Square Board::king_square(Color c) const { return lsb(pieces(c, PieceKind::King)); }

std::optional<int> Board::castling_rook_file(Color c, CastlingSide side) const {
  const Square s = castle_rook_[castle_index(c, side)];
  if (s == kNoSquare) return std::nullopt;
  return file_of(s);
}

std::optional<Square> Board::castling_rook_square(Color c, CastlingSide side) const {
  const Square s = castle_rook_[castle_index(c, side)];
  if (s == kNoSquare) return std::nullopt;
  return s;
}

bool Board::has_castling_rights() const {
  for (Square s : castle_rook_)
    if (s != kNoSquare) return true;
  return false;
}

// Reports the square after a double step even when no pawn can capture there. The hash and
// same_position use the stricter notion.
std::optional<int> Board::ep_file() const {
  if (ep_square_ == kNoSquare) return std::nullopt;
  return file_of(ep_square_);
}

std::optional<Square> Board::ep_square() const {
  if (ep_square_ == kNoSquare) return std::nullopt;
  return ep_square_;
}

// ---- Move generation ------------------------------------------------------------------

// Fully legal generation: king moves are tested against the attacks with the
// king lifted off the board; other pieces must resolve a single check (move
// onto the checker or between it and the king) and pinned pieces stay on their
// pin line. En passant is verified by lifting both pawns.
template <Color Us>
Move* Board::generate(Move* out) const {
  // Writes from `out` onwards and returns the new end. Checkers, castling rooks and the en passant
  // square are read as kept state, so they must match the pieces.
  constexpr Color Them = opposite(Us);
  const Bitboard us = by_color_[Us];
  const Bitboard them = by_color_[Them];
  const Bitboard occ = us | them;
  const Square ksq = king_square(Us);

  const Bitboard their_pawns = pieces(Them, PieceKind::Pawn);
  const Bitboard their_knights = pieces(Them, PieceKind::Knight);
  const Bitboard their_diagonal = (by_kind_[2] | by_kind_[4]) & them;
  const Bitboard their_straight = (by_kind_[3] | by_kind_[4]) & them;
  const Bitboard their_king = pieces(Them, PieceKind::King);
  // Tests one square under a given occupancy. A piece standing on the square itself is not
  // counted, so a capture by the king is refused only if another piece guards the square.
  auto attacked = [&](Square s, Bitboard o) {
    return (g_pawn[Us][s] & their_pawns) || (g_knight[s] & their_knights) || (g_king[s] & their_king) ||
           (bishop_attacks(s, o) & their_diagonal) || (rook_attacks(s, o) & their_straight);
  };

  // 1. King steps.
  {
    // With the king still on the board it would shield the squares behind it: a king on e4 checked
    // by a rook on e8 could seem to escape to e3.
    const Bitboard without_king = occ ^ square_bb(ksq);
    Bitboard targets = g_king[ksq] & ~us;
    while (targets) {
      const Square to = pop_lsb(targets);
      if (!attacked(to, without_king)) *out++ = Move::make(ksq, to);
    }
  }
  if (more_than_one(checkers_)) return out;  // double check: only the king may move

  // 2. Check mask and pins.
  const Bitboard mask = checkers_ ? (g_between[ksq][lsb(checkers_)] | checkers_) : ~Bitboard{0};
  Bitboard pinned = 0;
  {
    // Only enemy pieces count as blockers here, so the rays pass through our own men and find the
    // sliders that would hit the king without them.
    Bitboard snipers = (rook_attacks(ksq, them) & their_straight) | (bishop_attacks(ksq, them) & their_diagonal);
    while (snipers) {
      const Bitboard between = g_between[ksq][pop_lsb(snipers)] & occ;
      // One piece in between is pinned. None means that the slider is already giving check, and
      // with two neither is bound.
      if (between && !more_than_one(between)) pinned |= between & us;
    }
  }
  // For pieces other than the king. Without a check the mask allows every square. Against a knight
  // or an adjacent checker nothing lies in between, so only the capture remains.
  const Bitboard targets = ~us & mask;

  // 3. Pawns.
  {
    // The rank before promotion, and the rank where a single push from the starting rank arrives.
    // Only pawns reaching the latter may go one further.
    constexpr Bitboard kLastBefore = Us == White ? kRank7 : kRank2;
    constexpr Bitboard kThird = Us == White ? kRank3 : kRank6;
    constexpr int kUp = Us == White ? 8 : -8;
    const Bitboard empty = ~occ;
    const Bitboard pawns = pieces(Us, PieceKind::Pawn);
    const Bitboard free_pawns = pawns & ~pinned;

    const Bitboard plain = free_pawns & ~kLastBefore;
    Bitboard single = pawn_push<Us>(plain) & empty;
    // Must be computed before `single` is cut by the mask. With a king on h4 checked by a rook on
    // a4, e2-e3 does not help but e2-e4 blocks, although e3 is outside the mask.
    Bitboard twice = pawn_push<Us>(single & kThird) & empty & mask;
    single &= mask;
    while (single) {
      const Square to = pop_lsb(single);
      *out++ = Move::make(static_cast<Square>(to - kUp), to);
    }
    while (twice) {
      const Square to = pop_lsb(twice);
      *out++ = Move::make(static_cast<Square>(to - 2 * kUp), to);
    }
    Bitboard west = pawn_capture_west<Us>(plain) & them & mask;
    Bitboard east = pawn_capture_east<Us>(plain) & them & mask;
    // The origin is found by reversing the shift. For a white capture on d6 (43) it is 43 - 8 + 1
    // = 36, which is e5.
    while (west) {
      const Square to = pop_lsb(west);
      *out++ = Move::make(static_cast<Square>(to - kUp + 1), to);
    }
    while (east) {
      const Square to = pop_lsb(east);
      *out++ = Move::make(static_cast<Square>(to - kUp - 1), to);
    }

    // Pawns one step from the last rank were kept out of `plain`, so they produce promotions here
    // and no ordinary moves.
    const Bitboard promoting = free_pawns & kLastBefore;
    if (promoting) {
      Bitboard push = pawn_push<Us>(promoting) & empty & mask;
      Bitboard pw = pawn_capture_west<Us>(promoting) & them & mask;
      Bitboard pe = pawn_capture_east<Us>(promoting) & them & mask;
      while (push) {
        const Square to = pop_lsb(push);
        out = add_promotions(out, static_cast<Square>(to - kUp), to);
      }
      while (pw) {
        const Square to = pop_lsb(pw);
        out = add_promotions(out, static_cast<Square>(to - kUp + 1), to);
      }
      while (pe) {
        const Square to = pop_lsb(pe);
        out = add_promotions(out, static_cast<Square>(to - kUp - 1), to);
      }
    }

    // Pinned pawns move only along their pin line.
    Bitboard pinned_pawns = pawns & pinned;
    while (pinned_pawns) {
      const Square from = pop_lsb(pinned_pawns);
      const Bitboard from_bb = square_bb(from);
      const Bitboard line = g_line[ksq][from];
      // Push, double push and captures are collected first and cut by line and mask at the end,
      // again because the double step passes over a square the mask may exclude. On a file pin
      // pushes survive, on a diagonal only capturing the pinner, on a rank nothing.
      Bitboard dest = pawn_push<Us>(from_bb) & empty;
      dest |= pawn_push<Us>(dest & kThird) & empty;
      dest |= g_pawn[Us][from] & them;
      dest &= line & mask;
      while (dest) {
        const Square to = pop_lsb(dest);
        if (from_bb & kLastBefore)
          out = add_promotions(out, from, to);
        else
          *out++ = Move::make(from, to);
      }
    }

    if (ep_square_ != kNoSquare) {
      // Starts from all pawns, pinned or not, and leaves out the mask: the checker may be the
      // captured pawn, which does not stand on the target square. ep_capture_is_safe decides both
      // questions.
      Bitboard capturers = g_pawn[Them][ep_square_] & pawns;
      while (capturers) {
        const Square from = pop_lsb(capturers);
        if (ep_capture_is_safe(by_kind_.data(), by_color_.data(), Us, ksq, from, ep_square_))
          *out++ = Move::make(from, ep_square_, Move::Type::EnPassant);
      }
    }
  }

  // 4. Knights (a pinned knight never moves), bishops, rooks, queens.
  {
    Bitboard knights = pieces(Us, PieceKind::Knight) & ~pinned;
    while (knights) {
      const Square from = pop_lsb(knights);
      out = add_moves(out, from, g_knight[from] & targets);
    }
    // Queens are in this loop and in the next. Their diagonal and straight moves are disjoint, so
    // no move appears twice.
    Bitboard diagonal = (by_kind_[2] | by_kind_[4]) & us;
    while (diagonal) {
      const Square from = pop_lsb(diagonal);
      Bitboard t = bishop_attacks(from, occ) & targets;
      // A pinned slider may move along the line, up to and including capturing the pinner. The
      // king and the pinner block the way beyond.
      if (pinned & square_bb(from)) t &= g_line[ksq][from];
      out = add_moves(out, from, t);
    }
    Bitboard straight = (by_kind_[3] | by_kind_[4]) & us;
    while (straight) {
      const Square from = pop_lsb(straight);
      Bitboard t = rook_attacks(from, occ) & targets;
      if (pinned & square_bb(from)) t &= g_line[ksq][from];
      out = add_moves(out, from, t);
    }
  }

  // 5. Castling: not out of check; every square the king or rook crosses or
  //    lands on is empty but for those two; no square of the king's path is
  //    attacked, judged with the castling rook lifted (it may be what shields
  //    the king's destination from a slider on the back rank).
  if (!checkers_) {
    for (CastlingSide side : {CastlingSide::KingSide, CastlingSide::QueenSide}) {
      const Square rook = castle_rook_[castle_index(Us, side)];
      if (rook == kNoSquare) continue;
      const Square king_to = castle_king_to(Us, side);
      const Square rook_to = castle_rook_to(Us, side);
      // When the king already stands on its destination, `between` is empty and only that square
      // is tested. The destination is always included.
      const Bitboard king_path = g_between[ksq][king_to] | square_bb(king_to);
      const Bitboard crossed = king_path | g_between[rook][rook_to] | square_bb(rook_to);
      const Bitboard movers = square_bb(ksq) | square_bb(rook);
      // King and rook do not block each other. With king b1 and rook a1 castling queen-side, c1
      // and d1 must be free, while b1 is ignored.
      if (crossed & occ & ~movers) continue;
      const Bitboard lifted = occ ^ movers;
      Bitboard path = king_path;
      bool safe = true;
      while (path && safe) safe = !attacked(pop_lsb(path), lifted);
      // A castling move names the rook's square as its target, not the square where the king
      // lands. play_as, is_capture and the text functions depend on this.
      if (safe) *out++ = Move::make(ksq, rook, Move::Type::Castling);
    }
  }
  return out;
}

// The generator writes straight into the list's own storage, and the size follows from the end
// pointer.
MoveList Board::legal_moves() const {
  MoveList list;
  Move* end = side_ == White ? generate<White>(list.moves_.data()) : generate<Black>(list.moves_.data());
  list.size_ = static_cast<std::size_t>(end - list.moves_.data());
  return list;
}

std::size_t Board::count_legal_moves() const { return legal_moves().size(); }

// Generates the full list on each call, so a caller with several moves to test does better to keep
// one list.
bool Board::is_legal(Move m) const { return legal_moves().contains(m); }

bool Board::is_capture(Move m) const {
  // The two special types come first because the target square misleads: it is empty for en
  // passant and holds the mover's own rook for castling.
  if (m.type() == Move::Type::EnPassant) return true;
  if (m.type() == Move::Type::Castling) return false;
  return mailbox_[m.to()] != kEmpty;
}

// ---- Making moves -------------------------------------------------------------------

template <Color Us>
void Board::play_as(Move m) {
  // Expects a legal move for this side and does not test it. The order below matters: old keys
  // out, pieces moved, side switched, then the state for the opponent derived.
  constexpr Color Them = opposite(Us);
  const Square from = m.from();
  const Square to = m.to();
  // Read before the pieces move, because the code on `from` is gone afterwards.
  const PieceKind kind = static_cast<PieceKind>(mailbox_[from] & 7);

  // Remove the keys of what changes wholesale; they are added back at the end.
  hash_ ^= g_zobrist_side;
  // Has to use the old rights, before the branches below clear any of them.
  for (int i = 0; i < 4; ++i)
    if (castle_rook_[i] != kNoSquare) hash_ ^= g_zobrist_castle[i / 2][file_of(castle_rook_[i])];
  if (ep_legal_) hash_ ^= g_zobrist_ep[file_of(ep_square_)];
  ep_square_ = kNoSquare;
  ep_legal_ = false;
  // Stops at 65535, since a 16-bit counter would wrap to 0. Captures and pawn moves reset it
  // below.
  if (halfmove_ < 0xFFFF) ++halfmove_;

  if (m.type() == Move::Type::Castling) {
    const CastlingSide side = file_of(to) > file_of(from) ? CastlingSide::KingSide : CastlingSide::QueenSide;
    // Both pieces leave before either is placed, because in Chess960 one may land where the other
    // stood: king f1 and rook g1 simply change places.
    remove(from);
    remove(to);
    put(castle_king_to(Us, side), Us, PieceKind::King);
    put(castle_rook_to(Us, side), Us, PieceKind::Rook);
    castle_rook_[Us * 2] = castle_rook_[Us * 2 + 1] = kNoSquare;
  } else {
    if (m.type() == Move::Type::EnPassant) {
      remove(static_cast<Square>(to ^ 8));
      halfmove_ = 0;
    } else if (mailbox_[to] != kEmpty) {
      remove(to);
      halfmove_ = 0;
      // A captured rook takes its castling right with it; otherwise the right would name a square
      // without that rook.
      if (castle_rook_[Them * 2] == to) castle_rook_[Them * 2] = kNoSquare;
      if (castle_rook_[Them * 2 + 1] == to) castle_rook_[Them * 2 + 1] = kNoSquare;
    }
    remove(from);
    // `to` has been emptied by now, as put requires. A promotion places the new kind, while `kind`
    // still says pawn for the steps below.
    put(to, Us, m.type() == Move::Type::Promotion ? *m.promotion() : kind);
    if (kind == PieceKind::Pawn) {
      halfmove_ = 0;
      // Only a double step differs in just this bit: e2 (12) to e4 (28) gives 16. The crossed
      // square is the mean, 20, which is e3.
      if ((from ^ to) == 16) ep_square_ = static_cast<Square>((from + to) / 2);
    } else if (kind == PieceKind::King) {
      castle_rook_[Us * 2] = castle_rook_[Us * 2 + 1] = kNoSquare;
    } else if (kind == PieceKind::Rook) {
      // Compares with the stored rook square, so moving another rook keeps the rights.
      if (castle_rook_[Us * 2] == from) castle_rook_[Us * 2] = kNoSquare;
      if (castle_rook_[Us * 2 + 1] == from) castle_rook_[Us * 2 + 1] = kNoSquare;
    }
  }
  if (Us == Black) ++fullmove_;
  // Must precede compute_ep_legal below, which judges the captures of the side to move.
  side_ = Them;

  // Adds back the keys of the rights that are left, the counterpart of the removal above.
  for (int i = 0; i < 4; ++i)
    if (castle_rook_[i] != kNoSquare) hash_ ^= g_zobrist_castle[i / 2][file_of(castle_rook_[i])];
  const Square their_king = king_square(Them);
  const Bitboard o = occupied();
  // Looks from the enemy king for our attackers, including discovered ones. Our king is left out
  // because it can never give check.
  checkers_ = ((g_pawn[Them][their_king] & pieces(Us, PieceKind::Pawn)) |
               (g_knight[their_king] & pieces(Us, PieceKind::Knight)) |
               (bishop_attacks(their_king, o) & (by_kind_[2] | by_kind_[4])) |
               (rook_attacks(their_king, o) & (by_kind_[3] | by_kind_[4]))) &
              by_color_[Us];
  // The cheap test for a neighbouring pawn comes first, so the slider lookups run only when a
  // capture is conceivable. The key is added only for a legal capture, as in compute_hash.
  if (ep_square_ != kNoSquare && (g_pawn[Us][ep_square_] & pieces(Them, PieceKind::Pawn))) {
    ep_legal_ = compute_ep_legal();
    if (ep_legal_) hash_ ^= g_zobrist_ep[file_of(ep_square_)];
  }
}

void Board::play(Move m) {
  // Turns the side, known only at run time, into the template argument. The side not to move
  // cannot be played.
  if (side_ == White)
    play_as<White>(m);
  else
    play_as<Black>(m);
  assert(is_consistent());
}

// Debug builds check after every move that the derived state agrees with the
// pieces: the square table with the sets, and the kept hash with a fresh one.
bool Board::is_consistent() const {
  // compute_hash takes ep_legal_ as it is kept, so this compares placement, hash and checkers but
  // does not derive ep_legal_ again.
  for (int s = 0; s < 64; ++s) {
    const Bitboard b = square_bb(static_cast<Square>(s));
    const std::uint8_t code = mailbox_[s];
    if (code == kEmpty) {
      if (occupied() & b) return false;
    } else if (!(by_kind_[code & 7] & by_color_[code >> 3] & b)) {
      return false;
    }
  }
  return (by_color_[White] & by_color_[Black]) == 0 && hash_ == compute_hash() &&
         checkers_ == (attackers_to(king_square(side_), occupied()) & by_color_[opposite(side_)]);
}

// ---- FEN --------------------------------------------------------------------------

namespace {

// Accepts both cases; the caller reads the colour from the case.
std::optional<PieceKind> kind_from_letter(char c) {
  switch (c) {
    case 'p':
    case 'P':
      return PieceKind::Pawn;
    case 'n':
    case 'N':
      return PieceKind::Knight;
    case 'b':
    case 'B':
      return PieceKind::Bishop;
    case 'r':
    case 'R':
      return PieceKind::Rook;
    case 'q':
    case 'Q':
      return PieceKind::Queen;
    case 'k':
    case 'K':
      return PieceKind::King;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Returns an error for a text that breaks one of the rules below, and otherwise a board with its
// derived state complete. Exactly six fields are required.
Result<Board> Board::from_fen(std::string_view fen, bool chess960) {
  ensure_tables();
  auto bad = [fen] { return fail(Error::chess(fmt::format("bad FEN '{}'", fen))); };
  const std::vector<std::string_view> fields = split_fields(fen, ' ');
  if (fields.size() != 6) return bad();

  Board b;
  // A new Board holds the starting position, so its pieces, rights and hash are cleared before put
  // is used.
  b.by_kind_.fill(0);
  b.by_color_.fill(0);
  b.mailbox_.fill(kEmpty);
  b.castle_rook_.fill(kNoSquare);
  b.ep_square_ = kNoSquare;
  b.hash_ = 0;

  // 1. Placement, rank 8 first.
  const std::vector<std::string_view> ranks = split_fields(fields[0], '/');
  if (ranks.size() != 8) return bad();
  for (int i = 0; i < 8; ++i) {
    const int rank = 7 - i;
    int file = 0;
    for (char c : ranks[i]) {
      if (c >= '1' && c <= '8') {
        file += c - '0';
      } else if (auto kind = kind_from_letter(c)) {
        // Protects make_square from a ninth file, while the test after each character catches
        // digits that run over: "p8" reaches 9 and fails.
        if (file > 7) return bad();
        b.put(make_square(file, rank), (c >= 'a') ? Black : White, *kind);
        ++file;
      } else {
        return bad();
      }
      if (file > 8) return bad();
    }
    if (file != 8) return bad();
  }
  // King lookups and attack tests assume exactly one king for each side, so this has to hold
  // before king_square is called below.
  if (std::popcount(b.pieces(White, PieceKind::King)) != 1 || std::popcount(b.pieces(Black, PieceKind::King)) != 1)
    return bad();
  // Pawn moves are generated for ranks 2 to 7 only: a pawn on the last rank would have nowhere to
  // go.
  if (b.pieces(PieceKind::Pawn) & (kRank1 | kRank8)) return bad();

  // 2. Side to move.
  if (fields[1] == "w")
    b.side_ = White;
  else if (fields[1] == "b")
    b.side_ = Black;
  else
    return bad();

  // 3. Castling: KQkq name the outermost rook on that side of the king, letters name the rook's file.
  if (fields[2] != "-") {
    if (fields[2].empty()) return bad();
    for (char c : fields[2]) {
      const Color colour = (c >= 'a') ? Black : White;
      const int back = colour == White ? 0 : 7;
      const Square king = b.king_square(colour);
      if (rank_of(king) != back) return bad();
      const Bitboard rooks = b.pieces(colour, PieceKind::Rook) & (kRank1 << (8 * back));
      // Setting bit 0x20 turns an ASCII capital into its small letter; the colour was taken from
      // the case beforehand.
      const char lower = static_cast<char>(c | 0x20);
      int rook_file = -1;
      if (lower == 'k' || lower == 'q') {
        const bool king_side = lower == 'k';
        // Runs from the edge towards the king and stops at the first rook, the outermost one. With
        // a king on f1 and rooks on g1 and h1, K means h1.
        for (int f = king_side ? 7 : 0; king_side ? f > file_of(king) : f < file_of(king); f += king_side ? -1 : 1) {
          if (rooks & square_bb(make_square(f, back))) {
            rook_file = f;
            break;
          }
        }
      } else if (lower >= 'a' && lower <= 'h') {
        rook_file = lower - 'a';
        if (!(rooks & square_bb(make_square(rook_file, back))) || rook_file == file_of(king)) return bad();
      } else {
        return bad();
      }
      if (rook_file < 0) return bad();
      // The side follows from where the rook stands relative to the king, also for file letters:
      // with a king on b1, a rook on c1 is king-side.
      const CastlingSide side = rook_file > file_of(king) ? CastlingSide::KingSide : CastlingSide::QueenSide;
      Square& slot = b.castle_rook_[castle_index(colour, side)];
      // A right named twice is refused, also in two notations, such as K and H for the same rook
      // on h1.
      if (slot != kNoSquare) return bad();
      slot = make_square(rook_file, back);
      // Outside Chess960 file letters are still accepted, as long as the king is on the e-file and
      // the rook on a or h.
      if (!chess960 && (file_of(king) != 4 || (rook_file != 0 && rook_file != 7))) return bad();
    }
  }

  // 4. En passant square: behind a pawn of the side that just moved, with the
  //    square it came from and the square it crossed both empty.
  if (fields[3] != "-") {
    const auto ep = parse_square(fields[3]);
    if (!ep) return bad();
    const int want_rank = b.side_ == White ? 5 : 2;
    const Color mover = opposite(b.side_);
    const Square pawn = static_cast<Square>(*ep ^ 8);
    // For e6 with White to move the pawn stands on e5 and came from e7. On a wrong rank this can
    // leave the board, so the rank is tested first and short-circuits the rest.
    const Square origin = static_cast<Square>(b.side_ == White ? *ep + 8 : *ep - 8);
    if (rank_of(*ep) != want_rank || !(b.pieces(mover, PieceKind::Pawn) & square_bb(pawn)) ||
        (b.occupied() & (square_bb(*ep) | square_bb(origin))))
      return bad();
    b.ep_square_ = *ep;
  }

  // 5. Counters.
  const auto halfmove = parse_digits_u32(fields[4]);
  const auto fullmove = parse_digits_u32(fields[5]);
  // The halfmove limit is what the 16-bit field can hold. A move number of 0 is accepted and
  // stored as 1.
  if (!halfmove || !fullmove || *halfmove > 0xFFFF) return bad();
  b.halfmove_ = static_cast<std::uint16_t>(*halfmove);
  b.fullmove_ = *fullmove == 0 ? 1 : *fullmove;

  // The side that just moved may not be left in check.
  const Color mover = opposite(b.side_);
  // If the side to move already attacks the enemy king, it could capture it, a position that legal
  // play never reaches.
  if (b.attackers_to(b.king_square(mover), b.occupied()) & b.by_color_[b.side_]) return bad();
  b.finish_setup();
  return b;
}

// Writes placement, side and castling rights with a trailing space, and appends to `out` without
// clearing it. to_fen adds the remaining fields.
void Board::append_fen_head(std::string& out, bool chess960) const {
  // Written into a buffer first and appended once: this runs for every ply.
  // The longest head: 64 letters and 7 slashes, " w ", four castling letters, ' '.
  char text[64 + 7 + 3 + 4 + 1];
  char* at = text;
  // Rank by rank, from one piece to the next by the occupancy bits: a run of
  // empty squares costs one step.
  const Bitboard occupied = this->occupied();
  for (int rank = 7; rank >= 0; --rank) {
    // Brings the rank down to the low eight bits, bit 0 being the a-file. With pieces on a and e
    // the loop writes the first piece, 3 and the second, and the tail after it adds another 3.
    unsigned row = static_cast<unsigned>(occupied >> (8 * rank)) & 0xFFu;
    int file = 0;
    while (row) {
      const int next = std::countr_zero(row);
      row &= row - 1;
      if (next > file) *at++ = static_cast<char>('0' + (next - file));
      const std::uint8_t code = mailbox_[make_square(next, rank)];
      *at++ = kPieceLetters[code >> 3][code & 7];
      file = next + 1;
    }
    // Also covers an empty rank, where the loop never runs and 8 is written.
    if (file < 8) *at++ = static_cast<char>('0' + (8 - file));
    if (rank) *at++ = '/';
  }
  *at++ = ' ';
  *at++ = side_ == White ? 'w' : 'b';
  *at++ = ' ';
  // Remembers where the rights begin: if nothing was written after it, a dash takes their place.
  const char* const rights = at;
  for (int i = 0; i < 4; ++i) {
    const Square rook = castle_rook_[i];
    if (rook == kNoSquare) continue;
    const bool white = i < 2;
    *at++ = chess960 ? static_cast<char>((white ? 'A' : 'a') + file_of(rook)) : "KQkq"[i];
  }
  if (at == rights) *at++ = '-';
  *at++ = ' ';
  out.append(text, at);
}

// Writes the en passant square after each double step, even if no capture is possible, so two
// boards with equal hashes can give different texts.
std::string Board::to_fen(bool chess960) const {
  std::string out;
  append_fen_head(out, chess960);
  out += ep_square_ == kNoSquare ? std::string("-") : square_name(ep_square_);
  out += fmt::format(" {} {}", halfmove_, fullmove_);
  return out;
}

// ---- Text helpers ---------------------------------------------------------------------

std::string square_name(Square s) {
  return std::string{static_cast<char>('a' + file_of(s)), static_cast<char>('1' + rank_of(s))};
}

std::optional<Square> parse_square(std::string_view text) {
  // Takes exactly two characters with a small file letter. The size is tested first, so the
  // indexing stays within the text.
  if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return std::nullopt;
  return make_square(text[0] - 'a', text[1] - '1');
}

std::string move_to_coordinates(Move m) {
  // Castling appears as the king's square followed by the rook's, e1h1 for instance, because that
  // is how the move is stored. A promotion adds a small letter, as in e7e8q.
  std::string out = square_name(m.from()) + square_name(m.to());
  if (auto p = m.promotion()) out += kPieceLetters[Black][kind_index(*p)];
  return out;
}

// Expects a legal move on this board, because it is played at the end to find the check sign.
std::string move_to_san(const Board& board, Move m) {
  std::string out;
  const PieceKind kind = board.moving_kind(m);
  if (m.is_castling()) {
    out = file_of(m.to()) > file_of(m.from()) ? "O-O" : "O-O-O";
  } else if (kind == PieceKind::Pawn) {
    // The origin file is enough for pawns: two pawns that capture on the same square come from
    // different files.
    if (board.is_capture(m)) {
      out += static_cast<char>('a' + file_of(m.from()));
      out += 'x';
    }
    out += square_name(m.to());
    if (auto p = m.promotion()) {
      out += '=';
      out += kPieceLetters[White][kind_index(*p)];
    }
  } else {
    out += kPieceLetters[White][kind_index(kind)];
    // Disambiguation: file if that tells the rivals apart, else rank, else both.
    // Only a piece of the same kind that reaches the square can be a rival
    // (the reach of a piece other than a pawn is the same both ways), so the
    // legal moves are looked through only when there is one.
    const Square to = m.to();
    const Bitboard occupied = board.occupied();
    Bitboard reach = 0;
    switch (kind) {
      case PieceKind::Knight:
        reach = g_knight[to];
        break;
      case PieceKind::Bishop:
        reach = bishop_attacks(to, occupied);
        break;
      case PieceKind::Rook:
        reach = rook_attacks(to, occupied);
        break;
      case PieceKind::Queen:
        reach = bishop_attacks(to, occupied) | rook_attacks(to, occupied);
        break;
      default:
        break;  // one king: no rival
    }
    const bool maybe_rival = (reach & board.pieces(board.side_to_move(), kind) & ~square_bb(m.from())) != 0;
    bool rival = false, same_file = false, same_rank = false;
    if (maybe_rival) {
      for (Move other : board.legal_moves()) {
        // Going through legal moves means that a pinned piece, which cannot really reach the
        // square, forces no disambiguation.
        if (other == m || other.to() != to || other.is_castling() || board.moving_kind(other) != kind) continue;
        rival = true;
        same_file |= file_of(other.from()) == file_of(m.from());
        same_rank |= rank_of(other.from()) == rank_of(m.from());
      }
    }
    if (rival) {
      // Knights on b1 and f3 that both reach d2 give Nbd2. Rooks on a1 and a5 that both reach a3
      // share the file, so the rank is used: R1a3. The full square is needed when rivals share the
      // file and the rank.
      if (!same_file) {
        out += static_cast<char>('a' + file_of(m.from()));
      } else if (!same_rank) {
        out += static_cast<char>('1' + rank_of(m.from()));
      } else {
        out += square_name(m.from());
      }
    }
    if (board.is_capture(m)) out += 'x';
    out += square_name(m.to());
  }
  // Played on a copy, so the caller's board stays as it is. Stalemate gets no sign, since the move
  // list is examined only in check.
  Board after = board;
  after.play(m);
  if (after.in_check()) out += after.legal_moves().empty() ? '#' : '+';
  return out;
}

// Returns a move only if the text fits exactly one legal move; malformed, illegal and ambiguous
// texts all give an empty result.
std::optional<Move> parse_san(const Board& board, std::string_view text) {
  // One sign is dropped without testing whether the move gives check.
  if (!text.empty() && (text.back() == '+' || text.back() == '#')) text.remove_suffix(1);
  if (text == "O-O" || text == "O-O-O") {
    const bool king_side = text == "O-O";
    for (Move m : board.legal_moves())
      if (m.is_castling() && (file_of(m.to()) > file_of(m.from())) == king_side) return m;
    return std::nullopt;
  }
  if (text.size() < 2) return std::nullopt;

  PieceKind kind = PieceKind::Pawn;
  // The range covers the capitals of the pieces; other capitals in it fail the lookup. A small b
  // lies outside it and stays a file, so "bxc3" is a pawn move and "Bxc3" a bishop's.
  if (text[0] >= 'B' && text[0] <= 'R') {
    const auto k = kind_from_letter(text[0]);
    if (!k || *k == PieceKind::Pawn) return std::nullopt;
    kind = *k;
    text.remove_prefix(1);
  }
  // Promotion suffix: "=Q" or "Q".
  std::optional<PieceKind> promotion;
  if (!text.empty() && (text.back() == 'Q' || text.back() == 'R' || text.back() == 'B' || text.back() == 'N')) {
    if (kind != PieceKind::Pawn) return std::nullopt;
    promotion = kind_from_letter(text.back());
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // The text may have shrunk since the first length test, and size() - 2 would wrap around for a
  // shorter one.
  if (text.size() < 2) return std::nullopt;
  const auto to = parse_square(text.substr(text.size() - 2));
  if (!to) return std::nullopt;
  text.remove_suffix(2);
  // The x is optional and is not compared with the board.
  if (!text.empty() && text.back() == 'x') text.remove_suffix(1);
  // What is left is the disambiguation: a file, a rank, or both.
  int from_file = -1, from_rank = -1;
  // Accepts a file, a rank, or the file followed by the rank; a second file, or a file after the
  // rank, is refused.
  for (char c : text) {
    if (c >= 'a' && c <= 'h' && from_file < 0 && from_rank < 0)
      from_file = c - 'a';
    else if (c >= '1' && c <= '8' && from_rank < 0)
      from_rank = c - '1';
    else
      return std::nullopt;
  }
  // A pawn move without a file is a push straight ahead.
  if (kind == PieceKind::Pawn && from_file < 0) from_file = file_of(*to);

  std::optional<Move> found;
  for (Move m : board.legal_moves()) {
    // The promotion must agree exactly, so "e8" for a promoting pawn finds nothing instead of
    // assuming a queen.
    if (m.is_castling() || m.to() != *to || board.moving_kind(m) != kind || m.promotion() != promotion) continue;
    if (from_file >= 0 && file_of(m.from()) != from_file) continue;
    if (from_rank >= 0 && rank_of(m.from()) != from_rank) continue;
    if (found) return std::nullopt;  // ambiguous
    found = m;
  }
  return found;
}

bool same_position(const Board& a, const Board& b) {
  // Unequal hashes settle it quickly. Equal ones could still be a collision, so the position is
  // compared in full. The move counters play no part.
  if (a.hash() != b.hash()) return false;
  for (int k = 0; k < 6; ++k)
    if (a.pieces(static_cast<PieceKind>(k)) != b.pieces(static_cast<PieceKind>(k))) return false;
  // The black set need not be compared: the kinds together give the occupied squares, and without
  // the white ones the black ones remain.
  if (a.pieces(White) != b.pieces(White) || a.side_to_move() != b.side_to_move()) return false;
  for (Color c : {White, Black})
    for (CastlingSide s : {CastlingSide::KingSide, CastlingSide::QueenSide})
      if (a.castling_rook_square(c, s) != b.castling_rook_square(c, s)) return false;
  // An en passant square that nobody can use is treated as absent, in line with the hash, so a
  // mere double step does not make positions differ.
  const auto effective_ep = [](const Board& x) { return x.ep_capture_possible() ? x.ep_file() : std::nullopt; };
  return effective_ep(a) == effective_ep(b);
}

// Counts the move sequences of the given length. From the starting position depth 1 gives 20 and
// depth 2 gives 400.
std::uint64_t perft(const Board& board, int depth) {
  if (depth <= 0) return 1;
  const MoveList moves = board.legal_moves();
  // At the last ply the size of the list is the answer, which saves playing each of those moves.
  if (depth == 1) return moves.size();
  std::uint64_t nodes = 0;
  for (Move m : moves) {
    // Moves are not taken back; each child starts from a fresh copy of the board.
    Board child = board;
    child.play(m);
    nodes += perft(child, depth - 1);
  }
  return nodes;
}

}  // namespace thandrosil::chess
