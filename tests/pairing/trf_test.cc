/*
 * Checks the tournament report that write_trf makes from a config and a list of players, and how
 * put_trf_field places text within one line. The helpers build players and round entries with
 * scores in half points, and the tests that pass players split the result with lines_of. Four
 * header lines come first, so the first player is at index 4. Column positions carry meaning in
 * this format, so expected lines are compared character by character, blanks included.
 */
#include "core/pairing/trf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace thandrosil {
namespace {

// Points are half points: 2 is a win, 1 a draw and 0 a loss, written as 1, = and 0. With played
// false the entry is a forfeit, written + for 2 points and - for 0, and the callers then give no
// colour, which prints as a dash.
DutchHistoryEntry game(std::uint32_t round, std::string opponent, std::optional<Side> colour, std::uint32_t points,
                       bool played = true) {
  DutchHistoryEntry e;
  e.opponent = std::move(opponent);
  e.round = round;
  e.points = points;
  e.played = played;
  e.colour = colour;
  e.kind = 4;
  return e;
}

// The letter in the report follows the kind: 0 gives U, 1 gives H, 2 gives F and 3 gives Z. For
// kind 9 the tests expect it to follow the points: 0 gives Z, 1 gives H and 2 gives U. No opponent
// is set, and the report shows 0000 in its place.
DutchHistoryEntry bye(std::uint32_t round, std::uint8_t kind, std::uint32_t points) {
  DutchHistoryEntry e;
  e.round = round;
  e.points = points;
  e.kind = kind;
  return e;
}

DutchPlayer player(std::string id, std::uint32_t tpn, std::int32_t score, std::vector<DutchHistoryEntry> history,
                   Availability status = Availability::Active) {
  DutchPlayer p;
  // Built before the next statement moves id away, since a moved-from string no longer has a known
  // value.
  p.name = "Player " + id;
  p.id = std::move(id);
  p.tpn = tpn;
  p.score = score;
  p.history = std::move(history);
  p.status = status;
  return p;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    // The check above doesn't stop the function. Without this break, npos + 2 would wrap round to
    // 1 and the loop would start again near the front of the text.
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST(TrfTest, NoPlayersGiveTheFourHeaderLines) {
  TournamentConfig config;
  config.rounds = 7;
  // A config without an event name still gets a title, and the initial colour is W unless it is
  // set.
  EXPECT_EQ(write_trf(config, {}), "012 Thandrosil tournament\r\n142 7\r\n092 FIDE_DUTCH_2026\r\n152 W\r\n");
  config.event = "Autumn Open";
  config.initial_color = InitialColor::Black;
  EXPECT_EQ(write_trf(config, {}), "012 Autumn Open\r\n142 7\r\n092 FIDE_DUTCH_2026\r\n152 B\r\n");
}

// The width counts characters, and expected holds the whole field with its padding.
struct FieldCase {
  std::string text;
  std::size_t width;
  std::string expected;
};

TEST(TrfTest, FieldsAreCutPaddedAndAligned) {
  // "Ærø" is three characters in five bytes, so width 5 must add two spaces, where counting bytes
  // would add none. The invalid-byte literals are split because a following "a" would be read as
  // another digit of the hex escape.
  const std::vector<FieldCase> cases = {
      {"12", 4, "  12"},     // digits: right
      {"1.5", 4, " 1.5"},    // digits and '.': right
      {"GM", 3, "GM "},      // text: left
      {"", 3, "   "},        // empty: spaces
      {"12345", 4, "1234"},  // cut to the width
      {"Ærø", 5, "Ærø  "},   // characters, not bytes
      {"\xff"
       "a",
       3,
       "\xEF\xBF\xBD"
       "a "},  // invalid bytes become U+FFFD
  };
  for (const auto& c : cases) {
    TrfLine line;
    put_trf_field(line, 3, c.width, c.text);
    // Columns count from 1, so a field at column 3 leaves two blanks before it, and trailing
    // padding is kept in the line.
    EXPECT_EQ(trf_line_text(line), "  " + c.expected) << "text \"" << c.text << "\"";
  }
  TrfLine line;
  put_trf_field(line, 1, 5, "abcde");
  put_trf_field(line, 2, 2, "XY");
  EXPECT_EQ(trf_line_text(line), "aXYde") << "a field inside the line replaces its characters";
}

TEST(TrfTest, NamesAreCutToTheirColumnAndDigitOnlyNamesAlignRight) {
  TournamentConfig config;
  auto long_name = player("a", 1, 0, {});
  long_name.name = std::string(40, 'n');
  auto digits = player("b", 2, 0, {});
  digits.name = "1234";
  const auto lines = lines_of(write_trf(config, {long_name, digits}));
  ASSERT_EQ(lines.size(), 6u);
  // The name field starts at column 15, index 14, and is 33 wide. The 34th character must be a
  // blank, which shows that the 40-letter name doesn't run into the next column.
  EXPECT_EQ(lines[4].substr(14, 34), std::string(33, 'n') + " ");
  EXPECT_EQ(lines[5].substr(14, 33), std::string(29, ' ') + "1234");
}

TEST(TrfTest, ByeOfAThreeEngineSwissAfterRoundOne) {
  TournamentConfig config;
  config.rounds = 3;
  const std::vector<DutchPlayer> players = {
      player("e1", 1, 2, {game(1, "e2", Side::White, 2)}),
      player("e2", 2, 0, {game(1, "e1", Side::Black, 0)}),
      player("e3", 3, 2, {bye(1, 0, 2)}),
  };
  const auto lines = lines_of(write_trf(config, players));
  ASSERT_EQ(lines.size(), 7u);
  // The player has no entry in the config, so the rating column shows a fallback that falls as the
  // pairing number rises: 3997 for number 3, and 3996 for number 4 in the next test. The score of
  // 2 half points prints as 1.0.
  EXPECT_EQ(lines[6],
            "001    3      Player e3                         3997                             1.0    3  0000 - U");
}

// Every column of the player line: a human tournament with titles and
// identities, byes of every code, forfeits both ways, a gap and a withdrawal,
// written for pairing round 5 with requested byes.
TEST(TrfTest, HumanTournamentWithByesForfeitsGapsAndWithdrawals) {
  TournamentConfig config;
  config.event = "Club Championship";
  config.rounds = 7;
  HumanPlayerConfig anna{"anna", "Anna", 2412, PlayerTitle::IM, "NOR", 1503014, "1990/04/12"};
  HumanPlayerConfig bo{"bo", "Bo", 1980, std::nullopt, "SWE", std::nullopt, std::nullopt};
  // The other four players have no entry here, so their title, federation and identity columns
  // stay blank.
  config.player = {anna, bo};

  // Opponents are named by id and printed as pairing numbers, so "cleo" becomes 3. The second
  // number after the points repeats the pairing number and isn't a standing: dan has 2.0 points
  // and shows 4, while bo has 1.5 and shows 2.
  std::vector<DutchPlayer> players = {
      // Won, drew, got a half-point bye, won by forfeit as White.
      player("anna", 1, 6,
             {game(1, "cleo", Side::White, 2), game(2, "bo", Side::Black, 1), bye(3, 1, 1),
              game(4, "dan", std::nullopt, 2, false)}),
      // Lost, drew, lost on forfeit, full-point bye; asks for a half-point bye in round 5.
      player("bo", 2, 3,
             {game(1, "dan", Side::Black, 0), game(2, "anna", Side::White, 1), game(3, "cleo", std::nullopt, 0, false),
              bye(4, 2, 2)},
             Availability::HalfPointBye),
      // History handed in out of order; round 2 missing (a gap); zero-point bye in round 4.
      player("cleo", 3, 2, {game(3, "bo", std::nullopt, 2, false), game(1, "anna", Side::Black, 0), bye(4, 3, 0)}),
      // Pairing-allocated bye in round 2, lost by forfeit to anna in round 4, then withdrew.
      player("dan", 4, 4,
             {game(1, "bo", Side::White, 2), bye(2, 0, 2), game(3, "erik", Side::Black, 0),
              game(4, "anna", std::nullopt, 0, false)},
             Availability::Withdrawn),
      // A zero-point bye requested for round 5; an unknown opponent is number 0.
      player("erik", 5, 5, {bye(1, 9, 0), bye(2, 9, 1), game(3, "dan", Side::White, 2), bye(4, 9, 2)},
             Availability::ZeroPointBye),
      player("fay", 6, 0, {game(3, "ghost", Side::White, 0)}, Availability::FullPointBye),
  };
  players[0].name = "Anna";
  players[1].name = "Bo";

  // Round 5 has no history yet, so its block comes from each player's status: bo gets H, fay F,
  // erik Z and the withdrawn dan Z. The active players anna and cleo get no block.
  const auto lines = lines_of(write_trf(config, players, 5));
  const std::vector<std::string> expected = {
      "012 Club Championship",
      "142 7",
      "092 FIDE_DUTCH_2026",
      "152 W",
      "001    1  IM  Anna                              2412 NOR     1503014 1990/04/12  3.0    1     3 w 1     2 b =  "
      "0000 - H     4 - +",
      "001    2      Bo                                1980 SWE                         1.5    2     4 b 0     1 w =   "
      "  3 - -  0000 - F  0000 - H",
      "001    3      Player cleo                       3997                             1.0    3     1 b 0             "
      "  2 - +  0000 - Z",
      "001    4      Player dan                        3996                             2.0    4     2 w 1  0000 - U   "
      "  5 b 0     1 - -  0000 - Z",
      "001    5      Player erik                       3995                             2.5    5  0000 - Z  0000 - H   "
      "  4 w 1  0000 - U  0000 - Z",
      "001    6      Player fay                        3994                             0.0    6                       "
      "  0 w 0            0000 - F",
  };
  // Stops the test on a wrong count, since the loop below indexes both lists.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
  // Columns the table fixes: points at 81, rank at 86, round j's block at 92 + 10(j-1).
  EXPECT_EQ(lines[4].substr(80, 4), " 3.0");
  EXPECT_EQ(lines[4].substr(91, 8), "   3 w 1");
  // Round 4 starts at column 92 + 30 = 122, which is index 121.
  EXPECT_EQ(lines[4].substr(121, 8), "   4 - +");
  EXPECT_EQ(lines[6].substr(101, 10), std::string(10, ' ')) << "a round without an entry stays blank";
}

TEST(TrfTest, WithoutARoundToPairNoRequestedByeIsWritten) {
  TournamentConfig config;
  // The status asks for a half-point bye, but no round is passed to write_trf, so only the bye
  // from the history may appear.
  const auto lines = lines_of(write_trf(config, {player("a", 1, 0, {bye(1, 3, 0)}, Availability::HalfPointBye)}));
  ASSERT_EQ(lines.size(), 5u);
  // Reading to the end of the line also proves that nothing follows the round 1 block, not even
  // blanks.
  EXPECT_EQ(lines[4].substr(91), "0000 - Z");
}

}  // namespace
}  // namespace thandrosil
