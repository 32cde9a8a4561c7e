#include "core/config/toml_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil::config_text {

namespace {

// The length of the valid UTF-8 sequence of a non-ASCII character at `i`, or 0.
std::size_t non_ascii_at(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
  if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) return 0;
  return length;
}

char32_t code_point_of(std::string_view sequence) {
  const auto b0 = static_cast<unsigned char>(sequence[0]);
  char32_t cp = sequence.size() == 2 ? (b0 & 0x1f) : sequence.size() == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t k = 1; k < sequence.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3f);
  return cp;
}

}  // namespace

// The TOML library follows dotted keys and table headers without a limit, so
// this runs before it. The count bounds the real depth from above: the
// header's levels, one level per open array or inline table, and every dot
// outside strings and comments on the way in (key dots nest; the odd float's
// dot only overstates).
std::optional<SourcePlace> toml_nesting_too_deep(std::string_view text, int max_levels) {
  int header = 0;                // levels of the last table header
  std::vector<int> dots{0};      // per open array or inline table (first: the line), since its last ','
  int open_dots = 0;             // the sum of `dots`
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      if (dots.size() == 1) open_dots = dots[0] = 0;
      line_start = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skip_toml_string(text, i);
      line_start = false;
      continue;
    }
    if (line_start && dots.size() == 1 && c == '[') {
      line_start = false;
      header = text.substr(i, 2) == "[[" ? 2 : 1;
      i += static_cast<std::size_t>(header);
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          i = skip_toml_string(text, i);
          continue;
        }
        if (text[i] == '.' && ++header > max_levels) return place_at(text, i);
        ++i;
      }
      while (i < text.size() && text[i] == ']') ++i;
      continue;
    }
    line_start = false;
    switch (c) {
      case '.':
        ++dots.back();
        ++open_dots;
        break;
      case '[':
      case '{': dots.push_back(0); break;
      case ']':
      case '}':
        if (dots.size() > 1) {
          open_dots -= dots.back();
          dots.pop_back();
        }
        break;
      case ',':
        open_dots -= dots.back();
        dots.back() = 0;
        break;
      default: break;
    }
    if (header + static_cast<int>(dots.size()) - 1 + open_dots > max_levels) return place_at(text, i);
    ++i;
  }
  return std::nullopt;
}

// The TOML library's test for non-ASCII white space runs into an unreachable
// branch for most non-ASCII characters, which is undefined behaviour (and
// stops a sanitized program). A document reaches that test at two kinds of
// places: outside strings and comments, where no non-ASCII character is valid
// TOML, and after a backslash in a multi-line basic string. The library
// therefore reads a guarded copy of the text in which no non-ASCII character
// stands at those places:
// - outside strings and comments, right after such a backslash, and after the
//   blanks that follow it on its line, a character becomes the placeholder
//   '`', just as invalid there and one column wide, so the library fails at
//   the same place; its message then shows the character again;
// - the first character after the white space that a line-ending backslash
//   trims becomes its \u escape, which reads as the same text; the columns
//   after it on its line are mapped back.
GuardedToml guard_toml(std::string_view text) {
  GuardedToml out;
  out.text.reserve(text.size());
  std::uint32_t line = 1;
  std::uint32_t column = 1;  // in the guarded text
  std::size_t i = 0;
  // Copies one character (a whole UTF-8 sequence, or one byte) unchanged.
  const auto copy = [&] {
    const std::size_t length = std::max<std::size_t>(non_ascii_at(text, i), 1);
    out.text.append(text.substr(i, length));
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  };
  // Replaces a non-ASCII character at `i` by the placeholder; false for any other.
  const auto placeholder = [&] {
    const std::size_t length = i < text.size() ? non_ascii_at(text, i) : 0;
    if (length == 0) return false;
    out.placeholders.push_back({{line, column}, std::string(text.substr(i, length))});
    out.text += '`';
    ++column;
    i += length;
    return true;
  };
  const auto blank = [&] { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
  enum class State { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } state = State::Plain;
  while (i < text.size()) {
    const char c = text[i];
    switch (state) {
      case State::Plain:
        if (c == '#') {
          state = State::Comment;
        } else if (c == '"' || c == '\'') {
          const bool multi = text.substr(i, 3) == std::string(3, c);
          state = c == '"' ? (multi ? State::MultiBasic : State::Basic) : (multi ? State::MultiLiteral : State::Literal);
          if (multi) {
            copy();
            copy();
          }
        } else if (placeholder()) {
          continue;
        }
        copy();
        break;
      case State::Comment:
        if (c == '\n') state = State::Plain;
        copy();
        break;
      case State::Basic:
      case State::Literal:
        if (c == '\n' || (c == '"' && state == State::Basic) || (c == '\'' && state == State::Literal)) {
          state = State::Plain;
        } else if (c == '\\' && state == State::Basic) {
          copy();
          if (i >= text.size() || text[i] == '\n') break;
        }
        copy();
        break;
      case State::MultiLiteral:
      case State::MultiBasic: {
        const char quote = state == State::MultiBasic ? '"' : '\'';
        if (c == quote && text.substr(i, 3) == std::string(3, quote)) {
          // Up to two quotes of content may stand right before the closing three.
          for (int k = 0; k < 5 && i < text.size() && text[i] == quote; ++k) copy();
          state = State::Plain;
          break;
        }
        if (c != '\\' || state == State::MultiLiteral) {
          copy();
          break;
        }
        copy();
        if (placeholder()) break;  // an escape of a non-ASCII character
        if (!blank() && !(i < text.size() && (text[i] == '\n' || text[i] == '\r'))) {
          if (i < text.size()) copy();  // an ordinary escape
          break;
        }
        while (blank()) copy();
        if (placeholder()) break;  // text after a line-ending backslash
        if (!(i < text.size() && (text[i] == '\n' || text[i] == '\r'))) break;
        while (i < text.size() && (blank() || text[i] == '\n' || text[i] == '\r')) copy();
        if (const std::size_t length = i < text.size() ? non_ascii_at(text, i) : 0; length > 0) {
          const char32_t cp = code_point_of(text.substr(i, length));
          const std::string escape = cp > 0xffff ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp))
                                                 : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp));
          out.shifts.push_back({line, column, static_cast<std::uint32_t>(escape.size() - 1)});
          out.text += escape;
          column += static_cast<std::uint32_t>(escape.size());
          i += length;
        }
        break;
      }
    }
  }
  return out;
}

SourcePlace source_place(const GuardedToml& guarded, SourcePlace at) {
  std::uint32_t back = 0;
  for (const auto& shift : guarded.shifts) {
    if (shift.line != at.line || at.column <= shift.column) continue;
    back += std::min(shift.extra, at.column - shift.column);
  }
  at.column -= back;
  return at;
}

SourceSpan source_span(const GuardedToml& guarded, const SourceSpan& span) {
  return SourceSpan{source_place(guarded, span.begin), source_place(guarded, span.end)};
}

}  // namespace thandrosil::config_text
