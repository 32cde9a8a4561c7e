#include "core/base/json_record.h"

#include <limits>

#include "core/base/field_errors.h"
#include "core/base/result.h"

namespace thandrosil::json {

namespace {

FoundValue found(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return FoundValue::null();
    case Value::Kind::Bool: return FoundValue::boolean(value.as_bool());
    case Value::Kind::Unsigned: return FoundValue::unsigned_integer(value.as_unsigned());
    case Value::Kind::Signed: return FoundValue::signed_integer(value.as_signed());
    case Value::Kind::Float: return FoundValue::floating(value.as_float());
    case Value::Kind::String: return FoundValue::text(value.as_string());
    case Value::Kind::Array: return FoundValue::sequence();
    case Value::Kind::Object: break;
  }
  return FoundValue::map();
}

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
  std::uint64_t seen = 0;  // bit i: declared key i was given
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k == skip) continue;
    const Member& m = members[k];
    std::size_t i = 0;
    while (i < count && shape.fields[i].key != m.key) ++i;
    if (i == count) continue;  // not declared: skipped with its value
    if (seen & (std::uint64_t{1} << i)) return fail_text(duplicate_field_message(m.key));
    seen |= std::uint64_t{1} << i;
    if (auto r = read_field(i, m.value); !r) return r;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && shape.fields[i].missing == Missing::Required) {
      return fail_text(missing_field_message(shape.fields[i].key));
    }
  }
  return {};
}

TextResult<> read_record(const Value& value, const RecordShape& shape, FieldReader read_field) {
  if (value.kind() == Value::Kind::Object) return read_fields(value.as_object(), shape, read_field);
  if (value.kind() != Value::Kind::Array) return fail_text(invalid_type(value, expected_kind::record(shape.name)));
  const Array& items = value.as_array();
  const std::size_t count = shape.fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i < items.size()) {
      if (auto r = read_field(i, items[i]); !r) return r;
    } else if (shape.fields[i].missing != Missing::Default) {
      return fail_text(invalid_length_message(i, expected_kind::record_length(shape.name, count)));
    }
  }
  if (items.size() > count) {
    return fail_text(invalid_length_message(items.size(), expected_kind::sequence_length(count)));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Values

namespace {

TextResult<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() > max) return fail_text(invalid_value(value, expected));
      return value.as_unsigned();
    case Value::Kind::Signed: return fail_text(invalid_value(value, expected));
    default: return fail_text(invalid_type(value, expected));
  }
}

TextResult<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max, std::string_view expected) {
  switch (value.kind()) {
    case Value::Kind::Unsigned:
      if (value.as_unsigned() > static_cast<std::uint64_t>(max)) {
        return fail_text(invalid_value(value, expected));
      }
      return static_cast<std::int64_t>(value.as_unsigned());
    case Value::Kind::Signed:
      if (value.as_signed() < min || value.as_signed() > max) {
        return fail_text(invalid_value(value, expected));
      }
      return value.as_signed();
    default: return fail_text(invalid_type(value, expected));
  }
}

}  // namespace

TextResult<std::uint64_t> read_u64(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), expected_kind::kU64);
}

TextResult<std::uint64_t> read_usize(const Value& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), expected_kind::kUsize);
}

TextResult<std::uint32_t> read_u32(const Value& value) {
  auto r = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), expected_kind::kU32);
  if (!r) return fail_text(std::move(r.error()));
  return static_cast<std::uint32_t>(*r);
}

TextResult<std::int32_t> read_i32(const Value& value) {
  auto r = read_signed(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), expected_kind::kI32);
  if (!r) return fail_text(std::move(r.error()));
  return static_cast<std::int32_t>(*r);
}

TextResult<std::int64_t> read_i64(const Value& value) {
  return read_signed(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), expected_kind::kI64);
}

TextResult<double> read_f64(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Unsigned: return static_cast<double>(value.as_unsigned());
    case Value::Kind::Signed: return static_cast<double>(value.as_signed());
    case Value::Kind::Float: return value.as_float();
    default: return fail_text(invalid_type(value, expected_kind::kF64));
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

TextResult<std::size_t> read_enum(const Value& value, std::span<const std::string_view> texts) {
  auto find = [&](const std::string& text) -> TextResult<std::size_t> {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return i;
    }
    return fail_text(unknown_variant_message(text, texts));
  };
  switch (value.kind()) {
    case Value::Kind::String: return find(value.as_string());
    case Value::Kind::Object: {
      const Object& members = value.as_object();
      if (members.size() != 1) return fail_text(invalid_value(value, expected_kind::kMapWithSingleKey));
      auto index = find(members[0].key);
      if (!index) return index;
      const Value& unit = members[0].value;
      bool is_unit = unit.is_null() || (unit.kind() == Value::Kind::Object && unit.as_object().empty());
      if (!is_unit) return fail_text(invalid_type(unit, expected_kind::kUnit));
      return index;
    }
    default: return fail_text(invalid_type(value, expected_kind::kStringOrMap));
  }
}

}  // namespace thandrosil::json
