/*
 * Builds tournaments from a small two-engine configuration, without starting any engine or playing
 * a game, and checks the state they begin with. One group of tests goes through new_tournament for
 * a fresh run; the other hands build_tournament what a log would supply on a resume: seed, games,
 * byes, withdrawals and next sequence number. Numbering is checked by emitting a real event on the
 * bus, so each such check uses up a number.
 */
#include "core/tournament/tournament.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"

namespace thandrosil {
namespace {

// `extra` goes in front of the engine tables because a TOML key written after a table header would
// belong to that table; "seed = 42" placed last would become a key of Beta.
TournamentConfig config_of(const std::string& extra = "") {
  Result<TournamentConfig> config = load_config_text(extra +
                                                     "[[engine]]\nname = \"Alpha\"\ncmd = \"alpha\"\ntc = \"10\"\n"
                                                     "[[engine]]\nname = \"Beta\"\ncmd = \"beta\"\ntc = \"10\"\n");
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : TournamentConfig{};
}

// The sequence number the bus gives its next event.
std::uint64_t next_seq(EventBus& bus) {
  return emit_event(bus, OperatorAction{"pause", std::nullopt, std::nullopt, "probe"}).record->seq;
}

TEST(NewTournament, AFreshRunHasParticipantsInOrderAndAnEmptyState) {
  Result<Tournament> built = new_tournament(config_of("seed = 42\n"));
  ASSERT_TRUE(built) << built.error().to_string();
  ASSERT_EQ(built->participants.size(), 2u);
  EXPECT_EQ(built->participants[0].name, "Alpha");
  EXPECT_EQ(built->participants[1].name, "Beta");
  EXPECT_EQ(built->seed, 42u);
  EXPECT_TRUE(built->replayed_games.empty());
  EXPECT_TRUE(built->replayed_byes.empty());
  EXPECT_FALSE(built->control.is_paused());
  EXPECT_FALSE(built->control.stop_requested());
  EXPECT_FALSE(built->control.read_stop_cause());
  EXPECT_FALSE(built->control.withdrawal_reason("Alpha"));
  ASSERT_NE(built->bus, nullptr);
  EXPECT_EQ(next_seq(*built->bus), 0u);
}

// The two builds follow each other directly, so the seeds must differ even for runs created almost
// at the same moment.
TEST(NewTournament, WithoutAConfiguredSeedTheClockGivesOne) {
  Result<Tournament> first = new_tournament(config_of());
  Result<Tournament> second = new_tournament(config_of());
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->seed, 0u);
  EXPECT_NE(first->seed, second->seed);
}

// The expected text is taken from validate_engine_config itself, so rewording the message does not
// break this test, but wrapping or replacing the error does.
TEST(NewTournament, AConfigurationErrorIsReturnedUnchanged) {
  TournamentConfig one_engine = config_of();
  one_engine.engine.pop_back();
  Result<Tournament> built = new_tournament(one_engine);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().to_string(), validate_engine_config(one_engine).error().to_string());
}

// The configured 7 loses to the logged 99, and the first event emitted after the build gets 57
// itself, not 58.
TEST(BuildTournament, AResumeKeepsTheLoggedSeedAndNumbersOnFromTheLog) {
  Result<Tournament> built = build_tournament(config_of("seed = 7\n"), 99, {}, {}, {}, 57);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->seed, 99u);
  EXPECT_EQ(next_seq(*built->bus), 57u);
}

TEST(BuildTournament, CarriesTheReplayedGamesAndTheLaterOfTwoByes) {
  std::map<std::uint64_t, ReplayedGame> games;
  games[3] =
      ReplayedGame{"Alpha", "Beta", GameResult{GameOutcome::Draw, TerminationReason::Repetition, {}, {}}, 2, 1, 40};
  // Byes are keyed by number and name together: (1, Alpha) comes twice and its last value, 0.0,
  // replaces 1.0, while (2, Alpha) keeps its own 0.5.
  const std::vector<ReplayedBye> byes = {{1, "Alpha", 1.0}, {2, "Alpha", 0.5}, {1, "Alpha", 0.0}};
  Result<Tournament> built = build_tournament(config_of(), std::nullopt, games, byes, {}, 10);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->replayed_games, games);
  const ReplayedByes expected = {{{1, "Alpha"}, 0.0}, {{2, "Alpha"}, 0.5}};
  EXPECT_EQ(built->replayed_byes, expected);
}

TEST(BuildTournament, ReplaysWithdrawalsOntoTheControlHandle) {
  // Beta is withdrawn twice with another engine in between; the reason given last stands.
  const std::vector<Withdrawal> withdrawals = {{"Beta", "first"}, {"Alpha", "crashes"}, {"Beta", "second"}};
  Result<Tournament> built = build_tournament(config_of(), std::nullopt, {}, {}, withdrawals, 0);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->control.withdrawal_reason("Alpha"), "crashes");
  EXPECT_EQ(built->control.withdrawal_reason("Beta"), "second");
}

TEST(BuildTournament, AWithdrawalOfAnUnknownNameFailsTheBuild) {
  // Names must match exactly: a different case or a trailing space is already unknown. The valid
  // withdrawal of Alpha ahead of each does not save the build.
  for (const std::string name : {"beta", "Gamma", "Beta "}) {
    const std::vector<Withdrawal> withdrawals = {{"Alpha", "ok"}, {name, "x"}};
    Result<Tournament> built = build_tournament(config_of(), std::nullopt, {}, {}, withdrawals, 0);
    ASSERT_FALSE(built) << name;
    EXPECT_EQ(built.error().kind(), ErrorKind::Config);
    EXPECT_EQ(built.error().payload_text(),
              "the event log withdraws '" + name + "', but that engine is not in the configuration");
  }
}

}  // namespace
}  // namespace thandrosil
