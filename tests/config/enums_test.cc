/*
 * Checks the conversions between configuration enums and their texts. One generic helper walks a
 * list of texts and takes the position of each as the numeric value of the enum, so the lists must
 * follow declaration order. The other tests cover rejected input, the wording of the message for
 * an unknown text, and the type and debug names.
 */
#include "core/config/enums.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Every text reads back to its own value and every value writes its own text.
template <ConfigEnum E>
void expect_round_trip(std::initializer_list<std::string_view> texts) {
  // Catches an enumerator added without a text here, and keeps the cast below in range. A failure
  // returns from this helper alone, so the caller goes on to the next enum.
  ASSERT_EQ(enum_count<E>(), texts.size());
  std::size_t i = 0;
  for (std::string_view text : texts) {
    // Position stands for value, so the enumerators have to count up from 0 without gaps.
    const E value = static_cast<E>(i++);
    EXPECT_EQ(to_text(value), text);
    EXPECT_EQ(from_text<E>(text), value);
  }
}

TEST(EnumsTest, EveryTextInDeclarationOrder) {
  expect_round_trip<TournamentMode>({"engine", "human"});
  expect_round_trip<FormatKind>(
      {"match", "round-robin", "double-round-robin", "gauntlet", "pyramid", "swiss", "knockout", "scheduled"});
  expect_round_trip<SwissPairingSystem>({"score-swiss-legacy", "fide-dutch-2026"});
  expect_round_trip<DutchPairingBackend>({"bbp-pairings", "builtin-preview"});
  expect_round_trip<InitialColor>({"white", "black"});
  expect_round_trip<VariantKind>({"standard", "chess960", "dfrc"});
  expect_round_trip<Proto>({"uci", "cecp", "auto"});
  expect_round_trip<RestartMode>({"auto", "on", "off"});
  expect_round_trip<BookFormat>({"epd", "pgn", "polyglot"});
  expect_round_trip<BookOrder>({"sequential", "random"});
  expect_round_trip<AdvancePolicy>({"default", "encounter", "round"});
  expect_round_trip<ExhaustionPolicy>({"wrap", "reshuffle", "stop"});
  expect_round_trip<EloModel>({"logistic", "normalized"});
  expect_round_trip<PlayerTitle>({"GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM"});
  expect_round_trip<ProcessPriority>({"idle", "below-normal", "normal", "above-normal", "high"});
  expect_round_trip<AffinityMode>({"off", "compact", "spread"});
  expect_round_trip<TieBreakMode>({"shared", "ordered"});
  expect_round_trip<TieBreakCriterion>({"direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins",
                                        "black-wins", "koya", "progressive", "tournament-pairing-number"});
}

TEST(EnumsTest, TextsMatchExactlyOrNotAtAll) {
  // Near misses: other case, other separator, stray spaces, an index and the empty text. No
  // trimming or case folding takes place.
  for (std::string_view text : {"Round-Robin", "round_robin", "roundrobin", " swiss", "swiss ", "Match", "0", ""}) {
    EXPECT_FALSE(from_text<FormatKind>(text).has_value()) << text;
  }
  EXPECT_FALSE(from_text<PlayerTitle>("gm").has_value());
  EXPECT_EQ(from_text<PlayerTitle>("GM"), PlayerTitle::GM);
  // Proto has three values, so 2 is the last valid index and 3 gives nothing.
  EXPECT_EQ(from_index<Proto>(2), Proto::Auto);
  EXPECT_FALSE(from_index<Proto>(3).has_value());
}

TEST(EnumsTest, UnknownTextListsEveryAllowedOne) {
  EXPECT_EQ(unknown_variant_text<FormatKind>("league"),
            "unknown variant `league`, expected one of `match`, `round-robin`, `double-round-robin`, `gauntlet`, "
            "`pyramid`, `swiss`, `knockout`, `scheduled`");
  // Two choices are joined with "or"; longer lists follow "one of".
  EXPECT_EQ(unknown_variant_text<SwissPairingSystem>("dutch"),
            "unknown variant `dutch`, expected `score-swiss-legacy` or `fide-dutch-2026`");
  EXPECT_EQ(unknown_variant_text<ExhaustionPolicy>("loop"),
            "unknown variant `loop`, expected one of `wrap`, `reshuffle`, `stop`");
  EXPECT_EQ(unknown_variant_text<TieBreakMode>("Shared"), "unknown variant `Shared`, expected `shared` or `ordered`");
}

TEST(EnumsTest, TypeNamesAndDebugNames) {
  EXPECT_EQ(enum_type_name<FormatKind>(), "enum FormatKind");
  EXPECT_EQ(enum_type_name<TieBreakMode>(), "enum TieBreakMode");
  // Some enums have no type name and give an empty text, so callers cannot count on one.
  EXPECT_EQ(enum_type_name<Proto>(), "");
  EXPECT_EQ(enum_type_name<TieBreakCriterion>(), "");
  // The debug name is the enumerator's own spelling, not the configuration text below-normal.
  EXPECT_EQ(debug_name(ProcessPriority::BelowNormal), "BelowNormal");
  EXPECT_EQ(debug_name(ProcessPriority::AboveNormal), "AboveNormal");
  EXPECT_EQ(debug_name(BookOrder::Random), "Random");
  EXPECT_EQ(debug_name(VariantKind::Dfrc), "Dfrc");
}

}  // namespace
}  // namespace thandrosil
