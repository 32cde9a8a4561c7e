// The guard in front of the TOML library: the checks and rewrites a document
// passes before the library reads it, and the map from places in the text the
// library read back to places in the source.
//
// The library follows nesting without a limit and has a character test with
// undefined behaviour for many non-ASCII characters (see toml_guard.cc), so
// it never reads the source itself. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/toml_source.h"

namespace thandrosil::config_text {

// ---- Types ----

// The text the library reads in place of a source, with what it takes to
// report the library's places, messages and values in terms of the source.
// The text holds only ASCII bytes, and 0xFF for each byte of the source that
// is not part of valid UTF-8.
struct GuardedToml {
  // A non-ASCII character outside basic strings, replaced by '`', which is
  // one column wide and just as invalid where the character is.
  struct Placeholder {
    SourcePlace at;        // the same in both texts
    std::string original;  // the character it stands for
  };
  // A non-ASCII character of a basic string, written as its escape, which is
  // wider than the character.
  struct Shift {
    std::uint32_t line;
    std::uint32_t column;  // where the escape starts in the guarded text
    std::uint32_t extra;   // columns the escape has beyond the character's one
  };
  // A literal string holding placeholders, whose value needs them undone.
  struct Literal {
    SourcePlace at;                      // its opening quote in the guarded text
    std::vector<std::string> backticks;  // per '`' of its content, in order: what it stands for
    bool restores = false;               // true when one of them is a placeholder
  };
  std::string text;
  std::vector<Placeholder> placeholders;  // in text order
  std::vector<Shift> shifts;              // in text order
  std::vector<Literal> literals;          // in text order
};

// ---- Operations ----

// Where a TOML text nests deeper than `max_levels` (the document itself is
// level 1), or nothing. The count bounds the real depth from above.
std::optional<SourcePlace> toml_nesting_too_deep(std::string_view text, int max_levels);

// The text the library reads in place of `text`, with its maps back.
GuardedToml guard_toml(std::string_view text);

// The value of the string the library read at `at` of the guarded text, with
// the characters of a literal string's placeholders put back.
std::string restore_literal(const GuardedToml& guarded, SourcePlace at, std::string value);

// A place in the guarded text as a place in the source.
SourcePlace source_place(const GuardedToml& guarded, SourcePlace at);
SourceSpan source_span(const GuardedToml& guarded, const SourceSpan& span);

}  // namespace thandrosil::config_text
