// A small referee for the engine tests: plays one whole game between two
// engine sessions on a `Position`, keeping both clocks. Test-only; the real
// game runner lives elsewhere and does far more.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/chess/position.h"
#include "core/engine/session.h"

namespace thandrosil::testing {

struct GameSetup {
  std::optional<std::string> fen;  // absent: the standard start
  bool chess960 = false;
  TimeControl time_control;  // both sides
  std::optional<std::uint32_t> depth;
  std::uint64_t margin_ms = 1000;  // a move may overstep the clock by this much
  std::uint64_t grace_ms = 3000;
  std::size_t max_plies = 200;
};

struct GameOutcome {
  std::string result;  // "1-0", "0-1", "1/2-1/2" or "*" (stopped at max_plies)
  std::string reason;  // "checkmate", "stalemate", ..., "max plies", "resign", or "<failure>: <detail>"
  std::vector<std::string> moves;
  bool ended_by_rule() const {
    return reason == "checkmate" || reason == "stalemate" || reason == "insufficient material" ||
           reason == "repetition" || reason == "move rule" || reason == "max plies" || reason == "resign" ||
           reason == "time forfeit";  // a fact of engines on a busy machine, not of the adapters
  }
};

// One side's clock under a session control.
class RefereeClock {
 public:
  explicit RefereeClock(const TimeControl& tc) : tc_(tc) {
    if (const auto* s = tc_.sessions()) remaining_ = s->sessions.front().base_ms;
  }
  // Fills the mover's part of the limits and returns the budget.
  std::optional<std::uint64_t> limits(SearchLimits& l, bool white) const {
    if (const auto* pm = tc_.per_move()) {
      l.movetime = pm->move_ms;
      return pm->move_ms;
    }
    const auto* s = tc_.sessions();
    if (!s) return std::nullopt;
    (white ? l.wtime : l.btime) = remaining_;
    (white ? l.winc : l.binc) = session().increment_ms;
    if (session().moves) l.movestogo = *session().moves - moves_in_session_;
    l.session_index = index_;
    return remaining_;
  }
  void tell_opponent(SearchLimits& l, bool white) const {
    if (tc_.sessions()) (white ? l.wtime : l.btime) = remaining_;
  }
  // Charges a move; false when the flag fell (beyond the margin).
  bool charge(std::uint64_t ms, std::uint64_t margin) {
    if (!tc_.sessions()) return !tc_.per_move() || ms <= tc_.per_move()->move_ms + margin;
    if (ms > remaining_ + margin) return false;
    remaining_ = ms > remaining_ ? 0 : remaining_ - ms;
    remaining_ += session().increment_ms;
    ++moves_in_session_;
    if (session().moves && moves_in_session_ == *session().moves) {
      moves_in_session_ = 0;
      index_ = std::min<std::size_t>(index_ + 1, tc_.sessions()->sessions.size() - 1);
      remaining_ += session().base_ms;
    }
    return true;
  }

 private:
  const TimeControlSession& session() const { return tc_.sessions()->sessions[index_]; }
  TimeControl tc_;
  std::uint64_t remaining_ = 0;
  std::uint32_t moves_in_session_ = 0;
  std::size_t index_ = 0;
};

inline GameOutcome play_game(EngineSession& white, EngineSession& black, const GameSetup& setup) {
  GameOutcome outcome;
  auto position = setup.fen ? parse_fen(*setup.fen, setup.chess960) : Result<Position>(create_start_position());
  if (!position) return {"*", "bad fen: " + position.error().to_string(), {}};
  Position& pos = *position;
  auto winner = [](bool white_lost) { return std::string(white_lost ? "0-1" : "1-0"); };

  for (EngineSession* e : {&white, &black}) {
    if (auto ok = e->new_game(setup.chess960); !ok) return {"*", "new game: " + ok.error().to_string(), {}};
  }
  RefereeClock clocks[2] = {RefereeClock(setup.time_control), RefereeClock(setup.time_control)};
  SearchRequest request{{}, setup.fen, setup.chess960};
  auto finish = [&](std::string result, std::string reason) {
    white.end_game();
    black.end_game();
    outcome.result = std::move(result);
    outcome.reason = std::move(reason);
    outcome.moves = request.moves;
    return outcome;
  };

  while (true) {
    switch (compute_game_status(pos)) {
      case GameStatus::Ongoing:
        break;
      case GameStatus::Checkmate:
        return finish(winner(pos.board.side_to_move() == chess::White), "checkmate");
      case GameStatus::Stalemate:
        return finish("1/2-1/2", "stalemate");
      case GameStatus::InsufficientMaterial:
        return finish("1/2-1/2", "insufficient material");
      case GameStatus::ThreefoldRepetition:
      case GameStatus::FivefoldRepetition:
        return finish("1/2-1/2", "repetition");
      case GameStatus::FiftyMoveRule:
      case GameStatus::SeventyFiveMoveRule:
        return finish("1/2-1/2", "move rule");
    }
    if (request.moves.size() >= setup.max_plies) return finish("*", "max plies");

    const bool white_moves = pos.board.side_to_move() == chess::White;
    EngineSession& mover = white_moves ? white : black;
    SearchLimits limits;
    limits.depth = setup.depth;
    auto budget = clocks[white_moves ? 0 : 1].limits(limits, white_moves);
    clocks[white_moves ? 1 : 0].tell_opponent(limits, !white_moves);
    auto reply = mover.go(request, limits,
                          MoveBudget{budget ? std::optional(*budget + setup.margin_ms) : std::nullopt, setup.grace_ms});
    if (!reply) {
      static const char* kinds[] = {"crash", "stall", "protocol", "resign"};
      const std::string kind = kinds[static_cast<int>(reply.error().kind)];
      if (reply.error().kind == SearchFailureKind::Resign) return finish(winner(white_moves), "resign");
      return finish(winner(white_moves), kind + ": " + reply.error().detail);
    }
    if (!clocks[white_moves ? 0 : 1].charge(reply->ms_used, setup.margin_ms)) {
      return finish(winner(white_moves), "time forfeit");
    }
    // Like the game runner, accept what the engine wrote in UCI or SAN form.
    const std::string before = format_fen(pos);
    if (!play_move_text(pos, reply->move)) {
      return finish(winner(white_moves), "illegal move: " + reply->move + " (" + before + ")");
    }
    request.moves.push_back(pos.moves.back());
  }
}

}  // namespace thandrosil::testing
