// Helpers of the game-runner tests and benchmark: engine sessions made to
// order, a played game with the events it sent, and what every game must show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chess/position.h"
#include "core/engine/session.h"
#include "core/engine/uci.h"
#include "core/events/bus.h"
#include "core/tournament/game_runner.h"
#include "tournament/forwarding_session.h"

namespace thandrosil::testing {

// An engine inside the test program: each search answers the next scripted
// reply (the last one repeats), playing its move or else the first legal
// move in UCI text order. Counts the calls it gets.
class ScriptedSession : public EngineSession {
 public:
  struct Reply {
    std::optional<std::string> move = std::nullopt;  // absent: the first legal move
    std::optional<std::int32_t> cp = std::nullopt;
    std::optional<std::int32_t> mate = std::nullopt;
    bool offer = false;
    std::uint64_t ms = 0;
    std::optional<SearchFailure> failure = std::nullopt;
    std::optional<std::string> engine_text = std::nullopt;
  };

  ScriptedSession(std::string name, std::vector<Reply> replies)
      : name_(std::move(name)), replies_(std::move(replies)) {}

  const std::string& engine_name() const override { return name_; }
  Result<void> start() override { return {}; }
  Result<void> new_game(bool) override {
    ++new_games;
    if (refuse_new_game) return fail(Error::engine(name_, "refused the new game"));
    return {};
  }
  SearchResult go(const SearchRequest& request, const SearchLimits& told, const MoveBudget& budget) override {
    limits.push_back(told);
    budgets.push_back(budget);
    if (on_search) on_search(limits.size());
    const Reply reply = replies_.empty() ? Reply{} : replies_[std::min(searches++, replies_.size() - 1)];
    if (reply.failure) return tl::unexpected(*reply.failure);
    MoveReply answer;
    answer.move = reply.move ? *reply.move : first_legal_move(request);
    if (reply.cp || reply.mate) {
      answer.eval = EvalInfo{};
      answer.eval->score_cp = reply.cp;
      answer.eval->mate = reply.mate;
      answer.eval->depth = 1;
    }
    answer.draw_offer = reply.offer;
    answer.ms_used = reply.ms;
    answer.engine_text = reply.engine_text;
    return answer;
  }
  void end_game() override { ++end_games; }
  void quit() override {}
  bool is_alive() override { return alive; }
  Result<void> apply_affinity(std::span<const std::uint32_t>) override { return {}; }
  const std::vector<EngineOption>& declared_options() const override { return options_; }
  const std::optional<std::string>& reported_name() const override { return reported_; }

  static std::string first_legal_move(const SearchRequest& request) {
    Result<Position> position =
        request.start_fen ? parse_fen(*request.start_fen, request.chess960) : Result<Position>(create_start_position());
    if (!position) return "0000";
    for (const std::string& move : request.moves) {
      if (!play_move_text(*position, move)) return "0000";
    }
    std::vector<std::string> texts;
    for (chess::Move move : position->board.legal_moves()) texts.push_back(format_uci_move(*position, move));
    std::sort(texts.begin(), texts.end());
    return texts.empty() ? "0000" : texts.front();
  }

  std::vector<SearchLimits> limits;
  std::vector<MoveBudget> budgets;
  std::function<void(std::size_t)> on_search;  // called with the search's number, from 1
  int new_games = 0;
  int end_games = 0;
  bool refuse_new_game = false;
  bool alive = true;  // false: the engine is gone (is_alive)

 private:
  std::string name_;
  std::vector<Reply> replies_;
  std::size_t searches = 0;
  std::vector<EngineOption> options_;
  std::optional<std::string> reported_;
};

// A real session whose replies report scripted thinking times (the last one
// repeats), so clocks can be checked against hand-computed readings. Keeps
// the limits and budgets of every search.
class TimedSession : public ForwardingSession {
 public:
  TimedSession(EngineSession& inner, std::vector<std::uint64_t> ms) : ForwardingSession(inner), ms_(std::move(ms)) {}

  SearchResult go(const SearchRequest& request, const SearchLimits& l, const MoveBudget& b) override {
    limits.push_back(l);
    budgets.push_back(b);
    SearchResult reply = ForwardingSession::go(request, l, b);
    if (reply && !ms_.empty()) reply->ms_used = ms_[std::min(searches_++, ms_.size() - 1)];
    return reply;
  }

  std::vector<SearchLimits> limits;
  std::vector<MoveBudget> budgets;

 private:
  std::vector<std::uint64_t> ms_;
  std::size_t searches_ = 0;
};

// A finished `play_game` call and every event it emitted, in order.
struct PlayedGame {
  Result<GameRecord> record;
  std::vector<Event> events;

  const GameRecord& game() const { return *record; }
  template <typename Kind>
  std::vector<Kind> all() const {
    std::vector<Kind> found;
    for (const Event& e : events) {
      if (const auto* k = std::get_if<Kind>(&e)) found.push_back(*k);
    }
    return found;
  }
};

inline PlayedGame play_recorded(GameSpec spec, Position position, const GamePlayer& white, const GamePlayer& black,
                                const TablebaseHandle* tablebase = nullptr, const ControlHandle* control = nullptr) {
  std::shared_ptr<EventBus> bus = make_event_bus(0);
  Receiver<SharedEvent> events = subscribe_events(*bus);
  PlayedGame played{
      play_game(std::move(spec), std::move(position), white, black, GameServices{*bus, tablebase, control}), {}};
  close_event_bus(*bus);
  while (std::optional<SharedEvent> e = events.recv()) played.events.push_back((*e)->event);
  return played;
}

// What every played game shows: one `game_started` first, a `move_played`
// per ply with the record's values and FEN, every ply legal from the start,
// and a `game_ended` last (none for a voided game) with the record's result.
inline void expect_consistent(const PlayedGame& played) {
  ASSERT_TRUE(played.record) << played.record.error().to_string();
  const GameRecord& game = *played.record;
  ASSERT_FALSE(played.events.empty());
  const auto* started = std::get_if<GameStarted>(&played.events.front());
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->game, game.spec.game);
  EXPECT_EQ(started->white, game.white_name);
  EXPECT_EQ(started->black, game.black_name);
  EXPECT_EQ(started->start_fen, game.start_fen);

  Result<Position> replay =
      game.start_fen ? parse_fen(*game.start_fen, game.chess960) : Result<Position>(create_start_position());
  ASSERT_TRUE(replay);
  const std::vector<MovePlayed> moves = played.all<MovePlayed>();
  ASSERT_EQ(moves.size(), game.plies.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const PlyRecord& ply = game.plies[i];
    SCOPED_TRACE("ply " + std::to_string(i + 1) + " " + ply.uci);
    Result<std::string> san = play_move_text(*replay, ply.uci);
    ASSERT_TRUE(san) << "an illegal move was recorded";
    EXPECT_EQ(*san, ply.san);
    EXPECT_EQ(moves[i].uci, ply.uci);
    EXPECT_EQ(moves[i].san, ply.san);
    EXPECT_EQ(moves[i].ply, ply.ply);
    EXPECT_EQ(moves[i].side, ply.side);
    EXPECT_EQ(moves[i].ms_used, ply.ms_used);
    EXPECT_EQ(moves[i].clock_ms, clock_ms_field(ply.clock_ms));
    EXPECT_EQ(moves[i].eval, ply.eval);
    EXPECT_EQ(moves[i].book, ply.book);
    EXPECT_EQ(moves[i].fen, format_fen(*replay));
  }
  EXPECT_EQ(format_fen(*replay), game.final_fen);

  const std::vector<GameEnded> ended = played.all<GameEnded>();
  if (game.result.reason == TerminationReason::Voided) {
    EXPECT_TRUE(ended.empty());
    return;
  }
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<GameEnded>(played.events.back()));
  EXPECT_EQ(ended[0].result, game.result);
  EXPECT_EQ(ended[0].plies, game.plies.size());
  EXPECT_EQ(ended[0].final_fen, game.final_fen);
}

}  // namespace thandrosil::testing
