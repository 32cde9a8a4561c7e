// How pellmora picks its move, and how it answers a "genfens" request for
// generated opening positions.
//
// The move choice looks one ply deep at material only, with a little seeded
// noise: one seed always plays the same game for the same input, and two seeds
// usually play different games. Values here reach the peer in answer lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/chacha.h"
#include "core/chess/position.h"
#include "test_engine/dialogue.h"

namespace thandrosil::pellmora {

// --- Types ---

// A legal move with its UCI text on the board it belongs to.
struct TextMove {
  chess::Move move;
  std::string text;
};

// The chosen move, its score in centipawns for the side making it, and the
// number of legal moves of the board it was chosen on.
struct ChosenMove {
  chess::Move move;
  std::string text;
  std::int32_t score = 0;
  std::size_t legal_move_count = 0;
};

// Piece values in centipawns; a king counts nothing. A mating move scores
// kMateScore plus noise; the noise is uniform in -kNoise..kNoise.
inline constexpr std::int32_t kPawnValue = 100, kKnightValue = 300, kBishopValue = 320, kRookValue = 500,
                              kQueenValue = 900;
inline constexpr std::int32_t kMateScore = 30000;
inline constexpr std::int32_t kNoise = 25;

// --- Move choice ---

// The legal moves of the position in ascending byte order of their UCI texts.
std::vector<TextMove> sorted_legal_moves(const Position& position);

// Material of `side` minus that of its opponent, in centipawns.
std::int32_t material_balance(const chess::Board& board, chess::Color side);

// Chooses the answer to a move request; absent when the side to move has no
// legal move (then nothing is drawn). In random mode one uniform draw picks a
// move with score 0. Otherwise every move, in text order, is played on a copy
// and draws one noise value: mate scores kMateScore + noise, anything else the
// mover's material balance + noise; the first strictly greatest score wins.
// The position is not changed.
std::optional<ChosenMove> choose_test_move(const Position& position, ChaCha12& rng, bool random_mode);

// --- Position generation ---

// Answers a UCI "genfens" line (`words` with the command word first): the count
// is the second word (16 when missing or not a number), the seed the word after
// the first "seed" (else `default_seed`). Writes one "info string genfens
// <FEN>" per position, each reached by up to 6 uniformly drawn plies from the
// standard start on a generator of its own; the dialogue is not touched.
void answer_genfens(const std::vector<std::string>& words, std::uint64_t default_seed, const Output& out);

}  // namespace thandrosil::pellmora
