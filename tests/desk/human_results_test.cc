/*
 * Checks what recording, correcting and counting results does to the players' scores, histories,
 * floats and bye bars, and when availability may change. The fixture starts a tournament with
 * scripted pairings and leaves round 1 published with both boards open; tests then record results
 * and call next_round once the open round is complete. Points are half points, so a win is 2 and a
 * draw 1. The last test calls the booking functions directly on a plain list of players.
 */
#include "core/desk/human_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/desk/human_rounds.h"
#include "tests/desk/human_support.h"

namespace thandrosil {
namespace {

using human_testing::drain;
using human_testing::human_config;
using human_testing::scripted_pairer;
using human_testing::ScriptedRound;
using human_testing::tags;

// Four players; round 1 pairs p1-p2 and p3-p4, round 2 p4-p1 and p2-p3, round
// 3 p1-p3 and p4-p2, each round published on generation.
class HumanResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = human_register_players(human_config(4, 3));
    ASSERT_TRUE(made);
    t_ = std::move(*made);
    t_.pairer = scripted_pairer({ScriptedRound{{{"p1", "p2"}, {"p3", "p4"}}, ""},
                                 ScriptedRound{{{"p4", "p1"}, {"p2", "p3"}}, ""},
                                 ScriptedRound{{{"p1", "p3"}, {"p4", "p2"}}, ""}});
    ASSERT_TRUE(human_start(t_));
    next_round();
    // Subscribed after round 1 is published, so a test drains only the events it causes itself.
    events_ = subscribe_events(*t_.bus);
  }
  // Both boards of the open round need a result first, or generating fails.
  void next_round() {
    ASSERT_TRUE(human_generate_round(t_));
    ASSERT_TRUE(human_publish_round(t_));
  }
  // For results expected to be accepted. On a refusal it marks the test as failed and returns an
  // empty view, so the caller can go on without reading a missing value.
  HumanRoundView record(std::uint32_t board, HumanResultKind kind, bool reversed = false,
                        std::string_view reason = "") {
    auto view = human_record_result(t_, board, kind, reversed, reason);
    EXPECT_TRUE(view) << view.error().to_string();
    return view ? *view : HumanRoundView{};
  }
  // The id must belong to a registered player, since the lookup is dereferenced directly.
  const DutchPlayer& player(const std::string& id) { return *find_human_player(t_.players, id); }

  HumanTournament t_;
  Receiver<SharedEvent> events_;
};

TEST_F(HumanResultsTest, EveryKindBooksItsHalfPointsAndColours) {
  struct Case {
    HumanResultKind kind;
    bool reversed;
    std::uint32_t p1_points;  // p1 was paired White against p2
    std::uint32_t p2_points;
    bool played;
    bool p1_barred;  // from the pairing-allocated bye
    bool p2_barred;
  };
  // White and Black in a kind mean the colours as played: a reversed WhiteWin gives the 2 to p2,
  // who was paired Black. A forfeit win bars its winner from the bye, while a double forfeit bars
  // neither. The adjourned draw gives a half point each but does not count as played.
  const std::vector<Case> cases = {
      {HumanResultKind::WhiteWin, false, 2, 0, true, false, false},
      {HumanResultKind::Draw, false, 1, 1, true, false, false},
      {HumanResultKind::BlackWin, false, 0, 2, true, false, false},
      {HumanResultKind::WhiteForfeitWin, false, 2, 0, false, true, false},
      {HumanResultKind::BlackForfeitWin, false, 0, 2, false, false, true},
      {HumanResultKind::DoubleForfeit, false, 0, 0, false, false, false},
      {HumanResultKind::AdjournedDrawForPairing, false, 1, 1, false, false, false},
      {HumanResultKind::WhiteWin, true, 0, 2, true, false, false},
      {HumanResultKind::BlackWin, true, 2, 0, true, false, false},
      {HumanResultKind::WhiteForfeitWin, true, 0, 2, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << human_result_kind_text(c.kind) << (c.reversed ? " reversed" : ""));
    // Starts a fresh tournament for each case. On the old one the second case would be a
    // correction with revision 2 and events left over from the first.
    SetUp();
    const HumanRoundView view = record(1, c.kind, c.reversed, " as  given ");
    ASSERT_EQ(view.results.size(), 1u);
    // The event keeps p1 as White even when the colours were reversed; the flag alone tells of the
    // swap. The reason is stored with its spaces.
    EXPECT_EQ(view.results[0], (HumanResultEvent{1, 1, "p1", "p2", c.kind, c.reversed, 1, " as  given "}));
    const auto logged = drain(events_);
    ASSERT_EQ(tags(logged), "human_result_recorded");
    EXPECT_EQ(std::get<HumanResultRecorded>(logged[0].event).result, view.results[0]);

    const Side p1_colour = c.reversed ? Side::Black : Side::White;
    const Side p2_colour = c.reversed ? Side::White : Side::Black;
    // Both players stood at zero before round 1, so neither gets a float.
    EXPECT_EQ(player("p1").history,
              (std::vector<DutchHistoryEntry>{{"p2", 1, c.p1_points, c.played, p1_colour, std::nullopt, 4}}));
    EXPECT_EQ(player("p2").history,
              (std::vector<DutchHistoryEntry>{{"p1", 1, c.p2_points, c.played, p2_colour, std::nullopt, 4}}));
    EXPECT_EQ(player("p1").score, static_cast<std::int32_t>(c.p1_points));
    EXPECT_EQ(player("p2").score, static_cast<std::int32_t>(c.p2_points));
    EXPECT_EQ(player("p1").bye_ineligible, c.p1_barred);
    EXPECT_EQ(player("p2").bye_ineligible, c.p2_barred);
    EXPECT_EQ(human_result_count(t_), 1u);
  }
}

TEST_F(HumanResultsTest, ACorrectionNeedsAReasonAndReplacesTheBoardsResult) {
  record(1, HumanResultKind::WhiteWin);  // the first entry needs no reason
  // White space alone is no reason, and the demand holds even when the kind stays the same.
  for (const char* blank : {"", "   ", " \t\n"}) {
    const auto refused = human_record_result(t_, 1, HumanResultKind::WhiteWin, false, blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().payload_text(), "a correction requires an audit reason");
  }
  const HumanRoundView corrected = record(1, HumanResultKind::Draw, false, "scoresheet");
  ASSERT_EQ(corrected.results.size(), 1u);
  // The three refused attempts used up no revision number: the first entry was 1, this one is 2.
  EXPECT_EQ(corrected.results[0].revision, 2u);
  EXPECT_EQ(corrected.results[0].reason, "scoresheet");
  EXPECT_EQ(player("p1").score, 1);
  EXPECT_EQ(player("p2").score, 1);
  EXPECT_EQ(player("p1").history.size(), 1u);
  // Board 2 is still open, so the round is not complete.
  EXPECT_FALSE(human_generate_round(t_)) << "a correction does not count as a second result";

  // The same kind again is a correction like any other.
  const HumanRoundView again = record(1, HumanResultKind::Draw, false, "confirmed");
  EXPECT_EQ(again.results[0].revision, 3u);
  // One event for each accepted entry; the refused ones emitted nothing.
  EXPECT_EQ(tags(drain(events_)), "human_result_recorded human_result_recorded human_result_recorded");
  EXPECT_EQ(human_result_count(t_), 1u);
}

TEST_F(HumanResultsTest, FloatsComeFromTheScoresBeforeTheResult) {
  record(1, HumanResultKind::WhiteWin);  // p1 2, p2 0
  record(2, HumanResultKind::Draw);      // p3 1, p4 1, no floats
  EXPECT_EQ(player("p3").history[0].floated, std::nullopt);
  next_round();  // p4-p1, p2-p3
  record(1, HumanResultKind::Draw);
  // Before this round p4 had 1 and p1 had 2, so p4 met a higher score and floats up while p1
  // floats down. history[1] is the entry of round 2.
  EXPECT_EQ(player("p4").history[1].floated, FloatDirection::Up);
  EXPECT_EQ(player("p1").history[1].floated, FloatDirection::Down);

  // Correcting round 2's board works its floats out again without the old
  // result: p4 had 1 and p1 2 before it, whatever the old result gave.
  record(1, HumanResultKind::BlackWin, false, "misread");
  EXPECT_EQ(player("p4").history.size(), 2u);
  EXPECT_EQ(player("p4").history[1].floated, FloatDirection::Up);
  EXPECT_EQ(player("p1").history[1].floated, FloatDirection::Down);
  // p1 has 2 from round 1 and 2 for winning with Black here. The earlier draw's half point is
  // taken back, or this would be 5.
  EXPECT_EQ(player("p1").score, 4);
  EXPECT_EQ(player("p4").score, 1);
}

// Correcting a forfeit win to a played result works the bar from the
// pairing-allocated bye out again from the history; the way back bars again.
TEST_F(HumanResultsTest, CorrectingAForfeitWinToAPlayedResultLiftsTheByeBar) {
  record(1, HumanResultKind::WhiteForfeitWin);
  EXPECT_TRUE(player("p1").bye_ineligible);
  record(1, HumanResultKind::WhiteWin, false, "the game was played");
  EXPECT_FALSE(player("p1").bye_ineligible);
  // The one correction takes the bar from p1 and puts it on p2.
  record(1, HumanResultKind::BlackForfeitWin, false, "p1 never came");
  EXPECT_FALSE(player("p1").bye_ineligible);
  EXPECT_TRUE(player("p2").bye_ineligible);
  record(1, HumanResultKind::Draw, false, "played after all");
  EXPECT_FALSE(player("p2").bye_ineligible);
}

TEST_F(HumanResultsTest, ACorrectionKeepsTheBarOfAnEarlierBye) {
  // p3 has a full-point bye of round 1 in a fresh tournament of five.
  auto made = human_register_players(human_config(5, 2));
  ASSERT_TRUE(made);
  // Replaces the fixture's tournament. events_ still listens to the old bus, so this test cannot
  // use it.
  t_ = std::move(*made);
  t_.pairer = scripted_pairer(
      {ScriptedRound{{{"p1", "p2"}, {"p4", "p5"}}, ""}, ScriptedRound{{{"p3", "p1"}, {"p2", "p4"}}, "p5"}});
  ASSERT_TRUE(human_start(t_));
  // Set before round 1 is generated. With p3 away four of the five play, which makes two boards
  // and no pairing-allocated bye.
  ASSERT_TRUE(human_set_availability(t_, "p3", Availability::FullPointBye));
  next_round();
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::Draw);
  next_round();
  // p3 is White on this board, so the forfeit win gives a second ground for the bar. The
  // correction removes that one and must leave the older one standing.
  record(1, HumanResultKind::WhiteForfeitWin);
  record(1, HumanResultKind::WhiteWin, false, "played");
  EXPECT_TRUE(player("p3").bye_ineligible) << "the full-point bye still bars p3";
  EXPECT_TRUE(player("p5").bye_ineligible) << "the pairing-allocated bye of round 2";
}

TEST_F(HumanResultsTest, AvailabilityChangesOnlyBetweenCompletedRounds) {
  const auto open = human_set_availability(t_, "p1", Availability::Withdrawn);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().payload_text(), "availability can change only between completed rounds");
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::Draw);
  // Discards the two result events, so that only the availability changes are compared.
  drain(events_);
  ASSERT_TRUE(human_set_availability(t_, "p1", Availability::Withdrawn));
  ASSERT_TRUE(human_set_availability(t_, "p1", Availability::Withdrawn));  // the same again emits again
  const auto logged = drain(events_);
  ASSERT_EQ(tags(logged), "human_availability_changed human_availability_changed");
  EXPECT_EQ(std::get<HumanAvailabilityChanged>(logged[1].event),
            (HumanAvailabilityChanged{"p1", Availability::Withdrawn}));
  EXPECT_EQ(player("p1").status, Availability::Withdrawn);
}

TEST_F(HumanResultsTest, TheResultCountCountsEveryBoardOfEveryRound) {
  for (int round = 1; round <= 3; ++round) {
    if (round > 1) next_round();
    // A double forfeit gives no points but is a result like any other: two boards in three rounds
    // make six.
    record(1, HumanResultKind::DoubleForfeit);
    record(2, HumanResultKind::WhiteWin);
  }
  EXPECT_EQ(human_result_count(t_), 6u);
}

TEST(HumanApplyResultTest, UnknownPlayersChangeNothing) {
  std::vector<DutchPlayer> players = {{"a", "A", {}, 1, 0, false, Availability::Active},
                                      {"b", "B", {}, 2, 0, false, Availability::Active}};
  const auto before = players;
  // In the second case White is known and Black is not, so both players must be found before
  // either is booked.
  const std::vector<std::pair<HumanResultEvent, std::string>> cases = {
      {{1, 1, "x", "b", HumanResultKind::Draw, false, 1, ""}, "unknown White participant"},
      {{1, 1, "a", "y", HumanResultKind::Draw, false, 1, ""}, "unknown Black participant"},
  };
  for (const auto& [result, text] : cases) {
    const auto got = apply_human_result(players, result);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "config error: " + text);
    EXPECT_EQ(players, before);
  }
  // Taking back a result that was never booked does nothing, even when it names a player not in
  // the list.
  remove_human_result(players, cases[0].first);  // nothing booked, nothing to take back
  EXPECT_EQ(players, before);
}

}  // namespace
}  // namespace thandrosil
