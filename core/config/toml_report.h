// The positioned report of a failed TOML read, the error text of
// `load_config_text`: "TOML parse error at line {}, column {}", the source line
// under a gutter with its number, a marker under the offending span, then the
// message. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/config/toml_guard.h"
#include "core/config/toml_source.h"

namespace thandrosil::config_text {

// The report of `message` at `span` of `source`; the bare message when the
// span's line is 0 (unknown). A source line that is not valid UTF-8 is shown
// repaired, so the report is valid text. A line of more than 120 characters
// is shown as 120 of them around the column (40 before it where the line
// allows), with "..." for each part left out.
std::string toml_report(std::string_view source, const SourceSpan& span, std::string_view message);

// The report of a syntax failure the TOML library met in the guarded text of
// `source`, with its `description` at `guarded_place`: the place mapped back
// to the source, a placeholder in the message shown as its character, and a
// key defined twice named as written in the source ("duplicate key `{}`", at
// the key) instead of as the library's scanner buffered it.
std::string toml_syntax_report(std::string_view source, const GuardedToml& guarded, std::string_view description,
                               SourcePlace guarded_place);

}  // namespace thandrosil::config_text
