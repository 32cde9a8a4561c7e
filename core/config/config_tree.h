// The value tree both configuration readers work on, and the reading of a
// configuration from it by the key tables of config_fields.h.
//
// The TOML and JSON readers (config_text.cc) turn their document (the TOML
// library's, our own JSON value) into a `ConfigNode` tree; `read_config_tree` then applies the record rules
// once for both: keys in byte order of their names, unknown keys refused,
// each value read as its key's kind, required keys checked after the last
// key, the first failure ending the read. The limits below are shared with
// the writers, so nothing is written that these rules refuse. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/config/config.h"
#include "core/config/toml_source.h"

namespace thandrosil::config_text {

// ---- Limits and their texts ----

// TOML integers are signed 64-bit, so no unsigned key may hold more than this;
// refusing larger values in every form keeps each configuration writable.
// The readers' refusal names the key ("invalid value: integer `{}` for key
// `{}`, expected ..."), as the JSON form has no position to show.
inline constexpr std::uint64_t kLargestWritableInteger = 9223372036854775807u;
inline constexpr std::string_view kLargestWritableIntegerText = "an integer from 0 to 9223372036854775807";
// Non-finite numbers have no JSON form, so they could never survive the trip
// through the interface and back.
inline constexpr std::string_view kFiniteNumberText = "a finite f64";

// The deepest nesting either reader follows (the document itself is level 1).
// The configuration needs four levels; the limit keeps the recursive
// conversions, and the TOML library, from exhausting the stack.
inline constexpr int kMaxNesting = 127;
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// ---- Types ----

// One value of the source document. A map's keys are in ascending byte order,
// as both readers keep them. Spans are 0 for JSON values.
struct ConfigNode {
  enum class Kind : std::uint8_t { Bool, Unsigned, Signed, Float, Text, Null, List, Map, Datetime };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<ConfigNode> items;  // list elements, or the values of a map
  std::vector<std::string> keys;  // the keys of a map, parallel to items
  std::vector<SourceSpan> key_spans;
  SourceSpan span;
};

// How the source spells things the rules word differently per form.
enum class TreeForm { Toml, Json };

// The first failure of a read: its message and the span of the value or key.
struct ReadFailure {
  std::string message;
  SourceSpan span;
};

// ---- Operations ----

// Sets a signed integer of either source: negative values stay signed, the
// others are held like unsigned ones, so range checks see one kind per sign.
void set_integer(ConfigNode& out, std::int64_t value);

// Reads the tree as a configuration by the record rules.
tl::expected<TournamentConfig, ReadFailure> read_config_tree(const ConfigNode& root, TreeForm form);

}  // namespace thandrosil::config_text
