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
// report the library's places and messages in terms of the source.
struct GuardedToml {
  // A character the library must not see, replaced by '`', which is one
  // column wide and just as invalid where it stands.
  struct Placeholder {
    SourcePlace at;        // the same in both texts
    std::string original;  // the character it stands for
  };
  // A character written as its escape, which is wider than the character.
  struct Shift {
    std::uint32_t line;
    std::uint32_t column;  // where the escape starts in the guarded text
    std::uint32_t extra;   // columns the escape has beyond the character's one
  };
  std::string text;
  std::vector<Placeholder> placeholders;
  std::vector<Shift> shifts;
};

// ---- Operations ----

// Where a TOML text nests deeper than `max_levels` (the document itself is
// level 1), or nothing. The count bounds the real depth from above.
std::optional<SourcePlace> toml_nesting_too_deep(std::string_view text, int max_levels);

// The text the library reads in place of `text`, with its maps back.
GuardedToml guard_toml(std::string_view text);

// A place in the guarded text as a place in the source.
SourcePlace source_place(const GuardedToml& guarded, SourcePlace at);
SourceSpan source_span(const GuardedToml& guarded, const SourceSpan& span);

}  // namespace thandrosil::config_text
