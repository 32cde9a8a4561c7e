/*
 * Checks the mapping between engine error kinds and their logged texts in both directions, plus
 * the one earlier spelling that is read but not written.
 */
#include "core/events/engine_error_kinds.h"

#include <iterator>
#include <utility>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// The texts reach the event log; a changed one would make old logs read differently.
TEST(EngineErrorKinds, EachKindHasItsLoggedTextAndTheEarlierIllegalSpellingStillReads) {
  const std::pair<EngineErrorKind, std::string_view> cases[] = {
      {EngineErrorKind::Start, "start"},
      {EngineErrorKind::Restart, "restart"},
      {EngineErrorKind::IllegalMove, "illegal-move"},
      {EngineErrorKind::Crash, "crash"},
      {EngineErrorKind::Stall, "stall"},
      {EngineErrorKind::Protocol, "protocol"},
  };
  // A kind added to the text table without a row here fails at this size check.
  ASSERT_EQ(std::size(cases), kEngineErrorKindTexts.size());
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(engine_error_kind_text(kind), text);
    EXPECT_EQ(engine_error_kind_of(text), kind);
  }
  EXPECT_EQ(engine_error_kind_of("illegal"), EngineErrorKind::IllegalMove);
  // Matching is exact: case counts, and an unknown text gives no kind instead of a default.
  EXPECT_EQ(engine_error_kind_of("Crash"), std::nullopt);
  EXPECT_EQ(engine_error_kind_of(""), std::nullopt);
  EXPECT_EQ(engine_error_kind_of("timeout"), std::nullopt);
}

}  // namespace
}  // namespace thandrosil
