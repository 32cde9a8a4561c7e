// Strict JSON text: a scanner whose failure texts and positions are fixed, and
// the writer helpers for compact JSON.
//
// The scanner keeps what a general JSON library loses: an object's repeated
// keys (in text order), and the kind of every number (non-negative integer,
// negative integer, or anything else). Readers with fixed failure texts (the
// event log, the setup store) build on it; their texts end in
// " at line {} column {}", where the column is the number of bytes of the line
// consumed when the failure was found (the "position" below).
//
// All functions are pure or work on the caller's objects: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace thandrosil::json {

// ---------------------------------------------------------------------------
// Types

// A scanning or reading failure. A failure made by a record reader carries no
// position (`line` 0) until the scanner places it at the point it has reached.
struct Failure {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool placed() const { return line != 0; }
  // "{message} at line {line} column {column}"; the bare message when unplaced.
  std::string to_string() const;
};

template <typename T = void>
using Scanned = tl::expected<T, Failure>;

// A number as scanned: an integer without fraction or exponent that fits u64
// (Unsigned) or, when negative, i64 (Signed); every other number is Float
// (fractions, exponents, -0, integers beyond both ranges).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// The kind of a scanned value (`Value::Kind`). Declared before the `Array`
// and `Object` types so its members of those names shadow nothing.
enum class ValueKind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // text order, repeated keys kept

// One scanned JSON value (the log's "buffered value").
class Value {
 public:
  using Kind = ValueKind;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  static Value signed_integer(std::int64_t i);
  static Value floating(double f);
  static Value string(std::string s);
  static Value array(Array items);
  static Value object(Object members);
  static Value number(const Number& n);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Requires: the matching kind.
  bool as_bool() const { return std::get<1>(data_); }
  std::uint64_t as_unsigned() const { return std::get<2>(data_); }
  std::int64_t as_signed() const { return std::get<3>(data_); }
  double as_float() const { return std::get<4>(data_); }
  const std::string& as_string() const { return std::get<5>(data_); }
  std::string& as_string() { return std::get<5>(data_); }
  const Array& as_array() const { return std::get<6>(data_); }
  Array& as_array() { return std::get<6>(data_); }
  const Object& as_object() const { return std::get<7>(data_); }
  Object& as_object() { return std::get<7>(data_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  // Index order matches Kind.
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

// ---------------------------------------------------------------------------
// Scanning

// The failure texts the scanner produces (also used by readers built on it).
namespace text {
inline constexpr std::string_view kEofInObject = "EOF while parsing an object";
inline constexpr std::string_view kEofInList = "EOF while parsing a list";
inline constexpr std::string_view kEofInString = "EOF while parsing a string";
inline constexpr std::string_view kEofInValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedCommaOrBrace = "expected `,` or `}`";
inline constexpr std::string_view kExpectedCommaOrBracket = "expected `,` or `]`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace text

// A cursor over one JSON text. Objects and lists nest at most 127 levels; the
// opening bracket of a 128th level fails with "recursion limit exceeded".
//
// The primitives follow one discipline so that every reader reports the same
// positions: `error` places a failure at the bytes consumed so far,
// `peek_error` one byte further (at the byte looked at but not taken).
// The text must outlive the scanner.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // --- Position and failures
  std::size_t index() const { return index_; }
  Failure error(std::string_view message) const;
  Failure peek_error(std::string_view message) const;
  // Gives an unplaced failure the current position; a placed one is unchanged.
  Failure place(Failure failure) const;

  // --- Bytes
  // Skips space, tab, line feed and carriage return; the next byte, or -1 at the end.
  int skip_whitespace();
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void eat() { ++index_; }

  // --- Values
  // Any value, into its buffered form (the next byte starts it, after whitespace).
  Scanned<> scan_value(Value& out);
  // The rest of a string whose opening quote was eaten; escapes resolved.
  Scanned<> scan_string(std::string& out);
  // A number whose sign (when negative) was eaten; the next byte is its first digit.
  Scanned<Number> scan_number(bool positive);
  // Skips `null`, `true` or `false` whose first byte was eaten.
  Scanned<> scan_ident(std::string_view rest);
  // The type error for the value that starts at the next byte: "invalid type:
  // {description}, expected {expected}", placed after a scalar (which is
  // consumed to describe it) or before a list or object (which is not). A
  // syntax failure met while describing is returned instead.
  Failure invalid_type_of_next(std::string_view expected);

  // --- Objects and lists (the caller has looked at the bracket, not eaten it)
  // Counts one nesting level; fails at the 128th. Call `leave` when the level ends.
  Scanned<> enter();
  void leave() { ++remaining_depth_; }
  // Before each member: true with the next byte a key's quote, false at the closing brace (not eaten).
  Scanned<bool> next_member(bool& first);
  Scanned<> member_colon();
  // Eats the closing brace after whitespace, or fails as the text requires.
  Scanned<> end_object();
  // Before each element: true when a value follows, false at the closing bracket (not eaten).
  Scanned<bool> next_element(bool& first);
  Scanned<> end_list();
  // Only whitespace may remain: "trailing characters" otherwise.
  Scanned<> end();

 private:
  struct Place {
    std::size_t line;
    std::size_t column;
  };
  Place place_of(std::size_t i) const;
  Scanned<std::uint16_t> hex_escape();
  Scanned<> unicode_escape(std::string& out);
  Scanned<double> float_from_text(std::size_t start, bool positive);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

// Scans one whole text: a value with nothing but whitespace after it.
Scanned<Value> parse(std::string_view text);

// ---------------------------------------------------------------------------
// Writing (compact JSON, no spaces)

// Appends the text as a JSON string: `"` and `\` escaped by a backslash;
// 0x08, 0x09, 0x0A, 0x0C, 0x0D as \b \t \n \f \r; other bytes below 0x20 as
// \u00xx (lower-case hex); everything else, the solidus and non-ASCII
// included, unchanged.
void write_string(std::string& out, std::string_view text);

// A JSON number in the shortest form that reads back as the same value, with
// ".0" on whole values (`float_text` of core/base/field_errors.h), or null
// when the value is not finite.
void write_float(std::string& out, double value);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);
inline void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends `"key":` (the key is one of our own texts, written unescaped).
inline void write_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// Appends `[item,item,…]`, each item written by `write(out, item)`.
template <typename Items, typename F>
void write_list(std::string& out, const Items& items, F&& write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

// Writes a scanned value back in compact form (repeated keys kept).
void write_value(std::string& out, const Value& value);

// ---------------------------------------------------------------------------
// Trees

// Orders the members of every object in the value, at every depth, by the
// bytes of their keys: the JSON tree form of a record, whose objects print in
// key order rather than field order. Stable, so repeated keys keep their order.
void sort_members(Value& value);

}  // namespace thandrosil::json
