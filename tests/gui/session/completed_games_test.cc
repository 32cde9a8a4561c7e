#include "gui/session/completed_games.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

GameSummary summary(std::uint64_t game, std::string white, std::string black, std::optional<std::string> opening) {
  GameSummary s{game,
                static_cast<std::uint32_t>(game / 2 + 1),
                std::move(white),
                std::move(black),
                "1/2-1/2",
                "Draw by the seventy-five-move rule, a text longer than a short string",
                1,
                std::move(opening)};
  s.termination = TerminationReason::SeventyFiveMoveRule;
  return s;
}

// Every game comes back whole and in order, texts shared or not, an absent
// opening absent, the side at fault kept.
TEST(CompletedGames, GivesBackEveryGameWhole) {
  std::vector<GameSummary> games = {
      summary(1, "Alpha", "Beta", "Sicilian Defence, Najdorf Variation"),
      summary(2, "Beta", "Alpha", std::nullopt),
      summary(3, "Alpha", "Gamma with a name past fifteen bytes", "Sicilian Defence, Najdorf Variation"),
      summary(4, "", "Beta", std::string()),
      summary(5, "Beta", "Gamma with a name past fifteen bytes", std::nullopt),
  };
  games[0].at_fault = Side::Black;
  games[4].at_fault = Side::White;
  CompletedGames list;
  EXPECT_TRUE(list.empty());
  for (const GameSummary& g : games) list.push_back(g);
  ASSERT_EQ(list.size(), games.size());
  EXPECT_EQ(list, games);
  EXPECT_EQ(list[2], games[2]);
  EXPECT_EQ(list[1].opening, std::nullopt);
  EXPECT_EQ(list[3].opening, std::string());
  EXPECT_EQ(list[4].at_fault, Side::White);
  EXPECT_EQ(list[1].at_fault, std::nullopt);
  EXPECT_EQ(list.to_vector(), games);
}

// A game whose texts the list already holds costs a row of fixed size, far
// below a summary with its own copies of the texts.
TEST(CompletedGames, GamesSharingTheirTextsCostOneSmallRowEach) {
  CompletedGames list;
  for (std::uint64_t g = 0; g < 100; ++g) list.push_back(summary(g, "Alpha", "Beta", "Queen's Gambit Declined"));
  const std::size_t hundred = list.memory_bytes();
  for (std::uint64_t g = 100; g < 10'100; ++g) list.push_back(summary(g, "Alpha", "Beta", "Queen's Gambit Declined"));
  const double per_game = static_cast<double>(list.memory_bytes() - hundred) / 10'000.0;
  EXPECT_LE(per_game, 96.0) << "bytes per game, the row array's spare room included";
  EXPECT_LT(per_game, static_cast<double>(sizeof(GameSummary)));
}

}  // namespace
}  // namespace thandrosil
