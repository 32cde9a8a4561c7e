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

// The marks of a run whose log books the games `booked` and holds the start
// (with every move) of the games `open`.
RunGameMarks marks_of(const std::vector<GameRecord>& booked, const std::vector<GameRecord>& open = {}) {
  RunGameMarks marks;
  for (const GameRecord& record : booked) marks[record.spec.game] = run_game_mark(PgnHeader{}, record, true);
  for (const GameRecord& record : open) marks[record.spec.game] = run_game_mark(PgnHeader{}, record, false);
  return marks;
}

// The log's records of a game of `game`'s making: its start, a move.
GameStarted start(std::uint64_t number) {
  return GameStarted{number, 1, number, "A", "B", std::nullopt, std::nullopt, false};
}

MovePlayed move(std::uint64_t number, const PlyRecord& p) {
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
    Result<PgnMend> mend = recover_pgn_file(folder / "games.pgn", PgnHeader{}, marks_of({one, two, three}));
    ASSERT_TRUE(mend.has_value()) << mend.error().to_string();
    EXPECT_EQ(mend->present, (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(mend->torn_bytes, cut);
    EXPECT_EQ(mend->others, 0u);
    EXPECT_EQ(read_file(folder / "games.pgn"), whole);
  }
}

TEST(PgnRecovery, ACompleteFileIsLeftAlone) {
  TempFolder folder;
  const GameRecord four = game(4, {}, GameOutcome::WhiteWins);
  const GameRecord nine = game(9, {{"e2e4", "e4"}}, GameOutcome::Draw);
  EXPECT_EQ(recover_pgn_file(folder / "missing.pgn", PgnHeader{}, marks_of({four})).value().present,
            std::set<std::uint64_t>{});
  const std::string whole = write_pgn_game(PgnHeader{}, four) + write_pgn_game(PgnHeader{}, nine);
  testing::write_file(folder / "games.pgn", whole);
  EXPECT_EQ(recover_pgn_file(folder / "games.pgn", PgnHeader{}, marks_of({four, nine})).value().present,
            (std::set<std::uint64_t>{4, 9}));
  EXPECT_EQ(read_file(folder / "games.pgn"), whole);
}

// A PGN ahead of the log (an older version went on appending after its log
// failed) loses the run's games the log does not book, wherever they are, and
// keeps the others in order; a torn last game goes too.
TEST(PgnRecovery, GamesTheLogDoesNotHoldAreDropped) {
  std::vector<GameRecord> records;
  std::vector<std::string> texts;
  for (std::uint64_t n = 1; n <= 4; ++n) {
    records.push_back(game(n, {{"e2e4", "e4"}}, GameOutcome::Draw));
    texts.push_back(write_pgn_game(PgnHeader{}, records.back()));
  }
  std::string foreign = texts[0];
  foreign.erase(foreign.find("[GameNumber"),
                foreign.find('\n', foreign.find("[GameNumber")) + 1 - foreign.find("[GameNumber"));
  struct Case {
    std::string name;
    std::string file;
    std::set<std::uint64_t> logged;
    std::set<std::uint64_t> started;  // the log's games not booked
    std::string left;
    std::set<std::uint64_t> numbers;
  };
  const std::vector<Case> cases = {
      {"the tail", texts[0] + texts[1] + texts[2], {1}, {2, 3}, texts[0], {1}},
      {"the middle",
       texts[0] + texts[1] + texts[2] + texts[3],
       {1, 3, 4},
       {2},
       texts[0] + texts[2] + texts[3],
       {1, 3, 4}},
      {"all", texts[0] + texts[1], {}, {1, 2}, "", {}},
      {"with a torn tail", texts[0] + texts[1] + texts[2].substr(0, 20), {2}, {1}, texts[1], {2}},
      {"not a game of ours", foreign + texts[1], {}, {2}, foreign, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GameRecord> booked;
    std::vector<GameRecord> open;
    for (const GameRecord& record : records) {
      if (c.logged.contains(record.spec.game)) booked.push_back(record);
      if (c.started.contains(record.spec.game)) open.push_back(record);
    }
    TempFolder folder;
    testing::write_file(folder / "games.pgn", c.file);
    Result<PgnMend> mend = recover_pgn_file(folder / "games.pgn", PgnHeader{}, marks_of(booked, open));
    ASSERT_TRUE(mend.has_value()) << mend.error().to_string();
    EXPECT_EQ(mend->present, c.numbers);
    EXPECT_EQ(mend->dropped, c.started);
    EXPECT_EQ(read_file(folder / "games.pgn"), c.left);
  }
}

// A PGN that gathers the games of many runs: a game is the run's only when its
// text is the one the run writes for what its log holds of it. The games of
// other runs are kept, in order and whatever their numbers, and so is a tail
// that is not a game of the run; a game of the run written on another day or
// with its clocks unknown to the log is still its own.
TEST(PgnRecovery, GamesOfOtherRunsAreKeptWhateverTheirNumbers) {
  const GameRecord one = game(1, {{"e2e4", "e4"}, {"e7e5", "e5"}}, GameOutcome::Draw);
  const GameRecord two = game(2, {{"d2d4", "d4"}}, GameOutcome::WhiteWins);
  const GameRecord four = game(4, {{"c2c4", "c4"}}, GameOutcome::BlackWins);
  const RunGameMarks ours = marks_of({one}, {two, four});

  GameRecord clocked = one;
  clocked.white_time_control.form = TimeControl::PerMove{1000};
  std::string ours_one = write_pgn_game(PgnHeader{}, clocked);
  const std::size_t date = ours_one.find("[Date \"") + 7;
  ours_one.replace(date, 10, "1999.12.31");
  PgnHeader other_event;
  other_event.event = "Another run";
  GameRecord longer = two;  // the log holds its first move only
  longer.plies.push_back(longer.plies.front());
  longer.plies.back().ply = 2;
  longer.plies.back().side = Side::Black;
  GameRecord other_result = one;
  other_result.result.outcome = GameOutcome::WhiteWins;
  const std::string others = write_pgn_game(other_event, one) + write_pgn_game(PgnHeader{}, other_result) +
                             write_pgn_game(PgnHeader{}, longer) +
                             write_pgn_game(PgnHeader{}, game(3, {{"e2e4", "e4"}}, GameOutcome::Draw));
  const std::string ahead = write_pgn_game(PgnHeader{}, four);
  // Another run's game torn by its crash, and a file another program wrote.
  const std::string torn_other = write_pgn_game(other_event, one).substr(0, 40);
  const std::string crlf = "[Event \"db\"]\r\n[Result \"*\"]\r\n\r\n1. e4 *\r\n\r\n";
  struct Case {
    std::string name;
    std::string file;
    std::string left;
    PgnMend mend;
  };
  const Case cases[] = {
      {"around the run's games", others + ours_one + ahead + others + torn_other,
       others + ours_one + others + torn_other, PgnMend{.present = {1}, .dropped = {4}, .torn_bytes = 0, .others = 8}},
      {"another program's file", crlf, crlf, PgnMend{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    testing::write_file(folder / "games.pgn", c.file);
    Result<PgnMend> mend = recover_pgn_file(folder / "games.pgn", PgnHeader{}, ours);
    ASSERT_TRUE(mend.has_value()) << mend.error().to_string();
    EXPECT_EQ(mend->present, c.mend.present);
    EXPECT_EQ(mend->dropped, c.mend.dropped);
    EXPECT_EQ(mend->others, c.mend.others);
    EXPECT_EQ(mend->torn_bytes, c.mend.torn_bytes);
    EXPECT_EQ(read_file(folder / "games.pgn"), c.left);
  }
}

// What a mend tells: each thing it did, long lists of games cut short, and
// nothing when the file held the run's games alone, complete.
TEST(PgnRecovery, AMendSaysWhatItDid) {
  std::set<std::uint64_t> many;
  for (std::uint64_t n = 1; n <= 12; ++n) many.insert(n);
  struct Case {
    PgnMend mend;
    std::set<std::uint64_t> restored;
    std::string said;
  };
  const Case cases[] = {
      {PgnMend{.present = {1, 2}, .dropped = {}, .torn_bytes = 0, .others = 0}, {}, ""},
      {PgnMend{.present = {}, .dropped = {5, 6}, .torn_bytes = 57, .others = 21},
       {3},
       "/runs/all.pgn: cut off an incomplete last game (57 bytes); removed game(s) 5, 6 of this run, written ahead of "
       "its log, to be played again; restored game(s) 3 from the log; kept 21 game(s) that are not this run's"},
      {PgnMend{}, many, "/runs/all.pgn: restored game(s) 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more from the log"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_pgn_mend("/runs/all.pgn", c.mend, c.restored), c.said);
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
  std::vector<GameRecord> booked;
  std::vector<GameRecord> open;
  for (std::uint64_t n = 1; n <= 600; ++n) {
    const GameRecord record =
        game(n, n % 200 == 1 ? long_game : std::vector<std::pair<std::string, std::string>>{{"e2e4", "e4"}},
             GameOutcome::Draw);
    const std::string text = write_pgn_game(PgnHeader{}, record);
    file += text;
    if (n == 3 || n == 450) {
      open.push_back(record);
      continue;
    }
    left += text;
    logged.insert(n);
    booked.push_back(record);
  }
  TempFolder folder;
  testing::write_file(folder / "games.pgn", file + file.substr(0, 100));
  Result<PgnMend> mend = recover_pgn_file(folder / "games.pgn", PgnHeader{}, marks_of(booked, open));
  ASSERT_TRUE(mend.has_value()) << mend.error().to_string();
  EXPECT_EQ(mend->present, logged);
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
  Result<PgnMend> mend = recover_pgn_file(folder / "games.pgn", PgnHeader{}, {});
  ASSERT_FALSE(mend.has_value());
  EXPECT_EQ(mend.error().to_string(),
            "io error: reading " + (folder / "games.pgn").string() + ": Is a directory (os error 21)");
}

// The log marks each game as the run writes it, with the header the run
// gives it: a booked game by its last start, its moves and its end (an
// armageddon game with its mark), a game started and not ended by what the
// log holds of it; a voided game not at all.
TEST(PgnRecovery, TheLogMarksTheGamesAsTheRunWritesThem) {
  GameRecord one = game(1, {{"e2e4", "e4"}, {"e7e5", "e5"}}, GameOutcome::Draw);
  one.spec.armageddon = true;
  for (PlyRecord& p : one.plies) p.eval->pv = "e2e4 e7e5";
  const GameRecord two = game(2, {{"d2d4", "d4"}}, GameOutcome::Unterminated);
  std::vector<Event> events = {TournamentStarted{"Test", {"A", "B"}, 1, "knockout", std::nullopt}, start(1),
                               move(1, one.plies[0]), start(1)};
  for (const PlyRecord& p : one.plies) events.push_back(move(1, p));
  events.push_back(start(2));
  events.push_back(move(2, two.plies[0]));
  events.push_back(start(3));
  GameEnded voided = testing::game_ended(3, "A", "B", GameOutcome::Draw);
  voided.result.reason = TerminationReason::Voided;
  events.push_back(voided);
  events.push_back(GameEnded{.game = 1,
                             .round = 1,
                             .pair = 1,
                             .white = "A",
                             .black = "B",
                             .result = one.result,
                             .plies = 2,
                             .final_fen = one.final_fen,
                             .armageddon = true});
  TempFolder folder;
  testing::write_event_log(folder.path(), events);

  PgnHeader header;
  header.event = "Test";
  header.pgn_pv = true;
  header.white_pov.black = true;
  std::vector<std::string> asked;
  Result<RunGameMarks> marks = read_run_game_marks(folder.path(), [&](const GameRecord& record) {
    asked.push_back(record.white_name + "-" + record.black_name);
    return header;
  });
  ASSERT_TRUE(marks.has_value()) << marks.error().to_string();
  EXPECT_EQ(*marks, (RunGameMarks{{1, pgn_game_mark(write_pgn_game(header, one), true)},
                                  {2, pgn_game_mark(write_pgn_game(header, two), false)}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"A-B", "A-B"}));
  EXPECT_NE((*marks)[1], run_game_mark(PgnHeader{}, one, true));
}

TEST(PgnRecovery, GamesAreRebuiltFromTheirLastStartInTheLog) {
  const GameRecord one = game(1, {{"e2e4", "e4"}, {"e7e5", "e5"}}, GameOutcome::Draw);
  std::vector<Event> events = {TournamentStarted{"Test", {"A", "B"}, 1, "match", 4}};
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
