// The two written forms of a tournament configuration: TOML text (config.toml
// and the user's configuration files) and the JSON form the interface
// exchanges.
//
// Readers check only that every key is known and every value has its key's
// kind (keys taken in byte order of their names, the first failure ends the
// read); how values combine is checked by engine_config.h and checks.h. The
// TOML writer produces one fixed layout; the JSON form lists every key, with
// null for an absent value, members sorted by name. Pure functions of their
// input; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil {

// Reads a whole TOML document as a configuration; a leading byte-order mark is
// skipped, places count from the character after it. Every failure (TOML
// syntax or a key or value of the configuration) is a configuration error
// whose text is the positioned report "TOML parse error at line {}, column {}", the source
// line with a marker under the offending span, and the message.
Result<TournamentConfig> load_config_text(std::string_view text);

// Writes the configuration as a TOML document in the fixed layout: root keys in
// key order, then [tie-breaks], [resources], [[kibitzer]], [[engine]],
// [[player]], [each], [openings], [draw], [resign], [tb], [sprt] and [output]
// as present. Fails (configuration error) on text that is not valid UTF-8
// ("path contains invalid UTF-8 characters" for a path) and on a number the
// readers refuse, with their text ("invalid value: floating point `inf`,
// expected a finite f64"; an unsigned value above 9223372036854775807).
Result<std::string> save_config_text(const TournamentConfig& config);

// The compact JSON text of the configuration: all 38 keys, absent values as
// null, members sorted by name. Fails like `save_config_text`.
Result<std::string> serialize_config_json(const TournamentConfig& config);

// Reads the JSON form from its whole text with the strict scanner
// (core/base/json_text.h): an object (or an array of the values in key order);
// of a repeated member the last counts. A syntax failure is the scanner's
// positioned text ("EOF while parsing a value at line 1 column 0"); a value
// the configuration refuses gives the reader's message without position (an
// integer above 9223372036854775807 names its key instead). Both
// are configuration errors; callers add their own context.
Result<TournamentConfig> parse_config_json(std::string_view json_text);

}  // namespace thandrosil
