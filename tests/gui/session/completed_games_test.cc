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

// Game numbers past 32 bits and ply counts past 16 come back whole beside
// the small ones.
TEST(CompletedGames, LargeGameNumbersAndPlyCountsComeBackWhole) {
  std::vector<GameSummary> games = {
      summary(1, "Alpha", "Beta", std::nullopt), summary(std::uint64_t{1} << 40, "Alpha", "Beta", std::nullopt),
      summary(3, "Alpha", "Beta", std::nullopt), summary(4, "Alpha", "Beta", std::nullopt)};
  games[2].plies = 65535;
  games[3].plies = 70000;
  CompletedGames list;
  for (const GameSummary& g : games) list.push_back(g);
  EXPECT_EQ(list, games);
}

// A long run's list grows by little more than a row of 16 bytes a game: no
// array doubling leaves spare room behind, so the desktop session after
// 100,000 games holds within 2 MB of what it held after 10,000.
TEST(CompletedGames, ALongRunCostsLittleMoreThanSixteenBytesAGame) {
  CompletedGames list;
  std::uint64_t g = 1;
  for (; g <= 10'000; ++g) list.push_back(summary(g, g % 2 ? "Alpha" : "Beta", g % 2 ? "Beta" : "Alpha", "QGD"));
  const std::size_t ten_thousand = list.memory_bytes();
  for (; g <= 100'000; ++g) list.push_back(summary(g, g % 2 ? "Alpha" : "Beta", g % 2 ? "Beta" : "Alpha", "QGD"));
  const double per_game = static_cast<double>(list.memory_bytes() - ten_thousand) / 90'000.0;
  EXPECT_LE(per_game, 17.0) << "bytes per game";
}

}  // namespace
}  // namespace thandrosil
