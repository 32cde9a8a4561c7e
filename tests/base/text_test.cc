/*
 * Checks the small text helpers: trimming, splitting, joining and turning durations into whole
 * milliseconds. The splitting and trimming results are views, so the text they come from must
 * outlive them.
 */
#include "core/base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(TextTest, LeadingTrimKeepsTrailingWhiteSpaceAndTheViewPointsIntoTheText) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  bestmove e2e4 ", "bestmove e2e4 "},
      {"\t\xE3\x80\x80x", "x"},  // IDEOGRAPHIC SPACE is white space
      {"x  ", "x  "},
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_leading_unicode_whitespace(c.text), c.trimmed) << c.text;
  const std::string_view text = "  tail";
  // Comparing addresses proves that the result is a part of the original text and not a copy.
  EXPECT_EQ(trim_leading_unicode_whitespace(text).data(), text.data() + 2);
}

TEST(TextTest, FieldsKeepEmptyPiecesAndLinesLoseTheirCarriageReturn) {
  // There is one piece more than there are separators, so empty text gives one empty piece, not
  // none.
  EXPECT_EQ(split_fields("a//b", '/'), (Pieces{"a", "", "b"}));
  EXPECT_EQ(split_fields("", '/'), (Pieces{""}));
  EXPECT_EQ(split_fields("/", '/'), (Pieces{"", ""}));
  EXPECT_EQ(split_fields("8/8 w", ' '), (Pieces{"8/8", "w"}));
  EXPECT_EQ(split_lines("one\r\ntwo\nthree"), (Pieces{"one", "two", "three"}));
  EXPECT_EQ(split_lines("one\n"), (Pieces{"one", ""}));
  EXPECT_EQ(split_lines("\r\r\n"), (Pieces{"\r", ""}));  // only the carriage return before a line feed goes
  EXPECT_EQ(split_lines(""), (Pieces{""}));
}

TEST(TextTest, JoinPutsTheSeparatorOnlyBetweenItems) {
  const std::vector<std::string> owned = {"a", "", "c"};
  // An empty item still takes its place, which leaves two separators in a row.
  EXPECT_EQ(join(owned, " | "), "a |  | c");
  const Pieces views = {"go", "depth", "3"};
  EXPECT_EQ(join(views, " "), "go depth 3");
  EXPECT_EQ(join(Pieces{}, ", "), "");
  EXPECT_EQ(join(Pieces{"only"}, ", "), "only");
}

TEST(TextTest, WholeMillisecondsTruncateAndNeverGoBelowZero) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(whole_ms(nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_ms(nanoseconds(2'000'000)), 2u);
  EXPECT_EQ(whole_ms(nanoseconds(999'999)), 0u);
  EXPECT_EQ(whole_ms(nanoseconds(0)), 0u);
  // A negative duration gives 0; converted straight to an unsigned count it would become huge.
  EXPECT_EQ(whole_ms(nanoseconds(-5'000'000)), 0u);
  // A year is 31,536,000 seconds; in milliseconds that no longer fits 32 bits.
  EXPECT_EQ(whole_ms(std::chrono::hours(24 * 365)), 31'536'000'000u);
}

}  // namespace
}  // namespace thandrosil
