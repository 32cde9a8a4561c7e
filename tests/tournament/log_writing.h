// Event logs written by hand for the resume tests: records numbered from 0
// in the given order, one line each, as the event store writes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/event.h"
#include "tests/support/files.h"

namespace thandrosil::testing {

inline void write_event_log(const std::filesystem::path& folder, const std::vector<Event>& events) {
  std::string text;
  for (std::size_t i = 0; i < events.size(); ++i) {
    LoggedEvent record{i, i, 1'700'000'000'000 + static_cast<std::int64_t>(i), events[i]};
    EXPECT_TRUE(serialize_logged_event(record, text).has_value());
    text += '\n';
  }
  std::filesystem::create_directories(folder);
  write_file(folder / "events.jsonl", text);
}

// The beginning of a game, which every `game_ended` of a log follows.
inline GameStarted started_game(std::uint64_t game, std::string white, std::string black) {
  GameStarted started;
  started.game = game;
  started.round = 1;
  started.pair = (game + 1) / 2;
  started.white = std::move(white);
  started.black = std::move(black);
  return started;
}

inline GameEnded game_ended(std::uint64_t game, std::string white, std::string black, GameOutcome outcome,
                            TerminationReason reason = TerminationReason::Checkmate, std::uint32_t plies = 30) {
  return GameEnded{.game = game,
                   .round = 1,
                   .pair = (game + 1) / 2,
                   .white = std::move(white),
                   .black = std::move(black),
                   .result = GameResult{outcome, reason, std::nullopt, std::nullopt},
                   .plies = plies,
                   .final_fen = "8/8/8/8/8/8/8/K6k w - - 0 1"};
}

}  // namespace thandrosil::testing
