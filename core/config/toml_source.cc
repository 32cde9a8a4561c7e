/*
 * Turns byte offsets into line and column places and back by walking the text from its start, and
 * steps over quoted strings. Columns count the bytes that are not UTF-8 continuation bytes
 * (10xxxxxx), so place_at and offset_at agree on multi-byte characters.
 */
#include "core/config/toml_source.h"

namespace thandrosil::config_text {

SourcePlace place_at(std::string_view text, std::size_t offset) {
  SourcePlace at{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

std::size_t offset_at(std::string_view text, SourcePlace at) {
  std::size_t i = 0;
  for (std::uint32_t line = 1; line < at.line && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  // Stops at the newline, which clamps a column past the line's end. In "aéb" column 3 is offset
  // 3: one step passes 'a', the next passes both bytes of 'é'.
  for (std::uint32_t column = 1; column < at.column && i < text.size() && text[i] != '\n'; ++column) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
  }
  return i;
}

std::size_t skip_toml_string(std::string_view text, std::size_t i) {
  const char quote = text[i];
  const bool escapes = quote == '"';
  // An empty string followed by a comma fails this test, takes the one-line branch below and ends
  // at i + 2.
  if (text.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
    for (i += 3; i < text.size(); ++i) {
      if (escapes && text[i] == '\\') {
        ++i;
      } else if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote) {
        // Up to two quotes of content may stand right before the closing three.
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
        return i + run;
      }
    }
    return text.size();
  }
  for (++i; i < text.size() && text[i] != '\n'; ++i) {
    if (escapes && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return i;
}

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace thandrosil::config_text
