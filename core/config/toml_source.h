// Places and lexical pieces of TOML source text, shared by the guard in front
// of the TOML library (toml_guard.h), the positioned report (toml_report.h)
// and the TOML writer. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace thandrosil::config_text {

// ---- Types ----

// A place in TOML source, line and column counted from 1, the column in
// characters as the TOML library counts it (0: unknown, as for JSON values).
struct SourcePlace {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const SourcePlace&) const = default;
};

// The source a value or key spans: `end` is the place just past it.
struct SourceSpan {
  SourcePlace begin;
  SourcePlace end;
  bool operator==(const SourceSpan&) const = default;
};

// ---- Operations ----

// The place of a byte offset of `text`. Requires: offset <= text.size().
SourcePlace place_at(std::string_view text, std::size_t offset);

// The byte offset of a place of `text` (clamped to the end of its line or text).
std::size_t offset_at(std::string_view text, SourcePlace at);

// The offset just past the TOML string (basic, literal, or either multi-line
// kind) that opens at `i`; the end of the line or text when it is unclosed.
// Requires: text[i] is '"' or '\''.
std::size_t skip_toml_string(std::string_view text, std::size_t i);

// True for the characters of a bare TOML key: ASCII letters, digits, '-', '_'.
bool is_bare_key_char(char c);

}  // namespace thandrosil::config_text
