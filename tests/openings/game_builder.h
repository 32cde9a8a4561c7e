// Builds game records for the output tests by playing real moves on a Position,
// so every SAN, UCI text and final FEN is what a game runner would record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/chacha.h"
#include "core/chess/position.h"
#include "core/records/game_record.h"

namespace thandrosil::testing_games {

class GameBuilder {
 public:
  // The standard start, or a FEN (Chess960 castling when asked).
  explicit GameBuilder(std::optional<std::string> start_fen = std::nullopt, bool chess960 = false)
      : position_(start_fen ? parse_fen(*start_fen, chess960).value() : create_start_position()) {
    record_.start_fen = start_fen;
    record_.chess960 = chess960;
    record_.final_fen = format_fen(position_);
  }

  // Plays one move (SAN or UCI text) with its clock and evaluation.
  GameBuilder& move(std::string_view text, std::uint64_t ms_used, std::optional<EvalInfo> eval = std::nullopt) {
    return add(text, ms_used, std::move(eval), false);
  }
  // Plays one opening or book move.
  GameBuilder& book(std::string_view text) { return add(text, 0, std::nullopt, true); }

  GameBuilder& names(std::string white, std::string black) {
    record_.white_name = std::move(white);
    record_.black_name = std::move(black);
    return *this;
  }
  GameBuilder& numbers(std::uint64_t game, std::uint32_t round) {
    record_.spec.game = game;
    record_.spec.round = round;
    return *this;
  }
  GameBuilder& clocks(TimeControl white, TimeControl black) {
    record_.white_time_control = std::move(white);
    record_.black_time_control = std::move(black);
    return *this;
  }
  GameBuilder& result(GameOutcome outcome, TerminationReason reason, std::optional<Side> at_fault = std::nullopt) {
    record_.result.outcome = outcome;
    record_.result.reason = reason;
    record_.result.loser_at_fault = at_fault;
    return *this;
  }
  GameBuilder& opening(OpeningInfo info) {
    record_.spec.opening = std::move(info);
    return *this;
  }

  const Position& position() const { return position_; }
  GameRecord build() const { return record_; }

 private:
  GameBuilder& add(std::string_view text, std::uint64_t ms_used, std::optional<EvalInfo> eval, bool is_book) {
    Side side = position_.board.side_to_move() == chess::White ? Side::White : Side::Black;
    auto san = play_move_text(position_, text);
    EXPECT_TRUE(san.has_value()) << "move " << text << ": " << (san ? "" : san.error().to_string());
    if (!san) return *this;
    PlyRecord ply;
    ply.eval = std::move(eval);
    ply.uci = position_.moves.back();
    ply.san = *san;
    ply.ms_used = ms_used;
    ply.ply = static_cast<std::uint32_t>(record_.plies.size() + 1);
    ply.side = side;
    ply.book = is_book;
    record_.plies.push_back(std::move(ply));
    record_.final_fen = format_fen(position_);
    return *this;
  }

  Position position_;
  GameRecord record_;
};

// An evaluation with the given depth and principal variation and no score yet.
inline EvalInfo eval_at(std::optional<std::uint32_t> depth, std::optional<std::string> pv) {
  EvalInfo eval;
  eval.depth = depth;
  eval.pv = std::move(pv);
  return eval;
}

// A centipawn score.
inline EvalInfo cp(std::int32_t score, std::optional<std::uint32_t> depth = std::nullopt,
                   std::optional<std::string> pv = std::nullopt) {
  EvalInfo eval = eval_at(depth, std::move(pv));
  eval.score_cp = score;
  return eval;
}

// A mate score: mate in `distance` moves (negative: the mover is mated).
inline EvalInfo mate(std::int32_t distance, std::optional<std::uint32_t> depth = std::nullopt,
                     std::optional<std::string> pv = std::nullopt) {
  EvalInfo eval = eval_at(depth, std::move(pv));
  eval.mate = distance;
  return eval;
}

// A game of random legal moves from the standard start (or, with `chess960`,
// from Chess960 position 518 with Chess960 castling), with a mix of book
// plies, clock-only comments, centipawn and mate scores, and principal
// variations; it ends by the rules or after `max_plies` as a draw by agreement.
inline GameRecord random_game(std::uint64_t seed, int max_plies, bool chess960 = false) {
  ChaCha12 rng(seed);
  const std::string fen518 = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1";
  GameBuilder game(chess960 ? std::optional<std::string>(fen518) : std::nullopt, chess960);
  game.names("alpha " + std::to_string(seed), "beta").numbers(seed, static_cast<std::uint32_t>(seed % 7 + 1));
  int book_plies = static_cast<int>(rng.below(4));
  for (int ply = 0; ply < max_plies; ++ply) {
    if (compute_game_status(game.position()) != GameStatus::Ongoing) break;
    chess::MoveList moves = game.position().board.legal_moves();
    chess::Move move = moves[static_cast<std::size_t>(rng.below(moves.size()))];
    std::string uci = format_uci_move(game.position(), move);
    if (ply < book_plies) {
      game.book(uci);
      continue;
    }
    std::optional<EvalInfo> eval;
    switch (rng.below(4)) {
      case 0:
        break;
      case 1:
        eval = cp(static_cast<std::int32_t>(rng.below(2001)) - 1000, static_cast<std::uint32_t>(rng.below(30)));
        break;
      case 2:
        eval = mate(static_cast<std::int32_t>(rng.below(21)) - 10, 20, "e2e4 {odd} e7e5 }");
        break;
      default:
        eval = cp(static_cast<std::int32_t>(rng.below(200)) - 100, std::nullopt, uci + " a7a6 h2h3");
        break;
    }
    game.move(uci, rng.below(100000), eval);
  }
  switch (compute_game_status(game.position())) {
    case GameStatus::Checkmate:
      if (game.position().board.side_to_move() == chess::White) {
        game.result(GameOutcome::BlackWins, TerminationReason::Checkmate);
      } else {
        game.result(GameOutcome::WhiteWins, TerminationReason::Checkmate);
      }
      break;
    case GameStatus::Stalemate:
      game.result(GameOutcome::Draw, TerminationReason::Stalemate);
      break;
    case GameStatus::Ongoing:
      game.result(GameOutcome::Draw, TerminationReason::DrawAgreement);
      break;
    case GameStatus::InsufficientMaterial:
      game.result(GameOutcome::Draw, TerminationReason::InsufficientMaterial);
      break;
    case GameStatus::ThreefoldRepetition:
      game.result(GameOutcome::Draw, TerminationReason::Repetition);
      break;
    case GameStatus::FiftyMoveRule:
      game.result(GameOutcome::Draw, TerminationReason::FiftyMoveRule);
      break;
    case GameStatus::FivefoldRepetition:
      game.result(GameOutcome::Draw, TerminationReason::FivefoldRepetition);
      break;
    case GameStatus::SeventyFiveMoveRule:
      game.result(GameOutcome::Draw, TerminationReason::SeventyFiveMoveRule);
      break;
  }
  return game.build();
}

}  // namespace thandrosil::testing_games
