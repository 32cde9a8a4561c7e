/*
 * Text rules for names and paths, as pure functions. Trimming walks whole code points inward from
 * both ends, name identity folds only ASCII letters, and the shown name of a path falls back to
 * the whole path text.
 */
#include "gui/lifecycle/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace thandrosil::lifecycle {

namespace {

// Moves `i` past one code point only when that is white space; malformed UTF-8 decodes to a
// negative `c` and stops the trim there. Going backward, `i` is the end of the character, not its
// start.
bool white_space_at(std::string_view text, std::size_t& i, bool forward) {
  UChar32 c = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto at = static_cast<std::int32_t>(i);
  if (forward) {
    U8_NEXT(bytes, at, length, c);
  } else {
    U8_PREV(bytes, 0, at, c);
  }
  if (c < 0 || !u_isUWhiteSpace(c)) return false;
  i = static_cast<std::size_t>(at);
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && white_space_at(text, begin, true)) {
  }
  std::size_t end = text.size();
  while (end > begin && white_space_at(text, end, false)) {
  }
  return text.substr(begin, end - begin);
}

// Folding keeps byte lengths, so unequal sizes settle it early. "Blitz" matches "bLITZ", but "É"
// and "é" differ.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string lower_case(std::string_view text) { return unicode_lower_case(text); }

std::string shown_file_name(const std::filesystem::path& path) {
  // Separators and "." pieces are no components; a path ending in ".."
  // names no file.
  std::string_view last;
  for (std::string_view piece : split_fields(path.native(), '/')) {
    if (!piece.empty() && piece != ".") last = piece;
  }
  if (last.empty() || last == "..") return path_text(path);
  return repair_utf8(last);
}

}  // namespace thandrosil::lifecycle
