#include "core/config/toml_guard.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil::config_text {

// The TOML library follows dotted keys and table headers without a limit, so
// this runs before it. The count bounds the real depth from above: the
// header's levels, one level per open array or inline table, and every dot
// outside strings and comments on the way in (key dots nest; the odd float's
// dot only overstates).
std::optional<SourcePlace> toml_nesting_too_deep(std::string_view text, int max_levels) {
  int header = 0;            // levels of the last table header
  std::vector<int> dots{0};  // per open array or inline table (first: the line), since its last ','
  int open_dots = 0;         // the sum of `dots`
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
      case '{':
        dots.push_back(0);
        break;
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
      default:
        break;
    }
    if (header + static_cast<int>(dots.size()) - 1 + open_dots > max_levels) return place_at(text, i);
    ++i;
  }
  return std::nullopt;
}

// The TOML library's test for non-ASCII white space runs into an unreachable
// branch for most non-ASCII characters, which is undefined behaviour (and
// stops a sanitized program). Which characters its scanner hands to that
// test depends on how far it looks ahead past a token, which no outside
// lexer can follow exactly. So the library never sees a non-ASCII character
// at all: the guarded text holds only ASCII bytes, and 0xFF for each byte
// that is not part of valid UTF-8 (no UTF-8 decoder accepts 0xFF, so the
// library refuses it as invalid UTF-8 where the bad byte stood). Each
// non-ASCII character becomes, by where it stands:
// - in a basic string (not escaped by a backslash): its \u or \U escape,
//   which reads as the same text; the columns after it on its line are
//   mapped back;
// - anywhere else (outside strings, in comments, after a backslash, in
//   literal strings): the placeholder '`', one column wide. Where the
//   character is invalid TOML, the placeholder is too, so the library fails
//   at the same place and its message shows the character again; in a
//   literal string, where it is text, the value read is given the character
//   back (`restore_literal`).
GuardedToml guard_toml(std::string_view text) {
  GuardedToml out;
  out.text.reserve(text.size());
  std::uint32_t line = 1;
  std::uint32_t column = 1;  // in the guarded text
  std::size_t i = 0;
  bool in_literal = false;  // inside the content of the last entry of out.literals
  enum class Pass { Placeholder, Escape };
  // Passes on the character at `i`: ASCII unchanged, a non-ASCII one as
  // `pass` says, a byte of invalid UTF-8 as 0xFF.
  const auto put = [&](Pass pass) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.text += c;
      if (c == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
      if (c == '`' && in_literal) out.literals.back().backticks.emplace_back("`");
      ++i;
      return;
    }
    const Utf8Sequence sequence = decode_utf8(text, i);
    if (!sequence.valid) {
      out.text += '\xff';
      if ((byte & 0xc0) != 0x80) ++column;
      ++i;
      return;
    }
    const std::string_view character = text.substr(i, sequence.length);
    i += sequence.length;
    if (pass == Pass::Escape) {
      const char32_t cp = sequence.code_point;
      const std::string escape = cp > 0xffff ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp))
                                             : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp));
      out.shifts.push_back({line, column, static_cast<std::uint32_t>(escape.size() - 1)});
      out.text += escape;
      column += static_cast<std::uint32_t>(escape.size());
      return;
    }
    out.placeholders.push_back({{line, column}, std::string(character)});
    if (in_literal) {
      out.literals.back().backticks.emplace_back(character);
      out.literals.back().restores = true;
    }
    out.text += '`';
    ++column;
  };
  const auto end_literal = [&] {
    in_literal = false;
    if (!out.literals.back().restores) out.literals.pop_back();
  };
  const auto at_line_break = [&] { return i < text.size() && (text[i] == '\n' || text[i] == '\r'); };
  const auto at_blank = [&] { return i < text.size() && (text[i] == ' ' || text[i] == '\t'); };
  const auto at_non_ascii = [&] { return i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80; };
  enum class State { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } state = State::Plain;
  while (i < text.size()) {
    const char c = text[i];
    switch (state) {
      case State::Plain:
        if (c == '#') {
          state = State::Comment;
        } else if (c == '"' || c == '\'') {
          const bool multi = text.substr(i, 3) == std::string(3, c);
          state =
              c == '"' ? (multi ? State::MultiBasic : State::Basic) : (multi ? State::MultiLiteral : State::Literal);
          if (c == '\'') out.literals.push_back({{line, column}, {}, false});
          for (int k = multi ? 3 : 1; k > 0; --k) put(Pass::Placeholder);
          in_literal = c == '\'';
          break;
        }
        put(Pass::Placeholder);
        break;
      case State::Comment:
        if (c == '\n') state = State::Plain;
        put(Pass::Placeholder);
        break;
      case State::Basic:
        if (c == '\n' || c == '"') {
          state = State::Plain;
        } else if (c == '\\') {
          put(Pass::Placeholder);
          if (i >= text.size() || text[i] == '\n') break;
          put(Pass::Placeholder);  // the escaped character
          break;
        }
        put(Pass::Escape);
        break;
      case State::Literal:
        if (c == '\n' || c == '\'') {
          end_literal();
          state = State::Plain;
        }
        put(Pass::Placeholder);
        break;
      case State::MultiLiteral:
      case State::MultiBasic: {
        const char quote = state == State::MultiBasic ? '"' : '\'';
        if (c == quote && text.substr(i, 3) == std::string(3, quote)) {
          // Up to two quotes of content may stand right before the closing three.
          std::size_t run = 3;
          while (run < 5 && i + run < text.size() && text[i + run] == quote) ++run;
          for (std::size_t k = 0; k < run - 3; ++k) put(Pass::Placeholder);
          if (state == State::MultiLiteral) end_literal();
          for (int k = 0; k < 3; ++k) put(Pass::Placeholder);
          state = State::Plain;
          break;
        }
        if (c != '\\' || state == State::MultiLiteral) {
          put(state == State::MultiBasic ? Pass::Escape : Pass::Placeholder);
          break;
        }
        put(Pass::Placeholder);  // the backslash
        if (!at_blank() && !at_line_break()) {
          if (i < text.size()) put(Pass::Placeholder);  // the escaped character
          break;
        }
        // A line-ending backslash: blanks, then the line break. Anything else
        // after the blanks is an invalid escape.
        while (at_blank()) put(Pass::Placeholder);
        if (at_non_ascii()) put(Pass::Placeholder);
        break;
      }
    }
  }
  if (in_literal) end_literal();
  return out;
}

std::string restore_literal(const GuardedToml& guarded, SourcePlace at, std::string value) {
  const auto found = std::lower_bound(
      guarded.literals.begin(), guarded.literals.end(), at, [](const GuardedToml::Literal& literal, SourcePlace place) {
        return literal.at.line < place.line || (literal.at.line == place.line && literal.at.column < place.column);
      });
  if (found == guarded.literals.end() || found->at != at) return value;
  std::string out;
  std::size_t next = 0;
  for (char c : value) {
    if (c == '`' && next < found->backticks.size()) {
      out += found->backticks[next++];
    } else {
      out += c;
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
