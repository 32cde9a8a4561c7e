// The game position: a board plus what the rules of play need beyond it.
//
// A `Position` keeps the boards since the last irreversible move (for
// repetition), the UCI text of every move played, the text it was read from,
// 32-bit move counters and whether castling follows the Chess960 rules. It is
// a plain value owned by one caller; copies are independent.
//
// UCI castling texts: standard games write e1g1/e1c1 and read both that form
// and king-takes-rook (e1h1); Chess960 games use king-takes-rook only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/chess/board.h"

namespace thandrosil {

// ---- Types ------------------------------------------------------------------

// The status of a position. The numbering is stable; do not reorder.
enum class GameStatus : std::uint8_t {
  Ongoing = 0,
  Checkmate = 1,
  Stalemate = 2,
  InsufficientMaterial = 3,
  ThreefoldRepetition = 4,  // claimable
  FiftyMoveRule = 5,        // claimable
  FivefoldRepetition = 6,
  SeventyFiveMoveRule = 7,
};

struct Position {
  chess::Board board;                    // the current position
  std::vector<chess::Board> history;     // boards since the last pawn move or capture; never empty, last = board
  std::vector<std::string> moves;        // UCI text of every move played on this Position
  std::optional<std::string> start_fen;  // the text given to parse_fen; absent for the standard start
  std::uint32_t halfmove_clock = 0;
  std::uint32_t fullmove_number = 1;
  bool chess960 = false;
};

// ---- Building -----------------------------------------------------------------

// Reads a six-field FEN or a four-field EPD (counters 0 and 1), fields split at
// any Unicode white space. With `chess960`, KQkq castling letters are rewritten
// as the files of the outermost rooks. Error::chess("bad FEN '<text>'") on any fault.
Result<Position> parse_fen(std::string_view text, bool chess960);

// The standard start position (no start_fen, counters 0 and 1, standard
// castling), with `chess960` as its castling notation.
Position create_start_position(bool chess960 = false);

// ---- Text forms -------------------------------------------------------------------

// Six-field FEN with the Position's own counters; the en passant square only
// when a legal en passant capture exists; castling as KQkq, or as rook-file
// letters in a Chess960 game.
std::string format_fen(const Position& position);

// Reads a UCI move text and checks it is legal. Errors: "bad move '<text>'"
// for a malformed text, "illegal move '<text>'" for a move not legal here.
Result<chess::Move> parse_uci_move(const Position& position, std::string_view text);
// The same, given the position's legal moves (a caller that has them already
// saves generating them again).
Result<chess::Move> parse_uci_move(const Position& position, std::string_view text, const chess::MoveList& legal);

// UCI text of a move in this position (before it is played). Requires: legal here.
std::string format_uci_move(const Position& position, chess::Move move);

// ---- Playing ------------------------------------------------------------------------

// Plays a legal move, updates counters, history and moves; returns its SAN.
// Requires: `move` is legal in the position (no check is made).
std::string play_move(Position& position, chess::Move move);

// Plays a UCI or SAN text ("!"/"?" suffixes and "0-0" tolerated); returns the
// SAN. Error "illegal move '<text>'" leaves the position unchanged.
Result<std::string> play_move_text(Position& position, std::string_view text);
// The same, given the position's legal moves.
Result<std::string> play_move_text(Position& position, std::string_view text, const chess::MoveList& legal);

// ---- Rules ----------------------------------------------------------------------------

// Mate, stalemate, insufficient material, repetitions and move-count rules, in
// that order of precedence (fivefold and 75 moves before threefold and 50).
GameStatus compute_game_status(const Position& position);
// The same, given the position's legal moves.
GameStatus compute_game_status(const Position& position, const chess::MoveList& legal);

}  // namespace thandrosil
