/*
 * Checks how a human tournament is registered from a configuration and then started, and what that
 * start puts on the event bus. human_register_players turns the configuration into a tournament
 * whose players are in pairing order, or hands back the configuration error; human_start then
 * marks it started and publishes the opening events. A test subscribes to the tournament's bus
 * before the call it watches and drains the subscription afterwards, so the order of subscribing
 * and starting decides what it sees. The exported report is compared with the start event, as both
 * carry the tournament's name.
 */
#include "core/desk/human.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/desk/human_support.h"

namespace thandrosil {
namespace {

using human_testing::drain;
using human_testing::human_config;
using human_testing::tags;

TEST(HumanStartTest, AnnouncesTheTournamentThenEveryPlayerInPairingNumberOrder) {
  // The helper's own players are not wanted here: it gives none, and the five below are put in by
  // hand.
  TournamentConfig config = human_config(0, 4);
  // Seeding: rating, then title, then the lower-cased name, then the id.
  const auto player = [](std::string id, std::string name, std::uint32_t rating,
                         std::optional<PlayerTitle> title = std::nullopt) {
    HumanPlayerConfig p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.rating = rating;
    p.title = title;
    return p;
  };
  // The list is deliberately out of order. Top leads on 2700; of the four at 2000 Zed is the one
  // with a title and comes second. "alice" and "Alice" are equal once lower-cased, so the ids
  // decide, "b" before "y", and "bob" comes last.
  config.player = {player("z", "bob", 2000), player("gm", "Zed", 2000, PlayerTitle::GM), player("y", "Alice", 2000),
                   player("b", "alice", 2000), player("top", "Top", 2700, PlayerTitle::IM)};
  config.player[1].federation = "NOR";
  config.player[1].fide_id = 1503014;
  auto tournament = human_register_players(config);
  ASSERT_TRUE(tournament) << tournament.error().to_string();
  // Subscribing has to come before human_start, or the opening events would be gone by the time
  // the queue is drained.
  auto events = subscribe_events(*tournament->bus);
  ASSERT_TRUE(human_start(*tournament));
  EXPECT_TRUE(tournament->started);

  const auto logged = drain(events);
  ASSERT_EQ(tags(logged),
            "tournament_started human_player_registered human_player_registered "
            "human_player_registered human_player_registered human_player_registered");
  EXPECT_EQ(logged[0].seq, 0u);
  // Without a configured event or seed, the default name and seed 0 are announced. Five players
  // make two games a round, so four rounds plan 2 * 4 = 8 games.
  EXPECT_EQ(std::get<TournamentStarted>(logged[0].event),
            (TournamentStarted{
                "Human chess tournament", {"Top", "Zed", "alice", "Alice", "bob"}, 0, "swiss / FIDE Dutch 2026", 8}));
  std::vector<HumanPlayerEvent> registered;
  for (std::size_t i = 1; i < logged.size(); ++i)
    registered.push_back(std::get<HumanPlayerRegistered>(logged[i].event).player);
  // The third value is the pairing number, which follows the seeding and not the order of the
  // configuration. Absent titles, federations and FIDE ids stay empty.
  EXPECT_EQ(registered, (std::vector<HumanPlayerEvent>{
                            {"top", "Top", 1, 2700, "IM", std::nullopt, std::nullopt},
                            {"gm", "Zed", 2, 2000, "GM", "NOR", 1503014},
                            {"b", "alice", 3, 2000, std::nullopt, std::nullopt, std::nullopt},
                            {"y", "Alice", 4, 2000, std::nullopt, std::nullopt, std::nullopt},
                            {"z", "bob", 5, 2000, std::nullopt, std::nullopt, std::nullopt},
                        }));
  for (std::size_t i = 0; i < tournament->players.size(); ++i) EXPECT_EQ(tournament->players[i].tpn, i + 1);
}

TEST(HumanStartTest, NameSeedAndPlannedGamesComeFromTheConfiguration) {
  struct Case {
    std::size_t players;
    std::uint32_t rounds;
    std::optional<std::string> event;
    std::optional<std::uint64_t> seed;
    TournamentStarted expected_head;  // name, seed, planned games
  };
  // Planned games are the rounds times half the players, rounded down: 2 players over 5 rounds
  // give 1 * 5 = 5, and 5 players over 4 rounds give 2 * 4 = 8. The two empty strings in each head
  // are not compared.
  const std::vector<Case> cases = {
      {2, 5, std::nullopt, std::nullopt, {"Human chess tournament", {}, 0, "", 5}},
      {5, 4, "Club Open", 77, {"Club Open", {}, 77, "", 8}},
  };
  for (const auto& c : cases) {
    TournamentConfig config = human_config(c.players, c.rounds);
    config.event = c.event;
    config.seed = c.seed;
    auto tournament = human_register_players(config);
    ASSERT_TRUE(tournament);
    auto events = subscribe_events(*tournament->bus);
    ASSERT_TRUE(human_start(*tournament));
    const auto start = std::get<TournamentStarted>(drain(events).at(0).event);
    EXPECT_EQ(start.name, c.expected_head.name);
    EXPECT_EQ(start.seed, c.expected_head.seed);
    EXPECT_EQ(start.planned_games, c.expected_head.planned_games);
    // The exported report names the tournament as its start did.
    EXPECT_TRUE(human_export_trf(*tournament).starts_with("012 " + c.expected_head.name + "\r\n"))
        << human_export_trf(*tournament);
  }
}

TEST(HumanStartTest, ASecondStartIsRefusedAndEmitsNothing) {
  auto tournament = human_register_players(human_config(4, 3));
  ASSERT_TRUE(tournament);
  ASSERT_TRUE(human_start(*tournament));
  // Subscribed after the first start, so whatever is drained below could come only from the
  // refused second one.
  auto events = subscribe_events(*tournament->bus);
  const auto again = human_start(*tournament);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "config error: human tournament already started");
  EXPECT_TRUE(drain(events).empty());
}

TEST(HumanRegisterTest, ConfigurationErrorsPassThroughUnchanged) {
  TournamentConfig engine = human_config(4, 3);
  engine.mode = TournamentMode::Engine;
  TournamentConfig lonely = human_config(1, 3);
  TournamentConfig twice = human_config(3, 3);
  // Repeats the id of the first player on the third, which is enough for a duplicate although the
  // names differ.
  twice.player[2].id = "p1";
  const std::vector<std::pair<TournamentConfig, std::string>> cases = {
      {engine, "engine tournaments do not contain human players"},
      {lonely, "at least two human players are required"},
      {twice, "duplicate player id 'p1'"},
  };
  for (const auto& [config, text] : cases) {
    auto got = human_register_players(config);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().payload_text(), text);
  }
}

TEST(HumanRegisterTest, PlayersStartActiveWithNothingBooked) {
  auto tournament = human_register_players(human_config(3, 2));
  ASSERT_TRUE(tournament);
  EXPECT_FALSE(tournament->started);
  EXPECT_FALSE(tournament->finished);
  EXPECT_FALSE(tournament->round);
  ASSERT_EQ(tournament->players.size(), 3u);
  EXPECT_EQ(tournament->players[2], (DutchPlayer{"p3", "Player 3", {}, 3, 0, false, Availability::Active}));
  // The rating is looked up by id in the registry, while the pairing entry above is found by its
  // position.
  EXPECT_EQ(tournament->registry.at("p3").rating, 2470u);
}

}  // namespace
}  // namespace thandrosil
