/*
 * Fixes the defaults of the configuration record and the small functions that derive from it. A
 * new TournamentConfig is checked field by field, the tie-break policy is looked up per format and
 * then overridden by an explicit one, and option values are turned into text. No file or parser is
 * involved.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(ConfigTest, DefaultRecordIsAMatchWithoutEngines) {
  const TournamentConfig config;
  EXPECT_EQ(config.mode, TournamentMode::Engine);
  EXPECT_EQ(config.format, FormatKind::Match);
  EXPECT_EQ(config.rounds, 1u);
  EXPECT_EQ(config.games, 2u);
  EXPECT_TRUE(config.repeat && config.recover);
  EXPECT_EQ(config.seeds, 1u);
  EXPECT_EQ(config.swiss_bye, 1.0);
  EXPECT_EQ(config.concurrency, 1u);
  EXPECT_EQ(config.wait, 0u);
  EXPECT_EQ(config.resources, (ResourcePolicy{std::nullopt, std::nullopt, AffinityMode::Off, ProcessPriority::Normal}));
  EXPECT_TRUE(config.engine.empty() && config.kibitzer.empty() && config.player.empty());
  // Presence is what counts here, not the value: a seed of 0 would still be present and fail this
  // check.
  EXPECT_FALSE(config.each || config.openings || config.draw || config.resign || config.tb || config.sprt ||
               config.tie_breaks || config.seed || config.schema_version);
}

TEST(ConfigTest, DefaultTieBreaksPerFormat) {
  using C = TieBreakCriterion;
  // Compared as ordered lists, since an ordered policy applies its criteria in sequence; swapping
  // two of them fails the test.
  const std::vector<C> round_robin{C::DirectEncounter, C::SonnebornBerger,        C::Koya, C::Wins,
                                   C::BlackWins,       C::TournamentPairingNumber};
  const std::vector<C> swiss{C::DirectEncounter, C::BuchholzCut1,           C::Buchholz, C::SonnebornBerger, C::Wins,
                             C::BlackWins,       C::TournamentPairingNumber};
  const std::vector<C> others{C::DirectEncounter, C::SonnebornBerger, C::Wins, C::BlackWins,
                              C::TournamentPairingNumber};
  struct Case {
    FormatKind format;
    TieBreakPolicy policy;
  };
  const Case cases[] = {
      {FormatKind::Match, {TieBreakMode::Shared, {}}},
      {FormatKind::Knockout, {TieBreakMode::Shared, {}}},
      {FormatKind::RoundRobin, {TieBreakMode::Ordered, round_robin}},
      {FormatKind::DoubleRoundRobin, {TieBreakMode::Ordered, round_robin}},
      {FormatKind::Swiss, {TieBreakMode::Ordered, swiss}},
      {FormatKind::Gauntlet, {TieBreakMode::Ordered, others}},
      {FormatKind::Pyramid, {TieBreakMode::Ordered, others}},
      {FormatKind::Scheduled, {TieBreakMode::Ordered, others}},
  };
  // The format's name is printed on failure, as the loop has no other mark of the row.
  for (const auto& c : cases) EXPECT_EQ(default_tie_breaks(c.format), c.policy) << to_text(c.format);

  TournamentConfig config;
  config.format = FormatKind::Swiss;
  EXPECT_EQ(effective_tie_breaks(config).criteria, swiss);
  // An explicit policy replaces the Swiss default as a whole; nothing of the default list is
  // merged in.
  config.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {C::Progressive}};
  EXPECT_EQ(effective_tie_breaks(config), *config.tie_breaks);
}

TEST(ConfigTest, OptionValueTextForms) {
  EXPECT_EQ(option_value_text(true), "true");
  EXPECT_EQ(option_value_text(false), "false");
  // The integer and the string are given in their exact types, so the kind under test is not left
  // to an implicit conversion.
  EXPECT_EQ(option_value_text(std::int64_t{-42}), "-42");
  EXPECT_EQ(option_value_text(std::string("chess960")), "chess960");
}

}  // namespace
}  // namespace thandrosil
