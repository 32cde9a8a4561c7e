/*
 * Checks the PGN and EPD writers on game records put together move by move with GameBuilder. Texts
 * from write_pgn_game and write_epd_result, and the files the append functions leave, are compared
 * exactly, in part against golden files. The date changes with the day, so it is masked before a
 * golden comparison. Two peer tests go the other way: written games are read back by pgn-extract
 * and by the project's own book reader, then compared with the recorded moves. File errors are
 * provoked with real paths that cannot be created, opened or written.
 */
#include "core/openings/pgn_output.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/openings/pgnbook.h"
#include "openings/game_builder.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

// The checked-in golden files.
std::filesystem::path data_path(std::string_view name) { return testing::source_file("tests/openings/data") / name; }

using testing::find_tool;
using testing::read_file;
using testing::TempFolder;
using testing_games::cp;
using testing_games::GameBuilder;
using testing_games::mate;

// Takes the parsed value at once, so only text that parses may be passed.
TimeControl tc(std::string_view text) { return parse_time_control(text).value(); }

// The Date tag is the day of writing; goldens hold a fixed stand-in.
// Every tag `[Date "dddd.dd.dd"]` (d a digit) becomes `[Date "????.??.??"]`.
std::string without_date(std::string text) {
  static constexpr std::string_view kTag = "[Date \"";
  // A d stands for one digit; the other characters, closing quote and bracket included, must match
  // themselves.
  static constexpr std::string_view kShape = "dddd.dd.dd\"]";
  // The search goes on at the next character. That stays correct after a replacement, because the
  // mask has the same ten characters as a date and nothing shifts.
  for (std::size_t at = text.find(kTag); at != std::string::npos; at = text.find(kTag, at + 1)) {
    const std::size_t value = at + kTag.size();
    // Too little text is left for a whole value, so no later tag can fit either. The subtraction
    // cannot wrap, since the tag was found in full.
    if (text.size() - value < kShape.size()) break;
    bool fits = true;
    for (std::size_t i = 0; i < kShape.size() && fits; ++i) {
      const char c = text[value + i];
      fits = kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i];
    }
    if (fits) text.replace(value, 10, "????.??.??");
  }
  return text;
}

// The movetext of a single game's PGN text: everything after the first empty line.
std::string movetext_of(const std::string& pgn) { return pgn.substr(pgn.find("\n\n") + 2); }

// Empty lines are kept, but a final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
// A last line without a line end counts too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Reads from the top while lines begin with '[', so the empty line before the movetext ends it.
// Tests address tags by position: 0 is Event, and back() is the last tag written.
std::vector<std::string> tag_lines_of(const std::string& pgn) {
  std::vector<std::string> tags;
  std::size_t at = 0;
  while (at < pgn.size() && pgn[at] == '[') {
    std::size_t end = pgn.find('\n', at);
    tags.push_back(pgn.substr(at, end - at));
    at = end + 1;
  }
  return tags;
}

struct GoldenGame {
  // Also the stem of the golden files, one ending in .pgn and one in .epd.
  std::string name;
  PgnHeader header;
  GameRecord record;
};

// Used twice: compared with the goldens, and, except for Chess960 games, sent through pgn-extract.
// A new or changed game needs its two golden files rewritten, and a standard one must also be
// legal for that tool.
std::vector<GoldenGame> golden_games() {
  std::vector<GoldenGame> games;

  // A standard game with two book plies, scores with and without depth, and a
  // queen-side castling; it ends in mate.
  {
    GameBuilder g;
    // The first number is the game's, the second the round's. Equal controls give a single
    // TimeControl tag.
    g.names("Morphy", "Duke Karl").numbers(1, 1).clocks(tc("40/60"), tc("40/60"));
    g.book("e4").book("e5");
    g.move("Nf3", 1250, cp(20, 12)).move("d6", 2000, cp(-15, 11)).move("d4", 980, cp(35, 14));
    // Bg4 has a time but no score, and the next move has a score without a depth, so shorter forms
    // of the move comment occur in the golden too.
    g.move("Bg4", 3100).move("dxe5", 1500, cp(80)).move("Bxf3", 2460, cp(-60, 13));
    g.move("Qxf3", 700, cp(75, 15)).move("dxe5", 1200, cp(-70, 15)).move("Bc4", 800, cp(90, 16));
    g.move("Nf6", 1800, cp(-85, 15)).move("Qb3", 1000, cp(120, 16)).move("Qe7", 2200, cp(-130, 15));
    g.move("Nc3", 900, cp(140, 17)).move("c6", 2300, cp(-150, 16)).move("Bg5", 1100, cp(180, 17));
    g.move("b5", 2900, cp(-210, 16)).move("Nxb5", 4000, cp(350, 18)).move("cxb5", 1000, cp(-340, 17));
    g.move("Bxb5+", 600, cp(360, 18)).move("Nbd7", 500, cp(-370, 18)).move("O-O-O", 1400, cp(400, 19));
    // Mate distances are seen from the mover, so the sign alternates: White's 5, 4, 3, 2, 1 are
    // answered by Black's -4, -3, -2, -1. The move that mates carries 1.
    g.move("Rd8", 2100, cp(-420, 18)).move("Rxd7", 300, mate(5, 20)).move("Rxd7", 100, mate(-4, 20));
    g.move("Rd1", 200, mate(4, 22)).move("Qe6", 900, mate(-3, 22)).move("Bxd7+", 150, mate(3, 24));
    g.move("Nxd7", 100, mate(-2, 24)).move("Qb8+", 90, mate(2, 30)).move("Nxb8", 50, mate(-1, 30));
    g.move("Rd8#", 40, mate(1, 30));
    g.result(GameOutcome::WhiteWins, TerminationReason::Checkmate);
    games.push_back({"standard", PgnHeader{}, g.build()});
  }

  // A Chess960 game: both sides castle queen-side at once; the clocks differ.
  {
    // The castling rights name rook files: the rooks stand on c and e, with the king on d between
    // them.
    GameBuilder g("bnrkrqnb/pppppppp/8/8/8/8/PPPPPPPP/BNRKRQNB w CEce - 0 1", true);
    g.names("Carla", "Dmitri").numbers(7, 3).clocks(tc("40/60"), tc("60+1"));
    OpeningInfo info;
    info.index = 4;
    info.source = "chess960:123/123";
    // The same FEN as the start position, so the writer leaves out the OpeningFEN tag.
    info.fen = "bnrkrqnb/pppppppp/8/8/8/8/PPPPPPPP/BNRKRQNB w CEce - 0 1";
    g.opening(info);
    // White's king goes from d1 to c1 and the rook from c1 to d1. They trade squares, which is why
    // castling is possible on move two without clearing a piece.
    g.move("d4", 1000, cp(10, 8)).move("d5", 1000, cp(-5, 8)).move("O-O-O", 1000, cp(12, 9));
    g.move("O-O-O", 1000, cp(0, 9)).move("Nc3", 2000, cp(0, 10)).move("Nc6", 2000, cp(0, 10));
    g.result(GameOutcome::Draw, TerminationReason::DrawAgreement);
    PgnHeader header;
    header.event = "Fischer random weekend";
    header.site = "Lab 2";
    games.push_back({"chess960", header, g.build()});
  }

  // A game from a position with Black to move at move 12; both engines report
  // from White's point of view. White wins on time.
  {
    // The FEN's move number and side to move set the first number in the movetext, here "12...
    // Nf6".
    GameBuilder g("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 3 12");
    g.names("Whitepov One", "Whitepov Two").numbers(12, 2).clocks(tc("5+0.1"), tc("5+0.1"));
    // Scores are stored as the engines sent them and turned when written: Black's -35 from White's
    // view becomes +0.35 for the mover, and the 40 after Bc5 becomes -0.40.
    g.move("Nf6", 450, cp(-35, 9)).move("Nc3", 300, cp(-35, 9)).move("Bc5", 510, cp(40, 10));
    g.move("Nxe5", 220, cp(10, 10));
    // The third argument is the side at fault, which the closing comment names as the one who lost
    // on time.
    g.result(GameOutcome::WhiteWins, TerminationReason::TimeForfeit, Side::Black);
    PgnHeader header;
    header.white_pov = {.white = true, .black = true};
    games.push_back({"black_first", header, g.build()});
  }

  // A forfeit before the first move; the names need escaping.
  {
    GameBuilder g;
    // The quote and the backslash are escaped with a backslash, and the line break becomes a
    // blank, since a tag must stay on one line.
    g.names("Quote\"Back\\slash", "Second\nLine").numbers(3, 1).clocks(tc("inf"), tc("inf"));
    // White's engine is at fault, so Black wins a game that has no plies.
    g.result(GameOutcome::BlackWins, TerminationReason::EngineCrash, Side::White);
    games.push_back({"forfeit", PgnHeader{}, g.build()});
  }

  // Mate scores with principal variations that hold braces and run past one line.
  {
    GameBuilder g;
    g.names("Mater", "Victim").numbers(5, 4).clocks(tc("40/120:20/60:30+0.5"), tc("40/120:20/60:30+0.5"));
    // The variation alone has 72 characters. With the score, the time, the label and the braces
    // the comment passes 80, so it must be broken at a blank.
    g.move("e4", 1000, cp(30, 10, "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7 Re1 b5 Bb3 d6 c3 O-O h3 Nb8 d4 Nbd7"));
    // A closing brace inside a variation would end the PGN comment early and leave "Nf3" standing
    // as a move. This game has balanced and unbalanced braces, and the writer drops them all.
    g.move("e5", 1000, cp(-25, 10, "e5 {book} Nf3"));
    g.move("Bc4", 1000, cp(40, 11, "Bc4 Nc6 Qh5 }"));
    g.move("Nc6", 1000, cp(-40, 11));
    g.move("Qh5", 1000, mate(2, 12, "Qh5 Nf6?? Qxf7#} {"));
    g.move("Nf6", 1000, mate(-1, 12, "Nf6 Qxf7#"));
    g.move("Qxf7#", 1000, mate(1, 14, "Qxf7#"));
    g.result(GameOutcome::WhiteWins, TerminationReason::Checkmate);
    PgnHeader header;
    // Without this the variations above would not reach the output.
    header.pgn_pv = true;
    games.push_back({"mate_pv", header, g.build()});
  }
  return games;
}

TEST(PgnOutputTest, GoldenGames) {
  TempFolder dir;
  // THANDROSIL_UPDATE_GOLDEN=1 rewrites the goldens (review the diff before committing).
  const bool update = std::getenv("THANDROSIL_UPDATE_GOLDEN") != nullptr;
  // Only the presence of the variable is tested, so any value, 0 included, turns the rewriting on.
  for (const GoldenGame& game : golden_games()) {
    SCOPED_TRACE(game.name);
    // Nested folders that do not exist yet: the writers create them.
    auto pgn = dir / ("out/pgn/" + game.name + ".pgn");
    auto epd = dir / ("out/epd/" + game.name + ".epd");
    ASSERT_TRUE(append_pgn_game(pgn, game.header, game.record));
    ASSERT_TRUE(append_epd_result(epd, game.record));
    // The mask is applied before the text is stored as well as before it is compared, so goldens
    // do not change from one day to the next.
    std::string pgn_text = without_date(read_file(pgn));
    std::string epd_text = read_file(epd);
    // The goldens are written before they are read below, so in this mode the comparisons pass
    // with the new text.
    if (update) {
      testing::write_file(data_path(game.name + ".pgn"), pgn_text);
      testing::write_file(data_path(game.name + ".epd"), epd_text);
    }
    EXPECT_EQ(pgn_text, read_file(data_path(game.name + ".pgn")));
    EXPECT_EQ(epd_text, read_file(data_path(game.name + ".epd")));
    for (const std::string& line : lines_of(pgn_text)) {
      // Checked apart from the goldens, so rewriting them cannot let a longer line through.
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

TEST(PgnOutputTest, DateIsTodayAndGamesAreAppended) {
  TempFolder dir;
  GameRecord first = GameBuilder().names("a", "b").numbers(1, 1).book("e4").build();
  GameRecord second = GameBuilder().names("c", "d").numbers(2, 1).book("d4").build();
  ASSERT_TRUE(append_pgn_game(dir / "games.pgn", PgnHeader{}, first));
  ASSERT_TRUE(append_pgn_game(dir / "games.pgn", PgnHeader{}, second));
  ASSERT_TRUE(append_epd_result(dir / "games.epd", first));
  ASSERT_TRUE(append_epd_result(dir / "games.epd", second));
  std::string text = read_file(dir / "games.pgn");
  // Appending adds nothing between games: the file is the two texts one after the other, each
  // bringing its own closing empty line.
  EXPECT_EQ(text, write_pgn_game(PgnHeader{}, first) + write_pgn_game(PgnHeader{}, second));
  EXPECT_EQ(read_file(dir / "games.epd"), write_epd_result(first) + write_epd_result(second));
  // The expected day is that of the local time zone, not of UTC.
  std::string today = fmt::format("[Date \"{:%Y.%m.%d}\"]", fmt::localtime(std::time(nullptr)));
  EXPECT_NE(text.find(today), std::string::npos) << text;
}

TEST(PgnOutputTest, MovetextEdgeCases) {
  // The expected movetext includes the empty line that closes a game, so each text ends in two
  // line breaks.
  struct Case {
    const char* name;
    GameRecord record;
    PgnHeader header;
    const char* movetext;
  };
  PgnHeader white_pov;
  // Both sides report from White's view. White's scores already fit the mover and stay; only
  // Black's change sign.
  white_pov.white_pov = {.white = true, .black = true};
  PgnHeader black_pov_only;
  // Here Black alone reports from White's view: White's mate(-3) stays -3M, while Black's mate(3,
  // 5) becomes -3M/5.
  black_pov_only.white_pov = {.white = false, .black = true};
  // A depth without a score is written with a question mark in the score's place, "?/7".
  EvalInfo depth_only;
  depth_only.depth = 7;
  // Times are milliseconds, written as seconds with two decimals and rounded: 1250 gives 1.25s and
  // 5 gives 0.01s. A FEN without its move number counts from 1, and a result without a side at
  // fault takes the loser from the outcome.
  const Case cases[] = {
      {"one book move, unterminated", GameBuilder().book("e4").build(), PgnHeader{},
       "1. e4 {book} {Unterminated} *\n\n"},
      {"clock only", GameBuilder().move("e4", 1250).build(), PgnHeader{}, "1. e4 {1.25s} {Unterminated} *\n\n"},
      {"black whitepov turned to the mover", GameBuilder().move("e4", 0, cp(-35)).move("e5", 10, cp(-35)).build(),
       white_pov, "1. e4 {-0.35 0.00s} e5 {+0.35 0.01s} {Unterminated} *\n\n"},
      {"mate without whitepov", GameBuilder().move("e4", 0, mate(-3)).move("e5", 0, mate(3, 5)).build(), black_pov_only,
       "1. e4 {-3M 0.00s} e5 {-3M/5 0.00s} {Unterminated} *\n\n"},
      {"zero score and no score", GameBuilder().move("e4", 5, cp(0, 1)).move("e5", 5, depth_only).build(), PgnHeader{},
       "1. e4 {+0.00/1 0.01s} e5 {?/7 0.01s} {Unterminated} *\n\n"},
      {"black to move at 12",
       GameBuilder("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 3 12").book("Nf6").book("Nc3").build(),
       PgnHeader{}, "12... Nf6 {book} 13. Nc3 {book} {Unterminated} *\n\n"},
      {"unreadable fullmove starts at 1",
       GameBuilder("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq -").book("Nf6").build(), PgnHeader{},
       "1... Nf6 {book} {Unterminated} *\n\n"},
      {"no moves", GameBuilder().result(GameOutcome::BlackWins, TerminationReason::TimeForfeit, Side::White).build(),
       PgnHeader{}, "{White loses on time} 0-1\n\n"},
      {"loser by outcome when no side is at fault",
       GameBuilder().result(GameOutcome::WhiteWins, TerminationReason::Resignation).build(), PgnHeader{},
       "{Black resigns} 1-0\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(movetext_of(write_pgn_game(c.header, c.record)), c.movetext);
  }
}

TEST(PgnOutputTest, TagsAndTheirConditions) {
  GameBuilder base;
  base.names("W", "B").numbers(42, 9).clocks(tc("40/60"), tc("40/60"));
  GameRecord record = base.build();
  EXPECT_EQ(tag_lines_of(write_pgn_game(PgnHeader{}, record))[0], "[Event \"Thandrosil tournament\"]");

  // Equal controls give one tag; different ones give a line for each side.
  auto tags = tag_lines_of(write_pgn_game(PgnHeader{}, record));
  // Elements 0 and 2 are compared with themselves: Event was checked above and Date depends on the
  // day. The list still fixes their places, the order of the rest and the count of eleven.
  EXPECT_EQ(tags, (std::vector<std::string>{tags[0], "[Site \"?\"]", tags[2], "[Round \"9\"]", "[White \"W\"]",
                                            "[Black \"B\"]", "[Result \"*\"]", "[GameNumber \"42\"]",
                                            "[TimeControl \"40/60\"]", "[PlyCount \"0\"]",
                                            "[Termination \"unterminated\"]"}));
  // The second control tag moves the later tags down by one, so PlyCount goes from index 9 to 10.
  record.black_time_control = tc("40/60+1");
  tags = tag_lines_of(write_pgn_game(PgnHeader{}, record));
  EXPECT_EQ(tags[8], "[WhiteTimeControl \"40/60\"]");
  EXPECT_EQ(tags[9], "[BlackTimeControl \"40/60+1\"]");
  EXPECT_EQ(tags[10], "[PlyCount \"0\"]");

  // An opening FEN is reported only when the game did not start from it.
  OpeningInfo info;
  info.source = "x.epd";
  info.fen = "8/8/8/8/8/8/8/K6k w - - 0 1";
  record.spec.opening = info;
  EXPECT_EQ(tag_lines_of(write_pgn_game(PgnHeader{}, record)).back(), "[OpeningFEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]");
  // The opening is unchanged; only the start position now equals its FEN, and that alone removes
  // the tag.
  record.start_fen = info.fen;
  for (const std::string& tag : tag_lines_of(write_pgn_game(PgnHeader{}, record))) {
    EXPECT_EQ(tag.find("OpeningFEN"), std::string::npos);
  }

  // Escaping, and line breaks kept out of tag values.
  PgnHeader header;
  // The carriage return and the line feed each become a blank, which is why two blanks stand
  // before "final".
  header.event = "Cup \"A\"\r\nfinal";
  header.site = "C:\\lab";
  record.white_name = "say \"hi\" \\o/";
  record.black_name = "two\nlines";
  tags = tag_lines_of(write_pgn_game(header, record));
  EXPECT_EQ(tags[0], "[Event \"Cup \\\"A\\\"  final\"]");
  EXPECT_EQ(tags[1], "[Site \"C:\\\\lab\"]");
  EXPECT_EQ(tags[4], "[White \"say \\\"hi\\\" \\\\o/\"]");
  EXPECT_EQ(tags[5], "[Black \"two lines\"]");
}

// A game scored by armageddon rules (every game of an armageddon run, a
// knockout's armageddon game) ends its tags with the mark; its Result stays
// the game's own, and no other game has the mark.
TEST(PgnOutputTest, ArmageddonScoringIsTheLastTag) {
  GameBuilder base;
  base.names("W", "B").numbers(7, 2).clocks(tc("40/60"), tc("40/60"));
  GameRecord record = base.build();
  record.result = GameResult{GameOutcome::Draw, TerminationReason::Repetition, std::nullopt, std::nullopt};
  OpeningInfo info;
  info.source = "x.epd";
  info.fen = "8/8/8/8/8/8/8/K6k w - - 0 1";
  record.spec.opening = info;
  // The tags of the same game without the mark, kept as the yardstick for both variants below.
  const std::vector<std::string> plain = tag_lines_of(write_pgn_game(PgnHeader{}, record));
  EXPECT_EQ(plain.back(), "[OpeningFEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]");
  PgnHeader run;
  run.armageddon = true;
  GameRecord armageddon_game = record;
  armageddon_game.spec.armageddon = true;
  // Either the run's header or the game's own spec is enough for the mark. Each pair sets just one
  // of them, so neither can hide a failure of the other.
  for (const auto& [header, game] : {std::pair{run, record}, std::pair{PgnHeader{}, armageddon_game}}) {
    std::vector<std::string> tags = tag_lines_of(write_pgn_game(header, game));
    ASSERT_EQ(tags.size(), plain.size() + 1);
    EXPECT_EQ(tags.back(), "[Armageddon \"1\"]");
    // With the mark removed, the rest must equal the plain tags, which covers the unchanged Result
    // as well as the order.
    tags.pop_back();
    EXPECT_EQ(tags, plain);
  }
}

TEST(PgnOutputTest, TerminationTagByReason) {
  // A null text means that the reason writes no Termination tag. A reason added to the enumeration
  // is not covered until it has a row here.
  const std::pair<TerminationReason, const char*> cases[] = {
      {TerminationReason::Checkmate, nullptr},
      {TerminationReason::Stalemate, nullptr},
      {TerminationReason::Repetition, nullptr},
      {TerminationReason::FiftyMoveRule, nullptr},
      {TerminationReason::SeventyFiveMoveRule, nullptr},
      {TerminationReason::FivefoldRepetition, nullptr},
      {TerminationReason::InsufficientMaterial, nullptr},
      {TerminationReason::DrawAgreement, nullptr},
      {TerminationReason::DrawAdjudication, "adjudication"},
      {TerminationReason::ResignAdjudication, "adjudication"},
      {TerminationReason::Resignation, nullptr},
      {TerminationReason::TbAdjudication, "adjudication"},
      {TerminationReason::MaxMoves, "adjudication"},
      {TerminationReason::TimeForfeit, "time forfeit"},
      {TerminationReason::TimeForfeitDraw, nullptr},
      {TerminationReason::IllegalMove, "rules infraction"},
      {TerminationReason::ProtocolViolation, "rules infraction"},
      {TerminationReason::EngineCrash, "abandoned"},
      {TerminationReason::EngineStall, "abandoned"},
      {TerminationReason::OperatorDecision, "adjudication"},
      {TerminationReason::Voided, nullptr},
      {TerminationReason::Unterminated, "unterminated"},
  };
  for (const auto& [reason, tag] : cases) {
    // The outcome is a draw in each case, even for checkmate, because the tag depends on the
    // reason alone.
    GameRecord record = GameBuilder().result(GameOutcome::Draw, reason).build();
    std::string last = tag_lines_of(write_pgn_game(PgnHeader{}, record)).back();
    SCOPED_TRACE(last);
    if (tag) {
      EXPECT_EQ(last, fmt::format("[Termination \"{}\"]", tag));
    } else {
      // These records have no opening, so without a Termination tag the PlyCount tag is the last
      // one.
      EXPECT_TRUE(last.starts_with("[PlyCount")) << last;
    }
  }
}

// The function works on two strings carried from call to call: output collects finished lines with
// their line ends, and line holds the unfinished one without. Neither may be reset between the
// pieces of one text.
TEST(PgnOutputTest, WrapKeepsPiecesWholeAndLinesWithinEighty) {
  std::string output;
  std::string line;
  // 38 letters; the blank and digit added below bring the piece to 40.
  std::string forty(38, 'a');
  wrap_pgn_lines(output, line, forty + " 1");  // 40 characters
  wrap_pgn_lines(output, line, forty + " 2");  // 40 more and a blank: 81, so a new line
  EXPECT_EQ(output, forty + " 1\n");
  EXPECT_EQ(line, forty + " 2");
  wrap_pgn_lines(output, line, "x");  // 40 + 1 + 1 fits
  EXPECT_EQ(line, forty + " 2 x");

  // A piece longer than a line is broken at its blanks; a single word longer
  // than a line stays whole.
  output.clear();
  line.clear();
  std::string word(90, 'w');
  // 96 characters in all. The part up to "pv" has 18, and a blank and the 70 letters would make
  // 89, so the line breaks there. The remainder has 77 characters and fits.
  std::string piece = "{+1.00/20 1.00s pv " + std::string(70, 'p') + " e4 e5}";
  wrap_pgn_lines(output, line, piece);
  // 77 + 1 + 90 is too long, so the remainder is finished first and the word begins a line of its
  // own.
  wrap_pgn_lines(output, line, word);
  EXPECT_EQ(output, "{+1.00/20 1.00s pv\n" + std::string(70, 'p') + " e4 e5}\n");
  EXPECT_EQ(line, word);
}

TEST(PgnOutputTest, PrincipalVariationsCannotCloseTheComment) {
  // The braces are dropped, which leaves two blanks where one stood alone, and the line break
  // turns into two blanks. The moves themselves stay as the engine sent them.
  GameRecord record = GameBuilder().move("e4", 100, cp(10, 5, "e4 } e5 {x} Nf3\r\nNc6")).build();
  PgnHeader header;
  header.pgn_pv = true;
  EXPECT_EQ(movetext_of(write_pgn_game(header, record)),
            "1. e4 {+0.10/5 0.10s pv e4  e5 x Nf3  Nc6} {Unterminated} *\n\n");
  // Turned off, the variation goes completely while score, depth and time stay.
  header.pgn_pv = false;
  EXPECT_EQ(movetext_of(write_pgn_game(header, record)), "1. e4 {+0.10/5 0.10s} {Unterminated} *\n\n");
}

TEST(PgnOutputTest, EpdResultLines) {
  // Both knights go out and back twice, so the start position occurs for the third time, its first
  // occurrence being the beginning of the game.
  GameRecord draw = GameBuilder()
                        .move("Nf3", 1)
                        .move("Nf6", 1)
                        .move("Ng1", 1)
                        .move("Ng8", 1)
                        .move("Nf3", 1)
                        .move("Nf6", 1)
                        .move("Ng1", 1)
                        .move("Ng8", 1)
                        .result(GameOutcome::Draw, TerminationReason::Repetition)
                        .build();
  // Only the first four fields of the FEN are written. The move counters, 8 and 5 after these
  // eight plies, are left out.
  EXPECT_EQ(write_epd_result(draw),
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - c0 \"1/2-1/2 Draw by 3-fold repetition\";\n");
  GameRecord short_fen = draw;
  // A FEN with fewer than four fields is written with what it has; nothing is filled in.
  short_fen.final_fen = "8/8/8 w";
  short_fen.result = {GameOutcome::BlackWins, TerminationReason::Checkmate, std::nullopt, std::nullopt};
  EXPECT_EQ(write_epd_result(short_fen), "8/8/8 w c0 \"0-1 Black mates\";\n");
}

// Each failure names its step and the file: a folder where a file should be,
// a file where a folder should be, a full device.
TEST(PgnOutputTest, FailuresAreIoErrorsNamingTheStepAndTheFile) {
  TempFolder dir;
  testing::write_file(dir / "plain", "x");
  GameRecord record = GameBuilder().build();
  // The system's own message for an error code, with the number, as it ends each of the expected
  // texts.
  const auto io = [](int code) { return fmt::format("{} (os error {})", std::strerror(code), code); };

  // The parent of the target is a regular file, so the first step, creating the folder, already
  // fails and the message names that parent.
  auto under_file = append_pgn_game(dir / "plain" / "games.pgn", PgnHeader{}, record);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
  EXPECT_EQ(under_file.error().to_string(),
            fmt::format("io error: creating {}: {}", (dir / "plain").string(), io(ENOTDIR)));

  // The folder above this path exists, so the failure comes one step later: a directory cannot be
  // opened for writing.
  auto folder = append_epd_result(dir.path(), record);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), fmt::format("io error: opening {}: {}", dir.path().string(), io(EISDIR)));

  // This Linux device opens normally and refuses writes with "no space left". Where it does not
  // exist, the test ends with the checks above.
  if (!std::filesystem::exists("/dev/full")) return;
  for (const auto& full : {append_pgn_game("/dev/full", PgnHeader{}, record), append_epd_result("/dev/full", record)}) {
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().to_string(), fmt::format("io error: writing /dev/full: {}", io(ENOSPC)));
  }
}

// pgn-extract (Debian) reads our standard games back without a complaint, with
// the same moves and results.
TEST(PgnOutputPeerTest, PgnExtractReadsStandardGamesBack) {
  auto tool = find_tool("pgn-extract");
  if (!tool) GTEST_SKIP() << "pgn-extract is not installed";
  TempFolder dir;
  std::vector<GameRecord> games;
  for (const GoldenGame& golden : golden_games()) {
    // The tool cannot follow Chess960 castling. The game's own header is left behind too; one
    // header serves all games below.
    if (!golden.record.chess960) games.push_back(golden.record);
  }
  // The seeds are fixed, so each run checks the same forty games.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) games.push_back(testing_games::random_game(seed, 200));
  PgnHeader header;
  // Variations put extra move text inside the comments, which the tool must skip without taking it
  // for moves.
  header.pgn_pv = true;
  for (const GameRecord& game : games) ASSERT_TRUE(append_pgn_game(dir / "games.pgn", header, game));

  // Comments, annotation glyphs, variations, tags and move numbers are switched off, which leaves
  // moves and result. The very large line width keeps a game on one line, and the count of lines
  // below depends on that. Single quotes protect the paths from the shell.
  std::string command =
      fmt::format("'{}' -s -Wuci -C -N -V --notags --nomovenumbers --nobadresults -w 100000 -o '{}' -l '{}' '{}'",
                  tool->string(), (dir / "uci.txt").string(), (dir / "log.txt").string(), (dir / "games.pgn").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The exit status alone does not show complaints; those go to the log, which must be empty.
  EXPECT_EQ(read_file(dir / "log.txt"), "");

  // Without tags, each game comes back as one line of UCI moves and the result.
  std::string text = read_file(dir / "uci.txt");
  std::vector<std::string> movetexts;
  for (std::string line : lines_of(text)) {
    // pgn-extract writes promotion pieces in upper case (e7e8Q).
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Empty lines only separate games. The forfeited game has no moves but still gives a line, its
    // result alone.
    if (!line.empty()) movetexts.push_back(line);
  }
  // Must hold before the loop, which pairs line i with game i.
  ASSERT_EQ(movetexts.size(), games.size()) << text;
  for (std::size_t i = 0; i < games.size(); ++i) {
    std::string expected;
    for (const PlyRecord& ply : games[i].plies) expected += ply.uci + " ";
    // The result follows the last move's blank; for a game without plies it is the whole text.
    expected += result_token(games[i].result.outcome);
    EXPECT_EQ(movetexts[i], expected) << "game " << i;
  }
}

// Chess960 castling is beyond pgn-extract; our own PGN reader replays a
// Chess960 game from the standard arrangement, castling on both wings included.
TEST(PgnOutputPeerTest, OwnReaderReadsChess960GamesBack) {
  TempFolder dir;
  // The standard array, but with rook files as castling rights and the Chess960 flag set.
  GameBuilder g("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", true);
  g.move("e4", 10).move("d5", 10).move("Nf3", 10).move("Bg4", 10).move("Be2", 10).move("Nc6", 10);
  g.move("O-O", 10, cp(20, 5, "e1h1 {x}")).move("Qd7", 10).move("d3", 10).move("O-O-O", 10);
  GameRecord record = g.build();
  // In Chess960 notation castling is written as the king taking its own rook, so kingside is e1h1
  // and queenside for Black e8a8.
  EXPECT_EQ(record.plies[6].uci, "e1h1");
  EXPECT_EQ(record.plies[9].uci, "e8a8");
  PgnHeader header;
  header.pgn_pv = true;
  ASSERT_TRUE(append_pgn_game(dir / "960.pgn", header, record));
  // The last argument asks for Chess960 games; ten of them follow the castling game in the same
  // file.
  for (std::uint64_t seed = 100; seed < 110; ++seed) {
    ASSERT_TRUE(append_pgn_game(dir / "960.pgn", header, testing_games::random_game(seed, 120, true)));
  }
  auto lines = read_pgn_book(dir / "960.pgn", 0);
  ASSERT_TRUE(lines) << lines.error().to_string();
  // One castling game and ten random ones.
  ASSERT_EQ(lines->size(), 11u);
  std::string sans;
  for (const PlyRecord& ply : record.plies) sans += (sans.empty() ? "" : " ") + ply.san;
  EXPECT_EQ((*lines)[0].info.san_line, sans);
  // The reader gives castling as the king's real step, e1g1 and e8c8, although the record holds
  // e1h1 and e8a8. Plies 6 and 9 are the two castlings.
  EXPECT_EQ((*lines)[0].moves[6], "e1g1");
  EXPECT_EQ((*lines)[0].moves[9], "e8c8");
  for (std::uint64_t seed = 100; seed < 110; ++seed) {
    // The same arguments produce the same game again, so the written ones need not be kept.
    GameRecord game = testing_games::random_game(seed, 120, true);
    sans.clear();
    for (const PlyRecord& ply : game.plies) sans += (sans.empty() ? "" : " ") + ply.san;
    // The castling game is entry 0 and seed 100 is entry 1, hence the offset of 99.
    EXPECT_EQ((*lines)[seed - 99].info.san_line, sans) << seed;
  }
}

}  // namespace
}  // namespace thandrosil
