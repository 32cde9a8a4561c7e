// UTF-8 checks and repair, the Unicode white-space test, and full Unicode
// lower-casing (through ICU).
//
// Text from peers (engine output, names, pairing-program output) is repaired
// where it enters a record, so every line we write is valid UTF-8. Readers of
// formats that must refuse invalid UTF-8 use `is_valid_utf8` instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace thandrosil {

// One sequence as decoded: a well-formed one gives its scalar value and its
// length in bytes; an ill-formed one gives `valid` false, U+FFFD, and the
// length of its maximal ill-formed subpart (at least 1), the unit that
// `repair_utf8` replaces.
struct Utf8Sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// The sequence that starts at byte `at`. Requires: at < text.size().
Utf8Sequence decode_utf8(std::string_view text, std::size_t at);

// The code points of the text in order, each ill-formed subpart as U+FFFD.
std::vector<char32_t> utf8_code_points(std::string_view text);

// The number of code points of valid UTF-8: the bytes that do not continue a
// sequence (10xxxxxx). On other text each such byte counts once.
std::size_t count_code_points(std::string_view text);

// The columns a terminal gives the text: 2 for a wide or fullwidth code point
// (CJK ideographs, kana, Hangul, fullwidth forms, wide emoji), 0 for one that
// joins the one before it (nonspacing and enclosing marks, format characters
// such as U+200B), 1 for any other. Ill-formed subparts count as U+FFFD.
std::size_t display_width(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the usual "substitution of maximal subparts").
std::string repair_utf8(std::string_view bytes);

// The Unicode White_Space property (tab, line feed, ..., U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t code_point);

// Splits valid UTF-8 text at runs of Unicode white space, dropping empty pieces.
// Invalid sequences are kept as part of the pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// The same into `pieces` (cleared first), so a caller that splits line after
// line reuses one vector.
void split_unicode_whitespace(std::string_view text, std::vector<std::string_view>& pieces);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// The full Unicode lower-case form, locale-independent: "ÄSS" gives "äss",
// "ΟΔΟΣ" gives "οδος" (final sigma), and "İ" gives "i̇" (two code
// points). Ill-formed sequences come back as U+FFFD.
std::string unicode_lower_case(std::string_view text);

}  // namespace thandrosil
