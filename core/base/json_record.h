// Strict record readers over scanned JSON values.
//
// One procedure for every record that a strict reader takes back (the event
// log's records and those nested in them): keys matched exactly, unknown keys
// skipped with their value, a declared key met twice rejected before its value
// is read, missing keys judged in declaration order, and the positional form
// (a list of the values in declaration order) accepted for nested records.
// The first failure ends the record; its text carries no position (the line
// reader places it). The same rules also read a record straight from the text,
// each failure placed where reading stopped (the lifecycle store's document).
// Failure texts and value descriptions come from core/base/field_errors.h.
//
// Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/field_errors.h"
#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil::json {

// ---------------------------------------------------------------------------
// Types

// A reader's result (TextResult, core/base/result.h) carries one failure text
// without position.

// What a declared key that is not given yields.
enum class Missing : std::uint8_t {
  Required,  // the missing-key error; in the positional form, the length error
  Absent,    // nothing (the field's own empty value); in the positional form, the length error
  Default,   // the field keeps the value it was given before reading, in both forms
};

struct FieldRule {
  std::string_view key;
  Missing missing = Missing::Required;
};

// A record's declared keys in declaration order, and its name as the type and
// length errors quote it ("GameResult": "struct GameResult", "struct GameResult with 4 elements").
struct RecordShape {
  std::string_view name;
  std::span<const FieldRule> fields;
};

// Called once per given declared key (or list element), with the key's
// position in the shape and its value; returns the value's failure, if any.
// A small non-owning callable: the callee must outlive the call.
class FieldReader {
 public:
  template <typename F>
  FieldReader(F& f)  // NOLINT(google-explicit-constructor)
      : object_(&f), call_([](void* o, std::size_t i, const Value& v) { return (*static_cast<F*>(o))(i, v); }) {}
  TextResult<> operator()(std::size_t index, const Value& value) const { return call_(object_, index, value); }

 private:
  void* object_;
  TextResult<> (*call_)(void*, std::size_t, const Value&);
};

// ---------------------------------------------------------------------------
// Records

// A nested record: a map (keyed form) or a list (positional form); any other
// value fails with the type error quoting "struct {name}".
TextResult<> read_record(const Value& value, const RecordShape& shape, FieldReader read_field);

// The keyed form over pairs already taken apart (an event's body); the member
// at `skip` (the tag) is not part of the body.
TextResult<> read_fields(const Object& members, const RecordShape& shape, FieldReader read_field,
                         std::size_t skip = static_cast<std::size_t>(-1));

// ---------------------------------------------------------------------------
// Values (the expected text each quotes in its type and range errors)

TextResult<std::uint64_t> read_u64(const Value& value);    // "u64"
TextResult<std::uint64_t> read_usize(const Value& value);  // "usize"
TextResult<std::uint32_t> read_u32(const Value& value);    // "u32"
TextResult<std::int32_t> read_i32(const Value& value);     // "i32"
TextResult<std::int64_t> read_i64(const Value& value);     // "i64"
TextResult<double> read_f64(const Value& value);           // "f64": any number kind
TextResult<std::string> read_text(const Value& value);     // "a string"
TextResult<bool> read_bool(const Value& value);            // "a boolean"

// The enum rule: a text equal to one of `texts`, or a map of one pair whose key
// is such a text and whose value is null or an empty map. Gives the text's position.
TextResult<std::size_t> read_enum(const Value& value, std::span<const std::string_view> texts);

// `read_enum` giving the enum value at the text's position.
template <typename E>
TextResult<E> read_enum_as(const Value& value, std::span<const std::string_view> texts) {
  auto index = read_enum(value, texts);
  if (!index) return fail_text(std::move(index.error()));
  return static_cast<E>(*index);
}

// A list ("a sequence"), each element read by `element`; the first failing element ends it.
template <typename T, typename F>
TextResult<std::vector<T>> read_list(const Value& value, F&& element);

// *or null*: null gives nothing, anything else the inner reader's result.
template <typename F>
auto read_optional(const Value& value, F&& inner)
    -> TextResult<std::optional<typename decltype(inner(value))::value_type>>;

// Stores a reader's value into a field: `return assign(field, read_u64(v));`.
template <typename T, typename U>
TextResult<> assign(T& field, TextResult<U> result) {
  if (!result) return fail_text(std::move(result.error()));
  field = std::move(*result);
  return {};
}

// ---------------------------------------------------------------------------
// Records straight from the text
//
// The same rules applied as the scanner goes, for a document whose failures
// must say where it is at fault ("{message} at line {} column {}", the
// scanner's placing). Every failure is placed where reading stopped: after a
// scalar that was read, before a list or object that was not, and after the
// closing bracket of a record whose content is at fault (a missing key). A
// declared key met twice is refused once its key is read, after taking a
// closing brace that directly follows the key; an unknown key's value is
// skipped without being built. Records and lists count towards the scanner's
// nesting limit; skipped values do not.

// Called once per given declared key (or list element) with the key's
// position in the shape, the scanner at its value; reads the value and returns
// its failure, placed. A small non-owning callable: the callee must outlive the call.
class FieldScanner {
 public:
  template <typename F>
  FieldScanner(F& f)  // NOLINT(google-explicit-constructor)
      : object_(&f), call_([](void* o, std::size_t i, Scanner& s) { return (*static_cast<F*>(o))(i, s); }) {}
  Scanned<> operator()(std::size_t index, Scanner& s) const { return call_(object_, index, s); }

 private:
  void* object_;
  Scanned<> (*call_)(void*, std::size_t, Scanner&);
};

// The record that starts at the next byte: an object (keyed form) or a list
// (positional form; more values than keys fail as the scanner's list end
// does); any other value fails with the type error quoting "struct {name}".
Scanned<> scan_record(Scanner& s, const RecordShape& shape, FieldScanner scan_field);

// Passes over the value that starts at the next byte, of any shape and depth,
// without building it. The open lists and objects are kept on a stack of its
// own, not the thread's, so no input can exhaust the thread's stack.
Scanned<> skip_value(Scanner& s);

// The list ("a sequence") that starts at the next byte, each element read by
// `element(s)` (a `Scanned<T>`); the first failing element ends it.
template <typename T, typename F>
Scanned<std::vector<T>> scan_list(Scanner& s, F&& element);

// A scalar that starts at the next byte, judged by `judge` (a reader of the
// values above, such as `read_u64`): a list or object is refused before it as
// not `expected`; any other value is scanned, and the judge's failure placed after it.
template <typename F>
auto scan_scalar(Scanner& s, std::string_view expected, F&& judge)
    -> Scanned<typename decltype(judge(Value()))::value_type>;

// Any value that starts at the next byte, scanned whole and then judged
// (a value of several forms, such as an enum's); the failure placed after it.
template <typename F>
auto scan_judged(Scanner& s, F&& judge) -> Scanned<typename decltype(judge(Value()))::value_type>;

// ---------------------------------------------------------------------------
// Failure texts shared by the readers

// The type error of a value: "invalid type: {description}, expected {expected}".
std::string invalid_type(const Value& value, std::string_view expected);
// The description of a value as the type and range errors show it.
std::string describe_value(const Value& value);

// ---------------------------------------------------------------------------
// Template definitions

std::string expected_sequence_failure(const Value& value);

template <typename T, typename F>
TextResult<std::vector<T>> read_list(const Value& value, F&& element) {
  if (value.kind() != Value::Kind::Array) return fail_text(expected_sequence_failure(value));
  std::vector<T> out;
  out.reserve(value.as_array().size());
  for (const Value& item : value.as_array()) {
    auto r = element(item);
    if (!r) return fail_text(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

template <typename T, typename F>
Scanned<std::vector<T>> scan_list(Scanner& s, F&& element) {
  const int c = s.skip_whitespace();
  if (c == -1) return tl::unexpected(s.peek_error(text::kEofInValue));
  if (c != '[') return tl::unexpected(s.invalid_type_of_next(expected_kind::kSequence));
  if (auto r = s.enter(); !r) return tl::unexpected(r.error());
  s.eat();
  std::vector<T> out;
  bool first = true;
  while (true) {
    auto more = s.next_element(first);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    auto item = element(s);
    if (!item) return tl::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  s.leave();
  if (auto r = s.end_list(); !r) return tl::unexpected(r.error());
  return out;
}

template <typename F>
auto scan_scalar(Scanner& s, std::string_view expected, F&& judge)
    -> Scanned<typename decltype(judge(Value()))::value_type> {
  const int c = s.skip_whitespace();
  if (c == '[' || c == '{') return tl::unexpected(s.invalid_type_of_next(expected));
  return scan_judged(s, judge);
}

template <typename F>
auto scan_judged(Scanner& s, F&& judge) -> Scanned<typename decltype(judge(Value()))::value_type> {
  Value value;
  if (auto r = s.scan_value(value); !r) return tl::unexpected(r.error());
  auto judged = judge(value);
  if (!judged) return tl::unexpected(s.error(judged.error()));
  return std::move(*judged);
}

template <typename F>
auto read_optional(const Value& value, F&& inner)
    -> TextResult<std::optional<typename decltype(inner(value))::value_type>> {
  using T = typename decltype(inner(value))::value_type;
  if (value.is_null()) return std::optional<T>();
  auto r = inner(value);
  if (!r) return fail_text(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace thandrosil::json
