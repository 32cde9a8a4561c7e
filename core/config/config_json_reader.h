// The reader of the configuration's JSON text into our own JSON value
// (core/base/json_text.h), with the failure texts the JSON form has always
// given, which are not the house scanner's:
// - a syntax failure is "[json.exception.parse_error.101] parse error at line
//   {L}, column {C}: syntax error while parsing {what} - {reason}", where the
//   column counts the bytes of the line read when the failure was found, and
//   the reason names the unexpected token and the expected one, or a scanning
//   failure with "; last read: '{bytes}'" (control bytes as <U+00XX>);
// - a number too large for a double is "[json.exception.out_of_range.406]
//   number overflow parsing '{number}'".
// The grammar is plain JSON with a leading byte-order mark skipped; nesting
// has no syntactic limit (deep texts are read to their end, so a syntax
// failure anywhere is reported first). A NUL byte between tokens ends the
// value: what follows it is text after the value. Of repeated keys the last
// one counts. Pure function; safe on any thread.
#pragma once

#include <string_view>

#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil::config_text {

// The value of the whole text, its objects' members in byte order of their
// keys. Fails with the texts above, or with "recursion limit exceeded" when
// arrays and objects nest deeper than `kMaxNesting` (config_tree.h) in a text
// that is otherwise well formed.
TextResult<json::Value> read_config_json_text(std::string_view text);

// True when arrays and objects in the value nest deeper than `levels`.
bool nested_deeper_than(const json::Value& value, int levels);

}  // namespace thandrosil::config_text
