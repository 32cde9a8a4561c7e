#include "core/base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(Utf8Test, ValidityAndRepair) {
  struct Case {
    std::string input;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFFz", false, "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                              // truncated: one maximal subpart
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      // Long ASCII runs around the faults: a bad byte after, inside or across eight good ones.
      {"info depth 12 score\xFF", false, "info depth 12 score\xEF\xBF\xBD"},
      {"abcdefg\xC3\xA9xyzuvwabc", true, "abcdefg\xC3\xA9xyzuvwabc"},
      {"abcdefgh\xE2\x82", false, "abcdefgh\xEF\xBF\xBD"},
      {"abcdefghijklmnop", true, "abcdefghijklmnop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
    EXPECT_EQ(repair_utf8(c.input), c.repaired) << c.input;
    EXPECT_TRUE(is_valid_utf8(repair_utf8(c.input)));
  }
}

TEST(Utf8Test, DecodesOneSequenceOrItsMaximalIllFormedSubpart) {
  struct Case {
    std::string input;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9x", U'\u00E9', 2, true},
      {"\xE2\x80\x83", U'\u2003', 3, true},
      {"\xF0\x9F\x8F\x86", U'\U0001F3C6', 4, true},
      {"\xFF", U'\uFFFD', 1, false},
      {"\xC0\xAF", U'\uFFFD', 1, false},      // overlong
      {"\xED\xA0\x80", U'\uFFFD', 1, false},  // surrogate
      {"\xE2\x82", U'\uFFFD', 2, false},      // truncated
      {"\xE2\x82"
       "A",
       U'\uFFFD', 2, false},  // a sequence never takes an ASCII byte
      {"\x80", U'\uFFFD', 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Sequence sequence = decode_utf8(c.input, 0);
    EXPECT_EQ(sequence.code_point, c.code_point) << c.input;
    EXPECT_EQ(sequence.length, c.length) << c.input;
    EXPECT_EQ(sequence.valid, c.valid) << c.input;
  }
  EXPECT_EQ(decode_utf8("a\xC3\xA9", 1).code_point, U'\u00E9');
}

TEST(Utf8Test, CodePointsAndTheirCount) {
  EXPECT_EQ(utf8_code_points("a\xFF\xC3\xA9\xE2\x82"), (std::vector<char32_t>{U'a', U'\uFFFD', U'\u00E9', U'\uFFFD'}));
  EXPECT_TRUE(utf8_code_points("").empty());
  EXPECT_EQ(count_code_points("\xC2\xAB\xC2\xBB\xF0\x9F\x8F\x86 x"), 5u);
  EXPECT_EQ(count_code_points(""), 0u);
}

TEST(Utf8Test, SplitsAtAnyUnicodeWhiteSpace) {
  // no-break space, ideographic space, tab and line feed all separate pieces
  auto pieces = split_unicode_whitespace(
      "  e4\xC2\xA0"
      "e5\xE3\x80\x80\tNf3\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "e4");
  EXPECT_EQ(pieces[1], "e5");
  EXPECT_EQ(pieces[2], "Nf3");
  EXPECT_TRUE(split_unicode_whitespace(" \xE2\x80\xA8 ").empty());
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 a b\xC2\x85"), "a b");
  EXPECT_FALSE(is_unicode_whitespace(0x200B));  // zero-width space is not white space
}

TEST(Utf8Test, TrimsAnyWhiteSpaceAtEitherEndAndKeepsBadBytes) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {" \t bestmove e2e4 \r", "bestmove e2e4"},
      {"a\xC2\xA0 ", "a"},                // no-break space before an ASCII one
      {"x \xE2\x80\x83\t", "x"},          // em space between two ASCII ones
      {"\xE3\x80\x80 ", ""},              // nothing but white space
      {"\xC2 ", "\xC2"},                  // a cut sequence is no white space
      {"a\x85 ", "a\x85"},                // nor a lone continuation byte
      {"caf\xC3\xA9 \n", "caf\xC3\xA9"},  // a line that ends in a letter of two bytes
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.input), c.trimmed) << c.input;
  EXPECT_EQ(split_unicode_whitespace("a\xC2 b\x85\xC2\xA0"
                                     "c"),
            (std::vector<std::string_view>{"a\xC2", "b\x85", "c"}));
}

TEST(Utf8Test, LowerCasesTheWholeOfUnicode) {
  struct Case {
    std::string input;
    std::string lower;
  };
  const Case cases[] = {
      {"Alpha BETA", "alpha beta"},
      {"\xC3\x84LG\xC3\x96", "\xC3\xA4lg\xC3\xB6"},                              // ÄLGÖ: älgö
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma ς
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ: i and a combining dot
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                              // ẞ: ß
      {"a\xFF\x42", "a\xEF\xBF\xBD\x62"},                                        // a broken byte: U+FFFD
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower_case(c.input), c.lower) << c.input;
}

// Columns on a terminal, which tables of names are aligned by.
TEST(Utf8Test, DisplayWidthCountsWideAndJoiningCharacters) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"Pellmora", 8},
      {"\xC3\x9Cn\xC3\xAF", 3},         // Ünï: one column each
      {"\xE7\x8C\xAB\xE5\xA4\xB4", 4},  // 猫头: two each
      {"\xE3\x81\x8B\xEF\xBC\xA1", 4},  // か and a fullwidth A
      {"e\xCC\x81", 1},                 // e and a combining acute
      {"a\xE2\x80\x8B"
       "b",
       2},                      // a zero-width space joins nothing
      {"\xF0\x9F\x98\x80", 2},  // a wide emoji
      {"a\xFF", 2},             // a broken byte shows as U+FFFD
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace thandrosil
