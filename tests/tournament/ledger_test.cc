/*
 * Books hand-made game results into a result ledger and checks what comes out of it: standing
 * rows, crosstable cells, ratings, tie-break inputs, pair counts, SPRT verdicts and events. The
 * tests share one fixture, which hands each game and its abort flag to record_game_result and
 * keeps a subscription to the ledger's bus. Reading the events empties that subscription, so what
 * a check sees depends on when the test last read. finish_tournament takes the ledger by move, so
 * the tests read its fields before that call and use the returned outcome and the events
 * afterwards.
 */
#include "core/tournament/ledger.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/bus.h"

namespace thandrosil {
namespace {

// The defaults blame nobody, so tests of points and pairs name just the outcome, while fault tests
// pass their own reason and side.
GameResult ledger_result(GameOutcome outcome, TerminationReason reason = TerminationReason::Checkmate,
                         std::optional<Side> at_fault = std::nullopt) {
  return GameResult{outcome, reason, at_fault, std::nullopt};
}

// A ledger over a fresh bus with a subscription, and the events it announced.
class LedgerFixture {
 public:
  // The order of the names sets the participant numbers in the assertions: by default rows[0] is
  // Alpha and rows[1] is Beta, whichever of them has White.
  explicit LedgerFixture(TournamentConfig config, std::vector<std::string> names = {"Alpha", "Beta"})
      : bus_(make_event_bus(0)),
        events_(subscribe_events(*bus_)),
        ledger(new_result_ledger(config, std::move(names), bus_)) {}

  // The default of 40 plies marks the game as really played, which matters because a blamed loss
  // at 0 plies is a forfeit. With announce false the game is booked as a replayed one, without
  // events.
  PairingFeedback book(std::string_view white, std::string_view black, GameOutcome outcome, std::uint64_t pair = 1,
                       bool announce = true, std::uint32_t plies = 40, bool armageddon_game = false) {
    const GameResult result = ledger_result(outcome);
    return book_result(white, black, result, pair, announce, plies, armageddon_game);
  }
  PairingFeedback book_result(std::string_view white, std::string_view black, const GameResult& result,
                              std::uint64_t pair = 1, bool announce = true, std::uint32_t plies = 40,
                              bool armageddon_game = false) {
    Result<PairingFeedback> feedback =
        record_game_result(ledger, BookedGame{white, black, pair, result, 1, plies, announce, armageddon_game}, abort);
    // A failed booking marks the test as failed but lets it run on with a default feedback, since
    // a gtest ASSERT cannot be used in a function that returns a value. A test that expects a
    // refusal has to call record_game_result itself.
    EXPECT_TRUE(feedback.has_value()) << (feedback ? "" : feedback.error().to_string());
    return feedback.value_or(PairingFeedback{});
  }

  // Every event announced since the last call.
  std::vector<Event> announced() {
    std::vector<Event> out;
    // The bus stays open while the fixture lives, so this polls and stops at the first answer
    // without a value instead of waiting for the bus to close.
    for (auto got = events_.try_recv(); got.status == RecvStatus::Value; got = events_.try_recv()) {
      out.push_back(got.value->get()->event);
    }
    return out;
  }
  // Events of other kinds are taken out and dropped too, so a second call for another kind finds
  // nothing of the same batch. A test that needs several kinds calls announced once and sorts the
  // result itself.
  template <typename Kind>
  std::vector<Kind> announced_of() {
    std::vector<Kind> out;
    for (const Event& event : announced()) {
      if (const Kind* kind = std::get_if<Kind>(&event)) out.push_back(*kind);
    }
    return out;
  }

 private:
  std::shared_ptr<EventBus> bus_;
  Receiver<SharedEvent> events_;

 public:
  // Declared after the bus and the subscription because members are initialized in declaration
  // order: the ledger needs the finished bus, and the subscription is in place before the ledger
  // can send anything.
  ResultLedger ledger;
  // Raised through record_game_result when an SPRT verdict falls. Nothing in the fixture lowers it
  // again, so each run towards a verdict needs a new fixture.
  std::atomic<bool> abort{false};
};

// Leaves `repeat` at its default, under which the two games of a pair are tracked; the pair tests
// rely on that.
TournamentConfig match_config() {
  TournamentConfig config;
  config.format = FormatKind::Match;
  return config;
}

// A match ranked by a tie-break: the ledger keeps each game for it.
TournamentConfig ordered_match_config() {
  TournamentConfig config = match_config();
  // Without a tie-break to rank by, tie_break_games stays empty, so tests that read it must start
  // from this configuration.
  config.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {TieBreakCriterion::Wins}};
  return config;
}

// Tests 0 against 20 Elo from the first participant's view: a run of Alpha's wins ends in sprt-h1,
// a run of its losses in sprt-h0.
TournamentConfig sprt_config() {
  TournamentConfig config = match_config();
  SprtConfig sprt;
  sprt.elo0 = 0;
  sprt.elo1 = 20;
  config.sprt = sprt;
  return config;
}

TEST(ResultLedger, PointsOfEveryOutcomeReachRowsCrosstableRatingsAndFeedback) {
  // Armageddon scoring can come from the whole run or from the single game, and either is enough
  // to turn a draw into 0 for White and 1 for Black. Decisive and unterminated games score the
  // same with it or without it.
  struct Case {
    GameOutcome outcome;
    bool run_armageddon;
    bool armageddon_game;
    double white_points;
    double black_points;
  };
  const std::vector<Case> cases = {
      {GameOutcome::WhiteWins, false, false, 1.0, 0.0},    {GameOutcome::BlackWins, false, false, 0.0, 1.0},
      {GameOutcome::Draw, false, false, 0.5, 0.5},         {GameOutcome::Draw, false, true, 0.0, 1.0},
      {GameOutcome::Draw, true, false, 0.0, 1.0},          {GameOutcome::WhiteWins, true, false, 1.0, 0.0},
      {GameOutcome::Unterminated, false, false, 0.0, 0.0}, {GameOutcome::Unterminated, true, true, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << outcome_text(c.outcome) << " run armageddon " << c.run_armageddon
                                      << " armageddon game " << c.armageddon_game);
    TournamentConfig config = ordered_match_config();
    config.armageddon = c.run_armageddon;
    LedgerFixture f(config);
    // Beta, participant 1, has White here, so code that mixed up colour with participant number
    // would fill the wrong row.
    const PairingFeedback feedback = f.book("Beta", "Alpha", c.outcome, 1, true, 40, c.armageddon_game);
    const ResultLedger& l = f.ledger;
    EXPECT_EQ(feedback.white, 1u);
    EXPECT_EQ(feedback.black, 0u);
    EXPECT_DOUBLE_EQ(feedback.white_points, c.white_points);
    EXPECT_EQ(feedback.unterminated, c.outcome == GameOutcome::Unterminated);
    EXPECT_DOUBLE_EQ(l.rows[1].points, c.white_points);
    EXPECT_DOUBLE_EQ(l.rows[0].points, c.black_points);
    // An unterminated game still counts as a game in both rows, although it brings neither side
    // points.
    EXPECT_EQ(l.rows[0].games, 1u);
    EXPECT_EQ(l.rows[1].games, 1u);
    // A cell's key is the player and then the opponent, so {1, 0} holds what Beta scored against
    // Alpha and {0, 1} the same game from Alpha's side.
    EXPECT_DOUBLE_EQ(l.cells.at({1, 0}).points, c.white_points);
    EXPECT_DOUBLE_EQ(l.cells.at({0, 1}).points, c.black_points);
    // The ratings leave an unterminated game out altogether: games_between stays 0 while both rows
    // show 1 game.
    const bool counted = c.outcome != GameOutcome::Unterminated;
    EXPECT_DOUBLE_EQ(l.ratings.score(1, 0), counted ? c.white_points : 0.0);
    EXPECT_DOUBLE_EQ(l.ratings.score(0, 1), counted ? c.black_points : 0.0);
    EXPECT_EQ(l.ratings.games_between(0, 1), counted ? 1u : 0u);
    ASSERT_EQ(l.tie_break_games.size(), 1u);
    EXPECT_DOUBLE_EQ(l.tie_break_games[0].white_points, c.white_points);
    EXPECT_DOUBLE_EQ(l.tie_break_games[0].black_points, c.black_points);
    const std::uint64_t white_wins = c.outcome == GameOutcome::WhiteWins;
    const std::uint64_t black_wins = c.outcome == GameOutcome::BlackWins;
    // Draws follow the outcome and not the points, so an Armageddon draw scored 0 to 1 adds one
    // draw to each side and no win or loss.
    const std::uint64_t draws = c.outcome == GameOutcome::Draw;
    EXPECT_EQ(l.rows[1].wins, white_wins);
    EXPECT_EQ(l.rows[1].losses, black_wins);
    EXPECT_EQ(l.rows[0].wins, black_wins);
    EXPECT_EQ(l.rows[0].draws, draws);
    EXPECT_EQ(l.cells.at({1, 0}).wins, white_wins);
    EXPECT_EQ(l.cells.at({0, 1}).losses, white_wins);
    EXPECT_EQ(l.cells.at({0, 1}).draws, draws);
    EXPECT_EQ(l.games_booked, 1u);
  }
}

TEST(ResultLedger, FaultsCountAgainstTheSideToBlame) {
  // The last three numbers are what the blamed side's row must show; the other side's row must
  // show no fault.
  struct Case {
    TerminationReason reason;
    GameOutcome outcome;
    Side at_fault;
    std::uint64_t time_losses, illegal, crashes;
  };
  // A protocol violation counts as illegal and a stall as a crash. A flag counts as a time loss
  // even when the game is drawn, while a resignation or an operator's decision names a side
  // without adding to any fault count.
  const std::vector<Case> cases = {
      {TerminationReason::TimeForfeit, GameOutcome::BlackWins, Side::White, 1, 0, 0},
      {TerminationReason::TimeForfeitDraw, GameOutcome::Draw, Side::White, 1, 0, 0},
      {TerminationReason::IllegalMove, GameOutcome::BlackWins, Side::White, 0, 1, 0},
      {TerminationReason::ProtocolViolation, GameOutcome::BlackWins, Side::White, 0, 1, 0},
      {TerminationReason::EngineCrash, GameOutcome::WhiteWins, Side::Black, 0, 0, 1},
      {TerminationReason::EngineStall, GameOutcome::WhiteWins, Side::Black, 0, 0, 1},
      {TerminationReason::Resignation, GameOutcome::WhiteWins, Side::Black, 0, 0, 0},
      {TerminationReason::OperatorDecision, GameOutcome::WhiteWins, Side::Black, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(termination_text(c.reason));
    LedgerFixture f(match_config());
    f.book_result("Alpha", "Beta", ledger_result(c.outcome, c.reason, c.at_fault));
    const StandingRow& blamed = f.ledger.rows[c.at_fault == Side::White ? 0 : 1];
    const StandingRow& other = f.ledger.rows[c.at_fault == Side::White ? 1 : 0];
    EXPECT_EQ(blamed.time_losses, c.time_losses);
    EXPECT_EQ(blamed.illegal, c.illegal);
    EXPECT_EQ(blamed.crashes, c.crashes);
    EXPECT_EQ(other.time_losses + other.illegal + other.crashes, 0u);
  }
  // A flag that still draws books half a point each.
  LedgerFixture f(match_config());
  f.book_result("Alpha", "Beta", ledger_result(GameOutcome::Draw, TerminationReason::TimeForfeitDraw, Side::Black));
  EXPECT_DOUBLE_EQ(f.ledger.rows[0].points, 0.5);
  EXPECT_DOUBLE_EQ(f.ledger.rows[1].points, 0.5);
  EXPECT_EQ(f.ledger.rows[1].time_losses, 1u);
}

TEST(ResultLedger, OnlyADecisiveFaultWithoutPlayIsAForfeit) {
  // Two notions of forfeit are checked. The feedback's needs a winner, a side at fault and no
  // plies; the tie-break record's needs just the fault and the missing plies, so a blamed draw at
  // 0 plies is a forfeit there and not in the feedback.
  struct Case {
    GameOutcome outcome;
    std::optional<Side> at_fault;
    std::uint32_t plies;
    bool forfeit;
    std::uint64_t credited;
    bool tie_break_forfeit;
  };
  const std::vector<Case> cases = {
      {GameOutcome::WhiteWins, Side::Black, 0, true, 0, true},
      {GameOutcome::BlackWins, Side::White, 0, true, 1, true},
      {GameOutcome::WhiteWins, Side::Black, 40, false, 0, false},
      {GameOutcome::Draw, Side::Black, 0, false, 0, true},
      {GameOutcome::WhiteWins, std::nullopt, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << outcome_text(c.outcome) << " plies " << c.plies);
    LedgerFixture f(ordered_match_config());
    const PairingFeedback feedback = f.book_result(
        "Alpha", "Beta", ledger_result(c.outcome, TerminationReason::OperatorDecision, c.at_fault), 1, true, c.plies);
    EXPECT_EQ(feedback.forfeit, c.forfeit);
    // The credited number is the winner's participant number: 0 when Alpha wins with White, 1 when
    // Beta wins with Black. For games that are no forfeit the table's value is just a filler and
    // goes unchecked.
    if (c.forfeit) {
      EXPECT_EQ(feedback.credited, c.credited);
    }
    EXPECT_EQ(f.ledger.tie_break_games.at(0).forfeit, c.tie_break_forfeit);
  }
}

// The bucket is twice the points the first participant took from the pair's two games, so 0, 0.5,
// 1, 1.5 and 2 points fall into buckets 0 to 4.
TEST(ResultLedger, CompletedPairsFillThePentanomialBucketOfTheirScore) {
  LedgerFixture f(match_config());
  // Pair 1: Alpha wins with White and with Black: 2 points, bucket 4.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  // One game alone fills no bucket; the pair counts when its second game is booked.
  EXPECT_EQ(f.ledger.pentanomial.pairs(), 0u);
  f.book("Beta", "Alpha", GameOutcome::BlackWins, 1);
  // Pair 2: White wins both: 1 point each, bucket 2.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 2);
  f.book("Beta", "Alpha", GameOutcome::WhiteWins, 2);
  // Pair 3: a draw and a loss: half a point, bucket 1.
  f.book("Alpha", "Beta", GameOutcome::Draw, 3);
  f.book("Beta", "Alpha", GameOutcome::WhiteWins, 3);
  EXPECT_EQ(f.ledger.pentanomial, (PentanomialCounts{{0, 1, 1, 0, 1}}));
  // This read also empties the subscription, so the check at the end of the test sees just what
  // the third game of pair 3 sends.
  const std::vector<PairCompleted> pairs = f.announced_of<PairCompleted>();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (PairCompleted{1, "Alpha", "Beta", 2.0}));
  EXPECT_EQ(pairs[1], (PairCompleted{2, "Alpha", "Beta", 1.0}));
  EXPECT_EQ(pairs[2], (PairCompleted{3, "Alpha", "Beta", 0.5}));
  // A third game under one pair number counts nothing more.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 3);
  EXPECT_EQ(f.ledger.pentanomial.pairs(), 3u);
  EXPECT_TRUE(f.announced_of<PairCompleted>().empty());
}

TEST(ResultLedger, ReverseNamesTheFirstWhiteButStillTestsTheFirstParticipant) {
  TournamentConfig config = sprt_config();
  config.reverse = true;
  LedgerFixture f(config);
  // Beta has White first; Alpha (participant 0) takes 1.5 of the pair.
  f.book("Beta", "Alpha", GameOutcome::Draw, 1);
  // Alpha's half point from the draw and full point from this win make 1.5, hence bucket 3.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  EXPECT_EQ(f.ledger.pentanomial, (PentanomialCounts{{0, 0, 0, 1, 0}}));
  const std::vector<PairCompleted> pairs = f.announced_of<PairCompleted>();
  ASSERT_EQ(pairs.size(), 1u);
  // The event names the engine that had White first and gives that engine's points, so Beta's 0.5
  // stands here beside Alpha's 1.5 in the counts.
  EXPECT_EQ(pairs[0], (PairCompleted{1, "Beta", "Alpha", 0.5}));

  // The same games without `reverse` give the same counts and the same test.
  LedgerFixture plain(sprt_config());
  plain.book("Beta", "Alpha", GameOutcome::Draw, 1);
  plain.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  EXPECT_EQ(plain.ledger.pentanomial, f.ledger.pentanomial);
}

TEST(ResultLedger, SprtVerdictsStopTheRunWithTheirCause) {
  // Both fields hold outcomes by colour, so BlackWins in alpha_black is a win for Alpha.
  struct Case {
    GameOutcome alpha_white, alpha_black;  // Alpha's games of each pair
    std::string cause;
  };
  const std::vector<Case> cases = {
      {GameOutcome::WhiteWins, GameOutcome::BlackWins, "sprt-h1"},
      {GameOutcome::BlackWins, GameOutcome::WhiteWins, "sprt-h0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    LedgerFixture f(sprt_config());
    std::uint64_t pair = 0;
    // The cap of 500 pairs ends the loop if no verdict ever falls; the assertion after it then
    // fails instead of the test hanging.
    while (!f.abort.load() && pair < 500) {
      ++pair;
      f.book("Alpha", "Beta", c.alpha_white, pair);
      f.book("Beta", "Alpha", c.alpha_black, pair);
    }
    ASSERT_TRUE(f.abort.load());
    EXPECT_EQ(f.ledger.stop_cause, c.cause);
    const std::vector<Event> events = f.announced();
    std::vector<SprtUpdate> updates;
    for (const Event& event : events) {
      if (const auto* update = std::get_if<SprtUpdate>(&event)) updates.push_back(*update);
    }
    // Each completed pair sends one update, the deciding pair included, and the last one counts
    // two games for each pair.
    ASSERT_EQ(updates.size(), pair);
    EXPECT_EQ(updates.back().games, 2 * pair);
    for (const SprtUpdate& u : updates) {
      EXPECT_TRUE(std::isfinite(u.llr) && std::isfinite(u.lower) && std::isfinite(u.upper));
    }
    const bool upward = c.cause == "sprt-h1";
    // The update that brought the verdict must itself show the bound as reached: the upper one for
    // sprt-h1, the lower one for sprt-h0.
    EXPECT_TRUE(upward ? updates.back().llr >= updates.back().upper : updates.back().llr <= updates.back().lower);

    // The games in flight at the verdict still come in, enough of them the
    // other way to cross the other bound: they are booked and their pairs
    // announced, but the verdict, its counts and its last update stand.
    const auto other_way = [](GameOutcome o) {
      return o == GameOutcome::WhiteWins ? GameOutcome::BlackWins : GameOutcome::WhiteWins;
    };
    const PentanomialCounts at_verdict = f.ledger.pentanomial;
    // Kept apart because `pair` goes on growing below. Were the verdict to fall at pair 10, 30
    // opposite pairs would follow and the ledger would end with 80 games booked.
    const std::uint64_t pairs_at_verdict = pair;
    for (std::uint64_t extra = 0; extra < 3 * pairs_at_verdict; ++extra) {
      ++pair;
      f.book("Alpha", "Beta", other_way(c.alpha_white), pair);
      f.book("Beta", "Alpha", other_way(c.alpha_black), pair);
    }
    std::size_t later_updates = 0;
    std::size_t later_pairs = 0;
    for (const Event& event : f.announced()) {
      later_updates += std::holds_alternative<SprtUpdate>(event) ? 1 : 0;
      later_pairs += std::holds_alternative<PairCompleted>(event) ? 1 : 0;
    }
    EXPECT_EQ(later_updates, 0u);
    EXPECT_EQ(later_pairs, 3 * pairs_at_verdict);
    // The counts stay frozen at the verdict while games_booked goes on, so after late games the
    // two no longer match.
    EXPECT_EQ(f.ledger.pentanomial, at_verdict);
    EXPECT_EQ(f.ledger.games_booked, 2 * pair);
    // The verdict stays the cause at the finish.
    EXPECT_EQ(finish_tournament(std::move(f.ledger)).stop_cause, c.cause);
  }
}

// A resumed run books its logged games this way: the verdict must fall again from them, yet
// nothing may be sent a second time.
TEST(ResultLedger, ReplayedPairsCountAndDecideWithoutAnnouncing) {
  LedgerFixture f(sprt_config());
  std::uint64_t pair = 0;
  while (!f.abort.load() && pair < 500) {
    ++pair;
    f.book("Alpha", "Beta", GameOutcome::WhiteWins, pair, false);
    f.book("Beta", "Alpha", GameOutcome::BlackWins, pair, false);
  }
  EXPECT_TRUE(f.abort.load());
  EXPECT_EQ(f.ledger.stop_cause, "sprt-h1");
  // Alpha wins both games of each pair, so each pair lands in the top bucket.
  EXPECT_EQ(f.ledger.pentanomial.counts[4], pair);
  EXPECT_TRUE(f.announced().empty());
}

// Either condition alone switches pair tracking off, and with it the SPRT, even though the
// configuration asks for one.
TEST(ResultLedger, NoPairTrackingWithoutRepeatOrWithMoreThanTwoEngines) {
  struct Case {
    std::vector<std::string> names;
    bool repeat;
  };
  for (const Case& c : std::vector<Case>{{{"Alpha", "Beta"}, false}, {{"Alpha", "Beta", "Gamma"}, true}}) {
    SCOPED_TRACE(c.names.size());
    TournamentConfig config = sprt_config();
    config.repeat = c.repeat;
    LedgerFixture f(config, c.names);
    for (std::uint64_t pair = 1; pair <= 40; ++pair) {
      f.book("Alpha", "Beta", GameOutcome::WhiteWins, pair);
      f.book("Beta", "Alpha", GameOutcome::BlackWins, pair);
    }
    EXPECT_FALSE(f.abort.load());
    EXPECT_EQ(f.ledger.pentanomial.pairs(), 0u);
    const std::vector<Event> events = f.announced();
    // The games are booked with announcing on, so the silence comes from the missing pairs and not
    // from the flag.
    EXPECT_TRUE(events.empty());
    // An SPRT run that ends without a verdict or another stop cause finishes as max-games.
    EXPECT_EQ(finish_tournament(std::move(f.ledger)).stop_cause, "max-games");
  }
}

TEST(ResultLedger, AnUnpairedLastGameNeverCompletes) {
  LedgerFixture f(match_config());
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  f.book("Beta", "Alpha", GameOutcome::BlackWins, 1);
  // The second pair has just its first game, as when a run stops between the two, so it adds
  // neither a bucket nor an event.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 2);
  EXPECT_EQ(f.ledger.pentanomial.pairs(), 1u);
  EXPECT_EQ(f.announced_of<PairCompleted>().size(), 1u);
}

TEST(ResultLedger, FinishKeepsAnOperatorStopAndAnnouncesTheOutcome) {
  LedgerFixture f(sprt_config());
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  // A cause set before the finish is kept; left empty, the finish would fill in its own.
  f.ledger.stop_cause = "operator";
  const TournamentOutcome outcome = finish_tournament(std::move(f.ledger));
  EXPECT_EQ(outcome.stop_cause, "operator");
  EXPECT_EQ(outcome.games_booked, 1u);
  // The subscription belongs to the fixture and not to the ledger, so it can still be read after
  // the ledger has been moved away.
  const std::vector<TournamentFinished> finished = f.announced_of<TournamentFinished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].stop_cause, "operator");
  EXPECT_EQ(finished[0].standings, outcome.standings);
  EXPECT_EQ(finished[0].crosstable, outcome.crosstable);
  ASSERT_EQ(outcome.standings.size(), 2u);
  EXPECT_EQ(outcome.standings[0].name, "Alpha");
  EXPECT_EQ(outcome.standings[0].rank, 1u);
  for (const StandingRow& row : outcome.standings) EXPECT_FALSE(row.elo.has_value()) << row.name;
}

// An interrupted run announces no finish, so its log stays resumable; the
// outcome still holds what was booked, byes counted per participant.
TEST(ResultLedger, AnInterruptedFinishAnnouncesNothingAndCountsByes) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  LedgerFixture f(config, {"Alpha", "Beta", "Gamma"});
  // The one real game keeps byes and games apart: the three byes below do not add to games_booked.
  f.book("Alpha", "Beta", GameOutcome::WhiteWins, 1);
  record_bye(f.ledger, 2, 1.0, 1);
  record_bye(f.ledger, 2, 1.0, 2);
  record_bye(f.ledger, 0, 1.0, 3);
  f.ledger.stop_cause = std::string(kInterruptedStopCause);
  (void)f.announced();
  const TournamentOutcome outcome = finish_tournament(std::move(f.ledger));
  EXPECT_EQ(outcome.stop_cause, kInterruptedStopCause);
  EXPECT_EQ(outcome.games_booked, 1u);
  // Indexed by participant number: Alpha has one bye, Beta none and Gamma two.
  EXPECT_EQ(outcome.byes, (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_TRUE(f.announced_of<TournamentFinished>().empty());
}

TEST(ResultLedger, ThreeEnginesGetEloAndASortedCrosstable) {
  TournamentConfig config;
  config.format = FormatKind::RoundRobin;
  LedgerFixture f(config, {"Alpha", "Beta", "Gamma"});
  // Gamma wins both its games and the other two draw, which gives 2, 0.5 and 0.5 points.
  f.book("Gamma", "Beta", GameOutcome::WhiteWins, 1);
  f.book("Beta", "Alpha", GameOutcome::Draw, 2);
  f.book("Alpha", "Gamma", GameOutcome::BlackWins, 3);
  const TournamentOutcome outcome = finish_tournament(std::move(f.ledger));
  EXPECT_EQ(outcome.stop_cause, "completed");
  EXPECT_EQ(outcome.crosstable.names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
  // The cells come out by row and then by column, although the first game booked was Gamma against
  // Beta.
  for (const CrosstableCell& cell : outcome.crosstable.cells) order.emplace_back(cell.row, cell.col);
  EXPECT_EQ(order,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}));
  ASSERT_EQ(outcome.standings.size(), 3u);
  EXPECT_EQ(outcome.standings[0].name, "Gamma");
  EXPECT_DOUBLE_EQ(outcome.standings[0].points, 2.0);
  for (const StandingRow& row : outcome.standings) {
    ASSERT_TRUE(row.elo.has_value()) << row.name;
    // Gamma has a perfect score, for which a plain Elo formula would give infinity, so this checks
    // that the rating stays finite.
    EXPECT_TRUE(std::isfinite(*row.elo));
  }
  // Alpha and Beta tie on points, so the test does not name who is last; either must be rated
  // below Gamma.
  EXPECT_GT(*outcome.standings[0].elo, *outcome.standings[2].elo);
}

// A match ranked by points alone, however long, keeps nothing per game: no
// tie-break input, and a pair's track only until its second game.
TEST(ResultLedger, AMatchRankedByPointsKeepsNothingPerGame) {
  TournamentConfig config = match_config();
  config.repeat = true;
  LedgerFixture f(config);
  for (std::uint64_t pair = 1; pair <= 3; ++pair) {
    f.book("Alpha", "Beta", GameOutcome::WhiteWins, pair);
    f.book("Beta", "Alpha", GameOutcome::Draw, pair);
  }
  // Opens a fourth pair and leaves it unfinished, so exactly one track remains beside three
  // completed pairs.
  f.book("Alpha", "Beta", GameOutcome::Draw, 4);
  EXPECT_TRUE(f.ledger.tie_break_games.empty());
  EXPECT_EQ(f.ledger.pairs.size(), 1u) << "only the pair in play";
  EXPECT_EQ(f.ledger.pentanomial.pairs(), 3u);
  // Alpha takes 1.5 points from each of three pairs and half a point from the open one: 4.5 + 0.5
  // = 5.
  EXPECT_DOUBLE_EQ(f.ledger.rows[0].points, 5.0);
  EXPECT_EQ(f.announced_of<PairCompleted>().size(), 3u);
}

TEST(ResultLedger, AGameOfAnUnknownEngineFailsAndChangesNothing) {
  LedgerFixture f(match_config());
  const GameResult result = ledger_result(GameOutcome::WhiteWins);
  // Called directly because the fixture's helper treats a failed booking as a test failure.
  Result<PairingFeedback> booked =
      record_game_result(f.ledger, BookedGame{"Alpha", "Gamma", 1, result, 1, 20, false, false}, f.abort);
  ASSERT_FALSE(booked.has_value());
  EXPECT_EQ(booked.error().to_string(),
            "config error: the event log records a game between 'Alpha' and 'Gamma', but this configuration has "
            "Alpha, Beta. The engine list changed since the log was written; resume needs the configuration that "
            "produced it.");
  // The names have to be looked up before anything is counted: Alpha is known here, and a late
  // refusal would leave half a game in its row.
  EXPECT_EQ(f.ledger.games_booked, 0u);
  EXPECT_DOUBLE_EQ(f.ledger.rows[0].points, 0.0);
  EXPECT_TRUE(f.ledger.cells.empty());
  EXPECT_TRUE(f.ledger.tie_break_games.empty());
}

TEST(ResultLedger, ByesAddPointsAndNeverANonFiniteNumber) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  LedgerFixture f(config, {"Alpha", "Beta", "Gamma"});
  record_bye(f.ledger, 2, 1.0, 1);
  // A bye worth NaN or infinity adds 0 points, since one such value would spoil any sum or ranking
  // it entered.
  record_bye(f.ledger, 1, std::numeric_limits<double>::quiet_NaN(), 2);
  record_bye(f.ledger, 0, std::numeric_limits<double>::infinity(), 3);
  EXPECT_DOUBLE_EQ(f.ledger.rows[2].points, 1.0);
  EXPECT_DOUBLE_EQ(f.ledger.rows[1].points, 0.0);
  EXPECT_DOUBLE_EQ(f.ledger.rows[0].points, 0.0);
  // The two byes without usable points are still recorded, each with its participant and round,
  // because the tie-breaks work from these records.
  ASSERT_EQ(f.ledger.tie_break_byes.size(), 3u);
  EXPECT_EQ(f.ledger.tie_break_byes[0].participant, 2u);
  EXPECT_EQ(f.ledger.tie_break_byes[0].round, 1u);
  EXPECT_FALSE(f.ledger.tie_break_byes[0].requested);
  for (const StandingRow& row : current_standings(f.ledger)) {
    EXPECT_TRUE(std::isfinite(row.points)) << row.name;
    // The tie-break values are checked as well as the points, as they are computed from the same
    // byes.
    for (const TieBreakValue& value : row.tie_breaks) EXPECT_TRUE(std::isfinite(value.value)) << row.name;
  }
}

}  // namespace
}  // namespace thandrosil
