/*
 * Drives the list of finished games and the move-by-move reviews, first with made-up events and
 * then with real engine runs. The list tests feed events through the intake into a session state,
 * then filter and page its ended games. The review tests write an event log to a temporary folder
 * and read games back from it, or place a state in a session and check that its history is asked
 * before the log. The real runs tie both together: each listed game must review the same from the
 * history and from the log, and again after the history is cleared.
 */
#include "gui/session/games.h"

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/json_text.h"
#include "gui/session/event_fixtures.h"
#include "gui/session/start.h"
#include "gui/session/state.h"
#include "support/files.h"
#include "tests/gui/session/run_support.h"
#include "tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::FedState;
using testing::game_started;
using testing::move_played;
using testing::started;
using testing::TempFolder;
using R = TerminationReason;
using O = GameOutcome;

// The en passant field stays "-" although the pawn moved two squares, since no black pawn could
// capture it. Reviews are compared as whole texts, so the boards fed in and those expected share
// these constants.
constexpr std::string_view kBoardAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr std::string_view kBoardAfterE5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
// Belongs to the first, voided play of game 1, so this board must not turn up in that game's
// review.
constexpr std::string_view kAfterD4 = "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1";
// A Chess960 start (position 0: BBQNNRKR).
constexpr std::string_view k960Start = "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1";

// Reports bad text as a test failure but still returns default filters, because the fatal ASSERT
// macros cannot be used in a function that returns a value. The other cases of a table therefore
// still run.
CompletedGameFilters filters_from(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return {};
  auto filters = read_completed_game_filters(*value);
  EXPECT_TRUE(filters.has_value()) << text << ": " << (filters ? "" : filters.error());
  return filters.value_or(CompletedGameFilters{});
}

// Keeps the order of the list, so comparing the numbers checks the order of the games as well as
// which ones were chosen.
std::vector<std::uint64_t> numbers_of(const std::vector<GameSummary>& games) {
  std::vector<std::uint64_t> numbers;
  for (const GameSummary& game : games) numbers.push_back(game.game);
  return numbers;
}

// ---------------------------------------------------------------------------
// A run's finished games, fed through the intake as a run reports them

struct Ending {
  std::uint64_t game;
  std::uint32_t round;
  std::string white;
  std::string black;
  O outcome;
  R reason;
  // Counted from zero, while the "#" form of the opening filter counts from one: "#3" finds game
  // 5, whose index is 2.
  std::optional<std::uint64_t> opening;  // the index in "book.epd"
};

// Nine games in the order they end, and a voided game that ends nothing.
const std::vector<Ending> kEndings = {
    {1, 1, "Alpha", "Beta", O::WhiteWins, R::Checkmate, 0},
    {2, 1, "Beta", "Alpha", O::Draw, R::Repetition, 1},
    {3, 2, "Alpha", "Gamma", O::BlackWins, R::EngineCrash, std::nullopt},
    {4, 2, "Gamma", "Beta", O::WhiteWins, R::TimeForfeit, std::nullopt},
    {5, 3, "\xC3\x86R\xC3\x98", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", O::Draw, R::DrawAgreement, 2},  // ÆRØ, ΟΔΟΣ
    {6, 3, "Beta", "Alpha", O::BlackWins, R::IllegalMove, std::nullopt},
    {7, 3, "Alpha", "Beta", O::Draw, R::TimeForfeitDraw, std::nullopt},
    {8, 4, "Gamma", "Alpha", O::BlackWins, R::EngineStall, std::nullopt},
    {9, 4, "Beta", "Gamma", O::WhiteWins, R::Resignation, std::nullopt},
};

// Builds the state by feeding a start and an end for each row, so the summaries are the intake's
// own work. The voided game 10 comes first: were it listed, every later position would shift and
// ended_games[2] would no longer be game 3.
SessionState finished_games() {
  FedState fed;
  fed.feed(started({"Alpha", "Beta", "Gamma"}));
  fed.feed(game_started(10, "Alpha", "Beta"));
  fed.feed(testing::game_ended(10, O::Unterminated, R::Voided, "Alpha", "Beta"));
  for (const Ending& e : kEndings) {
    GameStarted start = game_started(e.game, e.white, e.black);
    // The fixture puts every game in round 1, so the row's round has to be set on the start here
    // and on the end below for the round filter to have something to tell apart.
    start.round = e.round;
    // The opening is given to the start event alone, so a summary that knows its opening has it
    // from the start and not from the end.
    if (e.opening) start.opening = OpeningInfo{*e.opening, "Book.epd", std::nullopt, std::nullopt};
    fed.feed(start);
    // The fault set below follows from the outcome. Game 4 is a White win on time, so Black, Beta,
    // is charged; game 3 is a Black win by a crash, so White, Alpha, is. The drawn game 7 also
    // falls to White, Alpha.
    GameEnded end = testing::game_ended(e.game, e.outcome, e.reason, e.white, e.black);
    end.round = e.round;
    // A fault is charged to the loser; the flag that fell in a drawn game is White's.
    if (is_technical_ending(e.reason))
      end.result.loser_at_fault = e.outcome == O::WhiteWins ? Side::Black : Side::White;
    fed.feed(end);
  }
  return fed.state;
}

// ---------------------------------------------------------------------------
// Filters

TEST(CompletedGameFilters, ReadFromTheCommandArgument) {
  struct Case {
    std::string json;
    CompletedGameFilters expected;
  };
  // Holds a value for every key the last case sets, so a key that is dropped or stored in the
  // wrong field breaks the comparison.
  CompletedGameFilters full;
  full.engine = "alpha";
  full.opponent = "Beta";
  full.result = "1-0";
  full.termination = "mates";
  // The largest value the round can hold; the next test shows that one more, 4294967296, is
  // refused.
  full.round = 4294967295u;
  full.opening = "#2";
  // False is not the same as absent: false selects the games without a technical ending, while an
  // absent value selects both kinds.
  full.technical = false;
  full.page = std::numeric_limits<std::uint64_t>::max();
  // Reading keeps 0 and the huge page number as they were given. They are brought into range
  // later, by page_of_games.
  full.page_size = 0;
  full.at_fault = "Gamma";
  const Case cases[] = {
      {"{}", {}},
      {R"({"engine":null,"round":null,"technical":null,"page":null})", {}},
      {R"({"colour":"white","rounds":[1,2],"Engine":"x"})", {}},  // keys not listed, in any case, are ignored
      {R"({"engine":"alpha","opponent":"Beta","result":"1-0","termination":"mates","round":4294967295,)"
       R"("opening":"#2","technical":false,"page":18446744073709551615,"page_size":0,"at_fault":"Gamma"})",
       full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(filters_from(c.json), c.expected);
  }
}

// The whole error text is compared, so the wording and the type names in it are part of what
// callers get. A repeated key is refused even when its second value is null, though a single null
// counts as absent.
TEST(CompletedGameFilters, RefuseRepeatedKeysAndValuesOfTheWrongKindOrRange) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"round":1,"round":2})", "duplicate field `round`"},
      {R"({"engine":"a","page":1,"engine":null})", "duplicate field `engine`"},
      {R"({"round":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"round":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"page":"2"})", "invalid type: string \"2\", expected u64"},
      {R"({"page_size":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"technical":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"engine":7})", "invalid type: integer `7`, expected a string"},
      {R"("alpha")", "invalid type: string \"alpha\", expected struct CompletedGameFilters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = json::parse(c.json);
    // The JSON itself must parse, repeated keys included, so that the refusal comes from the
    // filter reader and not from the parser.
    ASSERT_TRUE(value.has_value());
    auto filters = read_completed_game_filters(*value);
    ASSERT_FALSE(filters.has_value());
    EXPECT_EQ(filters.error(), c.error);
  }
}

// Names given as engine, opponent or at_fault must match whole, while a termination may match a
// part of the ending's words or of its code: "engine_" finds both the crash and the stall. Filters
// given together must all hold.
TEST(CompletedGames, FiltersSelectByPlayersResultEndingRoundOpeningAndFault) {
  const SessionState state = finished_games();
  ASSERT_EQ(state.ended_games.size(), 9u) << "the voided game ended nothing";
  struct Case {
    std::string filters;
    std::vector<std::uint64_t> games;
  };
  // With both players named, one must be the engine and the other the opponent, so "alpha" against
  // "alpha" finds nothing although Alpha plays in six games.
  const Case cases[] = {
      {"{}", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Both players, in either colour; whole names only; case does not matter.
      {R"({"engine":"alpha","opponent":"BETA"})", {1, 2, 6, 7}},
      {R"({"engine":"BETA","opponent":"alpha"})", {1, 2, 6, 7}},
      {R"({"engine":"alp"})", {}},
      {R"({"engine":"gamma"})", {3, 4, 8, 9}},
      {R"({"opponent":"Gamma"})", {3, 4, 8, 9}},
      {R"({"engine":"alpha","opponent":"alpha"})", {}},
      // Full Unicode lower case: Æ and Ø, and a final sigma.
      {R"({"engine":"ærø"})", {5}},
      {R"({"engine":"ΟΔΟΣ","opponent":"æRØ"})", {5}},
      {R"({"result":"1/2-1/2"})", {2, 5, 7}},
      {R"({"result":"1-0","round":4})", {9}},
      {R"({"termination":"REPETITION"})", {2}},
      {R"({"termination":"Mates"})", {1}},
      {R"({"termination":"","engine":""})", {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // empty texts filter nothing
      // The ending's code, where the words name no fault.
      {R"({"termination":"engine_crash"})", {3}},
      {R"({"termination":"Time_Forfeit"})", {4, 7}},
      {R"({"termination":"illegal_move","engine":"alpha"})", {6}},
      {R"({"termination":"engine_"})", {3, 8}},
      {R"({"round":2})", {3, 4}},
      {R"({"round":5})", {}},
      {R"({"opening":"BOOK.EPD"})", {1, 2, 5}},
      {R"({"opening":"#3"})", {5}},
      // Crashes, time losses (also those drawn), illegal moves and stalls are
      // technical endings though their texts name no fault.
      {R"({"technical":true})", {3, 4, 6, 7, 8}},
      {R"({"technical":false})", {1, 2, 5, 9}},
      {R"({"technical":true,"engine":"gamma"})", {3, 4, 8}},
      // The player charged with the fault, not the opponent who profited.
      {R"({"termination":"time_forfeit","engine":"beta"})", {4, 7}},
      {R"({"termination":"time_forfeit","at_fault":"beta"})", {4}},
      {R"({"termination":"time_forfeit","at_fault":"ALPHA"})", {7}},
      {R"({"technical":true,"at_fault":"gamma"})", {8}},
      {R"({"at_fault":"alpha"})", {3, 7}},
      {R"({"at_fault":"alp"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    const CompletedGamesPage page = page_of_games(state.ended_games, filters_from(c.filters));
    EXPECT_EQ(numbers_of(page.items), c.games);
    // The total equals the number of items here because all nine games fit on the first page of
    // 50; the next test separates the two.
    EXPECT_EQ(page.total, c.games.size());
  }
}

// Page 0 becomes 1 and a page size is held between 1 and 100, with 50 as the default. A page past
// the end stays as asked and comes back empty, with the total still counting every match.
TEST(CompletedGames, PagesAreClampedAndCountEveryMatch) {
  const SessionState state = finished_games();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string filters;
    std::vector<std::uint64_t> games;
    std::uint64_t total, page, page_size;
  };
  // Page 3 of size 4 skips 8 games and leaves game 9. The technical games are 3, 4, 6, 7 and 8, so
  // page 2 of size 2 skips two matches and gives 6 and 7, with a total of 5.
  const Case cases[] = {
      {"{}", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 1, 50},
      {R"({"page_size":0})", {1}, 9, 1, 1},
      {R"({"page_size":500})", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 1, 100},
      {R"({"page":0,"page_size":4})", {1, 2, 3, 4}, 9, 1, 4},
      {R"({"page":2,"page_size":4})", {5, 6, 7, 8}, 9, 2, 4},
      {R"({"page":3,"page_size":4})", {9}, 9, 3, 4},
      {R"({"page":4,"page_size":4})", {}, 9, 4, 4},
      {R"({"page":18446744073709551615,"page_size":100})", {}, 9, kMax, 100},  // the skip saturates
      {R"({"technical":true,"page":2,"page_size":2})", {6, 7}, 5, 2, 2},       // pages of the matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    const CompletedGamesPage page = page_of_games(state.ended_games, filters_from(c.filters));
    EXPECT_EQ(numbers_of(page.items), c.games);
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.page, c.page);
    EXPECT_EQ(page.page_size, c.page_size);
  }
}

TEST(CompletedGames, TheSessionListsItsOwnFinishedGames) {
  Session session = new_session();
  // A new session answers with an empty first page of the default size, not with an error.
  EXPECT_EQ(list_completed_games(session, {}), (CompletedGamesPage{{}, 0, 1, 50}));
  *lock_slot(session.state) = finished_games();
  CompletedGameFilters filters;
  filters.engine = "GAMMA";
  // Gamma plays in games 3, 4, 8 and 9, so a page of three stops at game 8 while the total remains
  // 4.
  filters.page_size = 3;
  const CompletedGamesPage page = list_completed_games(session, filters);
  EXPECT_EQ(numbers_of(page.items), (std::vector<std::uint64_t>{3, 4, 8}));
  EXPECT_EQ(page.total, 4u);
  EXPECT_EQ(page.items[0], lock_slot(session.state)->ended_games[2]) << "items are whole copies";
}

// ---------------------------------------------------------------------------
// Review

EvalInfo eval_of(std::int32_t cp, std::uint32_t depth) {
  // Sets a centipawn score and no mate, the opposite of the mate evaluation in replayed_log, so
  // the two kinds of score can be told apart.
  EvalInfo e;
  e.score_cp = cp;
  e.depth = depth;
  e.nodes = 1000;
  return e;
}

// A log in which game 1 is voided and played again, and game 2, a Chess960
// game, is still in play when the log ends.
std::vector<Event> replayed_log() {
  GameStarted chess960 = game_started(2, "Beta", "Alpha");
  chess960.start_fen = std::string(k960Start);
  chess960.chess960 = true;
  // The replayed first move differs from the d2d4 of the voided play, is marked as a book move and
  // has no evaluation, so anything left over from the first play would show.
  MovePlayed book = move_played(1, 1, Side::White, "e2e4", "e4", std::string(kBoardAfterE4));
  book.book = true;
  EvalInfo mate;
  mate.mate = -3;
  // Moves of games 1 and 2 are interleaved, so a review has to pick its records by game number and
  // not by their place in the log. Game 3 fills the last two records, which gives the damaged-log
  // test whole lines after its broken one.
  return {started({"Alpha", "Beta"}),
          game_started(1),
          move_played(1, 1, Side::White, "d2d4", "d4", std::string(kAfterD4), eval_of(20, 8)),
          testing::game_ended(1, O::Unterminated, R::Voided),
          game_started(1),
          chess960,
          book,
          move_played(2, 1, Side::White, "b1c3", "Nc3", "bbqnnrkr/pppppppp/8/8/8/2B5/PPPPPPPP/1BQNNRKR b HFhf - 1 1"),
          move_played(1, 2, Side::Black, "e7e5", "e5", std::string(kBoardAfterE5), mate),
          testing::game_ended(1, O::BlackWins, R::Resignation),
          game_started(3),
          move_played(3, 1, Side::White, "e2e4", "e4", std::string(kBoardAfterE4))};
}

// What the second play of game 1 alone should give. The names are the fixture's lower-case
// defaults, and Black's win by resignation reads as White resigning.
GameReview replayed_game_one() {
  GameReview review;
  review.game = 1;
  review.round = 1;
  review.white = "alpha";
  review.black = "beta";
  review.result = "0-1";
  review.reason = "White resigns";
  review.start_fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  // The second ply has a mate score and no centipawn score, as it was logged. The closing 100 is
  // the time used that move_played gives each move.
  review.plies = {ReviewPly{"e4", "e2e4", std::string(kBoardAfterE4), Side::White, true, {}, {}, {}, 100},
                  ReviewPly{"e5", "e7e5", std::string(kBoardAfterE5), Side::Black, false, {}, -3, {}, 100}};
  return review;
}

TEST(GameReviewFromLog, ShowsTheReplayOfAVoidedGameAndTheStartOfAChess960Game) {
  TempFolder run;
  testing::write_event_log(run.path(), replayed_log());

  EXPECT_EQ(review_game_from_log(run.path(), 1), replayed_game_one()) << "the voided first play is passed over";

  std::optional<GameReview> in_play = review_game_from_log(run.path(), 2);
  ASSERT_TRUE(in_play.has_value());
  EXPECT_TRUE(in_play->chess960);
  EXPECT_EQ(in_play->start_fen, k960Start);
  EXPECT_EQ(in_play->white, "Beta");
  // Exactly one ply: the moves of games 1 and 3 in the same log must not leak into game 2. The
  // check is fatal because the next line reads the first ply.
  ASSERT_EQ(in_play->plies.size(), 1u);
  EXPECT_EQ(in_play->plies[0].uci, "b1c3");
  EXPECT_EQ(in_play->result, std::nullopt) << "the log ends before the game does";
  EXPECT_EQ(in_play->reason, std::nullopt);

  // A game that was never played and a folder without a log give the same empty answer, so a
  // caller cannot tell them apart by it.
  EXPECT_EQ(review_game_from_log(run.path(), 4), std::nullopt) << "never played";
  EXPECT_EQ(review_game_from_log(run.path() / "missing", 1), std::nullopt) << "no log";
}

TEST(GameReviewFromLog, ALogThatCannotBeReplayedWholeShowsNothing) {
  TempFolder run;
  testing::write_event_log(run.path(), replayed_log());
  // A damaged line in the middle, after game 1 ended: the log resumes
  // nothing, and shows nothing either.
  std::vector<std::string> lines = testing::read_lines(run.path() / "events.jsonl");
  // Two whole lines still follow the broken one, so it cannot pass for a last record cut short
  // while being written.
  lines.insert(lines.end() - 2, "{\"seq\":");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  testing::write_file(run.path() / "events.jsonl", text);
  // All records of game 1 stand before the damage, yet the game is not shown: the log is taken
  // whole or not at all.
  EXPECT_EQ(review_game_from_log(run.path(), 1), std::nullopt);
}

TEST(GameReview, ComesFromTheHistoryThenFromTheLogThenNowhere) {
  TempFolder run;
  testing::write_event_log(run.path(), replayed_log());
  Session session = new_session();

  // The history: a game in play as the intake keeps it.
  FedState fed;
  // Game 5 is missing from the log, which holds games 1 to 3, so its review can come from the
  // history alone.
  fed.feed(started({"alpha", "beta"}));
  fed.feed(game_started(5));
  fed.feed(move_played(5, 1, Side::White, "e2e4", "e4", std::string(kBoardAfterE4), eval_of(31, 12)));
  // Ties the session to the log on disk; without a run folder there is nothing to fall back on
  // once the history lacks a game.
  fed.state.run_dir = run.path();
  *lock_slot(session.state) = fed.state;

  std::optional<GameReview> live = review_game(session, 5);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(*live, fed.state.review_history.at(5));
  EXPECT_EQ(live->plies[0].cp, 31);
  EXPECT_EQ(live->result, std::nullopt);

  EXPECT_EQ(review_game(session, 1), replayed_game_one()) << "not in the history: from the run's log";
  EXPECT_EQ(review_game(session, 9), std::nullopt);
  EXPECT_EQ(missing_review_text(9), "game 9 is no longer in the review history");

  // Taking the folder away removes game 1 but leaves game 5, which shows that the history needs no
  // folder. The lock is a temporary and is released at the end of this statement, before the
  // session is asked again.
  lock_slot(session.state)->run_dir.reset();
  EXPECT_EQ(review_game(session, 1), std::nullopt) << "no run folder";
  EXPECT_TRUE(review_game(session, 5).has_value());

  // Comes last because the state cannot be used afterwards. Game 5 was still found just above, so
  // the empty answer is due to the poisoning.
  session.state->poison();
  EXPECT_EQ(review_game(session, 5), std::nullopt) << "a poisoned state answers nothing, and does not throw";
}

// ---------------------------------------------------------------------------
// A real run

class GamesOfARealRun : public testing::SessionTest {
 protected:
  // Plays `top` with `engines` into a folder of its own to its end.
  std::filesystem::path play(std::string_view top, const std::vector<std::string>& engines) {
    const std::filesystem::path run = folder("run");
    auto config = testing::config_from(
        testing::run_config_text(top, engines, fmt::format("[output]\ndir = \"{}\"\n", run.string())));
    auto answer = start_run(session, app, std::move(config), false);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    // The run goes on after start_run returns, so nothing may read its games or its log before
    // this wait is over.
    EXPECT_TRUE(wait_finished());
    EXPECT_TRUE(state().finished);
    return run;
  }

  // Every finished game reviews the same from the history and from the log,
  // and, once the history has lost it, through the session from the log.
  void expect_reviews_alike(const std::filesystem::path& run) {
    // Works on a copy of the list, so no lock needs to be held while each game is looked up
    // through the session.
    const std::vector<GameSummary> games = state().ended_games;
    std::vector<GameReview> reviews;
    for (const GameSummary& game : games) {
      SCOPED_TRACE(game.game);
      std::optional<GameReview> review = review_game(session, game.game);
      // A fatal check leaves this helper but not the test that called it, which is one reason to
      // call the helper last.
      ASSERT_TRUE(review.has_value());
      EXPECT_EQ(review->result, game.result);
      EXPECT_EQ(review->reason, game.reason);
      EXPECT_EQ(review->plies.size(), game.plies);
      EXPECT_EQ(review_game_from_log(run, game.game), review);
      reviews.push_back(*review);
    }
    // Emptying the history forces the same calls to go to the log. The reviews were collected
    // beforehand because they are what those answers are compared with.
    lock_slot(session.state)->review_history.clear();
    for (const GameReview& review : reviews) EXPECT_EQ(review_game(session, review.game), review);
  }
};

TEST_F(GamesOfARealRun, CrashesAndTimeLossesAreTechnicalEndings) {
  // Crashy crashes at its second move; Slow answers after 2 s on a 1 s clock.
  const std::filesystem::path run = play("format = \"round-robin\"\ngames = 1\nseed = 7",
                                         {testing::pellmora_entry("Crashy", 1, "\"--crash-at-ply\", \"2\""),
                                          testing::pellmora_entry("Slow", 2, "", 2000) + "tc = \"1+0\"\n",
                                          testing::pellmora_entry("Steady", 3), testing::pellmora_entry("Sturdy", 4)});
  const std::vector<GameSummary> games = state().ended_games;
  // Four engines that meet once each make 4 * 3 / 2 = 6 games.
  ASSERT_EQ(games.size(), 6u);

  CompletedGameFilters technical;
  technical.technical = true;
  CompletedGameFilters sound;
  sound.technical = false;
  const CompletedGamesPage faults = list_completed_games(session, technical);
  const CompletedGamesPage others = list_completed_games(session, sound);
  // Each game must fall on exactly one side of the filter. Six games fit on one default page, so
  // the loops below see every one of them.
  EXPECT_EQ(faults.total + others.total, games.size());
  for (const GameSummary& game : faults.items) EXPECT_TRUE(is_technical_ending(game.termination)) << game.reason;
  for (const GameSummary& game : others.items) EXPECT_FALSE(is_technical_ending(game.termination)) << game.reason;

  // The texts of a crash and of a time loss name no fault; their codes do.
  const auto ended_by = [&](R reason) -> std::optional<GameSummary> {
    // Looks only among the games the filter called technical, so finding a crash or a time loss
    // here also proves that it was selected as one.
    for (const GameSummary& game : faults.items) {
      if (game.termination == reason) return game;
    }
    return std::nullopt;
  };
  const std::optional<GameSummary> crash = ended_by(R::EngineCrash);
  const std::optional<GameSummary> flag = ended_by(R::TimeForfeit);
  ASSERT_TRUE(crash.has_value());
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE(crash->reason.ends_with("'s connection terminates")) << crash->reason;
  EXPECT_TRUE(flag->reason.ends_with(" loses on time")) << flag->reason;
  // Either colour will do, since the pairing decides who plays White; what matters is that the
  // faulty engine took part.
  EXPECT_TRUE(crash->white == "Crashy" || crash->black == "Crashy");
  EXPECT_TRUE(flag->white == "Slow" || flag->black == "Slow");

  // The game of the two sound engines is none of them.
  CompletedGameFilters pair;
  pair.engine = "steady";
  pair.opponent = "STURDY";
  const CompletedGamesPage sound_pair = list_completed_games(session, pair);
  // Each pair meets once, so exactly one game is expected even though both names are written in
  // another case.
  ASSERT_EQ(sound_pair.total, 1u);
  EXPECT_FALSE(is_technical_ending(sound_pair.items[0].termination)) << sound_pair.items[0].reason;

  expect_reviews_alike(run);
}

TEST_F(GamesOfARealRun, Chess960GamesReviewFromTheirOwnStartPositions) {
  const std::filesystem::path run = play("format = \"match\"\ngames = 2\nvariant = \"chess960\"\nseed = 11",
                                         {testing::pellmora_entry("Alpha", 1), testing::pellmora_entry("Beta", 2)});
  // Takes the start positions from the log's own records and compares them with the session's
  // reviews, so a review that fell back to the standard position would be caught.
  const std::vector<GameStarted> starts = testing::records_of<GameStarted>(log_of(run));
  ASSERT_EQ(starts.size(), 2u);
  for (const GameStarted& start : starts) {
    SCOPED_TRACE(start.game);
    std::optional<GameReview> review = review_game(session, start.game);
    ASSERT_TRUE(review.has_value());
    EXPECT_TRUE(review->chess960);
    ASSERT_TRUE(start.start_fen.has_value());
    EXPECT_EQ(review->start_fen, *start.start_fen);
    // A review without moves would make the comparison of history and log below prove very little.
    ASSERT_FALSE(review->plies.empty());
  }
  expect_reviews_alike(run);
}

}  // namespace
}  // namespace thandrosil
