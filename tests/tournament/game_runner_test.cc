/*
 * Plays chess games through testing::play_recorded and compares the finished record, the events
 * and the limits each search was given with tables of expected values. A side is a pair of
 * settings, which the runner reads, and a session, which answers: a scripted one, a real engine
 * whose reported times are replaced, or an engine process. The tests start an engine before the
 * game and quit it afterwards, since the runner only opens and closes the game on it. Later
 * fixtures add an opening book written to a temporary folder, endgame tables and installed
 * engines. Results that depend on timing are made repeatable by scripting the times; the games of
 * installed engines are only checked for soundness.
 */
#include "core/tournament/game_runner.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/cecp.h"
#include "core/engine/uci.h"
#include "core/tournament/clock.h"
#include "engine/engine_support.h"
#include "tournament/game_support.h"

namespace thandrosil {
namespace {

using testing::ScriptedSession;
using testing::TimedSession;
using Reply = ScriptedSession::Reply;

// An infinite control means the side has no clock: its recorded clock is -1 and its searches carry
// no time budget.
TimeControl no_clock() { return TimeControl{TimeControl::Infinite{}}; }
TimeControl per_move(std::uint64_t ms) { return TimeControl{TimeControl::PerMove{ms}}; }
// One list entry is {moves, base ms, increment ms}, with no move count for sudden death: {{2,
// 10000, 0}} is two moves in 10 s, {{nullopt, 60000, 1000}} is 60 s plus 1 s a move. The delay
// kind and its length apply to the whole control, not to a single entry.
TimeControl sessions(std::vector<TimeControlSession> list, DelayKind delay = DelayKind::None,
                     std::uint64_t delay_ms = 0, bool hourglass = false) {
  return TimeControl{TimeControl::Sessions{std::move(list), delay, delay_ms, hourglass}};
}

// A bad FEN is reported as a failure and replaced by the start position, so that a case table can
// still be built and the broken FEN shows up in the output.
Position at(const std::string& fen) {
  auto position = parse_fen(fen, false);
  EXPECT_TRUE(position) << fen;
  return position ? *position : create_start_position();
}

// The moves stay in the position's own move list, and the runner later copies them into the record
// as opening plies. Passing a position reached this way is therefore not the same as passing its
// FEN, which brings no history for repetition counting.
Position after(std::vector<std::string> moves, std::optional<std::string> fen = std::nullopt) {
  Position position = fen ? at(*fen) : create_start_position();
  for (const auto& m : moves) EXPECT_TRUE(play_move_text(position, m)) << m;
  return position;
}

// The game number matters in two places: it selects the book moves, and operator requests are
// filed under it. Pair and round stay at 1.
GameSpec spec_of(std::uint64_t game = 1) {
  GameSpec spec;
  spec.game = game;
  spec.pair = 1;
  spec.round = 1;
  return spec;
}

// Two sets of settings exist for an engine side: settings() gives what the runner reads (clock,
// depth, margins), while pellmora() builds separate ones for starting the process. Changing one
// does not change the other, so a test that needs a feature on both sides of that line has to set
// it twice.
class GameRunnerTest : public testing::EngineTest {
 protected:
  // Validated-looking settings for one side.
  static ResolvedEngine settings(const std::string& name, TimeControl tc = no_clock()) {
    ResolvedEngine e = testing::engine_settings(name, testing::pellmora_path());
    e.time_control = std::move(tc);
    // Long enough that a slow machine does not look like a stall. The clock test finds this value
    // again as the grace of each budget, so the two numbers must change together.
    e.stall_timeout = 10000;
    // Without a clock or a limit a UCI engine is sent "go infinite" and thinks
    // until the stall grace runs out; depth 1 makes it answer at once.
    if (e.time_control.is_infinite()) e.depth = 1;
    return e;
  }
  // A started pellmora that answers at once.
  std::unique_ptr<UciEngine> pellmora(const std::string& name, std::vector<std::string> extra = {}) {
    // The seed grows with each engine started, so the two sides of a game do not share one.
    // GoogleTest builds a new fixture for each test, so the sequence starts again at 7 and does
    // not depend on which tests ran before.
    std::vector<std::string> args = {"--delay-ms", "0", "--seed", std::to_string(seed_++)};
    // The extra switches come after the common ones.
    args.insert(args.end(), extra.begin(), extra.end());
    ResolvedEngine own = testing::engine_settings(name, testing::pellmora_path(), args);
    own.start_timeout = 30000;  // a loaded machine starts programs slowly
    auto engine = std::make_unique<UciEngine>(own, std::nullopt);
    auto started = engine->start();
    // This has to be EXPECT: the ASSERT macros return without a value, which a function that
    // returns an engine cannot do. After a failed start the caller still receives the engine.
    EXPECT_TRUE(started) << started.error().to_string();
    return engine;
  }

  std::uint64_t seed_ = 7;
};

// ---------------------------------------------------------------------------
// Clocks under every kind of time control

// What one search was told, and the clock the mover shows after its move.
struct Ply {
  // One row of a case table, filled by position, so the order of the fields is part of every row:
  // time used, clock after, then what the mover was told, then the budget and the charge.
  std::uint64_t ms;  // the thinking time the mover reports
  // The mover's clock with the increment, the new session or the refill already added; -1 for a
  // side without a clock.
  std::int64_t clock_after;
  // Empty where the search must not mention the value at all, which is different from telling a
  // time of zero.
  std::optional<std::uint64_t> wtime, btime, movetime;
  std::optional<std::uint32_t> movestogo;
  std::uint64_t winc = 0, binc = 0;
  // The time the search may take before the grace begins: the mover's clock, plus any delay, plus
  // the margin. It is empty for a side without a clock.
  std::optional<std::uint64_t> budget;
  // The time the record shows as used. It differs from ms where a delay makes part of the thinking
  // free: 6000 ms under a 5000 ms delay is charged as 1000.
  std::uint64_t charged;
};

// The cases fill these fields by position and leave off the tail, so a new field belongs at the
// end and needs a default.
struct ClockCase {
  std::string name;
  TimeControl white, black;
  std::vector<Ply> plies;  // six: three moves each, then `maxmoves` 3 ends the game
  // Given to White alone, so that a table shows both that White is told less and that Black's own
  // time is untouched by it.
  std::uint64_t white_overhead = 0;
  // Set for both sides. It widens the budget but is not shown to the engine: at 1 s per move with
  // a margin of 50 the budget is 1050 while Black is still told 1000.
  std::uint64_t margin = 0;
  std::optional<std::uint32_t> depth = std::nullopt;
  std::optional<std::uint64_t> nodes = std::nullopt;
  std::optional<std::uint32_t> black_depth = std::nullopt;  // for a Black side without a clock
};

// Six plies are played under each control with scripted thinking times, then three things are
// compared ply by ply: the clock in the record, the limits the engine was told and the budget it
// was held to. The engines choose their own moves; only the times are fixed.
TEST_F(GameRunnerTest, PellmoraGamesKeepTheClocksOfEveryTimeControl) {
  using std::nullopt;
  // Each row can be checked by hand. In the first table White has 7000 left after its first move;
  // its second costs 3000, leaving 4000, and completes the two moves, so 10000 is added and the
  // clock shows 14000. With overhead, White is told 59900 but its budget remains 60000. Under the
  // 5 s delay the first budget is 60000 + 5000 + 200 = 65200. In the hourglass table Black starts
  // at 10000, gains the 1000 White spent, spends 2000 and shows 9000.
  const std::vector<ClockCase> cases = {
      // 2 moves in 10 s, repeating: every second move brings 10 s again.
      {"2/10 repeating",
       sessions({{2, 10000, 0}}),
       sessions({{2, 10000, 0}}),
       {{3000, 7000, 10000, 10000, nullopt, 2, 0, 0, 10000, 3000},
        {3000, 7000, 7000, 10000, nullopt, 2, 0, 0, 10000, 3000},
        {3000, 14000, 7000, 7000, nullopt, 1, 0, 0, 7000, 3000},
        {3000, 14000, 14000, 7000, nullopt, 1, 0, 0, 7000, 3000},
        {3000, 11000, 14000, 14000, nullopt, 2, 0, 0, 14000, 3000},
        {3000, 11000, 11000, 14000, nullopt, 2, 0, 0, 14000, 3000}}},
      // 60 s + 1 s per move; White's 100 ms overhead comes off only its own time.
      {"60+1 with overhead",
       sessions({{nullopt, 60000, 1000}}),
       sessions({{nullopt, 60000, 1000}}),
       {{2500, 58500, 59900, 60000, nullopt, nullopt, 1000, 1000, 60000, 2500},
        {500, 60500, 58500, 60000, nullopt, nullopt, 1000, 1000, 60000, 500},
        {2500, 57000, 58400, 60500, nullopt, nullopt, 1000, 1000, 58500, 2500},
        {500, 61000, 57000, 60500, nullopt, nullopt, 1000, 1000, 60500, 500},
        {2500, 55500, 56900, 61000, nullopt, nullopt, 1000, 1000, 57000, 2500},
        {500, 61500, 55500, 61000, nullopt, nullopt, 1000, 1000, 61000, 500}},
       100},
      // 5 s delay: only the time beyond it is charged; the budget covers it.
      {"60 s with 5 s delay",
       sessions({{nullopt, 60000, 0}}, DelayKind::Delay, 5000),
       sessions({{nullopt, 60000, 0}}, DelayKind::Delay, 5000),
       {{3000, 60000, 60000, 60000, nullopt, nullopt, 0, 0, 65200, 0},
        {6000, 59000, 60000, 60000, nullopt, nullopt, 0, 0, 65200, 1000},
        {8000, 57000, 60000, 59000, nullopt, nullopt, 0, 0, 65200, 3000},
        {0, 59000, 57000, 59000, nullopt, nullopt, 0, 0, 64200, 0},
        {5000, 57000, 57000, 59000, nullopt, nullopt, 0, 0, 62200, 0},
        {5001, 58999, 57000, 59000, nullopt, nullopt, 0, 0, 64200, 1}},
       0,
       200},
      {"10 s Bronstein 2 s",
       sessions({{nullopt, 10000, 0}}, DelayKind::Bronstein, 2000),
       sessions({{nullopt, 10000, 0}}, DelayKind::Bronstein, 2000),
       {{1500, 10000, 10000, 10000, nullopt, nullopt, 0, 0, 12000, 0},
        {3000, 9000, 10000, 10000, nullopt, nullopt, 0, 0, 12000, 1000},
        {4500, 7500, 10000, 9000, nullopt, nullopt, 0, 0, 12000, 2500},
        {2000, 9000, 7500, 9000, nullopt, nullopt, 0, 0, 11000, 0},
        {2000, 7500, 7500, 9000, nullopt, nullopt, 0, 0, 9500, 0},
        {2500, 8500, 7500, 9000, nullopt, nullopt, 0, 0, 11000, 500}}},
      // Hourglass: what the mover spends goes to the opponent.
      {"10 s hourglass",
       sessions({{nullopt, 10000, 0}}, DelayKind::None, 0, true),
       sessions({{nullopt, 10000, 0}}, DelayKind::None, 0, true),
       {{1000, 9000, 10000, 10000, nullopt, nullopt, 0, 0, 10000, 1000},
        {2000, 9000, 9000, 11000, nullopt, nullopt, 0, 0, 11000, 2000},
        {1000, 10000, 11000, 9000, nullopt, nullopt, 0, 0, 11000, 1000},
        {2000, 8000, 10000, 10000, nullopt, nullopt, 0, 0, 10000, 2000},
        {1000, 11000, 12000, 8000, nullopt, nullopt, 0, 0, 12000, 1000},
        {2000, 7000, 11000, 9000, nullopt, nullopt, 0, 0, 9000, 2000}}},
      // A fixed time per move: full again after every move; the overhead shortens movetime.
      {"1 s per move",
       per_move(1000),
       per_move(1000),
       {{999, 1000, nullopt, nullopt, 900, nullopt, 0, 0, 1050, 999},
        {1050, 1000, nullopt, nullopt, 1000, nullopt, 0, 0, 1050, 1050},
        {10, 1000, nullopt, nullopt, 900, nullopt, 0, 0, 1050, 10},
        {0, 1000, nullopt, nullopt, 1000, nullopt, 0, 0, 1050, 0},
        {999, 1000, nullopt, nullopt, 900, nullopt, 0, 0, 1050, 999},
        {1, 1000, nullopt, nullopt, 1000, nullopt, 0, 0, 1050, 1}},
       100,
       50},
      // Moves and time against a fixed time per move: Black's clock is shown as its move time.
      {"40/60 against 2 s per move",
       sessions({{40, 60000, 0}}),
       per_move(2000),
       {{1000, 59000, 60000, 2000, nullopt, 40, 0, 0, 60000, 1000},
        {1500, 2000, nullopt, nullopt, 2000, nullopt, 0, 0, 2000, 1500},
        {1000, 58000, 59000, 2000, nullopt, 39, 0, 0, 59000, 1000},
        {1500, 2000, nullopt, nullopt, 2000, nullopt, 0, 0, 2000, 1500},
        {1000, 57000, 58000, 2000, nullopt, 38, 0, 0, 58000, 1000},
        {1500, 2000, nullopt, nullopt, 2000, nullopt, 0, 0, 2000, 1500}}},
      // A clock against none: the side without one is not told a time.
      {"5 min against no clock",
       sessions({{nullopt, 300000, 0}}),
       no_clock(),
       {{70000, 230000, 300000, nullopt, nullopt, nullopt, 0, 0, 300000, 70000},
        {70000, -1, nullopt, nullopt, nullopt, nullopt, 0, 0, nullopt, 70000},
        {70000, 160000, 230000, nullopt, nullopt, nullopt, 0, 0, 230000, 70000},
        {0, -1, nullopt, nullopt, nullopt, nullopt, 0, 0, nullopt, 0},
        {70000, 90000, 160000, nullopt, nullopt, nullopt, 0, 0, 160000, 70000},
        {1, -1, nullopt, nullopt, nullopt, nullopt, 0, 0, nullopt, 1}},
       0,
       0,
       nullopt,
       nullopt,
       1},
      {"depth limit without a clock", no_clock(), no_clock(),
       std::vector<Ply>(6, Ply{5, -1, nullopt, nullopt, nullopt, nullopt, 0, 0, nullopt, 5}), 0, 0, 3},
      {"nodes limit without a clock", no_clock(), no_clock(),
       std::vector<Ply>(6, Ply{5, -1, nullopt, nullopt, nullopt, nullopt, 0, 0, nullopt, 5}), 0, 0, nullopt, 500},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New engines for each case, so that nothing from one game, such as a seed's position in its
    // sequence, reaches the next.
    auto white_engine = pellmora("white");
    auto black_engine = pellmora("black");
    std::vector<std::uint64_t> white_ms, black_ms;
    // Even indexes are White's plies: the third row, index 2, becomes the second entry of
    // white_ms.
    for (std::size_t i = 0; i < c.plies.size(); ++i) (i % 2 == 0 ? white_ms : black_ms).push_back(c.plies[i].ms);
    // The moves come from the real engine, but the time reported for the nth search is the nth
    // entry of the list. The sessions also keep the limits and budgets they were handed, which the
    // checks below read.
    TimedSession white_timed(*white_engine, white_ms), black_timed(*black_engine, black_ms);
    ResolvedEngine white = settings("white", c.white), black = settings("black", c.black);
    white.overhead = c.white_overhead;
    white.timemargin = black.timemargin = c.margin;
    white.depth = c.depth;
    // This overwrites the depth of 1 that settings() gives a side without a clock. In the case
    // where Black alone has no clock, depth is empty, so black_depth must bring the 1 back or
    // Black would be left to think until the grace ran out.
    black.depth = c.black_depth ? c.black_depth : c.depth;
    white.nodes = black.nodes = c.nodes;
    GameSpec spec = spec_of();
    // Three full moves from the start position are six plies, the length of each table.
    spec.maxmoves = 3;

    auto played = testing::play_recorded(spec, create_start_position(), {white, white_timed}, {black, black_timed});
    testing::expect_consistent(played);
    // A game can fail to produce a record, and the checks below read from it.
    ASSERT_TRUE(played.record);
    const GameRecord& game = played.game();
    EXPECT_EQ(game.result.reason, TerminationReason::MaxMoves);
    EXPECT_EQ(game.white_time_control, c.white);
    EXPECT_EQ(game.black_time_control, c.black);
    // This stops the test on a wrong length, because the loop indexes the record by the rows of
    // the table.
    ASSERT_EQ(game.plies.size(), c.plies.size());
    for (std::size_t i = 0; i < c.plies.size(); ++i) {
      SCOPED_TRACE("ply " + std::to_string(i + 1));
      const Ply& want = c.plies[i];
      const bool white_moved = i % 2 == 0;
      // There is no book here, so each ply is one search and a side's nth ply is its nth recorded
      // search: ply index 5 is Black's entry 2.
      const SearchLimits& told = (white_moved ? white_timed.limits : black_timed.limits)[i / 2];
      const MoveBudget& budget = (white_moved ? white_timed.budgets : black_timed.budgets)[i / 2];
      // Compared for the cases without a clock as well, where -1 is expected.
      EXPECT_EQ(game.plies[i].clock_ms, want.clock_after);
      EXPECT_FALSE(game.plies[i].book);
      EXPECT_TRUE(game.plies[i].eval);  // pellmora reports a score with every move
      // With a depth or node limit and no clock, the limit itself must reach the engine and no
      // budget may be set. The clock fields are skipped with continue, as they have nothing to
      // compare.
      if (c.depth || c.nodes) {
        EXPECT_EQ(told.depth, c.depth);
        EXPECT_EQ(told.nodes, c.nodes);
        EXPECT_EQ(game.plies[i].ms_used, want.ms);
        EXPECT_EQ(budget.budget_ms, std::nullopt);
        continue;
      }
      // The charged time, not the reported one: 8000 ms under the 5 s delay is recorded as 3000.
      EXPECT_EQ(game.plies[i].ms_used, want.charged);
      EXPECT_EQ(told.wtime, want.wtime);
      EXPECT_EQ(told.btime, want.btime);
      EXPECT_EQ(told.movetime, want.movetime);
      EXPECT_EQ(told.movestogo, want.movestogo);
      EXPECT_EQ(told.winc, want.winc);
      EXPECT_EQ(told.binc, want.binc);
      // The budget starts from the full clock even where the overhead lowered the time told, so an
      // engine that uses up its overhead has not yet lost on time.
      EXPECT_EQ(budget.budget_ms, want.budget);
      EXPECT_EQ(budget.grace_ms, 10000u);
    }
    white_engine->quit();
    black_engine->quit();
  }
}

// ---------------------------------------------------------------------------
// Endings

GameResult result_of(GameOutcome outcome, TerminationReason reason, std::optional<Side> loser = std::nullopt,
                     std::optional<std::string> detail = std::nullopt) {
  // The loser is the side at fault, not simply the side that lost: a checkmate leaves it empty,
  // while a draw after a crash or a flag fall can still name one.
  return {outcome, reason, loser, std::move(detail)};
}

// One round is four plies and returns to the position it began from. Counting the start itself, n
// rounds make that position appear n + 1 times: two rounds give the third occurrence, four rounds
// the fifth.
std::vector<std::string> knight_dance(int times) {
  std::vector<std::string> moves;
  for (int i = 0; i < times; ++i) moves.insert(moves.end(), {"g1f3", "g8f6", "f3g1", "f6g8"});
  return moves;
}

// The runner must look at the position before it asks for a move. Apart from the last case no
// engine is searched at all, yet both sessions are told that the game has ended.
TEST_F(GameRunnerTest, StartPositionsThatAreAlreadyDecided) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    Position start;
    GameResult result;
    std::size_t searches;  // engine searches before the end
    std::optional<std::uint32_t> maxmoves = std::nullopt;
  };
  // The half-move counters sit exactly on the limits: 100 half-moves are fifty moves by each side,
  // 150 are seventy-five. The two repetition cases carry their history in the position's move
  // list, so they need after() rather than a FEN.
  const std::vector<Case> cases = {
      {"mate", at("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"), result_of(O::WhiteWins, R::Checkmate), 0},
      {"stalemate", at("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), result_of(O::Draw, R::Stalemate), 0},
      {"bare kings", at("8/8/8/3k4/8/8/8/K7 w - - 0 1"), result_of(O::Draw, R::InsufficientMaterial), 0},
      {"threefold by the opening", after(knight_dance(2)), result_of(O::Draw, R::Repetition), 0},
      {"fivefold by the opening", after(knight_dance(4)), result_of(O::Draw, R::FivefoldRepetition), 0},
      {"fifty moves", at("8/8/8/3k4/8/8/8/KR6 w - - 100 90"), result_of(O::Draw, R::FiftyMoveRule), 0},
      {"seventy-five moves", at("8/8/8/3k4/8/8/8/KR6 w - - 150 120"), result_of(O::Draw, R::SeventyFiveMoveRule), 0},
      // Black's 100th move is asked for; White's 101st is not.
      {"maxmoves 100", at("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 100"),
       result_of(O::Draw, R::MaxMoves), 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script still yields playable moves: in the maxmoves case Black's single search adds
    // one ply to the record.
    ScriptedSession white_session("white", {}), black_session("black", {});
    ResolvedEngine white = settings("white"), black = settings("black");
    GameSpec spec = spec_of();
    spec.maxmoves = c.maxmoves;
    auto played = testing::play_recorded(spec, c.start, {white, white_session}, {black, black_session});
    testing::expect_consistent(played);
    ASSERT_TRUE(played.record);
    EXPECT_EQ(played.game().result, c.result);
    // Each search leaves one entry in its session's limits, so the two lengths together count the
    // searches of the game.
    EXPECT_EQ(white_session.limits.size() + black_session.limits.size(), c.searches);
    // Opening moves are replayed into the record as book plies.
    EXPECT_EQ(played.game().plies.size(), c.start.moves.size() + c.searches);
    for (std::size_t i = 0; i < c.start.moves.size(); ++i) EXPECT_TRUE(played.game().plies[i].book);
    // Exactly one call per side, also when the game was over before its first search. A missing
    // call or a second one would both show here.
    EXPECT_EQ(white_session.end_games, 1);
    EXPECT_EQ(black_session.end_games, 1);
  }
}

// Here the start position is still open and the move just played decides the game, so the runner
// has to test for an ending after each ply as well.
TEST_F(GameRunnerTest, EndingsPlayedOnTheBoard) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    Position start;
    GameResult result;
    std::size_t plies;
  };
  // In the first case Ra1-a8 is mate. In the second the king takes the unprotected rook on d4 and
  // bare kings remain. In the third White has neither a capture nor a pawn, so whichever move it
  // picks raises the counter from 99 to 100.
  const std::vector<Case> cases = {
      {"pellmora mates on the back rank", at("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"),
       result_of(O::WhiteWins, R::Checkmate), 1},
      {"pellmora takes the last rook", at("8/8/8/3k4/3R4/8/8/K7 b - - 0 1"),
       result_of(O::Draw, R::InsufficientMaterial), 1},
      {"the hundredth quiet half-move", at("8/8/8/3k4/8/8/8/KR6 w - - 99 80"), result_of(O::Draw, R::FiftyMoveRule), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto white_engine = pellmora("white");
    auto black_engine = pellmora("black");
    ResolvedEngine white = settings("white"), black = settings("black");
    auto played = testing::play_recorded(spec_of(), c.start, {white, *white_engine}, {black, *black_engine});
    testing::expect_consistent(played);
    ASSERT_TRUE(played.record);
    EXPECT_EQ(played.game().result, c.result);
    EXPECT_EQ(played.game().plies.size(), c.plies);
    white_engine->quit();
    black_engine->quit();
  }

  // Knights back and forth: the start position comes again after eight plies.
  std::vector<Reply> white_moves, black_moves;
  // Deals the moves out in turn: equal lengths mean that White is next. The eight moves become
  // g1f3, f3g1, g1f3, f3g1 for White and the knight moves between g8 and f6 for Black.
  for (const std::string& m : knight_dance(2)) {
    (white_moves.size() == black_moves.size() ? white_moves : black_moves).push_back(Reply{.move = m});
  }
  ScriptedSession white_session("white", white_moves), black_session("black", black_moves);
  ResolvedEngine white = settings("white"), black = settings("black");
  auto played =
      testing::play_recorded(spec_of(), create_start_position(), {white, white_session}, {black, black_session});
  testing::expect_consistent(played);
  EXPECT_EQ(played.game().result, result_of(O::Draw, R::Repetition));
  EXPECT_EQ(played.game().plies.size(), 8u);
}

// A side whose engine fails loses, unless the opponent has too little material left to win, which
// makes it a draw. In both cases the failing side is named in the result, the record explains the
// failure and a single error event is sent.
TEST_F(GameRunnerTest, EngineFaultsEndTheGameByTheMaterialRule) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    // Switches for the process itself. The ply numbers in them count from 0 over the whole game,
    // which is why the stall at ply 1 is Black's first move.
    std::vector<std::string> white_switches;  // pellmora's; empty with a fake
    std::optional<std::string> fake;          // a fake UCI engine's switches for White instead
    Position start;
    TimeControl black_tc;
    std::vector<std::string> black_switches;
    O outcome;
    R reason;
    // The side whose engine failed. It is named in the drawn case too, where nobody loses.
    Side loser;
    std::string kind;
    // Left empty for the crashes, where the test asks only that some text is present.
    std::optional<std::string> detail;  // when it is fixed
  };
  // In the second case Black has just a king and a bishop, so White's crash brings Black a draw
  // and not a win. In the stall case Black needs a time control, because the text checked there
  // speaks of a budget.
  const std::vector<Case> cases = {
      {"crash",
       {"--crash-at-ply", "2"},
       std::nullopt,
       create_start_position(),
       no_clock(),
       {},
       O::BlackWins,
       R::EngineCrash,
       Side::White,
       "crash",
       std::nullopt},
      {"crash with only a bishop left to the opponent",
       {"--crash-at-ply", "0"},
       std::nullopt,
       at("4k3/8/8/8/8/8/8/1b2K2R w - - 0 1"),
       no_clock(),
       {},
       O::Draw,
       R::EngineCrash,
       Side::White,
       "crash",
       std::nullopt},
      {"illegal move",
       {"--illegal-at-ply", "0"},
       std::nullopt,
       create_start_position(),
       no_clock(),
       {},
       O::BlackWins,
       R::IllegalMove,
       Side::White,
       "illegal-move",
       "chess error: illegal move 'a1a1'"},
      {"stall",
       {},
       std::nullopt,
       create_start_position(),
       per_move(300),
       {"--stall-at-ply", "1"},
       O::WhiteWins,
       R::EngineStall,
       Side::Black,
       "stall",
       "black: no bestmove within budget + grace"},
      {"protocol violation",
       {},
       std::string("--bestmove-line bestmove"),
       create_start_position(),
       no_clock(),
       {},
       O::BlackWins,
       R::ProtocolViolation,
       Side::White,
       "protocol",
       "bestmove without a move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<UciEngine> white_engine;
    if (c.fake) {
      std::vector<std::string> args;
      // Splits the switches at white space: "--bestmove-line bestmove" becomes two arguments, so a
      // switch with a space inside its value cannot be written this way.
      std::istringstream words(*c.fake);
      for (std::string w; words >> w;) args.push_back(w);
      ResolvedEngine fake = testing::engine_settings("white", testing::fake_engine("fake_uci"), args);
      fake.start_timeout = 30000;
      white_engine = std::make_unique<UciEngine>(fake, std::nullopt);
      ASSERT_TRUE(white_engine->start());
    } else {
      white_engine = pellmora("white", c.white_switches);
    }
    auto black_engine = pellmora("black", c.black_switches);
    ResolvedEngine white = settings("white"), black = settings("black", c.black_tc);
    // Black's stall is waited out in real time. With this value the grace after its 300 ms move is
    // half a second instead of the ten seconds from settings().
    black.stall_timeout = 500;
    auto played = testing::play_recorded(spec_of(), c.start, {white, *white_engine}, {black, *black_engine});
    testing::expect_consistent(played);
    ASSERT_TRUE(played.record);
    const GameResult& result = played.game().result;
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.loser_at_fault, c.loser);
    ASSERT_TRUE(result.detail);
    if (c.detail) {
      EXPECT_EQ(*result.detail, *c.detail);
    }
    const auto errors = played.all<EngineError>();
    // One failure must be reported once. The assertion also guards the access to the first element
    // below.
    ASSERT_EQ(errors.size(), 1u);
    // The event repeats the detail of the result word for word, so a reader of the events learns
    // the same cause as a reader of the record.
    EXPECT_EQ(errors[0], (EngineError{1, c.loser == Side::White ? "white" : "black", c.kind, *result.detail}));
    // The error comes right before the end of the game.
    EXPECT_TRUE(std::holds_alternative<EngineError>(played.events[played.events.size() - 2]));
    white_engine->quit();
    black_engine->quit();
  }
}

// White plays one move and Black's first answer decides the game. Black's rejected answer never
// reaches the board, which is why the record holds a single ply in all three cases.
TEST_F(GameRunnerTest, NullMovesResignationsAndEngineTexts) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    Reply black_reply;
    GameResult result;
    std::size_t errors;
  };
  // The null move has its own text and is not described as a chess error, though the reason is
  // still an illegal move. Anything the engine said is added to the detail after the move. A
  // resignation is a normal ending: Black is named as the loser but no error is reported.
  const std::vector<Case> cases = {
      {"the null move", Reply{.move = "0000"},
       result_of(O::WhiteWins, R::IllegalMove, Side::Black,
                 "engine returned the null move (0000): it declined to search"),
       1},
      {"an illegal move with a remark", Reply{.move = "e7e4", .cp = 10, .engine_text = "lost the board"},
       result_of(O::WhiteWins, R::IllegalMove, Side::Black,
                 "chess error: illegal move 'e7e4' — engine said: lost the board"),
       1},
      {"resignation", Reply{.failure = SearchFailure{SearchFailureKind::Resign, ""}},
       result_of(O::WhiteWins, R::Resignation, Side::Black), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession white_session("white", {}), black_session("black", {c.black_reply});
    ResolvedEngine white = settings("white"), black = settings("black");
    auto played =
        testing::play_recorded(spec_of(), create_start_position(), {white, white_session}, {black, black_session});
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result);
    EXPECT_EQ(played.game().plies.size(), 1u);
    EXPECT_EQ(played.all<EngineError>().size(), c.errors);
  }
}

// A pondering engine is told, with its ponder search, the clocks as they will
// stand once the expected move has been played: its own as the game's clock
// shows it after its move (less its overhead), the opponent's as it stands.
// The engine (White) and its opponent shuffle their knights, every expected
// move is played, and the repetition ends the game after four moves each.
TEST_F(GameRunnerTest, APonderSearchIsToldTheClocksAsTheyStandAfterTheMove) {
  struct PonderCase {
    std::string name;
    TimeControl tc;
    std::vector<std::optional<std::uint32_t>> movestogo;  // after each of White's moves
  };
  // With two moves per session White has one move to go after its first move, and after its second
  // a new session begins with two again, hence 1, 2, 1, 2. The other controls have no move count,
  // so none may be told.
  const std::vector<PonderCase> cases = {
      {"increment", sessions({{std::nullopt, 10000, 100}}), {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"repeating", sessions({{2, 1000, 0}}), {1, 2, 1, 2}},
      {"delay",
       sessions({{std::nullopt, 10000, 0}}, DelayKind::Delay, 10),
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const PonderCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder dir;
    const std::string log = (dir.path() / "received.log").string();
    ResolvedEngine white = settings("white", c.tc);
    // Pondering is switched on here for the runner and again below in the engine's own settings.
    white.ponder = true;
    // Small but not zero, so that the expected line differs from the raw clock and a forgotten
    // overhead would be noticed.
    white.overhead = 5;
    // The fake engine writes the commands it receives to the log. It declares a Ponder option, and
    // with each of its moves it names the reply it expects, in the same order in which Black's
    // script plays them.
    ResolvedEngine own =
        testing::engine_settings("white", testing::fake_engine("fake_uci"),
                                 {"--log", log, "--option", "Ponder type check default false", "--moves", "g1f3,f3g1",
                                  "--ponder-moves", "g8f6,f6g8", "--answer-after", "30"});
    own.ponder = true;
    UciEngine white_engine(own, std::nullopt);
    ASSERT_TRUE(white_engine.start());
    // The same four replies as the expected ones, so that no ponder search is a miss. The 40 ms
    // make Black's clock move between White's turns.
    ScriptedSession black_session("black", {{.move = "g8f6", .ms = 40},
                                            {.move = "f6g8", .ms = 40},
                                            {.move = "g8f6", .ms = 40},
                                            {.move = "f6g8", .ms = 40}});
    const ResolvedEngine black = settings("black", c.tc);
    auto played =
        testing::play_recorded(spec_of(), create_start_position(), {white, white_engine}, {black, black_session});
    white_engine.quit();
    testing::expect_consistent(played);
    ASSERT_EQ(played.game().result.reason, TerminationReason::Repetition);
    const std::vector<PlyRecord>& plies = played.game().plies;
    ASSERT_EQ(plies.size(), 8u);

    std::vector<std::string> ponder_lines;
    std::size_t hits = 0;
    for (const std::string& line : testing::read_lines(log)) {
      if (line.starts_with("go ponder")) ponder_lines.push_back(line);
      // The comparison gives 0 or 1, so the sum counts the lines that are exactly ponderhit.
      hits += line == "ponderhit";
    }
    // One fewer than the ponder searches: White also ponders after its fourth move, but Black's
    // reply repeats the position for the third time and ends the game, so that search is never
    // confirmed.
    EXPECT_EQ(hits, 3u);
    ASSERT_EQ(ponder_lines.size(), 4u);
    // Black's clock before its first move appears in no ply, so a new clock stands in for it in
    // the first round.
    const SideClock full = side_clock_new(c.tc);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("White's move " + std::to_string(i + 1));
      const PlyRecord& mine = plies[2 * i];
      SearchLimits expected;
      // White's plies have the even indexes 0, 2, 4, 6, and their recorded clock already contains
      // the increment or the new session. Only the 5 ms of overhead come off.
      expected.wtime = static_cast<std::uint64_t>(mine.clock_ms) - 5;
      // Black's clock after its previous move, at index 2i - 1: for White's third move, i = 2,
      // that is ply index 3. The time Black is spending on its current move is not yet known and
      // so not deducted.
      expected.btime = static_cast<std::uint64_t>(i == 0 ? full.remaining_ms : plies[2 * i - 1].clock_ms);
      expected.winc = expected.binc = clock_increment_ms(full);
      expected.movestogo = c.movestogo[i];
      // The whole command is compared as text, so a field that should not have been sent fails the
      // test just as a wrong number does.
      EXPECT_EQ(ponder_lines[i], build_uci_go_command(expected, true));
    }
  }
}

// Time is checked before the move is looked at: an overstepped move is dropped even if it would
// mate. The winner is then decided by whether the opponent could still mate, which makes the first
// case a draw and the second a loss with the same lone knight.
TEST_F(GameRunnerTest, FlagFalls) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    Position start;
    GameResult result;
  };
  // The mover reports 20 s on a 10 s clock; its move is never played.
  const std::vector<Case> cases = {
      {"a knight cannot mate a queen", at("q3k3/8/8/8/8/8/8/4KN2 b - - 0 1"),
       result_of(O::Draw, R::TimeForfeitDraw, Side::Black)},
      {"a knight against a pawn can", at("4k3/4p3/8/8/8/8/8/4KN2 b - - 0 1"),
       result_of(O::WhiteWins, R::TimeForfeit, Side::Black)},
      {"a mating move comes too late", at("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"),
       result_of(O::BlackWins, R::TimeForfeit, Side::White)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto white_engine = pellmora("white");
    auto black_engine = pellmora("black");
    // Both sides get the long time although only the side to move in the FEN is ever searched, so
    // the cases can start with either colour.
    TimedSession white_timed(*white_engine, {20000}), black_timed(*black_engine, {20000});
    const TimeControl ten = sessions({{std::nullopt, 10000, 0}});
    ResolvedEngine white = settings("white", ten), black = settings("black", ten);
    auto played = testing::play_recorded(spec_of(), c.start, {white, white_timed}, {black, black_timed});
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result);
    // The late move is in neither the plies nor the final position, which must still be the start
    // of the game.
    EXPECT_TRUE(played.game().plies.empty());
    EXPECT_EQ(played.game().final_fen, format_fen(c.start));
    // A flag fall is an ordinary result, not an engine error.
    EXPECT_TRUE(played.all<EngineError>().empty());
    white_engine->quit();
    black_engine->quit();
  }
}

// Scores are judged from the mover's own side. An engine marked whitepov reports from White's
// side, so Black's scores must be turned round before the rules see them, while White's stay as
// they are.
TEST_F(GameRunnerTest, ScoreAdjudicationsAndDrawAgreement) {
  using R = TerminationReason;
  using O = GameOutcome;
  struct Case {
    std::string name;
    std::vector<Reply> white, black;
    bool white_pov = false, black_pov = false;
    std::optional<GameSpec::DrawSettings> draw = std::nullopt;
    std::optional<GameSpec::ResignSettings> resign = std::nullopt;
    GameResult result;
    std::size_t plies;
  };
  // A script of one reply serves the whole game: White's adjudicated loss needs the same score on
  // three moves in a row.
  auto scores = [](std::int32_t cp) { return std::vector<Reply>{Reply{.cp = cp}}; };
  // Three moves in a row at 500 or more against the mover are needed, and the scripts use 600 to
  // lie clearly beyond it. White's third move is ply 5 and Black's is ply 6, the lengths the cases
  // expect.
  const GameSpec::ResignSettings resign{3, 500, false};
  // The draw case needs two moves from each side within 10 of zero; 5 and -8 qualify, so it ends
  // at ply 4. A whitepov Black score of 600 means -600 for Black, and -600 means +600, which must
  // not be resigned. In the last case White offers with its first move and Black with its third,
  // ply 6, so the offer has survived the moves between.
  const std::vector<Case> cases = {
      {"draw adjudication", scores(5), scores(-8), false, false, GameSpec::DrawSettings{0, 2, 10}, std::nullopt,
       result_of(O::Draw, R::DrawAdjudication), 4},
      {"White resigned by its scores", scores(-600), scores(600), false, false, std::nullopt, resign,
       result_of(O::BlackWins, R::ResignAdjudication, Side::White), 5},
      {"a whitepov Black engine that loses is resigned", scores(0), scores(600), false, true, std::nullopt, resign,
       result_of(O::WhiteWins, R::ResignAdjudication, Side::Black), 6},
      {"a whitepov Black engine that wins is not", scores(0), scores(-600), false, true, std::nullopt, resign,
       result_of(O::Draw, R::MaxMoves), 10},
      {"a whitepov White engine keeps its sign", scores(-600), scores(0), true, false, std::nullopt, resign,
       result_of(O::BlackWins, R::ResignAdjudication, Side::White), 5},
      {"draw agreement: an offer stays valid",
       {Reply{.cp = 0, .offer = true}, Reply{}},
       {Reply{}, Reply{}, Reply{.cp = 0, .offer = true}},
       false,
       false,
       std::nullopt,
       std::nullopt,
       result_of(O::Draw, R::DrawAgreement),
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession white_session("white", c.white), black_session("black", c.black);
    ResolvedEngine white = settings("white"), black = settings("black");
    white.whitepov = c.white_pov;
    black.whitepov = c.black_pov;
    GameSpec spec = spec_of();
    spec.draw = c.draw;
    spec.resign = c.resign;
    // Ends the games in which no rule applies: five moves each are ten plies, the length expected
    // for the engine that is winning.
    spec.maxmoves = 5;
    auto played = testing::play_recorded(spec, create_start_position(), {white, white_session}, {black, black_session});
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result);
    EXPECT_EQ(played.game().plies.size(), c.plies);
    // The record keeps the settings the game was played under, including the adjudication rules.
    EXPECT_EQ(played.game().spec, spec);
  }
}

// The same endings as with scripted sessions, but here the offers and the resignation travel as
// text lines through the CECP adapter.
TEST_F(GameRunnerTest, CecpDrawOffersAndResignations) {
  using O = GameOutcome;
  using R = TerminationReason;
  // Scripted CECP engines: each plays one fixed move, saying a line before it.
  auto engine = [](const std::string& name, const std::string& move, const std::string& before) {
    ResolvedEngine e = testing::engine_settings(
        name, testing::fake_engine("fake_cecp"),
        {"--feature", "ping=1 setboard=1 usermove=1 done=1", "--move", move, "--before-move", before});
    e.proto = Proto::Cecp;
    e.start_timeout = 30000;
    // Long enough that the clock plays no part. A clock is set explicitly because these settings
    // do not pass through settings(), which would otherwise choose a depth for a side without one.
    e.time_control = sessions({{std::nullopt, 300000, 0}});
    return e;
  };
  struct Case {
    std::string name;
    std::string white_says, black_says;
    GameResult result;
    std::size_t plies;
  };
  // White's offer comes with ply 1 and Black's with ply 2, which completes the agreement. In the
  // second case Black resigns before moving, so only White's ply is recorded and the standing
  // offer does not turn the loss into a draw.
  const std::vector<Case> cases = {
      {"both offer a draw", "offer draw", "offer draw", result_of(O::Draw, R::DrawAgreement), 2},
      {"Black resigns", "offer draw", "resign", result_of(O::WhiteWins, R::Resignation, Side::Black), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedEngine white = engine("white", "e2e4", c.white_says), black = engine("black", "e7e5", c.black_says);
    // Unlike the UCI games above, adapter and runner share one settings object here, so the
    // protocol and the clock are the same for both.
    CecpEngine white_session(white, std::nullopt), black_session(black, std::nullopt);
    ASSERT_TRUE(white_session.start());
    ASSERT_TRUE(black_session.start());
    auto played =
        testing::play_recorded(spec_of(), create_start_position(), {white, white_session}, {black, black_session});
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result);
    EXPECT_EQ(played.game().plies.size(), c.plies);
    white_session.quit();
    black_session.quit();
  }
}

TEST_F(GameRunnerTest, OperatorRequests) {
  // One handle serves all the blocks, and requests outlive the game they were made in. The second
  // block therefore starts while the void request of the first is still filed under game 1, and it
  // must not be ended by it.
  ControlHandle control;
  ResolvedEngine white = settings("white"), black = settings("black");
  {
    // A void request made during the game: the game stops before the next ply
    // and the request stays for the run loop.
    ScriptedSession white_session("white", {}), black_session("black", {});
    black_session.on_search = [&](std::size_t n) {
      // The callback counts the session's searches from 1. Black's second search is ply 4, and
      // that move is still played, so four plies are in the record.
      if (n == 2) control.mark_game_void(1, VoidRequest::void_game("wrong opening"));
    };
    auto played = testing::play_recorded(spec_of(), create_start_position(), {white, white_session},
                                         {black, black_session}, nullptr, &control);
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result,
              result_of(GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt, "wrong opening"));
    EXPECT_EQ(played.game().plies.size(), 4u);
    // A voided game has no result to announce, so no end event is sent, though the record and the
    // end-of-game call to the engines are still there.
    EXPECT_TRUE(played.all<GameEnded>().empty());
    // Peeking leaves the request in place. The runner must do the same here, because whoever runs
    // the tournament still has to act on it.
    EXPECT_EQ(control.peek_void_request(1), VoidRequest::void_game("wrong opening"));
    EXPECT_EQ(white_session.end_games, 1);
  }
  {
    // An override ends the game before the next ply with the decided outcome and is used up.
    ScriptedSession white_session("white", {}), black_session("black", {});
    black_session.on_search = [&](std::size_t n) {
      // Made during Black's first search, ply 2, so the game stops with two plies.
      if (n == 1) control.mark_game_void(1, VoidRequest::override_result("arbiter", GameOutcome::BlackWins));
    };
    auto played = testing::play_recorded(spec_of(), create_start_position(), {white, white_session},
                                         {black, black_session}, nullptr, &control);
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result,
              result_of(GameOutcome::BlackWins, TerminationReason::OperatorDecision, std::nullopt, "arbiter"));
    EXPECT_EQ(played.game().plies.size(), 2u);
    // Unlike a void, the override is complete once the game has its result; left in place it could
    // be applied a second time.
    EXPECT_EQ(control.peek_void_request(1), std::nullopt);
  }
  {
    // Another game's request does not touch this one.
    ScriptedSession white_session("white", {}), black_session("black", {});
    // Filed again on each of White's searches, always for game 2, so game 1 runs to its move limit
    // and the request is still there afterwards.
    white_session.on_search = [&](std::size_t) { control.mark_game_void(2, VoidRequest::void_game("")); };
    GameSpec spec = spec_of(1);
    spec.maxmoves = 1;
    auto played = testing::play_recorded(spec, create_start_position(), {white, white_session}, {black, black_session},
                                         nullptr, &control);
    EXPECT_EQ(played.game().result.reason, TerminationReason::MaxMoves);
    EXPECT_EQ(control.peek_void_request(2), VoidRequest::void_game(""));
  }
  {
    // A request left from an earlier play of the number (a voided game waiting
    // for its replay) does not end the replay: it is played out.
    for (const VoidRequest& stale :
         {VoidRequest::void_game("again"), VoidRequest::override_result("late", GameOutcome::WhiteWins)}) {
      // Filed before the game begins, which is what makes it stale; the same request made during
      // play would end the game.
      control.mark_game_void(1, stale);
      ScriptedSession white_session("white", {}), black_session("black", {});
      GameSpec spec = spec_of(1);
      spec.maxmoves = 1;
      auto played = testing::play_recorded(spec, create_start_position(), {white, white_session},
                                           {black, black_session}, nullptr, &control);
      testing::expect_consistent(played);
      EXPECT_EQ(played.game().result.reason, TerminationReason::MaxMoves);
      EXPECT_EQ(played.game().plies.size(), 2u);
      // The old request is discarded, not just ignored, so it cannot affect a later play of the
      // same number either.
      EXPECT_EQ(control.peek_void_request(1), std::nullopt);
    }
  }
}

// A stop or a withdrawal during the game ends it only where a search has no
// time limit of its own (a clocked game plays on to its end): the game is then
// voided before the next such search.
TEST_F(GameRunnerTest, AStopOrWithdrawalEndsOnlyAGameWithoutAClock) {
  struct Case {
    const char* name;
    // Used for both sides, despite the name.
    TimeControl black_control;
    std::function<void(ControlHandle&)> act;
    GameResult result;
    std::size_t plies;
  };
  // The action comes during Black's second search, ply 4. Without a clock the game is voided at
  // the next ply, so four plies remain; with 60 s per move it runs on to the limit of four moves,
  // eight plies.
  const Case cases[] = {
      {"stop, no clock", no_clock(), [](ControlHandle& c) { c.request_stop(StopCause::Operator); },
       result_of(GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt,
                 "the tournament stopped during a search without a time limit"),
       4},
      {"withdrawal, no clock", no_clock(), [](ControlHandle& c) { c.withdraw_participant("white", "gone"); },
       result_of(GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt,
                 "white was withdrawn during a search without a time limit"),
       4},
      {"stop, clock", per_move(60000), [](ControlHandle& c) { c.request_stop(StopCause::Operator); },
       result_of(GameOutcome::Draw, TerminationReason::MaxMoves), 8},
      {"withdrawal, clock", per_move(60000), [](ControlHandle& c) { c.withdraw_participant("white", "gone"); },
       result_of(GameOutcome::Draw, TerminationReason::MaxMoves), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle for each case, because a stop or a withdrawal would otherwise still be in force
    // in the next one.
    ControlHandle control;
    // Without a clock settings() sets a depth of 1. That limits the search but not its time, so
    // such a game still counts as one without a time limit.
    ResolvedEngine white = settings("white", c.black_control), black = settings("black", c.black_control);
    ScriptedSession white_session("white", {}), black_session("black", {});
    black_session.on_search = [&](std::size_t n) {
      if (n == 2) c.act(control);
    };
    GameSpec spec = spec_of();
    spec.maxmoves = 4;
    auto played = testing::play_recorded(spec, create_start_position(), {white, white_session}, {black, black_session},
                                         nullptr, &control);
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result);
    EXPECT_EQ(played.game().plies.size(), c.plies);
  }
}

// A living engine that refuses the game makes the call itself fail: there is no record, no event
// and no end-of-game call, because the game never began.
TEST_F(GameRunnerTest, ARefusedNewGameIsTheOnlyError) {
  ResolvedEngine white = settings("white"), black = settings("black");
  for (const bool white_refuses : {true, false}) {
    ScriptedSession white_session("white", {}), black_session("black", {});
    (white_refuses ? white_session : black_session).refuse_new_game = true;
    auto played =
        testing::play_recorded(spec_of(), create_start_position(), {white, white_session}, {black, black_session});
    // The assertion is needed before the error is read, since a result that holds a record has no
    // error.
    ASSERT_FALSE(played.record);
    EXPECT_EQ(played.record.error().to_string(),
              std::string("engine '") + (white_refuses ? "white" : "black") + "': refused the new game");
    EXPECT_TRUE(played.events.empty());
    EXPECT_EQ(white_session.end_games + black_session.end_games, 0);
    // White is asked first. If it refuses, Black is not asked at all; if Black refuses, its one
    // call is the refusal itself.
    EXPECT_EQ(black_session.new_games, white_refuses ? 0 : 1);
  }
}

// An engine that is gone when its new game fails did not refuse the game: its
// side loses it as a crash before any move, on the position the game starts
// from, and both engines hear the game's end.
TEST_F(GameRunnerTest, AnEngineGoneAtTheNewGameLosesItAsACrash) {
  ResolvedEngine white = settings("white"), black = settings("black");
  for (const bool white_gone : {true, false}) {
    SCOPED_TRACE(white_gone ? "white" : "black");
    ScriptedSession white_session("white", {}), black_session("black", {});
    ScriptedSession& gone = white_gone ? white_session : black_session;
    // The refusal alone would make the call fail as in the test above. Being no longer alive is
    // what turns it into a lost game.
    gone.refuse_new_game = true;
    gone.alive = false;
    // After 1.e4 it is Black's turn, so the case with White gone shows that the missing engine
    // loses and not the side to move.
    auto played = testing::play_recorded(spec_of(), after({"e2e4"}), {white, white_session}, {black, black_session});
    testing::expect_consistent(played);
    const GameResult& result = played.game().result;
    const std::string name = white_gone ? "white" : "black";
    EXPECT_EQ(result,
              (GameResult{white_gone ? GameOutcome::BlackWins : GameOutcome::WhiteWins, TerminationReason::EngineCrash,
                          white_gone ? Side::White : Side::Black, "engine '" + name + "': refused the new game"}));
    EXPECT_EQ(played.game().plies.size(), 1u);  // the opening move alone
    EXPECT_EQ(played.all<EngineError>(),
              (std::vector<EngineError>{{1, name, "crash", "engine '" + name + "': refused the new game"}}));
    // Neither engine is asked for a move, although one of them could still have answered.
    EXPECT_EQ(white_session.limits.size() + black_session.limits.size(), 0u);
    EXPECT_EQ(white_session.end_games, 1);
    EXPECT_EQ(black_session.end_games, 1);
    // The new-game call to Black is skipped when White is gone, but Black is still told of the
    // end, so an engine can hear the end of a game it was never given.
    EXPECT_EQ(black_session.new_games, white_gone ? 0 : 1);
  }
}

}  // namespace
}  // namespace thandrosil

namespace thandrosil {
namespace {

// ---------------------------------------------------------------------------
// Openings and engine books

// Polyglot's move field: to-file, to-rank, from-file, from-rank (3 bits each, from bit 0).
std::uint16_t polyglot_move(const std::string& uci) {
  // Takes the squares from the first four characters, so it suits moves without a promotion. For
  // e2e4 the to-square is file 4, rank 3 and the from-square file 4, rank 1: 4 + 3*8 + 4*64 +
  // 1*512 = 796.
  const int from_file = uci[0] - 'a', from_rank = uci[1] - '1', to_file = uci[2] - 'a', to_rank = uci[3] - '1';
  return static_cast<std::uint16_t>(to_file | (to_rank << 3) | (from_file << 6) | (from_rank << 9));
}

// Writes a book file with the given moves (and weights) for positions reached
// from the start, and reads it back.
PolyglotBook write_book(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::pair<std::string, int>>>>& lines) {
  std::vector<BookEntry> entries;
  for (const auto& [moves, answers] : lines) {
    // The key belongs to the position after the given moves, and the answers listed with it are
    // the moves the book offers there. An empty move list means the start position.
    const std::uint64_t key = polyglot_key(after(moves));
    for (const auto& [move, weight] : answers) {
      entries.push_back({key, polyglot_move(move), static_cast<std::uint16_t>(weight)});
    }
  }
  // The format is searched by key, so the entries have to be in ascending order. A stable sort
  // keeps the answers to one position in the order in which the caller listed them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BookEntry& a, const BookEntry& b) { return a.key < b.key; });
  std::string bytes;
  // Writes the value with its highest byte first, as the format requires on any machine: put(796,
  // 2) gives the bytes 03 1C.
  auto put = [&](std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // Each entry is 16 bytes: key 8, move 2, weight 2 and a learning field of 4 that is left at
  // zero.
  for (const BookEntry& e : entries) {
    put(e.key, 8);
    put(e.move, 2);
    put(e.weight, 2);
    put(0, 4);
  }
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before it is read back on the next line.
  std::ofstream(path, std::ios::binary) << bytes;
  auto book = read_polyglot_book(path);
  EXPECT_TRUE(book) << book.error().to_string();
  return book ? *book : PolyglotBook{};
}

// Both sides share one small book in which only the first move is a choice; after it each known
// position has a single answer, so the rest of a line follows from White's first move.
class GameBookTest : public GameRunnerTest {
 protected:
  // The two first moves have equal weight, so both should turn up over a number of games. The
  // position after 1.e4 e5 is included to show that the depth limit, and not a gap in the book,
  // ends the book moves.
  PolyglotBook book() const {
    return write_book(dir_.path() / "book.bin", {{{}, {{"e2e4", 1}, {"d2d4", 1}}},
                                                 {{"e2e4"}, {{"e7e5", 1}}},
                                                 {{"d2d4"}, {{"d7d5", 1}}},
                                                 {{"e2e4", "e7e5"}, {{"g1f3", 1}}}});
  }
  // The moves of a game of the given number where both sides use the book.
  std::vector<PlyRecord> play_with_book(std::uint64_t game, const Position& start, std::uint32_t depth,
                                        ScriptedSession& white_session, ScriptedSession& black_session) {
    // The sides are handed the address of this local book, so it has to live until the game is
    // over.
    const PolyglotBook shared = book();
    ResolvedEngine white = settings("white", sessions({{std::nullopt, 60000, 0}}));
    ResolvedEngine black = settings("black", sessions({{std::nullopt, 60000, 0}}));
    // Counted in full moves of the game, so a depth of 1 covers one move by each side.
    white.book_depth = black.book_depth = depth;
    GameSpec spec = spec_of(game);
    spec.maxmoves = 3;
    auto played = testing::play_recorded(spec, start, {white, white_session, &shared}, {black, black_session, &shared});
    testing::expect_consistent(played);
    // Without a record the result is an empty list, which the callers' length checks turn into a
    // failure.
    return played.record ? played.game().plies : std::vector<PlyRecord>{};
  }

  testing::TempFolder dir_;
};

TEST_F(GameBookTest, BookMovesAreFreeAndFollowTheGameNumber) {
  // The scripted times differ between the sides, so a charge made to the wrong clock would be
  // visible.
  ScriptedSession white_session("white", {Reply{.cp = 10, .ms = 700}}),
      black_session("black", {Reply{.cp = 5, .ms = 300}});
  // Book depth 1: each side's first move comes from the book, untimed.
  const std::vector<PlyRecord> plies = play_with_book(5, create_start_position(), 1, white_session, black_session);
  ASSERT_EQ(plies.size(), 6u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(plies[i].book);
    EXPECT_EQ(plies[i].ms_used, 0u);
    EXPECT_EQ(plies[i].clock_ms, 60000);
    // No search took place for a book move, so it has no score.
    EXPECT_EQ(plies[i].eval, std::nullopt);
  }
  // Which of the two appears depends on how the game number is turned into a choice, so the test
  // accepts either and then requires Black's matching reply.
  EXPECT_TRUE(plies[0].uci == "e2e4" || plies[0].uci == "d2d4");
  EXPECT_EQ(plies[1].uci, plies[0].uci == "e2e4" ? "e7e5" : "d7d5");
  EXPECT_FALSE(plies[2].book);
  // The first searched moves cost 700 and 300 ms: 60000 - 700 = 59300 for White and 60000 - 300 =
  // 59700 for Black. Any charge for the book moves would lower these numbers.
  EXPECT_EQ(plies[2].clock_ms, 59300);
  EXPECT_EQ(plies[3].clock_ms, 59700);
  // Three moves each, the first from the book, leave two searches.
  EXPECT_EQ(white_session.limits.size(), 2u);
  // The first search is told the whole clock: the book moves cost nothing.
  EXPECT_EQ(white_session.limits[0].wtime, 60000u);

  // The same game number chooses the same; other numbers choose both moves.
  std::set<std::string> firsts;
  // Sixteen games are enough for both moves to appear. The choice is a fixed function of the game
  // number, so this cannot pass on one run and fail on the next.
  for (std::uint64_t game = 1; game <= 16; ++game) {
    ScriptedSession w("white", {}), b("black", {});
    firsts.insert(play_with_book(game, create_start_position(), 1, w, b)[0].uci);
    if (game == 5) {
      // Fresh sessions, so the repeated game shares nothing with the first one but its number.
      ScriptedSession w2("white", {}), b2("black", {});
      EXPECT_EQ(play_with_book(5, create_start_position(), 1, w2, b2)[0].uci, plies[0].uci);
    }
  }
  EXPECT_EQ(firsts, (std::set<std::string>{"d2d4", "e2e4"}));
}

TEST_F(GameBookTest, OpeningMovesAreRecordedAndCountTowardsTheBookDepth) {
  {
    // A one-move opening: Black is still in book (1 move / 2 < 1), White no longer.
    ScriptedSession w("white", {}), b("black", {});
    const std::vector<PlyRecord> plies = play_with_book(1, after({"e2e4"}), 1, w, b);
    ASSERT_GE(plies.size(), 3u);
    EXPECT_EQ(plies[0], (PlyRecord{.eval = std::nullopt,
                                   .uci = "e2e4",
                                   .san = "e4",
                                   .ms_used = 0,
                                   .clock_ms = 60000,
                                   .ply = 1,
                                   .side = Side::White,
                                   .book = true}));
    // Black's reply comes from the book, but its entry looks like the opening ply before it: free,
    // without a score and marked as book.
    EXPECT_EQ(plies[1], (PlyRecord{.eval = std::nullopt,
                                   .uci = "e7e5",
                                   .san = "e5",
                                   .ms_used = 0,
                                   .clock_ms = 60000,
                                   .ply = 2,
                                   .side = Side::Black,
                                   .book = true}));
    EXPECT_FALSE(plies[2].book);
    // White's first ply belonged to the opening, so of its three moves two were searched; the
    // game's move limit counts the opening too.
    EXPECT_EQ(w.limits.size(), 2u);
  }
  {
    // A two-move opening uses the whole depth of 1: no book move at all,
    // although the book knows the position.
    ScriptedSession w("white", {}), b("black", {});
    const std::vector<PlyRecord> plies = play_with_book(1, after({"e2e4", "e7e5"}), 1, w, b);
    ASSERT_GE(plies.size(), 3u);
    EXPECT_TRUE(plies[0].book && plies[1].book);
    EXPECT_FALSE(plies[2].book);
    // Apart from the two opening plies each ply was searched, by one side or the other.
    EXPECT_EQ(w.limits.size() + b.limits.size(), plies.size() - 2);
  }
  {
    // An opening from a start FEN, announced with the game.
    ScriptedSession w("white", {}), b("black", {});
    ResolvedEngine white = settings("white"), black = settings("black");
    GameSpec spec = spec_of();
    // The runner only passes this information on; the position it plays from is given separately,
    // so the FEN and the move have to be repeated in the call below.
    spec.opening = OpeningInfo{3, "lines.epd", std::string("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"), std::string("e4")};
    spec.maxmoves = 2;
    auto played =
        testing::play_recorded(spec, after({"e2e4"}, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"), {white, w}, {black, b});
    testing::expect_consistent(played);
    EXPECT_EQ(played.all<GameStarted>().at(0).opening, spec.opening);
    // The position before the opening move. Together with the plies, which include that move, it
    // allows the game to be replayed from the beginning.
    EXPECT_EQ(played.game().start_fen, "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    // The opening ply shows -1 as its clock because this game has none, where the timed games
    // above show the full 60000.
    EXPECT_EQ(played.game().plies.at(0), (PlyRecord{.eval = std::nullopt,
                                                    .uci = "e2e4",
                                                    .san = "e4",
                                                    .ms_used = 0,
                                                    .clock_ms = -1,
                                                    .ply = 1,
                                                    .side = Side::White,
                                                    .book = true}));
  }
}

// ---------------------------------------------------------------------------
// Tablebases

TEST_F(GameRunnerTest, TablebasesAdjudicateFromTheirFirstPosition) {
  const std::string tables = testing::shared_tablebases();
  // The tables are not part of the test data, so their absence skips the test instead of failing
  // it.
  if (tables.empty()) GTEST_SKIP() << "no Syzygy tables in ../shared/tablebases (or $THANDROSIL_TABLEBASES)";
  auto handle = tablebase_init(std::vector<std::string>{tables}, std::nullopt);
  ASSERT_TRUE(handle) << handle.error().to_string();
  using O = GameOutcome;
  // An adjudication blames nobody and needs no explanation, so the loser and the detail stay empty
  // even for a win.
  const GameResult win{O::WhiteWins, TerminationReason::TbAdjudication, std::nullopt, std::nullopt};
  const GameResult draw{O::Draw, TerminationReason::TbAdjudication, std::nullopt, std::nullopt};
  struct Case {
    std::string fen;
    GameResult result;
  };
  // The second case is the first with 85 half-moves on the counter, which leaves 15 before the
  // limit of 100. The same winning material is then a draw, so the runner has to take the counter
  // into account and not just the table's verdict.
  const std::vector<Case> cases = {
      {"8/8/8/3k4/8/8/8/KQ6 w - - 0 1", win},    // KQvK
      {"8/8/8/3k4/8/8/8/KQ6 w - - 85 1", draw},  // mate only past the 50-move rule
      {"7r/8/8/3k4/8/8/8/KR6 w - - 0 1", draw},  // KRvKR
  };
  for (const Case& c : cases) {
    ScriptedSession w("white", {}), b("black", {});
    ResolvedEngine white = settings("white"), black = settings("black");
    auto played = testing::play_recorded(spec_of(), at(c.fen), {white, w}, {black, b}, &*handle);
    testing::expect_consistent(played);
    EXPECT_EQ(played.game().result, c.result) << c.fen;
    // The verdict is given on the start position, before either engine is asked for a move.
    EXPECT_TRUE(played.game().plies.empty());
  }

  // Five men are left to the engines until a capture brings the position into the tables.
  auto white_engine = pellmora("white");
  auto black_engine = pellmora("black");
  ResolvedEngine white = settings("white"), black = settings("black");
  GameSpec spec = spec_of();
  spec.maxmoves = 20;
  // King, queen and rook against king and rook. White can take the rook on h1 at once, which would
  // leave four men.
  auto played = testing::play_recorded(spec, at("8/8/8/3k4/8/8/8/KQR4r w - - 0 1"), {white, *white_engine},
                                       {black, *black_engine}, &*handle);
  testing::expect_consistent(played);
  // At least one move must have been played, since an adjudication with five men on the board
  // would have ended the game immediately.
  ASSERT_FALSE(played.game().plies.empty());
  EXPECT_FALSE(played.game().plies[0].book);
  // The engines choose their moves freely, so the game may also end by mate or at the move limit.
  // Only if the tables decided it must the final position have four men or fewer.
  if (played.game().result.reason == TerminationReason::TbAdjudication) {
    EXPECT_LE(std::popcount(at(played.game().final_fen).board.occupied()), 4);
  }
  white_engine->quit();
  black_engine->quit();
}

// ---------------------------------------------------------------------------
// Real engines

class RealEngineGameTest : public GameRunnerTest {
 protected:
  // Works for any adapter that is built from the settings and an empty second argument and has a
  // start() that returns a result.
  template <typename Adapter>
  std::unique_ptr<Adapter> start(const ResolvedEngine& engine) {
    auto adapter = std::make_unique<Adapter>(engine, std::nullopt);
    auto started = adapter->start();
    EXPECT_TRUE(started) << started.error().to_string();
    // A null pointer after a failed start lets the tests stop at their check of both pointers
    // instead of playing against a dead engine.
    return started ? std::move(adapter) : nullptr;
  }
  // Settings for a Debian engine under an increment clock that a loaded
  // machine does not flag easily.
  static ResolvedEngine debian(const std::string& name) {
    ResolvedEngine e = testing::engine_settings(name, testing::installed_engine(name));
    e.time_control = sessions({{std::nullopt, 10000, 100}});
    // Extends the budget by two seconds beyond the clock, so a delay in the machine's scheduling
    // is not taken for a flag fall.
    e.timemargin = 2000;
    e.start_timeout = 30000;
    e.stall_timeout = 30000;
    return e;
  }
  // Every ending is accepted except one that blames the adapters or us.
  static void expect_sound(const testing::PlayedGame& played) {
    testing::expect_consistent(played);
    // The assertion leaves this helper only, not the test that called it, so the engines are still
    // told to quit afterwards.
    ASSERT_TRUE(played.record);
    // An illegal move or a protocol violation here points to a misunderstanding between adapter
    // and engine. Losses on time, crashes and stalls pass, because a busy machine or the engine
    // itself can cause them.
    const TerminationReason reason = played.game().result.reason;
    EXPECT_NE(reason, TerminationReason::IllegalMove) << played.game().result.detail.value_or("");
    EXPECT_NE(reason, TerminationReason::ProtocolViolation) << played.game().result.detail.value_or("");
  }
};

// Checks the UCI adapter against two independently written engines. Twenty moves each keep the
// game short while still covering many searches with a running clock.
TEST_F(RealEngineGameTest, StockfishAgainstToga) {
  ResolvedEngine white = debian("stockfish"), black = debian("toga2");
  REQUIRE_ENGINE(white.cmd, "stockfish");
  REQUIRE_ENGINE(black.cmd, "toga2");
  auto w = start<UciEngine>(white);
  auto b = start<UciEngine>(black);
  ASSERT_TRUE(w && b);
  GameSpec spec = spec_of();
  spec.maxmoves = 20;
  expect_sound(testing::play_recorded(spec, create_start_position(), {white, *w}, {black, *b}));
  w->quit();
  b->quit();
}

TEST_F(RealEngineGameTest, FairymaxAgainstPhalanx) {
  ResolvedEngine white = debian("fairymax"), black = debian("phalanx");
  REQUIRE_ENGINE(white.cmd, "fairymax");
  REQUIRE_ENGINE(black.cmd, "phalanx");
  // The protocol has to be set before the adapters are built, as they are constructed from these
  // settings.
  white.proto = black.proto = Proto::Cecp;
  auto w = start<CecpEngine>(white);
  auto b = start<CecpEngine>(black);
  ASSERT_TRUE(w && b);
  GameSpec spec = spec_of();
  spec.maxmoves = 20;
  expect_sound(testing::play_recorded(spec, create_start_position(), {white, *w}, {black, *b}));
  w->quit();
  b->quit();
}

}  // namespace
}  // namespace thandrosil
