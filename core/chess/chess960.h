// Chess960 and double Fischer random start positions by number.
//
// Numbers follow the usual Chess960 numbering, in which 518 is the standard
// array, 0 is BBQNNRKR and 959 is RKRNNQBB. Every 32-bit number is reduced
// modulo 960 first, so nothing here fails. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace thandrosil {

// The eight upper-case piece letters of White's back rank, a-file first
// (the number reduced modulo 960).
std::string derive_chess960_back_rank(std::uint32_t number);

// The start FEN with White's rank from `white_number` and Black's from
// `black_number` (each reduced modulo 960), castling named by rook files
// (a-side rook first), White to move, no en passant, counters 0 and 1.
// A Chess960 game passes the same number twice.
std::string build_chess960_fen(std::uint32_t white_number, std::uint32_t black_number);

}  // namespace thandrosil
