#include "core/config/toml_report.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil::config_text {

namespace {

// The hexadecimal code point of a "\u" or "\U" escape, or nothing.
std::optional<char32_t> hex_code_point(std::string_view digits) {
  char32_t value = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return value;
}

// The dotted key written at `i` (bare, "basic" or 'literal' segments), its
// segments decoded and joined by '.'; nothing when no whole key stands there.
std::optional<std::string> toml_key_at(std::string_view text, std::size_t i) {
  const auto skip_blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  std::string key;
  skip_blanks();
  while (true) {
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      key += text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size() || text[i] == '\n') return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] != '\\') {
          key += text[i];
          continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
          case 'b':
            key += '\b';
            break;
          case 't':
            key += '\t';
            break;
          case 'n':
            key += '\n';
            break;
          case 'f':
            key += '\f';
            break;
          case 'r':
            key += '\r';
            break;
          case 'e':
            key += '\x1b';
            break;
          case '"':
            key += '"';
            break;
          case '\\':
            key += '\\';
            break;
          case 'u':
          case 'U': {
            const std::size_t length = text[i] == 'u' ? 4 : 8;
            const std::string_view digits = text.substr(i + 1, length);
            const auto code_point = digits.size() == length ? hex_code_point(digits) : std::nullopt;
            if (!code_point) return std::nullopt;
            append_utf8(key, *code_point);
            i += length;
            break;
          }
          default:
            return std::nullopt;
        }
      }
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && is_bare_key_char(text[i])) ++i;
      if (i == start) return std::nullopt;
      key += text.substr(start, i - start);
    }
    skip_blanks();
    if (i >= text.size() || text[i] != '.') return key;
    key += '.';
    ++i;
    skip_blanks();
  }
}

// A line up to this many characters is shown whole; a longer one (a whole
// file on one line, a pasted blob) as this many around the column, so the
// report stays a few lines long however long the line.
constexpr std::size_t kShownCharacters = 120;
// Characters of a cut line shown before the column, where the line allows.
constexpr std::size_t kShownBefore = 40;
constexpr std::string_view kCut = "...";

// The byte offset of code point `index` of valid UTF-8 text (its size past the end).
std::size_t code_point_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (seen++ == index) return i;
  }
  return text.size();
}

}  // namespace

// "TOML parse error at line {}, column {}", the source line under a gutter
// with its number, a marker under the span, then the message.
std::string toml_report(std::string_view source, const SourceSpan& span, std::string_view message) {
  const SourcePlace begin = span.begin;
  if (begin.line == 0) return std::string(message);
  std::string_view content;
  {
    std::size_t start = 0;
    for (std::uint32_t line = 1; line < begin.line && start <= source.size(); ++line) {
      const std::size_t newline = source.find('\n', start);
      start = newline == std::string_view::npos ? source.size() + 1 : newline + 1;
    }
    if (start <= source.size()) {
      const std::size_t newline = source.find('\n', start);
      content = source.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    }
  }
  // A line that is not valid text is shown repaired, so the report is valid text.
  std::string shown = repair_utf8(content);
  std::size_t column = begin.column == 0 ? 0 : begin.column - 1;
  const std::size_t line_length = count_code_points(shown);
  std::size_t highlight = 1;
  if (span.end.line == begin.line && span.end.column > begin.column) {
    highlight = span.end.column - begin.column;
  } else if (span.end.line > begin.line && line_length > column) {
    highlight = line_length - column;
  }
  if (line_length > column) highlight = std::min(highlight, line_length - column);
  highlight = std::max<std::size_t>(highlight, 1);
  if (line_length > kShownCharacters) {
    // The window: up to kShownBefore characters before the column, filled
    // up to kShownCharacters from the other side near the line's end.
    const std::size_t last = std::min(line_length, std::max(column, kShownBefore) - kShownBefore + kShownCharacters);
    const std::size_t first = last - kShownCharacters;
    const std::size_t from = code_point_offset(shown, first);
    std::string window = first > 0 ? std::string(kCut) : std::string();
    window.append(shown, from, code_point_offset(shown, last) - from);
    if (last < line_length) window += kCut;
    if (column < last) highlight = std::min(highlight, last - column);
    column = column - first + (first > 0 ? kCut.size() : 0);
    shown = std::move(window);
  }

  const std::string line_number = fmt::format("{}", begin.line);
  const std::string gutter(line_number.size() + 1, ' ');
  std::string out = fmt::format("TOML parse error at line {}, column {}\n", begin.line, begin.column);
  out += gutter;
  out += "|\n";
  out += fmt::format("{} | {}\n", line_number, shown);
  out += gutter;
  out += '|';
  out.append(column + 1, ' ');
  out.append(highlight, '^');
  out += '\n';
  out += message;
  return out;
}

// The TOML library says "cannot redefine existing ... 'name'" for a key given
// twice, quoting the key as its scanner buffered it (not always the key as
// written). The report names it as a duplicate key, read from the source: a
// table header at the place of the error, or the key of the pair whose value
// starts there, counted from the line's start or the last '{' or ',' before it.
std::string toml_syntax_report(std::string_view source, const GuardedToml& guarded, std::string_view description,
                               SourcePlace guarded_place) {
  std::string message(description);
  for (const auto& placeholder : guarded.placeholders) {
    if (placeholder.at.line != guarded_place.line || placeholder.at.column != guarded_place.column) continue;
    // The library stopped at a placeholder: its message shows the character.
    std::string shown;
    for (char c : message) shown += c == '`' ? placeholder.original : std::string(1, c);
    message = std::move(shown);
  }
  const SourcePlace place = source_place(guarded, guarded_place);
  SourceSpan span{place, place};
  const std::size_t redefinition = message.find("cannot redefine existing");
  if (redefinition != std::string::npos && message.find('\'', redefinition) != std::string::npos) {
    const std::size_t at = offset_at(source, place);
    const std::size_t line_start = at == 0 ? 0 : source.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    std::size_t key_start = line_start;
    if (message.find("table header") == std::string::npos) {
      for (std::size_t i = line_start; i < at;) {
        if (source[i] == '"' || source[i] == '\'') {
          i = skip_toml_string(source, i);
          continue;
        }
        if (source[i] == '{' || source[i] == ',') key_start = i + 1;
        ++i;
      }
    }
    while (key_start < at && (source[key_start] == ' ' || source[key_start] == '\t')) ++key_start;
    // A header stands alone on its line: the key follows its brackets.
    std::size_t key = key_start;
    while (key < source.size() && source[key] == '[') ++key;
    if (const auto name = toml_key_at(source, key)) {
      message = fmt::format("duplicate key `{}`", *name);
      span.begin = span.end = place_at(source, key_start);
    }
  }
  return toml_report(source, span, message);
}

}  // namespace thandrosil::config_text
