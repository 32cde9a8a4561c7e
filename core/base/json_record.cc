/*
 * Reads records and single values, checking them against a declared shape and giving failures as
 * text. A record comes either from a value already held in memory or straight from the scanner;
 * both ways accept an object, matched by key, or a list, matched by position, and hand each field
 * to a callback by its declared index. The callback can use the typed readers at the end, which
 * check kind and range. Reading stops at the first failure, so the order of the checks decides
 * which message a caller sees.
 */
#include "core/base/json_record.h"

#include <limits>

#include "core/base/field_errors.h"
#include "core/base/result.h"

namespace thandrosil::json {

namespace {

// Translates a held value into the form the message builders take, so that the failures built here
// describe what was found in the same words.
FoundValue found(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return FoundValue::null();
    case Value::Kind::Bool:
      return FoundValue::boolean(value.as_bool());
    case Value::Kind::Unsigned:
      return FoundValue::unsigned_integer(value.as_unsigned());
    case Value::Kind::Signed:
      return FoundValue::signed_integer(value.as_signed());
    case Value::Kind::Float:
      return FoundValue::floating(value.as_float());
    case Value::Kind::String:
      return FoundValue::text(value.as_string());
    case Value::Kind::Array:
      return FoundValue::sequence();
    case Value::Kind::Object:
      // Leaves the switch for the return below, which gives the function a result on every path.
      break;
  }
  return FoundValue::map();
}

// For a value of an acceptable kind but out of range or form; invalid_type() below is for the
// wrong kind.
std::string invalid_value(const Value& value, std::string_view expected) {
  return invalid_value_message(found(value), expected);
}

}  // namespace

std::string describe_value(const Value& value) { return found(value).description(); }

std::string invalid_type(const Value& value, std::string_view expected) {
  return invalid_type_message(found(value), expected);
}

std::string expected_sequence_failure(const Value& value) { return invalid_type(value, expected_kind::kSequence); }

// ---------------------------------------------------------------------------
// Records

TextResult<> read_fields(const Object& members, const RecordShape& shape, FieldReader read_field, std::size_t skip) {
  const std::size_t count = shape.fields.size();
  // One bit for each declared key in a 64-bit word, so a shape can have at most 64 fields.
  std::uint64_t seen = 0;  // bit i: declared key i was given
  for (std::size_t k = 0; k < members.size(); ++k) {
    // The member at `skip` is passed over before any check: it counts neither as given nor as a
    // duplicate.
    if (k == skip) continue;
    const Member& m = members[k];
    std::size_t i = 0;
    while (i < count && shape.fields[i].key != m.key) ++i;
    if (i == count) continue;  // not declared: skipped with its value
    // Only declared keys can be duplicates; an undeclared one may repeat, as it was skipped above.
    if (seen & (std::uint64_t{1} << i)) return fail_text(duplicate_field_message(m.key));
    seen |= std::uint64_t{1} << i;
    if (auto r = read_field(i, m.value); !r) return r;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // In the keyed form only a Required field fails when missing; for the others the callback is
    // not called, so the field stays as the caller set it.
    if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].missing == Missing::Required) {
      return fail_text(missing_field_message(shape.fields[i].key));
    }
  }
  return {};
}

// The positional form is stricter than the keyed one: a field past the end of the list must be
// Default, so an optional one that may be missing from an object still fails here.
TextResult<> read_record(const Value& value, const RecordShape& shape, FieldReader read_field) {
  if (value.kind() == Value::Kind::Object) return read_fields(value.as_object(), shape, read_field);
  if (value.kind() != Value::Kind::Array) return fail_text(invalid_type(value, expected_kind::record(shape.name)));
  const Array& items = value.as_array();
  const std::size_t count = shape.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i < items.size()) {
      if (auto r = read_field(i, items[i]); !r) return r;
    } else if (shape.fields[i].missing != Missing::Default) {
      // The length quoted is the index of the first field neither given nor defaulted. With one
      // item for three fields, the second Default and the third Required, it is 2.
      return fail_text(invalid_length_message(i, expected_kind::record_length(shape.name, count)));
    }
  }
  // Surplus items are noticed only after the declared fields were read, so a bad field value is
  // reported before a list that is too long.
  if (items.size() > count) {
    return fail_text(invalid_length_message(items.size(), expected_kind::sequence_length(count)));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Records straight from the text

namespace {

tl::unexpected<Failure> failed(Failure f) { return tl::unexpected(std::move(f)); }

// The scanner's counterpart of read_fields(). Failures also carry a place in the text, so what has
// been taken from the scanner when error() is called matters.
Scanned<> scan_keyed(Scanner& s, const RecordShape& shape, FieldScanner scan_field) {
  const std::size_t count = shape.fields.size();
  if (auto r = s.enter(); !r) return r;
  s.eat();
  std::uint64_t seen = 0;  // bit i: declared key i was given
  std::string key;
  bool first = true;
  while (true) {
    auto more = s.next_member(first);
    if (!more) return failed(more.error());
    if (!*more) break;
    s.eat();
    if (auto r = s.scan_string(key); !r) return r;
    std::size_t i = 0;
    while (i < count && shape.fields[i].key != key) ++i;
    // Checked before the colon and the value, so a repeated key fails as a duplicate even if what
    // follows it is malformed.
    if (i < count && (seen & (std::uint64_t{1} << i))) {
      // The object's end is looked for (and a closing brace taken) before
      // the failure is placed.
      if (s.skip_whitespace() == '}') s.eat();
      return failed(s.error(duplicate_field_message(key)));
    }
    if (auto r = s.member_colon(); !r) return r;
    if (i == count) {
      // An undeclared member's value must still be scanned to find where it ends, so broken JSON
      // inside it fails the record.
      if (auto r = skip_value(s); !r) return r;
      continue;
    }
    seen |= std::uint64_t{1} << i;
    if (auto r = scan_field(i, s); !r) return r;
  }
  s.leave();
  if (auto r = s.end_object(); !r) return r;
  // Runs after the closing brace was taken: a syntax failure in the object comes before a missing
  // field, and the missing field is placed after the object.
  for (std::size_t i = 0; i < count; ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].missing == Missing::Required) {
      return failed(s.error(missing_field_message(shape.fields[i].key)));
    }
  }
  return {};
}

// Asks for an element for every declared field, even once the list has ended, so that trailing
// Default fields pass and any other one fails.
Scanned<> scan_positional(Scanner& s, const RecordShape& shape, FieldScanner scan_field) {
  const std::size_t count = shape.fields.size();
  if (auto r = s.enter(); !r) return r;
  s.eat();
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto more = s.next_element(first);
    if (!more) return failed(more.error());
    if (*more) {
      if (auto r = scan_field(i, s); !r) return r;
      continue;
    }
    if (shape.fields[i].missing == Missing::Default) continue;
    // The list's end is taken first, so the length failure is placed after it; if the end itself
    // is malformed, that failure wins.
    if (auto r = s.end_list(); !r) return r;
    return failed(s.error(invalid_length_message(i, expected_kind::record_length(shape.name, count))));
  }
  s.leave();
  // Items beyond the declared fields are not counted as in read_record(); end_list() meets them
  // where the end should be.
  return s.end_list();
}

}  // namespace

// The next character alone picks the form; it is only looked at here, and each form takes its own
// opening bracket.
Scanned<> scan_record(Scanner& s, const RecordShape& shape, FieldScanner scan_field) {
  const int c = s.skip_whitespace();
  if (c == -1) return failed(s.peek_error(text::kEofInValue));
  if (c == '{') return scan_keyed(s, shape, scan_field);
  if (c == '[') return scan_positional(s, shape, scan_field);
  return failed(s.invalid_type_of_next(expected_kind::record(shape.name)));
}

// Passes over one whole value of any kind, checking its syntax as it goes. Open containers are
// kept in a vector instead of by recursion, so deep nesting uses heap memory and not the call
// stack.
Scanned<> skip_value(Scanner& s) {
  struct Open {
    char bracket;
    bool first;
  };
  std::vector<Open> open;
  std::string scratch;  // texts passed over
  while (true) {
    // 1. One value starts here: a scalar is passed over, a list or object opened.
    const int c = s.skip_whitespace();
    switch (c) {
      case -1:
        return failed(s.peek_error(text::kEofInValue));
      case 'n':
      case 't':
      case 'f': {
        s.eat();
        // The first letter was taken above, so only the rest is matched: "ull" after the "n" of
        // "null".
        if (auto r = s.scan_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !r) return r;
        break;
      }
      case '"': {
        s.eat();
        if (auto r = s.scan_string(scratch); !r) return r;
        break;
      }
      case '[':
      case '{':
        s.eat();
        // Nothing inside is read yet; step 2 asks for the first entry, so "[]" is closed at once
        // without looking for a value.
        open.push_back({static_cast<char>(c), true});
        break;
      default: {
        if (c != '-' && (c < '0' || c > '9')) return failed(s.peek_error(text::kExpectedValue));
        if (c == '-') s.eat();
        // A minus sign is taken here and told to scan_number() as false; a first digit is left for
        // it to read.
        if (auto n = s.scan_number(c != '-'); !n) return failed(n.error());
        break;
      }
    }
    // 2. On to the next value inside the innermost open container, closing
    //    every container that ends on the way.
    while (!open.empty()) {
      // A reference, so that the flag handed to the scanner is the one kept for this container
      // while nested ones come and go.
      Open& top = open.back();
      if (top.bracket == '[') {
        auto more = s.next_element(top.first);
        if (!more) return failed(more.error());
        if (*more) break;
        if (auto r = s.end_list(); !r) return r;
      } else {
        auto more = s.next_member(top.first);
        if (!more) return failed(more.error());
        if (*more) {
          s.eat();
          if (auto r = s.scan_string(scratch); !r) return r;
          if (auto r = s.member_colon(); !r) return r;
          break;
        }
        if (auto r = s.end_object(); !r) return r;
      }
      // The closed container was itself a value of the one around it, so the loop goes on there.
      // In "[[1],2]" the end of the inner list leads to the outer list's next element, 2.
      open.pop_back();
    }
    // Reached with nothing open after a lone scalar or once the outermost container closed;
    // otherwise the next value starts at the top.
    if (open.empty()) return {};
  }
}

// ---------------------------------------------------------------------------
// Values

namespace {

// A Signed value is an integer, so it fails as an invalid value, while a Float is the wrong type
// even when it is whole, such as 3.0.
TextResult<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() > max) return fail_text(invalid_value(value, expected));
      return value.as_unsigned();
    case Value::Kind::Signed:
      return fail_text(invalid_value(value, expected));
    default:
      return fail_text(invalid_type(value, expected));
  }
}

TextResult<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                     std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      // Compared as unsigned, since a large value would not fit a signed type; `max` must
      // therefore not be negative. For an i32, 2147483648 fails here, and whatever passes can be
      // cast without loss.
      if (value.as_unsigned() > static_cast<std::uint64_t>(max)) {
        return fail_text(invalid_value(value, expected));
      }
      return static_cast<std::int64_t>(value.as_unsigned());
    case Value::Kind::Signed:
      if (value.as_signed() < min || value.as_signed() > max) {
        return fail_text(invalid_value(value, expected));
      }
      return value.as_signed();
    default:
      return fail_text(invalid_type(value, expected));
  }
}

}  // namespace

TextResult<std::uint64_t> read_u64(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), expected_kind::kU64);
}

// Takes the same range as read_u64(); only the type named in failures differs.
TextResult<std::uint64_t> read_usize(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), expected_kind::kUsize);
}

TextResult<std::uint32_t> read_u32(const Value& value) {
  auto r = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), expected_kind::kU32);
  if (!r) return fail_text(std::move(r.error()));
  // The range check above makes this narrowing lossless.
  return static_cast<std::uint32_t>(*r);
}

TextResult<std::int32_t> read_i32(const Value& value) {
  auto r = read_signed(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                       expected_kind::kI32);
  if (!r) return fail_text(std::move(r.error()));
  return static_cast<std::int32_t>(*r);
}

TextResult<std::int64_t> read_i64(const Value& value) {
  return read_signed(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     expected_kind::kI64);
}

// Integers are accepted too, so a float written without a fraction reads back; beyond 2^53 the
// conversion may round.
TextResult<double> read_f64(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      return static_cast<double>(value.as_unsigned());
    case Value::Kind::Signed:
      return static_cast<double>(value.as_signed());
    case Value::Kind::Float:
      return value.as_float();
    default:
      return fail_text(invalid_type(value, expected_kind::kF64));
  }
}

TextResult<std::string> read_text(const Value& value) {
  if (value.kind() != Value::Kind::String) return fail_text(invalid_type(value, expected_kind::kString));
  return value.as_string();
}

TextResult<bool> read_bool(const Value& value) {
  if (value.kind() != Value::Kind::Bool) return fail_text(invalid_type(value, expected_kind::kBoolean));
  return value.as_bool();
}

// Gives the index in `texts` of the named variant, written either as "name" or as an object with
// that one key, {"name":null} or {"name":{}}. Callers map the index to their enum, so the order of
// `texts` must match it.
TextResult<std::size_t> read_enum(const Value& value, std::span<const std::string_view> texts) {
  auto find = [&](const std::string& text) -> TextResult<std::size_t> {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    return fail_text(unknown_variant_message(text, texts));
  };
  switch (value.kind()) {
    case Value::Kind::String:
      return find(value.as_string());
    case Value::Kind::Object: {
      const Object& members = value.as_object();
      if (members.size() != 1) return fail_text(invalid_value(value, expected_kind::kMapWithSingleKey));
      // The name is checked before its content, so an unknown variant is reported even if its
      // content is wrong too.
      auto index = find(members[0].key);
      if (!index) return index;
      const Value& unit = members[0].value;
      // These variants carry no data: null or an empty object passes, and anything else, an empty
      // list included, is a type failure.
      bool is_unit = unit.is_null() || (unit.kind() == Value::Kind::Object && unit.as_object().empty());
      if (!is_unit) return fail_text(invalid_type(unit, expected_kind::kUnit));
      return index;
    }
    default:
      return fail_text(invalid_type(value, expected_kind::kStringOrMap));
  }
}

}  // namespace thandrosil::json
