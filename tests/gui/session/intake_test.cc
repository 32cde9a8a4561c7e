/*
 * Checks how logged events turn into the session state that the interface shows. Most tests feed
 * events through FedState, which hands them to the intake with a sequence number, a run time set
 * by at() and a wall time, and then read the resulting state. Engine runs and human tournaments
 * share that state, so counts, live games, review history, incidents and standings are checked
 * after short event sequences. The later tests leave the fixture and work on the shared, locked
 * state, the bridge thread that applies and forwards bus records, and the run clock rebuilt from a
 * log.
 */
#include "gui/session/intake.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/chess/board.h"
#include "core/events/bus.h"
#include "gui/session/event_fixtures.h"
#include "gui/session/recording_emitter.h"
#include "support/wait.h"

namespace thandrosil {
namespace {

using testing::FedState;
using testing::game_ended;
using testing::game_started;
using testing::move_played;
using testing::started;

// Both positions have "-" as the en passant square, since no enemy pawn could capture there. A
// test below compares these strings with the positions build_pv_line writes, so the exact form
// matters.
constexpr std::string_view kAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr std::string_view kAfterE5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

// Leaves seldepth, nodes and mate unset, so those fields must come out absent in series points
// unless a test fills them in. The variation is raw move text and is not checked here.
EvalInfo eval_with(std::int32_t cp, std::optional<std::string> pv = std::nullopt) {
  EvalInfo e;
  e.score_cp = cp;
  e.depth = 10;
  e.pv = std::move(pv);
  return e;
}

// ---------------------------------------------------------------------------
// The run's identity

TEST(IntakeStart, SetsTheRunsIdentityAndTellsAHumanTournamentByItsFormat) {
  FedState fed;
  // Leaves traces of an ended run in the state: a new start has to clear finished and stop_cause,
  // while the 7 completed games must survive it.
  fed.state.finished = true;
  fed.state.stop_cause = "operator";
  fed.state.completed = 7;
  fed.feed(started({"alpha", "beta"}, "swiss / FIDE Dutch 2026", 12));
  EXPECT_TRUE(fed.state.started);
  EXPECT_FALSE(fed.state.finished);
  EXPECT_EQ(fed.state.stop_cause, std::nullopt);
  EXPECT_EQ(fed.state.event_name, "Test event");
  EXPECT_EQ(fed.state.participants, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(fed.state.seed, 42u);
  EXPECT_EQ(fed.state.planned_games, 12u);
  EXPECT_TRUE(fed.state.human_mode);
  EXPECT_EQ(fed.state.completed, 7u) << "counts are not reset";
  // A second start recomputes what the first one set: the human flag drops with the new format,
  // and a start without a planned number clears the earlier 12 instead of keeping it.
  fed.feed(started({"alpha", "beta"}, "gauntlet"));
  EXPECT_FALSE(fed.state.human_mode);
  EXPECT_EQ(fed.state.planned_games, std::nullopt);
}

TEST(IntakeFinish, TakesStandingsCauseAndCrosstable) {
  FedState fed;
  TournamentFinished finished;
  // The standings and the crosstable arrive with the final event and are compared whole, so the
  // state has to take them over unchanged rather than derive them from the games counted so far.
  finished.standings = {StandingRow{.rank = 1, .name = "alpha", .points = 1.5, .elo = std::nullopt, .tie_breaks = {}}};
  finished.stop_cause = "completed";
  finished.crosstable.names = {"alpha", "beta"};
  fed.feed(finished);
  EXPECT_TRUE(fed.state.finished);
  EXPECT_EQ(fed.state.stop_cause, "completed");
  EXPECT_EQ(fed.state.standings, finished.standings);
  EXPECT_EQ(fed.state.crosstable, finished.crosstable);
  EXPECT_FALSE(fed.state.running) << "running is left to the end of the run";
}

// ---------------------------------------------------------------------------
// Ended games

struct CountCase {
  std::vector<std::string> participants;
  std::string white;
  GameOutcome outcome;
  std::uint64_t wins, losses, draws;
};

TEST(IntakeGameEnded, CountsFromTheFirstParticipantsSideInTwoEngineRunsOnly) {
  // Wins and losses are seen from participants[0], whose side is found by comparing its name with
  // White's. If it is not White it is taken to be Black, so a White win by "gamma" counts as a
  // loss. An unterminated game raises completed but no score, and with three participants even a
  // draw leaves all three scores at 0.
  const std::vector<CountCase> cases = {
      {{"alpha", "beta"}, "alpha", GameOutcome::WhiteWins, 1, 0, 0},
      {{"alpha", "beta"}, "alpha", GameOutcome::BlackWins, 0, 1, 0},
      {{"alpha", "beta"}, "beta", GameOutcome::BlackWins, 1, 0, 0},
      {{"alpha", "beta"}, "beta", GameOutcome::WhiteWins, 0, 1, 0},
      {{"alpha", "beta"}, "gamma", GameOutcome::WhiteWins, 0, 1, 0},
      {{"alpha", "beta"}, "alpha", GameOutcome::Draw, 0, 0, 1},
      {{"alpha", "beta"}, "alpha", GameOutcome::Unterminated, 0, 0, 0},
      {{"alpha", "beta", "gamma"}, "alpha", GameOutcome::WhiteWins, 0, 0, 0},
      {{"alpha", "beta", "gamma"}, "alpha", GameOutcome::Draw, 0, 0, 0},
  };
  for (const CountCase& c : cases) {
    FedState fed;
    fed.feed(started(c.participants));
    // Black is "beta" unless beta already has White, so the two-engine cases get a real opponent
    // and no engine plays itself.
    fed.feed(game_ended(1, c.outcome, TerminationReason::Checkmate, c.white, c.white == "beta" ? "alpha" : "beta"));
    SCOPED_TRACE(::testing::Message() << c.participants.size() << " participants, " << c.white << " white, outcome "
                                      << static_cast<int>(c.outcome));
    EXPECT_EQ(fed.state.completed, 1u);
    EXPECT_EQ(fed.state.wins, c.wins);
    EXPECT_EQ(fed.state.losses, c.losses);
    EXPECT_EQ(fed.state.draws, c.draws);
  }
}

TEST(IntakeGameEnded, AVoidedGameChangesNothing) {
  FedState fed;
  fed.feed(started({"alpha", "beta"}));
  fed.at(1000).feed(game_started(1));
  // A voided end leaves the game unfinished in live_games with no completion booked. Taking it off
  // the display is the work of a later void-replay action or of the end of the run.
  fed.at(2000).feed(game_ended(1, GameOutcome::WhiteWins, TerminationReason::Voided));
  EXPECT_EQ(fed.state.completed, 0u);
  EXPECT_EQ(fed.state.wins + fed.state.losses + fed.state.draws, 0u);
  EXPECT_TRUE(fed.state.recent.empty());
  EXPECT_TRUE(fed.state.ended_games.empty());
  EXPECT_TRUE(fed.state.run_health.completion_times.empty());
  EXPECT_FALSE(fed.state.live_games.at(1).finished);
}

TEST(IntakeGameEnded, NoGameStaysInPlayAfterTheRunFinished) {
  FedState fed;
  fed.feed(started({"alpha", "beta"}));
  fed.at(1000).feed(game_started(1));
  fed.feed(game_started(2));
  fed.at(1500).feed(move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4)));
  // The run ends (a decided match): game 1 is cut off, game 2 ends.
  fed.at(2000).feed(game_ended(1, GameOutcome::Unterminated, TerminationReason::Voided));
  fed.feed(game_ended(2, GameOutcome::WhiteWins));
  // Game 1 was voided and so still counts as in play, even after game 2 has ended.
  ASSERT_EQ(fed.state.live_games.count(1), 1u);
  // The end of the run is what clears it: the unfinished game 1 is removed, while the finished
  // game 2 stays with its result as the last board to show.
  fed.feed(TournamentFinished{});
  ASSERT_EQ(fed.state.live_games.size(), 1u);
  EXPECT_EQ(fed.state.live_games.begin()->first, 2u);
  EXPECT_TRUE(fed.state.live_games.at(2).finished);
  EXPECT_EQ(fed.state.live_games.at(2).result, "1-0");
}

TEST(IntakeGameEnded, MarksTheGameAndBooksItsSummaryTimesAndReview) {
  FedState fed;
  fed.feed(started({"alpha", "beta"}));
  GameStarted start = game_started(3);
  // The index counts from 0 and the label from 1, so index 4 of "book.epd" shows as "book.epd #5".
  start.opening = OpeningInfo{.index = 4, .source = "book.epd", .fen = std::nullopt, .san_line = std::nullopt};
  fed.at(1000).feed(start);
  fed.at(61000).feed(game_ended(3, GameOutcome::BlackWins, TerminationReason::Resignation));
  const LiveGame& live = fed.state.live_games.at(3);
  EXPECT_TRUE(live.finished);
  EXPECT_EQ(live.result, "0-1");
  EXPECT_EQ(live.reason, "White resigns");
  EXPECT_EQ(fed.state.review_history.at(3).result, "0-1");
  const GameSummary expected{
      3, 1, "alpha", "beta", "0-1", "White resigns", 40, "book.epd #5", TerminationReason::Resignation};
  // The same summary goes to two lists: recent is bounded, while ended_games keeps the full run.
  EXPECT_EQ(fed.state.recent, std::vector<GameSummary>{expected});
  EXPECT_EQ(fed.state.ended_games, std::vector<GameSummary>{expected});
  EXPECT_EQ(fed.state.run_health.completion_times, std::deque<std::uint64_t>{61000});
  // The duration is the end less the start, 61000 - 1000 = 60000. The game's start and progress
  // entries are then erased, so a finished game cannot later look stalled.
  EXPECT_EQ(fed.state.run_health.game_durations, std::deque<std::uint64_t>{60000});
  EXPECT_TRUE(fed.state.run_health.last_progress.empty());
  EXPECT_TRUE(fed.state.run_health.game_start_times.empty());
}

TEST(IntakeGameEnded, RecentKeepsTwentyWhileEveryEndedGameIsKept) {
  FedState fed;
  fed.feed(started({"a", "b", "c"}));
  // These games end without having been started, which the summaries do not require. Of 25 games
  // the short list drops 1 to 5 and so begins at 6, while the total and the full list stay at 25.
  for (std::uint64_t g = 1; g <= 25; ++g) fed.feed(game_ended(g, GameOutcome::Draw, TerminationReason::DrawAgreement));
  ASSERT_EQ(fed.state.recent.size(), 20u);
  EXPECT_EQ(fed.state.recent.front().game, 6u);
  EXPECT_EQ(fed.state.recent.back().game, 25u);
  EXPECT_EQ(fed.state.ended_games.size(), 25u);
  EXPECT_EQ(fed.state.completed, 25u);
}

TEST(IntakeGameEnded, ATimeForfeitRaisesAWarningNamingTheLoser) {
  FedState fed;
  // An incident takes tournament_continues partly from the running flag, and the start event does
  // not set that flag, so the test sets it by hand.
  fed.state.running = true;
  fed.feed(started({"alpha", "beta"}));
  GameEnded ended = game_ended(2, GameOutcome::WhiteWins, TerminationReason::TimeForfeit);
  // The side at fault picks the engine named in the incident: Black here, so "beta". The detail
  // names the colour, and the engine field names the player.
  ended.result.loser_at_fault = Side::Black;
  const LoggedEvent& record = fed.feed(ended);
  ASSERT_EQ(fed.state.incident_table.size(), 1u);
  const Incident& incident = fed.state.incident_table.begin()->second;
  EXPECT_EQ(incident.code, "time-forfeit");
  EXPECT_EQ(incident.severity, "warning");
  EXPECT_EQ(incident.summary, "Engine lost on time");
  EXPECT_EQ(incident.detail, "Black loses on time");
  EXPECT_EQ(incident.engine, "beta");
  EXPECT_EQ(incident.game, 2u);
  EXPECT_FALSE(incident.recovery_attempted);
  EXPECT_TRUE(incident.tournament_continues);
  EXPECT_EQ(incident.first_seen, record.wall_ms);
  EXPECT_EQ(incident.recent_events,
            (std::vector<IncidentEvent>{{record.seq, record.t_ms, "time-forfeit", "Black loses on time"}}));
}

TEST(IntakeGameEnded, AnEnginesTimeLossesAreOneIncidentWhicheverColourItPlayed) {
  FedState fed;
  fed.state.running = true;
  fed.feed(started({"glaurung", "beta"}));
  // 5 losses on time with White, 6 with Black.
  for (std::uint64_t g = 1; g <= 11; ++g) {
    // Outcome, names and side at fault all turn together, so "glaurung" loses each of the eleven
    // games: 1 to 5 with White and 6 to 11 with Black.
    const bool white = g <= 5;
    GameEnded ended =
        game_ended(g, white ? GameOutcome::BlackWins : GameOutcome::WhiteWins, TerminationReason::TimeForfeit,
                   white ? "glaurung" : "beta", white ? "beta" : "glaurung");
    ended.result.loser_at_fault = white ? Side::White : Side::Black;
    fed.feed(ended);
  }
  // "White loses on time" and "Black loses on time" differ in words, so hashing the detail as it
  // stands would give two incidents. For a time loss the identity must leave the colour out, while
  // the stored detail still follows the latest report.
  ASSERT_EQ(fed.state.incident_table.size(), 1u);
  const Incident& incident = fed.state.incident_table.begin()->second;
  EXPECT_EQ(incident.engine, "glaurung");
  EXPECT_EQ(incident.occurrence_count, 11u);
  EXPECT_EQ(incident.game, 11u);
  EXPECT_EQ(incident.detail, "Black loses on time");
  // Another engine's time loss is its own incident.
  GameEnded other = game_ended(12, GameOutcome::WhiteWins, TerminationReason::TimeForfeit, "glaurung", "beta");
  // Here Black is "beta", so the loss falls to the other engine and must not raise glaurung's
  // count.
  other.result.loser_at_fault = Side::Black;
  fed.feed(other);
  EXPECT_EQ(fed.state.incident_table.size(), 2u);
}

// ---------------------------------------------------------------------------
// Live games and the review history

TEST(IntakeLiveGames, AFinishedGameStaysOnlyWhileNoOtherIsInPlay) {
  FedState fed;
  fed.feed(started({"a", "b", "c"}));
  fed.feed(game_started(5));
  fed.feed(game_started(6));
  // A finished game gives way as soon as another is in play: game 5 goes at once because 6 is
  // running, while 6 stays after its own end because nothing is left to replace it.
  fed.feed(game_ended(5, GameOutcome::Draw));
  EXPECT_EQ(fed.state.live_games.count(5), 0u) << "game 6 is still in play";
  fed.feed(game_ended(6, GameOutcome::Draw));
  ASSERT_EQ(fed.state.live_games.count(6), 1u) << "the last game stays shown";
  EXPECT_TRUE(fed.state.live_games.at(6).finished);
  fed.feed(game_started(7));
  fed.feed(game_started(8));
  fed.feed(game_ended(7, GameOutcome::Draw));
  EXPECT_EQ(fed.state.live_games.count(6), 0u);
  EXPECT_EQ(fed.state.live_games.count(7), 0u);
  fed.feed(game_ended(8, GameOutcome::Draw));
  // Game 3 played again after a void, while game 8 is shown finished: with
  // nothing left in play the highest finished game number stays.
  fed.feed(game_started(3));
  fed.feed(game_ended(3, GameOutcome::Draw));
  // Games 8 and 3 are now both finished and none is in play. The choice goes by game number and
  // not by time of ending, so 8 stays although 3 ended later.
  ASSERT_EQ(fed.state.live_games.size(), 1u);
  EXPECT_EQ(fed.state.live_games.begin()->first, 8u) << "the highest finished game number is kept";
}

TEST(IntakeLiveGames, AGameStartedAgainAfterAVoidStartsAfresh) {
  FedState fed;
  fed.feed(game_started(4));
  fed.feed(move_played(4, 1, Side::White, "e2e4", "e4", std::string(kAfterE4), eval_with(20)));
  // A start with a known number replaces both the live game and its review entry. Without that,
  // the replay's moves would be appended to the moves of the voided play.
  fed.feed(game_started(4));
  const LiveGame& live = fed.state.live_games.at(4);
  EXPECT_TRUE(live.sans.empty());
  EXPECT_EQ(live.white_eval, std::nullopt);
  EXPECT_TRUE(fed.state.review_history.at(4).plies.empty());
}

TEST(IntakeLiveGames, StartPositionTurnAndOpeningLabel) {
  FedState fed;
  GameStarted start = game_started(1);
  // The side to move is read from this position, so a game can open with Black. Game 2 gives no
  // position and falls back to the standard one with White to move.
  start.start_fen = "8/8/8/8/8/8/k7/K7 b - - 3 40";
  start.chess960 = true;
  fed.feed(start);
  fed.feed(game_started(2));
  const LiveGame& custom = fed.state.live_games.at(1);
  EXPECT_EQ(custom.fen, "8/8/8/8/8/8/k7/K7 b - - 3 40");
  EXPECT_EQ(custom.turn, Side::Black);
  EXPECT_TRUE(custom.chess960);
  EXPECT_EQ(custom.opening, std::nullopt);
  EXPECT_EQ(fed.state.review_history.at(1).start_fen, "8/8/8/8/8/8/k7/K7 b - - 3 40");
  EXPECT_EQ(fed.state.live_games.at(2).fen, chess::kStartFen);
  EXPECT_EQ(fed.state.live_games.at(2).turn, Side::White);
}

// Only an opening with a source is labelled, in the live game and in the
// ended game's summary: a game of a run without a suite has no opening, and
// older logs wrote its opening as {"index":0,"source":""}.
TEST(IntakeLiveGames, OnlyAnOpeningWithASourceGetsALabel) {
  struct Case {
    const char* name;
    std::optional<OpeningInfo> opening;
    std::optional<std::string> label;
  };
  // The label needs a non-empty source; the index alone decides nothing, since 0 is both the old
  // log's filler and the first line of a suite. The live game and the summary are checked
  // separately because each stores its own label.
  const Case cases[] = {
      {"no opening", std::nullopt, std::nullopt},
      {"an older log's empty opening", OpeningInfo{0, "", std::nullopt, std::nullopt}, std::nullopt},
      {"an opening of a suite", OpeningInfo{0, "lines.pgn", std::nullopt, "e4 e5"}, "lines.pgn #1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FedState fed;
    fed.feed(started({"alpha", "beta"}));
    GameStarted start = game_started(1);
    start.opening = c.opening;
    fed.feed(start);
    EXPECT_EQ(fed.state.live_games.at(1).opening, c.label);
    fed.feed(game_ended(1, GameOutcome::Draw));
    ASSERT_EQ(fed.state.ended_games.size(), 1u);
    EXPECT_EQ(fed.state.ended_games[0].opening, c.label);
  }
}

TEST(IntakeReviewHistory, KeepsTheTwoHundredHighestGameNumbers) {
  FedState fed;
  fed.feed(started({"a", "b", "c"}));
  // None of these games ends, so the limit applies by number even to games in play. The 201st
  // start drops game 1, and after game 250 the range left is 51 to 250.
  for (std::uint64_t g = 1; g <= 201; ++g) fed.feed(game_started(g));
  EXPECT_EQ(fed.state.review_history.size(), 200u);
  EXPECT_EQ(fed.state.review_history.count(1), 0u);
  for (std::uint64_t g = 202; g <= 250; ++g) fed.feed(game_started(g));
  ASSERT_EQ(fed.state.review_history.size(), 200u);
  EXPECT_EQ(fed.state.review_history.begin()->first, 51u);
  EXPECT_EQ(fed.state.review_history.rbegin()->first, 250u);
}

// ---------------------------------------------------------------------------
// Moves

TEST(IntakeMoves, AMoveUpdatesTheLiveGameAndTheReview) {
  FedState fed;
  fed.at(100).feed(game_started(1));
  // The report starts with a black move although White made the move. That gives a case where the
  // score is taken over but the variation cannot be turned into a line.
  EvalInfo report = eval_with(25, "e7e5 g1f3");
  report.seldepth = 14;
  report.nodes = 5000;
  MovePlayed move = move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4), report);
  fed.at(900).feed(move);
  const LiveGame& live = fed.state.live_games.at(1);
  EXPECT_EQ(live.ply, 1u);
  EXPECT_EQ(live.fen, kAfterE4);
  EXPECT_EQ(live.turn, Side::Black);
  EXPECT_EQ(live.sans, std::vector<std::string>{"e4"});
  EXPECT_EQ(live.last_move, "e2e4");
  EXPECT_EQ(live.white_clock_ms, 59000u);
  // A clock is known only once that side has moved, so Black has none yet.
  EXPECT_EQ(live.black_clock_ms, std::nullopt);
  EXPECT_EQ(live.white_eval, report);
  // The score, depth, seldepth and nodes come from the report. The 100 belongs to the move itself
  // and also appears in points whose move carried no report.
  EXPECT_EQ(live.series, (std::vector<EvalPoint>{{Side::White, 25, std::nullopt, 10, 14, 5000, 100, false}}));
  // The variation was searched from the position before the move, where it is illegal
  // (e7e5 is not a move for white): the earlier line (none) stays.
  EXPECT_EQ(live.white_pv, std::nullopt);
  const ReviewPly ply = fed.state.review_history.at(1).plies.at(0);
  EXPECT_EQ(ply, (ReviewPly{"e4", "e2e4", std::string(kAfterE4), Side::White, false, 25, std::nullopt, 10, 100}));
  EXPECT_EQ(fed.state.run_health.last_progress.at(1), 900u);
}

TEST(IntakeMoves, AMoveWithoutAReportKeepsTheEvaluationAndVariationButNotTheClock) {
  FedState fed;
  fed.feed(game_started(1));
  // The variation is played from the position before the move, so it begins with the very move
  // made, and "e2e4" is legal there.
  fed.feed(move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4), eval_with(30, "e2e4 e7e5")));
  ASSERT_TRUE(fed.state.live_games.at(1).white_pv.has_value());
  fed.feed(move_played(1, 2, Side::Black, "e7e5", "e5", std::string(kAfterE5)));
  // "fen-3" is not a position, yet the move is still applied and gets its series point. With no
  // variation to play out, nothing here needs the text to parse.
  MovePlayed bare = move_played(1, 3, Side::White, "g1f3", "Nf3", "fen-3");
  bare.clock_ms = 41000;
  fed.feed(bare);
  const LiveGame& live = fed.state.live_games.at(1);
  EXPECT_EQ(live.white_eval, eval_with(30, "e2e4 e7e5"));
  ASSERT_TRUE(live.white_pv.has_value());
  EXPECT_EQ(live.white_pv->tokens, (std::vector<std::string>{"1. e4", "e5"}));
  EXPECT_EQ(live.white_clock_ms, 41000u);
  EXPECT_EQ(live.black_eval, std::nullopt);
  // The series does not repeat the kept evaluation: a move without a report gets a point with
  // empty scores, even though white_eval still shows the earlier one.
  EXPECT_EQ(live.series.at(2),
            (EvalPoint{Side::White, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100, false}));
}

TEST(IntakeMoves, ASideWithoutAClockShowsNone) {
  FedState fed;
  fed.feed(game_started(1));
  MovePlayed move = move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4));
  // kNoClock is a marker and not a time, so it has to become an absent value rather than be shown
  // as a number of milliseconds.
  move.clock_ms = kNoClock;
  fed.feed(move);
  EXPECT_EQ(fed.state.live_games.at(1).white_clock_ms, std::nullopt);
}

TEST(IntakeMoves, AMoveOfAnUnknownGameChangesOnlyItsProgress) {
  FedState fed;
  // Progress is booked before, or apart from, the lookup of the live game. A move without a known
  // start therefore leaves a progress time but creates neither a live game nor a review.
  fed.at(500).feed(move_played(9, 1, Side::White, "e2e4", "e4", std::string(kAfterE4)));
  EXPECT_TRUE(fed.state.live_games.empty());
  EXPECT_TRUE(fed.state.review_history.empty());
  EXPECT_EQ(fed.state.run_health.last_progress.at(9), 500u);
}

// ---------------------------------------------------------------------------
// Principal variations

struct PvCase {
  std::string name;
  std::string fen;
  std::string pv;
  bool chess960;
  std::optional<std::vector<std::string>> tokens;  // absent: no line
};

TEST(PvLine, TokensFollowTheMoveNumbersAndStopAtTheFirstIllegalWord) {
  const std::string start(chess::kStartFen);
  // Black moves first and the move number is 12, so the first token is "12… e5" and the next "13.
  // d4". Black's later moves carry no number, as in "exd4": only a line that opens with Black
  // needs the dotted form.
  const std::string black_12 = "r1bqkbnr/pppppppp/2n5/8/8/2N5/PPPPPPPP/R1BQKBNR b KQkq - 5 12";
  // An illegal or unreadable word ends the line but keeps what came before it: "e2e4 xx g1f3"
  // gives just "1. e4", and the legal g1f3 is not reached. If nothing could be played, the result
  // is absent and not an empty line.
  const std::vector<PvCase> cases = {
      {"three moves", start, "e2e4 e7e5 g1f3", false, std::vector<std::string>{"1. e4", "e5", "2. Nf3"}},
      {"illegal word in the middle", start, "e2e4 xx g1f3", false, std::vector<std::string>{"1. e4"}},
      {"illegal first word", start, "e7e5 e2e4", false, std::nullopt},
      {"black to move first", black_12, "e7e5 d2d4", false, std::vector<std::string>{"12… e5", "13. d4"}},
      {"black first, then black again", black_12, "e7e5 d2d4 e5d4", false,
       std::vector<std::string>{"12… e5", "13. d4", "exd4"}},
      {"extra white space", start, "  e2e4\t e7e5 ", false, std::vector<std::string>{"1. e4", "e5"}},
      {"empty variation", start, "", false, std::nullopt},
      {"a position that does not parse", "not a fen", "e2e4", false, std::nullopt},
      {"castling and check", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1 e8c8", false,
       std::vector<std::string>{"1. O-O", "O-O-O"}},
  };
  for (const PvCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PvLine> line = build_pv_line(c.fen, c.pv, c.chess960);
    // Stops here on a mismatch, because the lines below read the token list and would otherwise
    // dereference an absent value.
    ASSERT_EQ(line.has_value(), c.tokens.has_value());
    if (!line) continue;
    EXPECT_EQ(line->tokens, *c.tokens);
    // Tokens, positions and moves are parallel lists: entry i of each belongs to the same
    // half-move, so their lengths must agree.
    EXPECT_EQ(line->fens.size(), c.tokens->size());
    EXPECT_EQ(line->ucis.size(), c.tokens->size());
  }
}

TEST(PvLine, CarriesPositionsAndMovesAndStopsAtTwentyMoves) {
  std::optional<PvLine> line = build_pv_line(chess::kStartFen, "e2e4 e7e5", false);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->fens, (std::vector<std::string>{std::string(kAfterE4), std::string(kAfterE5)}));
  EXPECT_EQ(line->ucis, (std::vector<std::string>{"e2e4", "e7e5"}));
  // Knights shuffling: 24 legal words, 20 taken.
  std::string shuffle;
  for (int i = 0; i < 6; ++i) shuffle += "g1f3 g8f6 f3g1 f6g8 ";
  line = build_pv_line(chess::kStartFen, shuffle, false);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->tokens.size(), 20u);
  EXPECT_EQ(line->tokens.front(), "1. Nf3");
  // The twentieth word is the last of the fifth round of four, f6g8. It is Black's move and so has
  // no number.
  EXPECT_EQ(line->tokens.back(), "Ng8");
}

TEST(PvLine, AVariationThatCannotBePlayedKeepsTheEarlierLine) {
  FedState fed;
  fed.feed(game_started(1));
  fed.feed(move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4), eval_with(30, "e2e4 e7e5")));
  // Black's variation is played from the position after 1. e4, so its first token is "1… e5". The
  // two sides keep separate lines, and White's from the previous move is untouched.
  fed.feed(move_played(1, 2, Side::Black, "e7e5", "e5", std::string(kAfterE5), eval_with(-30, "e7e5")));
  const LiveGame& live = fed.state.live_games.at(1);
  ASSERT_TRUE(live.black_pv.has_value());
  EXPECT_EQ(live.black_pv->tokens, std::vector<std::string>{"1… e5"});
  // The rook on a1 is blocked by its own pawn, so the first word is illegal. The new evaluation is
  // stored all the same, so white_eval can hold a variation that differs from the line shown in
  // white_pv.
  fed.feed(move_played(1, 3, Side::White, "g1f3", "Nf3", "fen", eval_with(35, "a1a8 g1f3")));
  ASSERT_TRUE(fed.state.live_games.at(1).white_pv.has_value());
  EXPECT_EQ(fed.state.live_games.at(1).white_pv->tokens, (std::vector<std::string>{"1. e4", "e5"}));
  EXPECT_EQ(fed.state.live_games.at(1).white_eval, eval_with(35, "a1a8 g1f3"));
}

// ---------------------------------------------------------------------------
// Engine errors

struct EngineErrorCase {
  std::string kind;
  std::string detail;
  std::string code;
  std::string summary;
  std::string severity;
  bool recovery;
  bool continues;
};

TEST(IntakeEngineError, EachKindRaisesItsIncidentAndAnErrorLine) {
  // "illegal" and "illegal-move" are the same kind; a detail with "0000" or "null move", in either
  // case of letters, turns it into a null move. The kind itself is matched by exact case, so
  // "Crash" is unknown and becomes its own code with a general summary. Only crash, stall and
  // protocol schedule a restart, and the two failed starts are the critical ones that end the
  // tournament.
  const std::vector<EngineErrorCase> cases = {
      {"crash", "exit 3", "process-crash", "Engine process crashed", "warning", true, true},
      {"stall", "no reply", "stall", "Engine stopped responding", "warning", true, true},
      {"protocol", "bad line", "protocol-failure", "Engine protocol failure", "warning", true, true},
      {"illegal", "illegal move 'e2e5'", "illegal-move", "Engine returned an illegal move", "warning", false, true},
      {"illegal", "engine returned the 0000 move", "null-move", "Engine returned a null move", "warning", false, true},
      {"illegal", "a NULL Move", "null-move", "Engine returned a null move", "warning", false, true},
      {"illegal-move", "engine returned the null move (0000): it declined to search", "null-move",
       "Engine returned a null move", "warning", false, true},
      {"illegal-move", "chess error: illegal move 'a1a1'", "illegal-move", "Engine returned an illegal move", "warning",
       false, true},
      {"start", "spawn failed", "startup-failure", "Engine failed to start", "critical", false, false},
      {"restart", "spawn failed", "automatic-restart-failed", "Automatic restart failed", "critical", false, false},
      {"Crash", "odd", "Crash", "Engine failure", "warning", false, true},
  };
  for (const EngineErrorCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", c.kind, c.detail));
    FedState fed;
    // With the run marked as running, the continues column depends on the kind of error alone; the
    // next test covers the flag itself.
    fed.state.running = true;
    fed.feed(EngineError{7, "alpha", c.kind, c.detail});
    ASSERT_EQ(fed.state.incident_table.size(), 1u);
    const Incident& incident = fed.state.incident_table.begin()->second;
    EXPECT_EQ(incident.code, c.code);
    EXPECT_EQ(incident.summary, c.summary);
    EXPECT_EQ(incident.severity, c.severity);
    EXPECT_EQ(incident.recovery_attempted, c.recovery);
    EXPECT_EQ(
        incident.recovery_result,
        c.recovery ? std::optional<std::string>("Restart scheduled before the engine's next game") : std::nullopt);
    EXPECT_EQ(incident.tournament_continues, c.continues);
    EXPECT_EQ(incident.engine, "alpha");
    EXPECT_EQ(incident.game, 7u);
    EXPECT_EQ(incident.detail, c.detail);
    // The error line keeps the kind as the engine error gave it, not the incident's code: a crash
    // reads "alpha crash: exit 3" although its code is "process-crash".
    EXPECT_EQ(fed.state.errors, std::vector<std::string>{fmt::format("alpha {}: {}", c.kind, c.detail)});
  }
}

TEST(IntakeEngineError, ARunThatIsStoppingOrNotRunningDoesNotContinue) {
  // A crash lets a running tournament go on, so these pairs isolate the two conditions: the run
  // has to be running, and it must not be stopping.
  for (auto [running, stopping] : {std::pair{false, false}, std::pair{true, true}}) {
    FedState fed;
    fed.state.running = running;
    fed.state.stopping = stopping;
    // No game is given, so the actions that need one are left out and just the engine's three
    // remain.
    fed.feed(EngineError{std::nullopt, "alpha", "crash", "exit 1"});
    const Incident& incident = fed.state.incident_table.begin()->second;
    EXPECT_FALSE(incident.tournament_continues);
    EXPECT_EQ(incident.game, std::nullopt);
    EXPECT_EQ(incident.available_actions,
              (std::vector<std::string>{"load-transcript", "reveal-transcript", "withdraw-engine"}));
  }
}

// ---------------------------------------------------------------------------
// Pairs, SPRT, standings, byes

TEST(IntakePairs, PointsOfThePairsFirstEngineCountInThePentanomial) {
  // The slot is twice the points, rounded: 1.3 gives 2.6 and so slot 3, and 0.25 gives 0.5 and so
  // slot 1. Values below the range, and not-a-number, land in slot 0, while 2.5 would need slot 5
  // and is dropped. Without these guards the index could leave the five-element array.
  const std::vector<std::pair<double, std::array<std::uint64_t, 5>>> cases = {
      {0.0, {1, 0, 0, 0, 0}}, {0.5, {0, 1, 0, 0, 0}},  {1.0, {0, 0, 1, 0, 0}},          {1.5, {0, 0, 0, 1, 0}},
      {2.0, {0, 0, 0, 0, 1}}, {1.3, {0, 0, 0, 1, 0}},  {0.25, {0, 1, 0, 0, 0}},         {2.5, {0, 0, 0, 0, 0}},
      {7.0, {0, 0, 0, 0, 0}}, {-1.0, {1, 0, 0, 0, 0}}, {std::nan(""), {1, 0, 0, 0, 0}},
  };
  for (const auto& [points, expected] : cases) {
    FedState fed;
    fed.feed(PairCompleted{1, "alpha", "beta", points});
    EXPECT_EQ(fed.state.pentanomial, expected) << points;
  }
}

TEST(IntakeRunRecords, SprtStandingsAndByeNotes) {
  FedState fed;
  fed.feed(SprtUpdate{1.25, -2.94, 2.94, 30});
  EXPECT_EQ(fed.state.sprt, (SprtStatus{1.25, -2.94, 2.94, 30}));
  StandingsSnapshot standings;
  standings.rows = {StandingRow{.rank = 1, .name = "beta", .points = 2.0, .elo = std::nullopt, .tie_breaks = {}}};
  fed.feed(standings);
  EXPECT_EQ(fed.state.standings, standings.rows);
  fed.feed(ByeAwarded{3, "gamma", 1.0});
  fed.feed(ByeAwarded{4, "delta", 0.5});
  // Whole points are written without decimals, so 1.0 reads "1-point" and 0.5 reads "0.5-point".
  EXPECT_EQ(fed.state.notes, (std::vector<std::string>{"Round 3: gamma received a 1-point pairing bye",
                                                       "Round 4: delta received a 0.5-point pairing bye"}));
  // With the two earlier notes this makes 152. The list keeps the last 100, so those two and p0 to
  // p49 go, and p50 comes first.
  for (int i = 0; i < 150; ++i) fed.feed(ByeAwarded{5, fmt::format("p{}", i), 1.0});
  ASSERT_EQ(fed.state.notes.size(), 100u);
  EXPECT_EQ(fed.state.notes.front(), "Round 5: p50 received a 1-point pairing bye");
}

// ---------------------------------------------------------------------------
// Operator actions

TEST(IntakeOperatorAction, ADisqualificationRaisesACriticalWithdrawal) {
  struct Case {
    std::optional<std::uint64_t> game;
    std::optional<std::string> engine;
    std::string reason;
    std::optional<std::string> participant;
    std::vector<std::string> actions;
  };
  const std::vector<std::string> game_actions = {"open-game", "override-result", "void-replay"};
  // The participant is the engine field when it is given, otherwise the trimmed text before the
  // colon: " beta : crashed 3 times" gives "beta". Without a colon no participant is named, and
  // the actions for an engine disappear. The detail keeps the full reason in each case.
  const std::vector<Case> cases = {
      {5,
       "alpha",
       "too many crashes",
       "alpha",
       {"open-game", "override-result", "void-replay", "load-transcript", "reveal-transcript", "withdraw-engine"}},
      {std::nullopt,
       std::nullopt,
       " beta : crashed 3 times",
       "beta",
       {"load-transcript", "reveal-transcript", "withdraw-engine"}},
      {5, std::nullopt, "no participant named", std::nullopt, game_actions},
      {std::nullopt, std::nullopt, "no participant named", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    FedState fed;
    fed.feed(OperatorAction{"disqualify", c.game, c.engine, c.reason});
    ASSERT_EQ(fed.state.incident_table.size(), 1u);
    const Incident& incident = fed.state.incident_table.begin()->second;
    EXPECT_EQ(incident.code, "automatic-withdrawal");
    EXPECT_EQ(incident.severity, "critical");
    EXPECT_EQ(incident.summary, "Engine automatically withdrawn");
    EXPECT_EQ(incident.detail, c.reason);
    EXPECT_EQ(incident.engine, c.participant);
    EXPECT_EQ(incident.recovery_result, "Engine removed from remaining pairings");
    EXPECT_TRUE(incident.recovery_attempted);
    // The state was not marked as running here, so this value comes from the withdrawal itself and
    // not from the running flag used for engine errors.
    EXPECT_TRUE(incident.tournament_continues);
    EXPECT_EQ(incident.available_actions, c.actions);
  }
}

TEST(IntakeOperatorAction, AnAutomaticRestartIsNotedOnTheEnginesIncident) {
  struct Case {
    std::optional<std::string> engine;
    std::string reason;
    std::optional<std::string> noted;  // absent: nothing changes
  };
  // The leading "alpha:" is taken off before the text is noted, whether the engine came from its
  // own field or from the reason. With neither a field nor a colon there is no engine to look up,
  // and "beta" has no incident to note it on.
  const std::vector<Case> cases = {
      {"alpha", "alpha: restarted after crash", "restarted after crash"},
      {"alpha", "restarted", "restarted"},
      {std::nullopt, " alpha :  restarted ", "restarted"},
      {std::nullopt, "alpha restarted", std::nullopt},
      {std::nullopt, "beta: restarted", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    FedState fed;
    // The second argument of feed is the wall time in milliseconds. It becomes last_seen, so 1000
    // against 2000 shows whether the restart touched the incident.
    fed.feed(EngineError{1, "alpha", "crash", "exit 3"}, 1000);
    fed.feed(OperatorAction{"automatic-restart", std::nullopt, c.engine, c.reason}, 2000);
    const Incident& incident = fed.state.incident_table.begin()->second;
    if (c.noted) {
      EXPECT_EQ(incident.recovery_result, c.noted);
      EXPECT_TRUE(incident.tournament_continues);
      EXPECT_EQ(incident.last_seen, 2000);
      EXPECT_EQ(incident.occurrence_count, 1u);
      ASSERT_EQ(incident.recent_events.size(), 2u);
      EXPECT_EQ(incident.recent_events[1].kind, "automatic-restart");
      EXPECT_EQ(incident.recent_events[1].detail, *c.noted);
    } else {
      EXPECT_EQ(incident.last_seen, 1000);
      EXPECT_EQ(incident.recent_events.size(), 1u);
    }
  }
}

TEST(IntakeOperatorAction, AVoidReplayTakesTheVoidedPlayOutOfTheLiveGamesAtOnce) {
  FedState fed;
  fed.feed(started({"alpha", "beta"}));
  fed.at(1000).feed(game_started(1));
  fed.feed(game_started(2));
  fed.at(1500).feed(move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4), eval_with(20)));
  // The voided end alone leaves game 1 on display. The action that follows removes it along with
  // its start and progress times, so the replay cannot inherit the old start and book too long a
  // duration.
  fed.at(2000).feed(game_ended(1, GameOutcome::Unterminated, TerminationReason::Voided));
  fed.feed(OperatorAction{"void-replay", 1, std::nullopt, "voided"});
  ASSERT_EQ(fed.state.live_games.size(), 1u);
  EXPECT_EQ(fed.state.live_games.begin()->first, 2u);
  EXPECT_EQ(fed.state.run_health.game_start_times.count(1), 0u);
  EXPECT_EQ(fed.state.run_health.last_progress.count(1), 0u);
  EXPECT_EQ(fed.state.completed, 0u);
  // Its replay shows as a new play.
  fed.feed(game_started(1));
  EXPECT_TRUE(fed.state.live_games.at(1).sans.empty());
  EXPECT_FALSE(fed.state.live_games.at(1).finished);
}

TEST(IntakeOperatorAction, OtherActionsChangeNothing) {
  FedState fed;
  // A copy taken before the loop shows that no action leaves a trace. "void-replay" is among them,
  // so it also has to do nothing for a game that is not there.
  const SessionState before = fed.state;
  for (std::string action : {"pause", "resume", "withdraw", "void-replay", "stop"}) {
    fed.feed(OperatorAction{action, 1, "alpha", "alpha: because"});
  }
  // The casts select the equality of the StatusSnapshot base, and the incident table gets its own
  // check on the next line.
  EXPECT_EQ(static_cast<const StatusSnapshot&>(fed.state), static_cast<const StatusSnapshot&>(before));
  EXPECT_TRUE(fed.state.incident_table.empty());
}

// ---------------------------------------------------------------------------
// Human tournaments

HumanPlayerRegistered player(std::string id, std::string name, std::uint32_t tpn) {
  HumanPlayerRegistered e;
  e.player.id = std::move(id);
  e.player.name = std::move(name);
  e.player.tpn = tpn;
  return e;
}

// The defaults describe a first report with the colours as paired. The event takes reversed before
// revision, the other way round from these parameters, because the tests pass a revision more
// often than a reversal.
HumanResultRecorded result(std::uint32_t round, std::uint32_t board, std::string white, std::string black,
                           HumanResultKind kind, std::uint32_t revision = 1, bool reversed = false) {
  HumanResultRecorded e;
  e.result = HumanResultEvent{round, board, std::move(white), std::move(black), kind, reversed, revision, ""};
  return e;
}

// Points are counted in halves, so a win is 2 and a draw is 1. Rows keep the order of the
// standings, which lets one comparison check both points and ranking.
std::vector<std::pair<std::string, std::int32_t>> points_by_row(const SessionState& state) {
  std::vector<std::pair<std::string, std::int32_t>> rows;
  for (const HumanStandingView& row : state.human_standings) rows.emplace_back(row.id, row.points_half);
  return rows;
}

class HumanIntake : public ::testing::Test {
 protected:
  // Feeds five records, which take sequence numbers 0 to 4. The test on the desk's view counts on
  // the next record being number 5, so an event added here would shift its numbers.
  void SetUp() override {
    fed.feed(player("p1", "Ann", 1));
    fed.feed(player("p2", "Bob", 2));
    fed.feed(player("p3", "Cid", 3));
    fed.feed(player("p4", "Dee", 4));
    HumanRoundGenerated round;
    round.round = 1;
    round.pairings = {HumanPairingEvent{1, "p1", "p3"}, HumanPairingEvent{2, "p4", "p2"}};
    fed.feed(round);
  }
  FedState fed;
};

TEST_F(HumanIntake, PlayersAndRoundsMakeTheProvisionalView) {
  // Registering players is enough to switch to human mode; no start event has been fed. With equal
  // points the rows follow the starting numbers 1 to 4.
  EXPECT_TRUE(fed.state.human_mode);
  EXPECT_EQ(points_by_row(fed.state),
            (std::vector<std::pair<std::string, std::int32_t>>{{"p1", 0}, {"p2", 0}, {"p3", 0}, {"p4", 0}}));
  // The second registration of "p2" is dropped whole: the first name stays, and the new starting
  // number 9 does not move the row.
  fed.feed(player("p2", "Bob again", 9));
  EXPECT_EQ(fed.state.human_standings.size(), 4u) << "a registered id is not added twice";
  EXPECT_EQ(fed.state.human_standings[1].name, "Bob");
  ASSERT_TRUE(fed.state.human_round.has_value());
  EXPECT_FALSE(fed.state.human_round->published);
  fed.feed(HumanRoundPublished{2});
  EXPECT_FALSE(fed.state.human_round->published) << "another round's publication";
  fed.feed(HumanRoundPublished{1});
  EXPECT_TRUE(fed.state.human_round->published);
  fed.feed(HumanAvailabilityChanged{"p3", Availability::Withdrawn});
  // An unknown id is ignored without adding a row. Row 2 is "p3", as the points are still all
  // equal.
  fed.feed(HumanAvailabilityChanged{"nobody", Availability::Withdrawn});
  EXPECT_EQ(fed.state.human_standings[2].availability, Availability::Withdrawn);
}

TEST_F(HumanIntake, ACorrectionTakesBackTheEarlierResultsPoints) {
  fed.feed(HumanRoundPublished{1});
  fed.feed(result(1, 2, "p4", "p2", HumanResultKind::Draw));
  fed.feed(result(1, 1, "p1", "p3", HumanResultKind::BlackWin));
  // The black win gives "p3" 2 halves and the draw gives 1 each to "p2" and "p4". Those two tie,
  // and the lower starting number goes first.
  EXPECT_EQ(points_by_row(fed.state),
            (std::vector<std::pair<std::string, std::int32_t>>{{"p3", 2}, {"p2", 1}, {"p4", 1}, {"p1", 0}}));
  // Revision 2 first takes the 2 halves back from "p3" and then gives them to "p1"; adding alone
  // would leave both with 2. The board already had a result, so completed stays at 2.
  fed.feed(result(1, 1, "p1", "p3", HumanResultKind::WhiteWin, 2));
  EXPECT_EQ(points_by_row(fed.state),
            (std::vector<std::pair<std::string, std::int32_t>>{{"p1", 2}, {"p2", 1}, {"p4", 1}, {"p3", 0}}));
  EXPECT_EQ(fed.state.human_standings.front().rank, 1u);
  EXPECT_EQ(fed.state.human_standings.back().rank, 4u);
  EXPECT_EQ(fed.state.completed, 2u);
  ASSERT_EQ(fed.state.human_round->results.size(), 2u);
  // Results are kept in board order, although board 2 reported first.
  EXPECT_EQ(fed.state.human_round->results[0].board, 1u);
  EXPECT_EQ(fed.state.human_round->results[0].revision, 2u);
  EXPECT_EQ(fed.state.human_round->results[1].board, 2u);
}

TEST_F(HumanIntake, ReversedColoursForfeitsAndByesMoveTheRightHalfPoints) {
  // The colours were reversed, so "p3" really had White and the White win gives it the 2 halves.
  // The double forfeit gives nothing, the bye adds 1 half to "p4", and a bye for an unknown id is
  // ignored.
  fed.feed(result(1, 1, "p1", "p3", HumanResultKind::WhiteWin, 1, true));
  fed.feed(result(1, 2, "p4", "p2", HumanResultKind::DoubleForfeit));
  fed.feed(HumanByeRecorded{1, "p4", "H", 1});
  fed.feed(HumanByeRecorded{1, "nobody", "H", 1});
  EXPECT_EQ(points_by_row(fed.state),
            (std::vector<std::pair<std::string, std::int32_t>>{{"p3", 2}, {"p4", 1}, {"p1", 0}, {"p2", 0}}));
}

TEST_F(HumanIntake, AResultOfAnotherRoundLeavesTheViewAlone) {
  fed.feed(result(2, 1, "p1", "p2", HumanResultKind::WhiteWin));
  EXPECT_TRUE(fed.state.human_round->results.empty());
  // The result still counts as a completed game. Only the view of the current round refuses it,
  // because round 1 is the one held there.
  EXPECT_EQ(fed.state.completed, 1u);
  EXPECT_EQ(fed.state.human_standings.front().id, "p1");
}

TEST_F(HumanIntake, RecordsTheDesksViewAlreadyHoldsAreNotCountedAgain) {
  // The desk put in its view through the next record (a result and a bye); the
  // bridge applies those records only afterwards.
  SessionState desk_view = fed.state;
  desk_view.human_standings[0].points_half = 2;
  desk_view.human_standings[3].points_half = 1;
  // Marks the desk's view as complete through record 6. Records 5 and 6 must then leave the
  // standings alone, or "p1" would get 4 halves and "p4" 2.
  desk_view.human_view_seq = 6;
  fed.state = desk_view;
  fed.feed(result(1, 1, "p1", "p3", HumanResultKind::WhiteWin));  // seq 5
  fed.feed(HumanByeRecorded{1, "p4", "H", 1});                    // seq 6
  EXPECT_EQ(points_by_row(fed.state), points_by_row(desk_view));
  EXPECT_TRUE(fed.state.human_round->results.empty()) << "the desk's round view stays as it was put in";
  fed.feed(result(1, 2, "p4", "p2", HumanResultKind::Draw));  // seq 7: not in the desk's view yet
  // Record 7 adds the draw on top of the desk's numbers: "p4" goes from 1 to 2 and "p2" from 0 to
  // 1. "p1" leads "p4" on the tie by its lower starting number.
  EXPECT_EQ(points_by_row(fed.state),
            (std::vector<std::pair<std::string, std::int32_t>>{{"p1", 2}, {"p4", 2}, {"p2", 1}, {"p3", 0}}));
  EXPECT_EQ(fed.state.human_round->results.size(), 1u);
  fed.feed(started({"Ann", "Bob"}, "swiss / FIDE Dutch 2026"));
  EXPECT_TRUE(fed.state.started) << "records of the run itself still apply";
}

// ---------------------------------------------------------------------------
// Completion bookkeeping

TEST(RecordGameCompletion, KeepsTheLatestTimesAndDurations) {
  RunHealth health;
  for (std::uint64_t g = 0; g < 300; ++g) {
    health.game_start_times[g] = g * 10;
    health.last_progress[g] = g * 10;
    // Game g starts at 10g and ends at 11g, so its duration is g. Of 300 games the last 256 times
    // begin with game 44, at 484, and the last 64 durations run from 236 to 299.
    record_game_completion(health, g, g * 10 + g);
  }
  ASSERT_EQ(health.completion_times.size(), 256u);
  EXPECT_EQ(health.completion_times.front(), 44u * 11);
  ASSERT_EQ(health.game_durations.size(), 64u);
  EXPECT_EQ(health.game_durations.front(), 236u);
  EXPECT_EQ(health.game_durations.back(), 299u);
  EXPECT_TRUE(health.game_start_times.empty());
  EXPECT_TRUE(health.last_progress.empty());
  // A game whose start is unknown books a completion time but no duration;
  // a clock that went back books a duration of 0.
  health.game_start_times[1000] = 5000;
  // The end at 4000 lies before the start at 5000. The times are unsigned, so a plain subtraction
  // would wrap to a huge duration instead of the 0 booked here.
  record_game_completion(health, 1000, 4000);
  record_game_completion(health, 1001, 4100);
  EXPECT_EQ(health.game_durations.back(), 0u);
  EXPECT_EQ(health.completion_times.back(), 4100u);
  EXPECT_EQ(health.game_durations.size(), 64u);
}

// ---------------------------------------------------------------------------
// The lock and the bridge

TEST(IntakeEvent, APoisonedStateSkipsTheEvent) {
  Session session = new_session();
  try {
    // The guard has to be alive when the exception leaves the block: its destruction during
    // unwinding is what marks the state as poisoned. After that, lock() gives no value.
    auto guard = lock_slot(session.state);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  intake_event(session.state, LoggedEvent{0, 0, 0, started({"a", "b"})});  // does not throw
  EXPECT_FALSE(session.state->lock().has_value());
}

// Checks, at each emit, that the state already shows the event.
class CheckingEmitter final : public Emitter {
 public:
  explicit CheckingEmitter(SessionSlot<SessionState> state) : state_(std::move(state)) {}
  void emit(std::string_view name, std::string_view payload) override {
    // Takes the state's lock itself, so the bridge must have let go of it before it emits. The
    // temporary guard is released at the end of this statement, before mutex_ is taken, so the two
    // locks are not held together.
    std::uint64_t ended = lock_slot(state_)->completed;
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(name), std::string(payload), ended});
  }
  struct Seen {
    std::string name;
    std::string payload;
    std::uint64_t completed_then;
  };
  // Returns a copy made under the lock, so the caller can read it without holding the mutex while
  // the bridge may still be adding to the list.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  SessionSlot<SessionState> state_;
  mutable std::mutex mutex_;
  std::vector<Seen> emitted_;
};

TEST(Bridge, AppliesEachRecordBeforeItForwardsItAndEndsWhenTheBusCloses) {
  Session session = new_session();
  auto app = std::make_shared<CheckingEmitter>(session.state);
  auto bus = make_event_bus(0);
  // The subscription is made on this thread, while the arguments are evaluated, so it exists
  // before the first event is emitted. Subscribing inside the new thread could miss early records.
  std::thread bridge(forward_bus_events, app, subscribe_events(*bus), session.state);
  emit_event(*bus, started({"alpha", "beta"}));
  emit_event(*bus, game_started(1));
  emit_event(*bus, game_ended(1, GameOutcome::WhiteWins));
  emit_event(*bus, game_started(2));
  emit_event(*bus, game_ended(2, GameOutcome::Draw));
  // Closing is what lets the bridge's loop end, so it has to come before the join. The five
  // records already sent must still be delivered, as the size check below shows.
  close_event_bus(*bus);
  bridge.join();  // returns once the subscription closed
  const auto seen = app->seen();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) EXPECT_EQ(s.name, "thandrosil://event");
  // Entry 2 is the end of game 1 and entry 4 the end of game 2. A bridge that forwarded first
  // would show 0 and 1 here.
  EXPECT_EQ(seen[2].completed_then, 1u);
  EXPECT_EQ(seen[4].completed_then, 2u);
  // A search from the back starting at position 0 can match only at the front, so this tests the
  // prefix. The time that follows varies from run to run and is left out.
  EXPECT_EQ(seen[0].payload.rfind(R"({"seq":0,"t_ms":)", 0), 0u) << seen[0].payload;
  EXPECT_NE(seen[0].payload.find(R"("type":"tournament_started","name":"Test event")"), std::string::npos)
      << seen[0].payload;
  EXPECT_NE(seen[4].payload.find(R"("seq":4,)"), std::string::npos);
  auto state = lock_slot(session.state);
  EXPECT_EQ(state->draws, 1u);
  EXPECT_EQ(state->wins, 1u);
}

}  // namespace
}  // namespace thandrosil

namespace thandrosil {
namespace {

TEST(RebuildRunClock, ReplaysActiveAndPausedTimeAndTheGamesBookkeeping) {
  std::vector<LoggedEvent> records;
  // Numbers the records by their place in the list and leaves the wall time at 0, so the expected
  // values can come only from t_ms.
  auto at = [&](std::uint64_t t_ms, Event e) { records.push_back(LoggedEvent{records.size(), t_ms, 0, std::move(e)}); };
  at(1000, game_started(1));
  at(1500, move_played(1, 1, Side::White, "e2e4", "e4", std::string(kAfterE4)));
  at(2000, OperatorAction{"pause", std::nullopt, std::nullopt, "operator"});
  at(5000, OperatorAction{"resume", std::nullopt, std::nullopt, "operator"});
  at(6000, game_ended(1, GameOutcome::Draw));
  at(6100, game_started(2));
  at(6200, game_ended(2, GameOutcome::Draw, TerminationReason::Voided));
  // A resumed run's bus counts its time from 0 again: no time goes back.
  at(100, game_started(3));
  at(400, move_played(3, 1, Side::White, "e2e4", "e4", std::string(kAfterE4)));

  RunHealth base;
  base.configured_workers = 3;
  base.stall_threshold = 76'200;
  // A stale value that the rebuild must replace and not add to. The worker count and the stall
  // threshold are settings that the log does not hold, so they carry over from the base.
  base.active_time = 99;
  base.active_since = MonotonicInstant{};
  const MonotonicInstant now = MonotonicInstant{} + std::chrono::hours(5);
  RunHealth health = rebuild_run_clock(base, records, now);
  // Active time is 2000 before the pause, 1200 from 5000 to 6200 and 300 after the restart, 3500
  // in all; the pause makes up the 3000.
  EXPECT_EQ(health.active_time, 3500u);
  EXPECT_EQ(health.paused_time, 3000u);
  EXPECT_EQ(health.active_since, now);
  EXPECT_EQ(health.paused_since, std::nullopt);
  EXPECT_EQ(health.configured_workers, 3u);
  EXPECT_EQ(health.stall_threshold, 76'200u);
  // Game times are kept on the active clock. Game 1 ends at 6000 less the 3000 paused, so at 3000,
  // and having started at 1000 it lasted 2000.
  EXPECT_EQ(health.completion_times, std::deque<std::uint64_t>{3000});
  EXPECT_EQ(health.game_durations, std::deque<std::uint64_t>{2000});
  EXPECT_EQ(health.game_start_times, (std::map<std::uint64_t, std::uint64_t>{{2, 3100}, {3, 3200}}))
      << "a voided game keeps its start";
  EXPECT_EQ(health.last_progress, (std::map<std::uint64_t, std::uint64_t>{{2, 3100}, {3, 3500}}));
}

}  // namespace
}  // namespace thandrosil
