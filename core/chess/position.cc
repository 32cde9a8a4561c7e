/*
 * Keeps a game on top of the chess board: it reads and writes positions as FEN, reads and plays
 * moves given as text, and judges whether the game is over. A Position is built by parsing a FEN
 * or by taking the start position, and both put its first board into the history. Move text is
 * tried as coordinates, then as SAN, and either way the move found goes through one function that
 * updates counters, board, history and move list together. The status check relies on that history
 * ending with the current board.
 */
#include "core/chess/position.h"

#include <bit>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/decimal.h"
#include "core/base/saturating.h"
#include "core/base/utf8.h"

namespace thandrosil {
namespace {

using chess::Bitboard;
using chess::Board;
using chess::CastlingSide;
using chess::Color;
using chess::Move;
using chess::PieceKind;
using chess::Square;

// Rewrites K, Q, k, q as the file letters of the outermost rooks on the back
// ranks (right-most for K/k, left-most for Q/q); other characters stay as they are.
std::optional<std::string> castling_as_rook_files(std::string_view placement, std::string_view castling) {
  // Splits on '/', keeping empty pieces, so the count of eight below also catches doubled or
  // trailing slashes. FEN lists rank 8 first, so index 7 is White's back rank and index 0 Black's.
  std::vector<std::string_view> ranks;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = placement.find('/', start);
    ranks.push_back(placement.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (ranks.size() != 8) return std::nullopt;
  // Digits skip that many files and any other character fills one. For "1r2k2r" the rooks land on
  // files 1 and 7, so "kq" becomes "hb".
  auto rook_files = [](std::string_view rank, char rook) {
    std::vector<int> files;
    int file = 0;
    for (char c : rank) {
      if (c >= '0' && c <= '9') {
        file += c - '0';
      } else {
        if (c == rook) files.push_back(file);
        ++file;
      }
    }
    return files;
  };
  const std::vector<int> white = rook_files(ranks[7], 'R');
  const std::vector<int> black = rook_files(ranks[0], 'r');
  std::string out;
  for (char c : castling) {
    if (c != 'K' && c != 'Q' && c != 'k' && c != 'q') {
      out += c;
      continue;
    }
    const bool is_white = c == 'K' || c == 'Q';
    const std::vector<int>& files = is_white ? white : black;
    // A right without any rook on its back rank has no file to name, and front() or back() on an
    // empty vector is undefined.
    if (files.empty()) return std::nullopt;
    const int file = (c == 'K' || c == 'k') ? files.back() : files.front();
    // An overlong rank such as "9R" puts the rook on file 9, which would give a letter past H.
    if (file > 7) return std::nullopt;
    out += static_cast<char>((is_white ? 'A' : 'a') + file);
  }
  return out;
}

// True when all the given bishops stand on squares of one colour; an empty set counts too. Bit 0
// (a1) belongs to the dark mask.
bool is_dark_or_light_only(Bitboard bishops) {
  constexpr Bitboard kDark = 0xAA55AA55AA55AA55ULL;
  constexpr Bitboard kLight = 0x55AA55AA55AA55AAULL;
  return (bishops & ~kDark) == 0 || (bishops & ~kLight) == 0;
}

// One colour's half of the insufficient-material rule.
bool cannot_mate(const Board& board, Color colour) {
  const Color other = chess::opposite(colour);
  if (board.pieces(colour, PieceKind::Pawn) | board.pieces(colour, PieceKind::Rook) |
      board.pieces(colour, PieceKind::Queen))
    return false;
  // A knight counts as unable to mate only beside a bare king, and only if the opponent has
  // nothing but king and queens. Other enemy pieces could block their own king's escape, so king
  // and knight against king and rook is not a dead draw.
  if (board.pieces(colour, PieceKind::Knight)) {
    const Bitboard others_extra =
        board.pieces(other) & ~(board.pieces(PieceKind::King) | board.pieces(PieceKind::Queen));
    return std::popcount(board.pieces(colour)) <= 2 && others_extra == 0;
  }
  // Looks at both colours' bishops together: an enemy knight, pawn or bishop on the other square
  // colour can take a flight square and make mate possible.
  if (board.pieces(colour, PieceKind::Bishop)) {
    return (board.pieces(PieceKind::Knight) | board.pieces(PieceKind::Pawn)) == 0 &&
           is_dark_or_light_only(board.pieces(PieceKind::Bishop));
  }
  return true;
}

}  // namespace

Result<Position> parse_fen(std::string_view text, bool chess960) {
  auto bad = [text] { return fail(Error::chess(fmt::format("bad FEN '{}'", text))); };

  // 1-2. Fields; EPD's four fields get the counters 0 and 1.
  std::vector<std::string> fields;
  for (std::string_view piece : split_unicode_whitespace(text)) fields.emplace_back(piece);
  if (fields.size() == 4) {
    fields.emplace_back("0");
    fields.emplace_back("1");
  }
  if (fields.size() != 6) return bad();

  // 3-4. Counters: the Position keeps them whole, the board gets them limited.
  const auto halfmove = parse_decimal_u32(fields[4]);
  const auto fullmove = parse_decimal_u32(fields[5]);
  if (!halfmove || !fullmove) return bad();
  // With counters "150 70000" the board receives 100 and 65535, while the Position below stores
  // 150 and 70000. The board holds its halfmove clock in only 16 bits.
  fields[4] = fmt::format("{}", std::min<std::uint32_t>(*halfmove, 100));
  fields[5] = fmt::format("{}", std::min<std::uint32_t>(*fullmove, 65535));

  // 5. Chess960 castling by rook file.
  if (chess960 && fields[2] != "-") {
    auto rewritten = castling_as_rook_files(fields[0], fields[2]);
    if (!rewritten) return bad();
    fields[2] = std::move(*rewritten);
  }

  // 6. The board itself.
  const std::string joined = fmt::format("{}", fmt::join(fields, " "));
  auto board = Board::from_fen(joined, chess960);
  // Reported through bad() so that the message quotes the caller's text, not the rebuilt one with
  // its changed counters and castling.
  if (!board) return bad();

  // 7. The Position.
  Position position;
  position.board = *board;
  // The starting board counts as the first occurrence when repetitions are counted.
  position.history.push_back(*board);
  position.start_fen = std::string(text);
  position.halfmove_clock = *halfmove;
  position.fullmove_number = *fullmove == 0 ? 1 : *fullmove;
  position.chess960 = chess960;
  return position;
}

Position create_start_position(bool chess960) {
  Position position;
  position.history.push_back(position.board);
  position.chess960 = chess960;
  return position;
}

std::string format_fen(const Position& position) {
  // Placement, side and castling are the board's; en passant and counters are
  // ours. Written straight into one buffer: this runs once a ply.
  std::string out;
  out.reserve(96);
  position.board.append_fen_head(out, position.chess960);
  const auto ep = position.board.ep_square();
  // After 1. e4 from the start position the board holds e3 as en passant square, but no black pawn
  // can capture there, so '-' is written.
  if (ep && position.board.ep_capture_possible()) {
    out += static_cast<char>('a' + chess::file_of(*ep));
    out += static_cast<char>('1' + chess::rank_of(*ep));
  } else {
    out += '-';
  }
  out += ' ';
  append_decimal(out, position.halfmove_clock);
  out += ' ';
  append_decimal(out, position.fullmove_number);
  return out;
}

Result<Move> parse_uci_move(const Position& position, std::string_view text) {
  return parse_uci_move(position, text, position.board.legal_moves());
}

// Requires: `legal` was generated from `position.board`, because membership in it is the only
// legality test.
Result<Move> parse_uci_move(const Position& position, std::string_view text, const chess::MoveList& legal) {
  // 1. Coordinate form.
  const bool well_formed = (text.size() == 4 || text.size() == 5) && chess::parse_square(text.substr(0, 2)) &&
                           chess::parse_square(text.substr(2, 2)) &&
                           (text.size() == 4 || std::string_view("nbrq").find(text[4]) != std::string_view::npos);
  if (!well_formed) return fail(Error::chess(fmt::format("bad move '{}'", text)));
  const Square from = *chess::parse_square(text.substr(0, 2));
  Square to = *chess::parse_square(text.substr(2, 2));
  // Stays empty for four-character text, so "e7e8" with a pawn finds no match: each promotion in
  // the list carries a piece.
  std::optional<PieceKind> promotion;
  if (text.size() == 5) {
    constexpr PieceKind kKinds[4] = {PieceKind::Knight, PieceKind::Bishop, PieceKind::Rook, PieceKind::Queen};
    promotion = kKinds[std::string_view("nbrq").find(text[4])];
  }

  // 2. Standard games also take the king's two-square step as castling.
  const Board& board = position.board;
  const Color us = board.side_to_move();
  const int back = us == chess::White ? 0 : 7;
  // Turns e1g1 into e1h1, the stored king-takes-rook form. If the right is gone, `to` stays on g1
  // and matches nothing. Chess960 is left out because there a king's step to g1 can be an ordinary
  // move.
  if (!position.chess960 && from == chess::make_square(4, back) && board.king_square(us) == from) {
    if (to == chess::make_square(6, back)) {
      if (auto rook = board.castling_rook_square(us, CastlingSide::KingSide)) to = *rook;
    }
    if (to == chess::make_square(2, back)) {
      if (auto rook = board.castling_rook_square(us, CastlingSide::QueenSide)) to = *rook;
    }
  }

  // 3. Legality.
  for (Move m : legal)
    if (m.from() == from && m.to() == to && m.promotion() == promotion) return m;
  return fail(Error::chess(fmt::format("illegal move '{}'", text)));
}

std::string format_uci_move(const Position& position, Move move) {
  if (position.chess960 || !move.is_castling()) return chess::move_to_coordinates(move);
  // The stored target is the rook's square, so the side follows from whether the rook is right of
  // the king: e8a8 is written as e8c8.
  const bool king_side = chess::file_of(move.to()) > chess::file_of(move.from());
  const Square to = chess::make_square(king_side ? 6 : 2, chess::rank_of(move.from()));
  return chess::square_name(move.from()) + chess::square_name(to);
}

std::string play_move(Position& position, Move move) {
  Board& board = position.board;
  // 1. Texts, from the board before the move.
  std::string san = chess::move_to_san(board, move);
  std::string uci = format_uci_move(position, move);

  // 2. Counters.
  const bool black_moved = board.side_to_move() == chess::Black;
  // When castling, the target is the mover's own rook, so a piece here is a capture only if its
  // colour differs from the mover's. Castling therefore advances the clock in the branches below.
  // En passant has an empty target but is covered by the pawn test, which comes first.
  const auto target = board.piece_at(move.to());
  bool irreversible = false;
  if (board.moving_kind(move) == PieceKind::Pawn) {
    position.halfmove_clock = 0;
    if (black_moved) position.fullmove_number = saturating_add(position.fullmove_number, 1u);
    irreversible = true;
  } else if (target && target->color == chess::White) {
    if (black_moved) {
      position.halfmove_clock = 0;
      position.fullmove_number = saturating_add(position.fullmove_number, 1u);
      irreversible = true;
    } else {
      position.halfmove_clock = saturating_add(position.halfmove_clock, 1u);
    }
  } else if (target && target->color == chess::Black && !black_moved) {
    position.halfmove_clock = 0;
    irreversible = true;
  } else {
    position.halfmove_clock = saturating_add(position.halfmove_clock, 1u);
    if (black_moved) position.fullmove_number = saturating_add(position.fullmove_number, 1u);
  }

  // 3-5. Board, history, moves.
  board.play(move);
  // No earlier position can recur after a pawn move or capture, so the repetition count need not
  // look at them. Clearing must come before the push, which keeps the current board as the last
  // entry.
  if (irreversible) position.history.clear();
  position.history.push_back(board);
  position.moves.push_back(std::move(uci));
  return san;
}

Result<std::string> play_move_text(Position& position, std::string_view text) {
  return play_move_text(position, text, position.board.legal_moves());
}

Result<std::string> play_move_text(Position& position, std::string_view text, const chess::MoveList& legal) {
  // A failure here is dropped and the text tried as SAN, so malformed input is reported as an
  // illegal move. The position is unchanged until one reading succeeds.
  if (auto move = parse_uci_move(position, text, legal)) return play_move(position, *move);
  std::string san(text);
  while (!san.empty() && (san.back() == '!' || san.back() == '?')) san.pop_back();
  // Allows castling written with zeros: "0-0-0!?" becomes "O-O-O". Squares use ranks 1 to 8, so no
  // other SAN contains a zero.
  for (char& c : san)
    if (c == '0') c = 'O';
  if (auto move = chess::parse_san(position.board, san)) return play_move(position, *move);
  return fail(Error::chess(fmt::format("illegal move '{}'", text)));
}

GameStatus compute_game_status(const Position& position) {
  return compute_game_status(position, position.board.legal_moves());
}

GameStatus compute_game_status(const Position& position, const chess::MoveList& legal) {
  const Board& board = position.board;
  // Tested first, so a mating move that also brings the clock to 150 is still checkmate. An empty
  // `legal` is taken as proof that no move exists.
  if (legal.empty()) return board.in_check() ? GameStatus::Checkmate : GameStatus::Stalemate;
  if (cannot_mate(board, chess::White) && cannot_mate(board, chess::Black)) return GameStatus::InsufficientMaterial;
  int repeats = 0;
  for (const Board& earlier : position.history)
    if (chess::same_position(earlier, board)) ++repeats;
  // The current board is in the history and counts itself, so more than 4 means a fifth
  // occurrence. The stronger limits come before their weaker forms: three occurrences with a clock
  // of 150 give the seventy-five-move rule, not threefold repetition.
  if (repeats > 4) return GameStatus::FivefoldRepetition;
  // The clock counts single moves by either side, so 150 is 75 moves each.
  if (position.halfmove_clock >= 150) return GameStatus::SeventyFiveMoveRule;
  if (repeats > 2) return GameStatus::ThreefoldRepetition;
  if (position.halfmove_clock >= 100) return GameStatus::FiftyMoveRule;
  return GameStatus::Ongoing;
}

}  // namespace thandrosil
