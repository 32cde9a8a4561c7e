/*
 * Drives a human-mode tournament through its round cycle and checks what each step stores, returns
 * and emits. Generating asks the installed pairer for boards, turns player availabilities into
 * byes and yields a view; publishing opens the boards for results, and the next round needs those
 * results complete. The tests compare three records of the same step: the returned view, the
 * drained events and the player entries in the tournament. Because the subscription accumulates, a
 * test drains it just before the step whose events it counts.
 */
#include "core/desk/human_rounds.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/desk/human_results.h"
#include "core/desk/human_standings.h"
#include "tests/desk/human_support.h"

namespace thandrosil {
namespace {

using human_testing::drain;
using human_testing::human_config;
using human_testing::score_pairer;
using human_testing::state_text;
using human_testing::tags;

// A started tournament of `players` paired by the score pairer, with a
// subscription that has seen nothing of the start.
class HumanRoundsTest : public ::testing::Test {
 public:
  // The pairer is set after the move, which replaces the whole tournament, and before the start.
  // Subscribing comes last, so the start's own events are not received. A second call replaces
  // both tournament and subscription, which the table-driven tests use to get a fresh state per
  // case. A failed assertion leaves only this helper, not the calling test.
  void begin(std::size_t players, std::uint32_t rounds) {
    auto made = human_register_players(human_config(players, rounds));
    ASSERT_TRUE(made) << made.error().to_string();
    t_ = std::move(*made);
    t_.pairer = score_pairer;
    ASSERT_TRUE(human_start(t_));
    events_ = subscribe_events(*t_.bus);
  }
  void set(const std::string& id, Availability status) { ASSERT_TRUE(human_set_availability(t_, id, status)); }
  // A failure is recorded without stopping the test: the caller then gets a default view, whose
  // fields fail its later checks.
  HumanRoundView generate() {
    auto view = human_generate_round(t_);
    EXPECT_TRUE(view) << view.error().to_string();
    return view ? *view : HumanRoundView{};
  }
  // Publishes the current round and gives every board a draw.
  void play_draws() {
    // Publishing has to come first, since results for an unpublished round are refused.
    ASSERT_TRUE(human_publish_round(t_));
    for (const auto& board : t_.round->pairings) {
      ASSERT_TRUE(human_record_result(t_, board.board, HumanResultKind::Draw, false, ""));
    }
  }
  // The id must exist, as the lookup result is dereferenced unchecked. The reference points into
  // `t_`, so it must not be kept across another `begin`.
  const DutchPlayer& player(const std::string& id) { return *find_human_player(t_.players, id); }

  HumanTournament t_;
  Receiver<SharedEvent> events_;
};

TEST_F(HumanRoundsTest, SixActivePlayersGiveThreeBoardsAndNoBye) {
  begin(6, 3);
  const HumanRoundView view = generate();
  const auto logged = drain(events_);
  ASSERT_EQ(tags(logged), "human_round_generated");
  const auto& generated = std::get<HumanRoundGenerated>(logged[0].event);
  EXPECT_EQ(generated.round, 1u);
  EXPECT_EQ(generated.rules, "score pairer");
  EXPECT_EQ(generated.pairing_bye, std::nullopt);
  ASSERT_EQ(generated.pairings.size(), 3u);
  // The whole view is compared: round 1, not yet published, the boards just announced, no pairing
  // bye, no byes and no results.
  EXPECT_EQ(view, (HumanRoundView{1, false, generated.pairings, std::nullopt, {}, {}}));
  EXPECT_EQ(human_view(t_), view);
}

// With all scores at 0 the score pairer keeps pairing number order and tries the bye from the
// bottom, so p5 gets it and p1 to p4 fill two boards.
TEST_F(HumanRoundsTest, ThePairingAllocatedByeIsRecordedBeforeTheRound) {
  begin(5, 3);
  const HumanRoundView view = generate();
  const auto logged = drain(events_);
  ASSERT_EQ(tags(logged), "human_bye_recorded human_round_generated");
  // Points are counted in halves: the configured bye of 1.0 appears as 2, here and in the player's
  // score.
  EXPECT_EQ(std::get<HumanByeRecorded>(logged[0].event), (HumanByeRecorded{1, "p5", "U", 2}));
  EXPECT_EQ(std::get<HumanRoundGenerated>(logged[1].event).pairing_bye, "p5");
  EXPECT_EQ(view.pairing_bye, "p5");
  EXPECT_EQ(view.byes, (std::vector<HumanByeRecorded>{{1, "p5", "U", 2}})) << "the desk lists it under the boards";
  EXPECT_EQ(view.pairings.size(), 2u);
  const DutchPlayer& bye = player("p5");
  EXPECT_EQ(bye.score, 2);
  EXPECT_TRUE(bye.bye_ineligible);
  // The entry has no opponent and no colour and is marked unplayed, yet it counts as a downward
  // float. The requested byes in the next test leave the float empty.
  EXPECT_EQ(bye.history,
            (std::vector<DutchHistoryEntry>{{std::nullopt, 1, 2, false, std::nullopt, FloatDirection::Down, 0}}));
}

// p4 is set before p2 on purpose: the byes must still come out as p2, p4, so the order cannot stem
// from the order of the requests.
TEST_F(HumanRoundsTest, AvailabilitiesAskForTheirByesInPairingNumberOrder) {
  struct Case {
    Availability status;
    const char* letter;
    std::int32_t points_half;
    std::uint8_t kind;
    bool bye_ineligible;
    // A bye request is used up by one round and falls back to Active, while a withdrawal persists.
    Availability after;
  };
  // Only the full-point bye bars its player from a later pairing-allocated bye. The half-point
  // row, for example, gives 1 half point and leaves the player eligible.
  const std::vector<Case> cases = {
      {Availability::ZeroPointBye, "Z", 0, 3, false, Availability::Active},
      {Availability::HalfPointBye, "H", 1, 1, false, Availability::Active},
      {Availability::FullPointBye, "F", 2, 2, true, Availability::Active},
      {Availability::Withdrawn, "Z", 0, 3, false, Availability::Withdrawn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(availability_text(c.status));
    begin(6, 3);
    set("p4", c.status);
    set("p2", c.status);
    // Drops anything emitted while setting availabilities, so index 0 below is the first event of
    // the generation.
    drain(events_);
    const HumanRoundView view = generate();
    const auto logged = drain(events_);
    ASSERT_EQ(tags(logged), "human_bye_recorded human_bye_recorded human_round_generated");
    EXPECT_EQ(std::get<HumanByeRecorded>(logged[0].event), (HumanByeRecorded{1, "p2", c.letter, c.points_half}));
    EXPECT_EQ(std::get<HumanByeRecorded>(logged[1].event), (HumanByeRecorded{1, "p4", c.letter, c.points_half}));
    EXPECT_EQ(view.pairings.size(), 2u) << "neither is paired";
    EXPECT_EQ(view.byes,
              (std::vector<HumanByeRecorded>{{1, "p2", c.letter, c.points_half}, {1, "p4", c.letter, c.points_half}}));
    for (const char* id : {"p2", "p4"}) {
      EXPECT_EQ(player(id).score, c.points_half);
      EXPECT_EQ(player(id).status, c.after);
      EXPECT_EQ(player(id).bye_ineligible, c.bye_ineligible);
      EXPECT_EQ(player(id).history,
                (std::vector<DutchHistoryEntry>{{std::nullopt, 1, static_cast<std::uint32_t>(c.points_half), false,
                                                 std::nullopt, std::nullopt, c.kind}}));
    }
  }
}

TEST_F(HumanRoundsTest, AWithdrawnPlayerGetsAZeroPointByeEveryRoundUntilItReturns) {
  begin(5, 4);
  set("p3", Availability::Withdrawn);
  // Each round is played out because both the next generation and the later change of availability
  // require a completed round.
  for (std::uint32_t round = 1; round <= 2; ++round) {
    const HumanRoundView view = generate();
    EXPECT_EQ(view.pairings.size(), 2u);
    EXPECT_EQ(view.pairing_bye, std::nullopt) << "four are paired";
    play_draws();
  }
  EXPECT_EQ(player("p3").status, Availability::Withdrawn);
  EXPECT_EQ(player("p3").history.size(), 2u);
  set("p3", Availability::Active);
  const HumanRoundView back = generate();
  EXPECT_EQ(back.pairings.size(), 2u);
  ASSERT_TRUE(back.pairing_bye) << "five are paired again";
  // The pairer tries p3 first for the bye, as it has 0 half points against 2 for the others and
  // zero-point byes do not bar it. The check accepts a board as well, since the point is only that
  // p3 takes part again.
  const bool on_a_board = std::any_of(back.pairings.begin(), back.pairings.end(),
                                      [](const HumanPairingEvent& b) { return b.white == "p3" || b.black == "p3"; });
  EXPECT_TRUE(on_a_board || back.pairing_bye == "p3");
  EXPECT_EQ(player("p3").status, Availability::Active);
}

// p1 holds a pending half-point bye when the pairer fails, so the test would notice a request
// consumed, or a bye scored, before the pairing was known to succeed.
TEST_F(HumanRoundsTest, APairingFailureChangesNothingAndEmitsNothing) {
  begin(5, 3);
  set("p1", Availability::HalfPointBye);
  t_.pairer = [](const TournamentConfig&, const DutchRoundInput& input) -> Result<DutchPairing> {
    return fail(Error::config(fmt::format("round {} cannot be paired", input.round)));
  };
  drain(events_);
  const std::string before = state_text(t_);
  const auto got = human_generate_round(t_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "config error: round 1 cannot be paired");
  EXPECT_EQ(state_text(t_), before);
  EXPECT_EQ(player("p1").status, Availability::HalfPointBye);
  EXPECT_TRUE(drain(events_).empty());

  // An empty pairer is reported as an unavailable backend instead of being called.
  t_.pairer = {};
  const auto missing = human_generate_round(t_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().payload_text(), "FIDE Dutch pairing backend 'bbp-pairings' is not available");
}

// Only p1 is active, so it takes the bye and no board remains. With no result outstanding the
// round counts as complete even unpublished, which lets p2 return and round 2 be generated.
TEST_F(HumanRoundsTest, ARoundWithoutBoardsIsCompleteAtOnce) {
  begin(2, 3);
  set("p2", Availability::Withdrawn);
  const HumanRoundView first = generate();
  EXPECT_TRUE(first.pairings.empty());
  EXPECT_EQ(first.pairing_bye, "p1");
  EXPECT_EQ(player("p1").score, 2);
  set("p2", Availability::Active);
  const HumanRoundView second = generate();  // the first was never published
  EXPECT_EQ(second.round, 2u);
  EXPECT_EQ(second.pairings.size(), 1u);
}

TEST_F(HumanRoundsTest, PublishingTwiceEmitsOnce) {
  begin(4, 3);
  generate();
  drain(events_);
  const auto first = human_publish_round(t_);
  const auto second = human_publish_round(t_);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->published);
  // Repeating the call succeeds with an equal view; only the event is withheld.
  EXPECT_EQ(*first, *second);
  const auto logged = drain(events_);
  ASSERT_EQ(tags(logged), "human_round_published");
  EXPECT_EQ(std::get<HumanRoundPublished>(logged[0].event).round, 1u);
}

TEST_F(HumanRoundsTest, NoViewBeforeTheFirstRound) {
  begin(4, 3);
  EXPECT_EQ(human_view(t_), std::nullopt);
}

// Every refusal of the desk: the state it is asked in, the operation and its
// text. A refusal changes nothing and emits nothing.
TEST_F(HumanRoundsTest, EveryRefusalLeavesTheTournamentAsItWasAndEmitsNothing) {
  using Step = std::function<void(HumanRoundsTest&)>;
  using Operation = std::function<Result<>(HumanTournament&)>;
  // Cannot use `begin`, which would start the tournament. The pairer is installed all the same, so
  // a refusal to generate cannot be due to a missing one.
  const Step not_started = [](HumanRoundsTest& f) {
    auto made = human_register_players(human_config(4, 2));
    f.t_ = std::move(*made);
    f.t_.pairer = score_pairer;
    f.events_ = subscribe_events(*f.t_.bus);
  };
  const Step fresh = [](HumanRoundsTest& f) { f.begin(4, 2); };
  const Step generated = [](HumanRoundsTest& f) {
    f.begin(4, 2);
    f.generate();
  };
  // Four players give two boards and only board 1 gets a result. That leaves board 2 open, and
  // makes any further entry on board 1 a correction.
  const Step one_open_board = [](HumanRoundsTest& f) {
    f.begin(4, 2);
    f.generate();
    ASSERT_TRUE(human_publish_round(f.t_));
    ASSERT_TRUE(human_record_result(f.t_, 1, HumanResultKind::WhiteWin, false, ""));
  };
  const Step first_complete = [](HumanRoundsTest& f) {
    f.begin(4, 2);
    f.generate();
    f.play_draws();
  };
  // Round 2 is the last declared one, so a refused finish here is due to the open board, whereas
  // after `first_complete` it is due to the missing round.
  const Step last_open_board = [first_complete](HumanRoundsTest& f) {
    first_complete(f);
    f.generate();
    ASSERT_TRUE(human_publish_round(f.t_));
    ASSERT_TRUE(human_record_result(f.t_, 1, HumanResultKind::WhiteWin, false, ""));
  };
  const Step last_complete = [first_complete](HumanRoundsTest& f) {
    first_complete(f);
    f.generate();
    f.play_draws();
  };
  const Step finished = [last_complete](HumanRoundsTest& f) {
    last_complete(f);
    ASSERT_TRUE(human_finish(f.t_));
  };
  const Operation start = [](HumanTournament& t) { return human_start(t); };
  // Mapping the view to nothing gives all operations the same `Result<>` type, so one table can
  // hold them.
  const Operation generate = [](HumanTournament& t) { return human_generate_round(t).map([](auto&&) {}); };
  const Operation publish = [](HumanTournament& t) { return human_publish_round(t).map([](auto&&) {}); };
  // The lambda keeps only the pointer to the reason, so callers must pass text that outlives it,
  // as the string literals below do.
  const auto record = [](std::uint32_t board, const char* reason) -> Operation {
    return [board, reason](HumanTournament& t) {
      return human_record_result(t, board, HumanResultKind::BlackWin, false, reason).map([](auto&&) {});
    };
  };
  const auto availability = [](const char* id) -> Operation {
    return [id](HumanTournament& t) { return human_set_availability(t, id, Availability::HalfPointBye); };
  };
  const Operation finish = [](HumanTournament& t) { return human_finish(t); };
  // Shared by recording, availability and a second finish. Generating after the finish reports an
  // inactive tournament instead.
  const char* kFinished = "this tournament is finished; reopen it before recording anything further";

  struct Case {
    const char* name;
    Step state;
    Operation operation;
    std::string text;
  };
  // Each state is chosen so that the expected check is the one that answers. The late record
  // carries a reason, for instance, so it is refused for the finish and not as an unexplained
  // correction; a reason of blanks and a tab counts as none.
  const std::vector<Case> cases = {
      {"start twice", fresh, start, "human tournament already started"},
      {"generate before the start", not_started, generate, "human tournament is not active"},
      {"generate after the finish", finished, generate, "human tournament is not active"},
      {"generate over an unpublished round", generated, generate,
       "complete every result before generating the next round"},
      {"generate over an open board", one_open_board, generate,
       "complete every result before generating the next round"},
      {"generate past the last round", last_complete, generate, "all declared rounds are complete"},
      {"publish before any round", fresh, publish, "generate a round first"},
      {"record after the finish", finished, record(1, "late"), kFinished},
      {"record before any round", fresh, record(1, ""), "no generated round"},
      {"record before publishing", generated, record(1, ""), "publish the round before entering results"},
      {"record on a board that is not there", one_open_board, record(7, ""), "unknown board 7"},
      {"correct without a reason", one_open_board, record(1, " \t "), "a correction requires an audit reason"},
      {"availability after the finish", finished, availability("p1"), kFinished},
      {"availability with an open board", one_open_board, availability("p1"),
       "availability can change only between completed rounds"},
      {"availability with an unpublished round", generated, availability("p1"),
       "availability can change only between completed rounds"},
      {"availability of nobody", first_complete, availability("p9"), "unknown player 'p9'"},
      {"finish twice", finished, finish, kFinished},
      {"finish before any round", fresh, finish, "no round has been played"},
      {"finish after an early round", first_complete, finish, "finish only after every declared round is complete"},
      {"finish with an open board", last_open_board, finish, "finish only after every declared round is complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new tournament for each case, so no case depends on the one before it. The snapshot
    // is taken after this setup and covers the operation alone.
    c.state(*this);
    drain(events_);
    const std::string before = state_text(t_);
    const Result<> got = c.operation(t_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Config);
    EXPECT_EQ(got.error().payload_text(), c.text);
    EXPECT_EQ(state_text(t_), before);
    EXPECT_TRUE(drain(events_).empty());
  }
}

}  // namespace
}  // namespace thandrosil
