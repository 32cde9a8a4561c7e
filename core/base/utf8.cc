#include "core/base/utf8.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace thandrosil {

namespace {

// Decodes one sequence at `i`. Returns its length and sets `cp`; returns the
// length of the maximal ill-formed subpart (at least 1) and sets `ok` false on error.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  ok = false;
  if (b0 < 0x80) {
    cp = b0;
    ok = true;
    return 1;
  }
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) return j;
    const auto b = static_cast<std::uint8_t>(s[i + j]);
    if (b < lo || b > hi) return j;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  ok = true;
  return j;
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view text, std::size_t at) {
  Utf8Sequence sequence;
  sequence.length = decode(text, at, sequence.code_point, sequence.valid);
  if (!sequence.valid) sequence.code_point = U'\uFFFD';
  return sequence;
}

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decode_utf8(text, i);
    points.push_back(sequence.code_point);
    i += sequence.length;
  }
  return points;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = decode_utf8(text, at);
    at += sequence.length;
    const auto c = static_cast<UChar32>(sequence.code_point);
    const std::int32_t category = u_charType(c);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
    const std::int32_t east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Engine output is ASCII nearly always: eight such bytes are passed at once.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    char32_t cp;
    bool ok;
    i += decode(bytes, i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    bool ok;
    std::size_t n = decode(bytes, i, cp, ok);
    if (ok) {
      out.append(bytes.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// An ASCII byte is always a code point of its own (no sequence, whole or
// ill-formed, takes one in), so it can be judged without decoding.
bool is_ascii_whitespace(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Length of the white space at `i` (0 when the code point there is not white space).
std::size_t whitespace_at(std::string_view s, std::size_t i) {
  if (is_ascii(s[i])) return is_ascii_whitespace(s[i]) ? 1 : 0;
  char32_t cp;
  bool ok;
  std::size_t n = decode(s, i, cp, ok);
  return ok && is_unicode_whitespace(cp) ? n : 0;
}

}  // namespace

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  split_unicode_whitespace(text, pieces);
  return pieces;
}

void split_unicode_whitespace(std::string_view text, std::vector<std::string_view>& pieces) {
  pieces.clear();
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    std::size_t ws = whitespace_at(text, i);
    if (ws > 0) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += ws;
      start = i;
    } else if (is_ascii(text[i])) {
      ++i;
    } else {
      char32_t cp;
      bool ok;
      i += decode(text, i, cp, ok);
    }
  }
  if (i > start) pieces.push_back(text.substr(start, i - start));
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t ws = whitespace_at(text, begin);
    if (ws == 0) break;
    begin += ws;
  }
  // White space at the end that is ASCII comes off from the back; a line that
  // then ends in an ASCII byte, which is not white space, ends there.
  std::size_t back = text.size();
  while (back > begin && is_ascii_whitespace(text[back - 1])) --back;
  if (back == begin) return {};
  if (is_ascii(text[back - 1])) return text.substr(begin, back - begin);
  // Else walk forward remembering where the last non-space code point ends.
  std::size_t end = begin, i = begin;
  while (i < text.size()) {
    std::size_t ws = whitespace_at(text, i);
    if (ws > 0) {
      i += ws;
    } else {
      char32_t cp;
      bool ok;
      i += decode(text, i, cp, ok);
      end = i;
    }
  }
  return text.substr(begin, end - begin);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string unicode_lower_case(std::string_view text) {
  // Names are mostly ASCII, whose lower case needs no tables.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace thandrosil
