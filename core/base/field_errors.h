// The one builder of record-reader error texts.
//
// Every strict record reader of the system (the configuration's TOML and JSON
// readers, the event-log reader) reports its failures in one fixed family of
// texts: "unknown field `{}`, expected …", "missing field `{}`", "invalid
// type: {}, expected {}", and the rest below. Those texts reach users and
// tests compare them byte for byte, so they are built only here. The builder
// knows nothing of TOML or JSON: a reader describes what it found with a
// `FoundValue` and names what it expected with one of the `expected_kind`
// texts. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace thandrosil {

// ---- Types ----

// What a reader found where it wanted something else, as the error texts
// describe it: "boolean `true`", "integer `-1`", "floating point `2.5`",
// "string \"x\"", "null", "sequence", "map".
class FoundValue {
 public:
  static FoundValue boolean(bool value);
  static FoundValue unsigned_integer(std::uint64_t value);
  static FoundValue signed_integer(std::int64_t value);
  static FoundValue floating(double value);
  static FoundValue text(std::string_view value);
  static FoundValue null();
  static FoundValue sequence();
  static FoundValue map();
  // A kind the list above does not name, described by the reader ("datetime").
  static FoundValue other(std::string_view description);

  // The description as it appears inside an error text.
  const std::string& description() const { return description_; }

 private:
  explicit FoundValue(std::string description) : description_(std::move(description)) {}
  std::string description_;
};

// ---- Names of expected kinds ----

namespace expected_kind {
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kMapWithSingleKey = "map with a single key";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// "struct {name}": a nested record expected as a whole.
std::string record(std::string_view name);
// "struct {name} with {n} elements" ("1 element"): a record's positional length.
std::string record_length(std::string_view name, std::size_t fields);
// "{n} elements in sequence" ("1 element in sequence"): the most a positional list may hold.
std::string sequence_length(std::size_t fields);
// "variant index 0 <= i < {n}": a variant chosen by number.
std::string variant_index(std::size_t variants);
}  // namespace expected_kind

// ---- Messages ----

// "unknown field `{field}`, expected {list}", or ", there are no fields" when
// the record declares none; the list as `expected_list` builds it.
std::string unknown_field_message(std::string_view field, std::span<const std::string_view> fields);

// "unknown variant `{variant}`, expected {list}", or ", there are no variants".
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> variants);

// "missing field `{field}`".
std::string missing_field_message(std::string_view field);

// "duplicate field `{field}`".
std::string duplicate_field_message(std::string_view field);

// "invalid type: {found}, expected {expected}": a value of the wrong kind.
std::string invalid_type_message(const FoundValue& found, std::string_view expected);

// "invalid value: {found}, expected {expected}": the right kind, out of range.
std::string invalid_value_message(const FoundValue& found, std::string_view expected);

// "invalid length {length}, expected {expected}": a positional list of the wrong length.
std::string invalid_length_message(std::size_t length, std::string_view expected);

// ---- Pieces of the texts ----

// The allowed names of a message, in the given order: "`a`" for one, "`a` or
// `b`" for two, "one of `a`, `b`, `c`" for three or more. Requires: not empty.
std::string expected_list(std::span<const std::string_view> names);

// The shortest decimal text that reads back as the same value: a whole value of
// up to 16 digits with ".0" ("5.0", "-0.0"), an exponent for larger and very
// small magnitudes ("1e21", "1e-7", "1.5e300"), "NaN", "inf" and "-inf".
std::string float_text(double value);

// The text between double quotes with '"', '\' and control characters escaped
// by a backslash ("\n", "\t", "\r", "\0", "\u{1b}").
std::string quoted_text(std::string_view value);

}  // namespace thandrosil
