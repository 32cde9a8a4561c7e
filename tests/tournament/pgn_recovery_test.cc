#include "core/tournament/pgn_recovery.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/openings/pgn_output.h"
#include "tests/support/files.h"
#include "tests/tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::read_file;
using testing::TempFolder;

GameRecord game(std::uint64_t number, std::vector<std::pair<std::string, std::string>> moves, GameOutcome outcome) {
  GameRecord record;
  record.white_name = "A";
  record.black_name = "B";
  record.spec.game = number;
  record.spec.pair = number;
  record.spec.round = 1;
  record.result = GameResult{outcome, TerminationReason::DrawAdjudication, std::nullopt, std::nullopt};
  record.final_fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  std::uint32_t ply = 0;
  for (auto& [uci, san] : moves) {
    PlyRecord p;
    p.uci = uci;
    p.san = san;
    p.ply = ++ply;
    p.side = ply % 2 == 1 ? Side::White : Side::Black;
    p.ms_used = 10 * ply;
    p.clock_ms = 60000 - 10 * ply;
    p.eval = EvalInfo{};
    p.eval->score_cp = 12;
    p.eval->depth = 3;
    record.plies.push_back(std::move(p));
  }
  return record;
}

TEST(PgnRecovery, ATornLastGameIsCutOffWhereverTheCrashCame) {
  const GameRecord one = game(1, {{"e2e4", "e4"}, {"e7e5", "e5"}}, GameOutcome::Draw);
  const GameRecord two = game(2, {{"d2d4", "d4"}}, GameOutcome::WhiteWins);
  const GameRecord three = game(3, {{"c2c4", "c4"}, {"c7c5", "c5"}}, GameOutcome::BlackWins);
  const std::string whole = write_pgn_game(PgnHeader{}, one) + write_pgn_game(PgnHeader{}, two);
  const std::string torn = write_pgn_game(PgnHeader{}, three);
  const std::size_t tags_end = torn.find("\n\n") + 2;
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{8}, tags_end - 1, tags_end, tags_end + 5, torn.size() - 1}) {
    SCOPED_TRACE(cut);
    TempFolder folder;
    testing::write_file(folder / "games.pgn", whole + torn.substr(0, cut));
    Result<std::set<std::uint64_t>> numbers = recover_pgn_file(folder / "games.pgn", {1, 2, 3});
    ASSERT_TRUE(numbers.has_value()) << numbers.error().to_string();
    EXPECT_EQ(*numbers, (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(read_file(folder / "games.pgn"), whole);
  }
}

TEST(PgnRecovery, ACompleteFileIsLeftAlone) {
  TempFolder folder;
  EXPECT_EQ(recover_pgn_file(folder / "missing.pgn", {1}).value(), std::set<std::uint64_t>{});
  const std::string whole = write_pgn_game(PgnHeader{}, game(4, {}, GameOutcome::WhiteWins)) +
                            write_pgn_game(PgnHeader{}, game(9, {{"e2e4", "e4"}}, GameOutcome::Draw));
  testing::write_file(folder / "games.pgn", whole);
  EXPECT_EQ(recover_pgn_file(folder / "games.pgn", {4, 9}).value(), (std::set<std::uint64_t>{4, 9}));
  EXPECT_EQ(read_file(folder / "games.pgn"), whole);
}

// A PGN ahead of the log (an older version went on appending after its log
// failed) loses the games the log does not hold, wherever they are, and
// keeps the others in order; a torn last game goes too.
TEST(PgnRecovery, GamesTheLogDoesNotHoldAreDropped) {
  std::vector<std::string> texts;
  for (std::uint64_t n = 1; n <= 4; ++n)
    texts.push_back(write_pgn_game(PgnHeader{}, game(n, {{"e2e4", "e4"}}, GameOutcome::Draw)));
  std::string foreign = texts[0];
  foreign.erase(foreign.find("[GameNumber"),
                foreign.find('\n', foreign.find("[GameNumber")) + 1 - foreign.find("[GameNumber"));
  struct Case {
    std::string name;
    std::string file;
    std::set<std::uint64_t> logged;
    std::string left;
    std::set<std::uint64_t> numbers;
  };
  const std::vector<Case> cases = {
      {"the tail", texts[0] + texts[1] + texts[2], {1}, texts[0], {1}},
      {"the middle", texts[0] + texts[1] + texts[2] + texts[3], {1, 3, 4}, texts[0] + texts[2] + texts[3], {1, 3, 4}},
      {"all", texts[0] + texts[1], {}, "", {}},
      {"with a torn tail", texts[0] + texts[1] + texts[2].substr(0, 20), {2}, texts[1], {2}},
      {"not a game of ours", foreign + texts[1], {}, foreign, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    testing::write_file(folder / "games.pgn", c.file);
    Result<std::set<std::uint64_t>> numbers = recover_pgn_file(folder / "games.pgn", c.logged);
    ASSERT_TRUE(numbers.has_value()) << numbers.error().to_string();
    EXPECT_EQ(*numbers, c.numbers);
    EXPECT_EQ(read_file(folder / "games.pgn"), c.left);
  }
}

// A file read in pieces mends alike: games that straddle the pieces (a long
// game, many short ones) are kept whole and in order, and nothing of the
// mend is left beside the file.
TEST(PgnRecovery, ALargeFileIsMendedWholeAndLeavesNothingBeside) {
  std::vector<std::pair<std::string, std::string>> long_game;
  for (int i = 0; i < 2000; ++i) long_game.push_back(i % 2 == 0 ? std::pair{"g1f3", "Nf3"} : std::pair{"g8f6", "Nf6"});
  std::string file;
  std::string left;
  std::set<std::uint64_t> logged;
  for (std::uint64_t n = 1; n <= 600; ++n) {
    const std::string text = write_pgn_game(
        PgnHeader{},
        game(n, n % 200 == 1 ? long_game : std::vector<std::pair<std::string, std::string>>{{"e2e4", "e4"}},
             GameOutcome::Draw));
    file += text;
    if (n == 3 || n == 450) continue;
    left += text;
    logged.insert(n);
  }
  TempFolder folder;
  testing::write_file(folder / "games.pgn", file + file.substr(0, 100));
  Result<std::set<std::uint64_t>> numbers = recover_pgn_file(folder / "games.pgn", logged);
  ASSERT_TRUE(numbers.has_value()) << numbers.error().to_string();
  EXPECT_EQ(*numbers, logged);
  EXPECT_EQ(read_file(folder / "games.pgn"), left);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"games.pgn"});
}

// A PGN that cannot be read names itself and the step.
TEST(PgnRecovery, AnUnreadableFileIsNamedInItsError) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "games.pgn");
  Result<std::set<std::uint64_t>> numbers = recover_pgn_file(folder / "games.pgn", {});
  ASSERT_FALSE(numbers.has_value());
  EXPECT_EQ(numbers.error().to_string(),
            "io error: reading " + (folder / "games.pgn").string() + ": Is a directory (os error 21)");
}

TEST(PgnRecovery, GamesAreRebuiltFromTheirLastStartInTheLog) {
  const GameRecord one = game(1, {{"e2e4", "e4"}, {"e7e5", "e5"}}, GameOutcome::Draw);
  std::vector<Event> events = {TournamentStarted{"Test", {"A", "B"}, 1, "match", 4}};
  const auto start = [](std::uint64_t number) {
    return GameStarted{number, 1, number, "A", "B", std::nullopt, std::nullopt, false};
  };
  const auto move = [](std::uint64_t number, const PlyRecord& p) {
    return MovePlayed{.game = number,
                      .ply = p.ply,
                      .side = p.side,
                      .uci = p.uci,
                      .san = p.san,
                      .ms_used = p.ms_used,
                      .clock_ms = static_cast<std::uint64_t>(p.clock_ms),
                      .eval = p.eval,
                      .book = p.book,
                      .fen = "fen"};
  };
  // Game 1 cut short by a crash, then played again in full.
  events.push_back(start(1));
  events.push_back(move(1, one.plies[0]));
  events.push_back(start(1));
  events.push_back(start(2));
  for (const PlyRecord& p : one.plies) events.push_back(move(1, p));
  events.push_back(GameEnded{.game = 1,
                             .round = 1,
                             .pair = 1,
                             .white = "A",
                             .black = "B",
                             .result = one.result,
                             .plies = 2,
                             .final_fen = one.final_fen});
  // Game 2 never ended; game 3 is not asked for.
  events.push_back(start(3));
  events.push_back(testing::game_ended(3, "A", "B", GameOutcome::WhiteWins));
  TempFolder folder;
  testing::write_event_log(folder.path(), events);

  std::vector<GameRecord> rebuilt;
  Result<void> done = rebuild_game_records(folder.path(), {1, 2}, [&](GameRecord record) -> Result<void> {
    rebuilt.push_back(std::move(record));
    return {};
  });
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  ASSERT_EQ(rebuilt.size(), 1u);
  const GameRecord& again = rebuilt[0];
  EXPECT_EQ(again.plies, one.plies);
  EXPECT_EQ(again.result, one.result);
  EXPECT_EQ(again.final_fen, one.final_fen);
  EXPECT_EQ(again.spec.game, 1u);
  EXPECT_EQ(write_pgn_game(PgnHeader{}, again), write_pgn_game(PgnHeader{}, one));
}

// Each game is handed on as its end is read, in the order the games ended,
// and the first refusal ends the rebuilding there.
TEST(PgnRecovery, RebuiltGamesGoOnAsTheyEndAndARefusalStopsThem) {
  std::vector<Event> events = {TournamentStarted{"Test", {"A", "B"}, 1, "match", 4}};
  for (std::uint64_t number : {1, 2, 3}) {
    events.push_back(GameStarted{number, 1, number, "A", "B", std::nullopt, std::nullopt, false});
  }
  for (std::uint64_t number : {3, 1, 2}) events.push_back(testing::game_ended(number, "A", "B", GameOutcome::Draw));
  TempFolder folder;
  testing::write_event_log(folder.path(), events);

  std::vector<std::uint64_t> order;
  Result<void> all = rebuild_game_records(folder.path(), {1, 2, 3}, [&](GameRecord record) -> Result<void> {
    order.push_back(record.spec.game);
    return {};
  });
  ASSERT_TRUE(all.has_value()) << all.error().to_string();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1, 2}));

  order.clear();
  Result<void> refused = rebuild_game_records(folder.path(), {1, 2, 3}, [&](GameRecord record) -> Result<void> {
    order.push_back(record.spec.game);
    if (record.spec.game == 1) return fail(Error::config("no room"));
    return {};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), Error::config("no room").to_string());
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1}));
}

}  // namespace
}  // namespace thandrosil
