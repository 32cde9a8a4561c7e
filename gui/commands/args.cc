/*
 * Turns one call's payload into typed values, or into a text naming the key, the command and the
 * cause. A typed read looks its key up with `find`, directly or through `required`, hands the
 * value to a judge function and wraps the judge's bare cause with `fail`. Errors of the lookup are
 * already wrapped and pass through unchanged. Nothing is cached: each read scans the payload
 * again, so reads may come in any order.
 */
#include "gui/commands/args.h"

#include <limits>
#include <span>

#include <fmt/format.h>

#include "core/base/field_errors.h"
#include "core/base/json_record.h"

namespace thandrosil::commands {

namespace {

// The integer types' names as the reader's texts show them.
constexpr std::string_view kU16 = "u16";

// An integer key's value of at most `max`: a non-negative integer without
// fraction or exponent; a negative or too large one is out of range, any
// other kind the wrong type.
TextResult<std::uint64_t> read_unsigned(const json::Value& value, std::uint64_t max, std::string_view expected) {
  // The kind is judged before the size. Read as u16, 70000 is Unsigned but above 65535, so it is
  // an invalid value, and -1 is Signed and invalid too; 2.5 or a string reaches the default and is
  // an invalid type.
  switch (value.kind()) {
    case json::Value::Kind::Unsigned:
      if (value.as_unsigned() > max) {
        return fail_text(invalid_value_message(FoundValue::unsigned_integer(value.as_unsigned()), expected));
      }
      return value.as_unsigned();
    case json::Value::Kind::Signed:
      return fail_text(invalid_value_message(FoundValue::signed_integer(value.as_signed()), expected));
    default:
      return fail_text(json::invalid_type(value, expected));
  }
}

template <typename Enum>
TextResult<Enum> read_enum_text(const json::Value& value) {
  if (value.kind() != json::Value::Kind::String) return fail_text(json::invalid_type(value, expected_kind::kString));
  // `Enum{}` only selects the table. A text's position becomes the enum's value, so the table must
  // follow the enumerators' values from 0 without gaps: a match at index 2 gives the enumerator
  // with value 2. The comparison is exact, letter case included.
  std::span<const std::string_view> texts = enum_texts_of(Enum{});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == value.as_string()) return static_cast<Enum>(i);
  }
  return fail_text(unknown_variant_message(value.as_string(), texts));
}

TextResult<std::string> read_text_value(const json::Value& value) {
  if (value.kind() != json::Value::Kind::String) return fail_text(json::invalid_type(value, expected_kind::kString));
  return value.as_string();
}

TextResult<bool> read_truth_value(const json::Value& value) {
  if (value.kind() != json::Value::Kind::Bool) return fail_text(json::invalid_type(value, expected_kind::kBoolean));
  return value.as_bool();
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// Gives the cause alone, which still needs `argument_error` around it. For key `k` of command `c`
// the full text is then "invalid args `k` for command `c`: command c missing required key k".
std::string missing_key_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string ArgumentReader::fail(std::string_view key, std::string_view cause) const {
  return argument_error(key, command_, cause);
}

TextResult<const json::Value*> ArgumentReader::find(std::string_view key) const {
  // This test comes before any lookup, so a bytes payload fails optional reads as well as required
  // ones.
  if (payload_.kind == CallPayload::Kind::Bytes) {
    return fail_text(fail(
        key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  // Without an object there are no keys: a required read then reports its key missing, and an
  // optional one gives nothing.
  if (payload_.value.kind() != json::Value::Kind::Object) return nullptr;
  // The last of a repeated key counts, as in every reader of ours.
  const json::Value* found = nullptr;
  // The loop must not stop at its first match: for {"a":1,"a":2} the pointer ends on the 2. It
  // points into the payload and is valid only as long as that is.
  for (const json::Member& member : payload_.value.as_object()) {
    if (member.key == key) found = &member.value;
  }
  return found;
}

TextResult<const json::Value*> ArgumentReader::required(std::string_view key) const {
  auto found = find(key);
  // Already a full argument error; passing it through `fail` again would put the prefix on twice.
  if (!found) return found;
  if (*found == nullptr) return fail_text(fail(key, missing_key_cause(command_, key)));
  return found;
}

// Every typed read is the same three steps: find the key, judge its value,
// wrap a failure in the argument error.
#define THANDROSIL_READ_REQUIRED(judge)                   \
  auto found = required(key);                             \
  if (!found) return fail_text(std::move(found.error())); \
  auto read = judge(**found);                             \
  if (!read) return fail_text(fail(key, read.error()));   \
  return std::move(*read)

// Both macros end in a `return` without its semicolon and use the names `key`, `found` and `read`,
// so each must be the whole rest of a member function that has a `key` parameter. Here the judge
// sees only a value that is present and not null.
#define THANDROSIL_READ_OPTIONAL(judge)                              \
  auto found = find(key);                                            \
  if (!found) return fail_text(std::move(found.error()));            \
  if (*found == nullptr || (*found)->is_null()) return std::nullopt; \
  auto read = judge(**found);                                        \
  if (!read) return fail_text(fail(key, read.error()));              \
  return std::move(*read)

TextResult<std::string> ArgumentReader::text(std::string_view key) const { THANDROSIL_READ_REQUIRED(read_text_value); }

TextResult<bool> ArgumentReader::truth(std::string_view key) const { THANDROSIL_READ_REQUIRED(read_truth_value); }

TextResult<std::uint16_t> ArgumentReader::u16(std::string_view key) const {
  auto judge = [](const json::Value& v) -> TextResult<std::uint16_t> {
    auto n = read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), kU16);
    if (!n) return fail_text(std::move(n.error()));
    // The range was checked above, so the cast loses nothing: 65535 passes, and 65536 was refused
    // instead of wrapping to 0.
    return static_cast<std::uint16_t>(*n);
  };
  THANDROSIL_READ_REQUIRED(judge);
}

TextResult<std::uint32_t> ArgumentReader::u32(std::string_view key) const {
  auto judge = [](const json::Value& v) -> TextResult<std::uint32_t> {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), expected_kind::kU32);
    if (!n) return fail_text(std::move(n.error()));
    return static_cast<std::uint32_t>(*n);
  };
  THANDROSIL_READ_REQUIRED(judge);
}

TextResult<std::uint64_t> ArgumentReader::u64(std::string_view key) const {
  auto judge = [](const json::Value& v) {
    // With the type's own maximum as the limit the size test cannot fail; only the value's kind
    // can refuse it.
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), expected_kind::kU64);
  };
  THANDROSIL_READ_REQUIRED(judge);
}

TextResult<std::vector<std::string>> ArgumentReader::texts(std::string_view key) const {
  // Elements are held to the same rule as a single text: a JSON string, with no conversion from
  // numbers.
  auto judge = [](const json::Value& v) { return json::read_list<std::string>(v, read_text_value); };
  THANDROSIL_READ_REQUIRED(judge);
}

TextResult<HumanResultKind> ArgumentReader::result_kind(std::string_view key) const {
  THANDROSIL_READ_REQUIRED(read_enum_text<HumanResultKind>);
}

TextResult<Availability> ArgumentReader::availability(std::string_view key) const {
  THANDROSIL_READ_REQUIRED(read_enum_text<Availability>);
}

TextResult<CompletedGameFilters> ArgumentReader::filters(std::string_view key) const {
  THANDROSIL_READ_REQUIRED(read_completed_game_filters);
}

TextResult<json::Value> ArgumentReader::value(std::string_view key) const {
  auto found = find(key);
  if (!found) return fail_text(std::move(found.error()));
  if (*found == nullptr) return fail_text(fail(key, missing_key_cause(command_, key)));
  // Copies the value out of the payload. No judge runs, which is why null passes here.
  return **found;
}

TextResult<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) const {
  THANDROSIL_READ_OPTIONAL(read_text_value);
}

TextResult<std::optional<bool>> ArgumentReader::optional_truth(std::string_view key) const {
  THANDROSIL_READ_OPTIONAL(read_truth_value);
}

TextResult<std::optional<std::uint64_t>> ArgumentReader::optional_u64(std::string_view key) const {
  // Nothing and zero stay apart: an absent key gives an empty optional, while 0 gives an optional
  // that holds 0.
  auto judge = [](const json::Value& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), expected_kind::kU64);
  };
  THANDROSIL_READ_OPTIONAL(judge);
}

#undef THANDROSIL_READ_REQUIRED
#undef THANDROSIL_READ_OPTIONAL

}  // namespace thandrosil::commands
