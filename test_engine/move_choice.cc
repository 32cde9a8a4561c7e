/*
 * Picks a move by trying each legal one on a copy of the board and comparing the material left,
 * and writes randomly reached opening positions as FEN lines. Both jobs start from
 * sorted_legal_moves, because a draw serves as an index into that list or is paired with a move by
 * its place there. The caller's generator carries its state from one choice to the next, while
 * answer_genfens builds its own from a seed.
 */
#include "test_engine/move_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "core/base/decimal.h"
#include "test_engine/switches.h"

namespace thandrosil::pellmora {

namespace {

constexpr std::size_t kGenfensDefaultCount = 16;
constexpr int kGenfensPlies = 6;

std::int32_t count(const chess::Board& board, chess::Color side, chess::PieceKind kind) {
  return std::popcount(board.pieces(side, kind));
}

}  // namespace

std::vector<TextMove> sorted_legal_moves(const Position& position) {
  std::vector<TextMove> moves;
  const chess::MoveList legal = position.board.legal_moves();
  moves.reserve(legal.size());
  for (chess::Move move : legal) moves.push_back({move, format_uci_move(position, move)});
  // Makes the order independent of how legal_moves lists the moves; otherwise a change there would
  // alter what a given seed plays.
  std::stable_sort(moves.begin(), moves.end(), [](const TextMove& a, const TextMove& b) { return a.text < b.text; });
  return moves;
}

std::int32_t material_balance(const chess::Board& board, chess::Color side) {
  using chess::PieceKind;
  const chess::Color other = chess::opposite(side);
  std::int32_t balance = 0;
  for (const auto& [kind, value] : {std::pair{PieceKind::Pawn, kPawnValue}, std::pair{PieceKind::Knight, kKnightValue},
                                    std::pair{PieceKind::Bishop, kBishopValue}, std::pair{PieceKind::Rook, kRookValue},
                                    std::pair{PieceKind::Queen, kQueenValue}}) {
    // A knight against two pawns gives (1 - 0) * 300 + (0 - 2) * 100 = 100.
    balance += (count(board, side, kind) - count(board, other, kind)) * value;
  }
  return balance;
}

std::optional<ChosenMove> choose_test_move(const Position& position, ChaCha12& rng, bool random_mode) {
  std::vector<TextMove> moves = sorted_legal_moves(position);
  if (moves.empty()) return std::nullopt;
  const std::size_t legal_count = moves.size();
  if (random_mode) {
    TextMove& pick = moves[static_cast<std::size_t>(rng.below(legal_count))];
    return ChosenMove{pick.move, std::move(pick.text), 0, legal_count};
  }
  // Read before a move is played, since the turn then passes and the score must stay that of the
  // choosing side.
  const chess::Color mover = position.board.side_to_move();
  std::optional<ChosenMove> best;
  for (TextMove& candidate : moves) {
    Position after = position;
    play_move(after, candidate.move);
    const GameStatus status = compute_game_status(after);
    // below(51) gives 0..50, so subtracting 25 yields -25..25. A mating move draws as well, which
    // keeps it at one call per legal move.
    const std::int32_t noise = static_cast<std::int32_t>(rng.below(2 * kNoise + 1)) - kNoise;
    const std::int32_t score =
        (status == GameStatus::Checkmate ? kMateScore : material_balance(after.board, mover)) + noise;
    if (!best || score > best->score) best = ChosenMove{candidate.move, std::move(candidate.text), score, legal_count};
  }
  return best;
}

void answer_genfens(const std::vector<std::string>& words, std::uint64_t default_seed, const Output& out) {
  // In "genfens seed 5" the second word is no number, so 16 positions are written from seed 5.
  const std::uint32_t count_wanted =
      words.size() > 1 ? parse_decimal_u32(words[1]).value_or(kGenfensDefaultCount) : kGenfensDefaultCount;
  std::uint64_t seed = default_seed;
  const auto seed_word = std::find(words.begin(), words.end(), "seed");
  if (seed_word != words.end() && seed_word + 1 != words.end())
    seed = parse_decimal_u64(*(seed_word + 1)).value_or(default_seed);

  ChaCha12 rng(seed);
  // One generator runs through all positions, so a larger count with the same seed extends the
  // same list.
  for (std::uint32_t n = 0; n < count_wanted; ++n) {
    Position position = create_start_position();
    for (int ply = 0; ply < kGenfensPlies; ++ply) {
      const std::vector<TextMove> moves = sorted_legal_moves(position);
      // A game can end early, as by a mate on ply 4; the position reached is still written.
      if (moves.empty()) break;
      play_move(position, moves[static_cast<std::size_t>(rng.below(moves.size()))].move);
    }
    out.line(fmt::format("info string genfens {}", format_fen(position)));
  }
}

}  // namespace thandrosil::pellmora
