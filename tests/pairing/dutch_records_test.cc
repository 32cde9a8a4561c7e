/*
 * Walks a table of bye kinds and checks that each kind converts to its letter and back, that its
 * numeric value is its row number, and that near misses such as a lower-case letter read as
 * nothing.
 */
#include "core/pairing/dutch_records.h"

#include <iterator>
#include <utility>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// The letters reach the event log and the TRF files; the values are kept in history entries.
TEST(ByeKinds, EachKindHasItsLetterAndValueAndOnlyExactLettersRead) {
  const std::pair<ByeKind, std::string_view> cases[] = {{ByeKind::PairingAllocated, "U"},
                                                        {ByeKind::HalfPoint, "H"},
                                                        {ByeKind::FullPoint, "F"},
                                                        {ByeKind::ZeroPoint, "Z"}};
  ASSERT_EQ(std::size(cases), kByeLetters.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [kind, letter] = cases[i];
    // The row order is the stored value, from 0 for PairingAllocated to 3 for ZeroPoint, so rows
    // can't be sorted freely.
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(bye_letter(kind), letter);
    EXPECT_EQ(bye_kind_of_letter(letter), kind);
  }
  EXPECT_EQ(bye_kind_of_letter("u"), std::nullopt);
  EXPECT_EQ(bye_kind_of_letter(""), std::nullopt);
  EXPECT_EQ(bye_kind_of_letter("HF"), std::nullopt);
}

}  // namespace
}  // namespace thandrosil
