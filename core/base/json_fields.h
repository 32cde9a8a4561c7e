// The walks over a key table (core/base/json_keys.h): the one writer and the
// one reader of every record the event log carries and of the desktop
// program's lifecycle store.
//
// Writing goes through `ObjectWriter` (core/base/json_object.h) and follows the
// table's order and rules; reading goes through the strict record rules of
// core/base/json_record.h, with the record's shape made from the same table.
// A field's type picks its JSON form:
// - std::string: text; bool: true/false; double: number (required: not finite
//   fails the write; inside an optional: null);
// - std::uint64_t ("u64", or "usize" with kUsize), std::uint32_t ("u32"),
//   std::int32_t ("i32"), std::int64_t ("i64");
// - an enum: its text, from `enum_texts_of(value)` found beside the enum;
// - std::optional<T>: T, or absent (null, or left out with kOmitted);
// - std::vector<T>: a list of T;
// - `Value`, or a type that holds one (`HoldsValue`): any value, written as
//   held and read whole;
// - any other type: a nested record with a key table of its own.
//
// A record is read from a scanned tree (the event log, which scans each line
// first) or straight from the text (`parse_record`, for a document whose
// failures carry their line and column; the rules of "Records straight from
// the text" in core/base/json_record.h). It is written compact, or in the
// pretty layout of core/base/json_object.h.
//
// Include it only in the .cc files that write or read records: it brings the
// scanner's and the reader's templates along.
// Pure functions over the caller's values: safe on any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/field_errors.h"
#include "core/base/json_keys.h"
#include "core/base/json_object.h"
#include "core/base/json_record.h"
#include "core/base/result.h"

namespace thandrosil::json {

// A record with a key table.
template <typename T>
concept Tabled = requires { RecordName<T>::value; };

// A field that holds any JSON value: `Value` itself, or a type built from a
// `Value` that gives it back by `value()` (a holder may normalise what it is
// given; it is written back as it holds it).
template <typename T>
concept HoldsValue = std::same_as<T, Value> || (std::constructible_from<T, Value> && requires(const T& t) {
                       { t.value() } -> std::same_as<const Value&>;
                     });

// ---------------------------------------------------------------------------
// Operations

// The record as one object, in table order; fails as `ObjectWriter` does.
template <Tabled R>
TextResult<> write_record(std::string& out, const R& record);
// The same laid out in `form` (the pretty layout of a file).
template <Tabled R>
TextResult<> write_record(std::string& out, const R& record, Form form);
// The record's entries into an object already open (an event's body after its
// envelope); failures are kept by `w`.
template <Tabled R>
void write_record_fields(ObjectWriter& w, const R& record);

// A nested record, keyed or positional (`read_record` of json_record.h).
template <Tabled R>
TextResult<R> read_record_as(const Value& value);
// The keyed form over pairs already taken apart, leaving out the member at
// `skip` (`read_fields` of json_record.h).
template <Tabled R>
TextResult<R> read_record_fields(const Object& members, std::size_t skip);

// A record straight from the text: the value at the scanner's next byte.
template <Tabled R>
Scanned<R> scan_record_as(Scanner& s);
// A whole text that is one record with nothing but whitespace after it; the
// failure reads "{message} at line {} column {}".
template <Tabled R>
TextResult<R> parse_record(std::string_view text);

// The record's declared keys and what a missing one yields, made once from its table.
template <Tabled R>
const RecordShape& record_shape();

// ---------------------------------------------------------------------------
// Template definitions

namespace detail {

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;

template <typename T>
constexpr Missing missing_rule(unsigned rule) {
  if (rule & kDefaulted) return Missing::Default;
  return kIsOptional<T> ? Missing::Absent : Missing::Required;
}

template <typename T>
TextResult<> write_value(std::string& out, const T& value, Form form);

// A value inside an optional: a number that is not finite is null there.
template <typename T>
TextResult<> write_present_value(std::string& out, const T& value, Form form) {
  if constexpr (std::is_same_v<T, double>) {
    write_float(out, value);
    return {};
  } else {
    return write_value(out, value, form);
  }
}

template <typename T>
TextResult<> write_value(std::string& out, const T& value, Form form) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    write_bool(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    return write_number(out, value);
  } else if constexpr (std::is_enum_v<T>) {
    write_string(out, enum_texts_of(value)[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
    write_unsigned(out, value);
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t>) {
    write_signed(out, value);
  } else if constexpr (std::is_same_v<T, Value>) {
    json::write_value_in(out, value, form);
  } else if constexpr (HoldsValue<T>) {
    json::write_value_in(out, value.value(), form);
  } else {
    static_assert(Tabled<T>, "a field of a type with no JSON form and no key table");
    return write_record(out, value, form);
  }
  return {};
}

// The visitor that writes each key of a table.
struct EntryWriter {
  ObjectWriter& w;

  template <typename T>
  void operator()(std::string_view key, const T& field, unsigned rule = kPlain) const {
    if constexpr (kIsOptional<T>) {
      auto write = [](std::string& out, const typename T::value_type& v, Form form) {
        return write_present_value(out, v, form);
      };
      if (rule & kOmitted) {
        w.present(key, field, write);
      } else {
        w.optional(key, field, write);
      }
    } else if constexpr (kIsList<T>) {
      if ((rule & kOmitted) && field.empty()) return;
      w.list(key, field,
             [](std::string& out, const typename T::value_type& v, Form form) { return write_value(out, v, form); });
    } else if constexpr (std::is_same_v<T, bool>) {
      if ((rule & kOmitted) && !field) return;
      w.boolean(key, field);
    } else {
      std::string& out = w.key(key);
      w.nested(key, write_value(out, field, w.inner()));
    }
  }
};

template <typename T>
TextResult<T> read_value(const Value& value, unsigned rule) {
  if constexpr (kIsOptional<T>) {
    return read_optional(value, [rule](const Value& v) { return read_value<typename T::value_type>(v, rule); });
  } else if constexpr (kIsList<T>) {
    return read_list<typename T::value_type>(
        value, [rule](const Value& v) { return read_value<typename T::value_type>(v, rule); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(value);
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum_as<T>(value, enum_texts_of(T{}));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return (rule & kUsize) ? read_usize(value) : read_u64(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(value);
  } else if constexpr (HoldsValue<T>) {
    return T(value);
  } else {
    static_assert(Tabled<T>, "a field of a type with no JSON form and no key table");
    return read_record_as<T>(value);
  }
}

// Reads the value of the table's key number `index` into its field.
template <Tabled R>
TextResult<> read_field_at(R& record, std::size_t index, const Value& value) {
  TextResult<> result;
  std::size_t n = 0;
  visit_fields(record, [&](std::string_view, auto& field, unsigned rule = kPlain) {
    if (n++ != index) return;
    using T = std::remove_cvref_t<decltype(field)>;
    result = assign(field, read_value<T>(value, rule));
  });
  return result;
}

// The text a scalar's type error names (that of its reader above).
template <typename T>
constexpr std::string_view expected_scalar(unsigned rule) {
  if constexpr (std::is_same_v<T, std::string>) {
    return expected_kind::kString;
  } else if constexpr (std::is_same_v<T, bool>) {
    return expected_kind::kBoolean;
  } else if constexpr (std::is_same_v<T, double>) {
    return expected_kind::kF64;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return (rule & kUsize) ? expected_kind::kUsize : expected_kind::kU64;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return expected_kind::kU32;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return expected_kind::kI32;
  } else {
    static_assert(std::is_same_v<T, std::int64_t>);
    return expected_kind::kI64;
  }
}

// A field's value straight from the text, by the same rules as `read_value`.
template <typename T>
Scanned<T> scan_value(Scanner& s, unsigned rule) {
  if constexpr (kIsOptional<T>) {
    if (s.skip_whitespace() == 'n') {
      s.eat();
      if (auto r = s.scan_ident("ull"); !r) return tl::unexpected(r.error());
      return T();
    }
    auto inner = scan_value<typename T::value_type>(s, rule);
    if (!inner) return tl::unexpected(inner.error());
    return T(std::move(*inner));
  } else if constexpr (kIsList<T>) {
    return scan_list<typename T::value_type>(
        s, [rule](Scanner& in) { return scan_value<typename T::value_type>(in, rule); });
  } else if constexpr (HoldsValue<T>) {
    Value value;
    if (auto r = s.scan_value(value); !r) return tl::unexpected(r.error());
    return T(std::move(value));
  } else if constexpr (std::is_enum_v<T>) {
    return scan_judged(s, [rule](const Value& v) { return read_value<T>(v, rule); });
  } else if constexpr (Tabled<T>) {
    return scan_record_as<T>(s);
  } else {
    return scan_scalar(s, expected_scalar<T>(rule), [rule](const Value& v) { return read_value<T>(v, rule); });
  }
}

// Reads the value of the table's key number `index` into its field, from the text.
template <Tabled R>
Scanned<> scan_field_at(R& record, std::size_t index, Scanner& s) {
  Scanned<> result;
  std::size_t n = 0;
  visit_fields(record, [&](std::string_view, auto& field, unsigned rule = kPlain) {
    if (n++ != index) return;
    auto value = scan_value<std::remove_cvref_t<decltype(field)>>(s, rule);
    if (!value) {
      result = tl::unexpected(std::move(value.error()));
      return;
    }
    field = std::move(*value);
  });
  return result;
}

template <Tabled R>
struct ShapeOf {
  ShapeOf() {
    R probe{};
    visit_fields(probe, [this](std::string_view key, auto& field, unsigned rule = kPlain) {
      rules.push_back(FieldRule{key, missing_rule<std::remove_cvref_t<decltype(field)>>(rule)});
    });
    shape = RecordShape{RecordName<R>::value, rules};
  }
  std::vector<FieldRule> rules;  // keys are the table's literals
  RecordShape shape;
};

}  // namespace detail

template <Tabled R>
const RecordShape& record_shape() {
  static const detail::ShapeOf<R> made;
  return made.shape;
}

template <Tabled R>
void write_record_fields(ObjectWriter& w, const R& record) {
  visit_fields(record, detail::EntryWriter{w});
}

template <Tabled R>
TextResult<> write_record(std::string& out, const R& record, Form form) {
  ObjectWriter w(out, form);
  write_record_fields(w, record);
  return w.close();
}

template <Tabled R>
TextResult<> write_record(std::string& out, const R& record) {
  return write_record(out, record, Form{});
}

template <Tabled R>
TextResult<R> read_record_as(const Value& value) {
  R record{};
  auto field = [&](std::size_t i, const Value& v) { return detail::read_field_at(record, i, v); };
  if (auto r = read_record(value, record_shape<R>(), field); !r) return fail_text(std::move(r.error()));
  return record;
}

template <Tabled R>
Scanned<R> scan_record_as(Scanner& s) {
  R record{};
  auto field = [&](std::size_t i, Scanner& in) { return detail::scan_field_at(record, i, in); };
  if (auto r = scan_record(s, record_shape<R>(), field); !r) return tl::unexpected(std::move(r.error()));
  return record;
}

template <Tabled R>
TextResult<R> parse_record(std::string_view text) {
  Scanner s(text);
  auto record = scan_record_as<R>(s);
  if (!record) return fail_text(record.error().to_string());
  if (auto r = s.end(); !r) return fail_text(r.error().to_string());
  return std::move(*record);
}

template <Tabled R>
TextResult<R> read_record_fields(const Object& members, std::size_t skip) {
  R record{};
  auto field = [&](std::size_t i, const Value& v) { return detail::read_field_at(record, i, v); };
  if (auto r = read_fields(members, record_shape<R>(), field, skip); !r) return fail_text(std::move(r.error()));
  return record;
}

}  // namespace thandrosil::json
