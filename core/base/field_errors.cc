/*
 * Turns what a reader found and what it expected into finished error texts. Each FoundValue
 * factory renders its value to a string at once, so the message functions only splice ready
 * descriptions and never see the value's type. The unknown-field and unknown-variant messages hand
 * their names to expected_list, after dealing with an empty list themselves. Numbers and strings
 * pass through float_text and quoted_text, which lay out digits and escapes by hand so that the
 * wording stays fixed.
 */
#include "core/base/field_errors.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace thandrosil {

FoundValue FoundValue::boolean(bool value) { return FoundValue(fmt::format("boolean `{}`", value)); }
FoundValue FoundValue::unsigned_integer(std::uint64_t value) { return FoundValue(fmt::format("integer `{}`", value)); }
FoundValue FoundValue::signed_integer(std::int64_t value) { return FoundValue(fmt::format("integer `{}`", value)); }
// Uses float_text so that a whole value keeps its ".0": 5 becomes floating point `5.0`, distinct
// from integer `5`.
FoundValue FoundValue::floating(double value) {
  return FoundValue(fmt::format("floating point `{}`", float_text(value)));
}
FoundValue FoundValue::text(std::string_view value) { return FoundValue("string " + quoted_text(value)); }
FoundValue FoundValue::null() { return FoundValue("null"); }
FoundValue FoundValue::sequence() { return FoundValue("sequence"); }
FoundValue FoundValue::map() { return FoundValue("map"); }
FoundValue FoundValue::other(std::string_view description) { return FoundValue(std::string(description)); }

namespace expected_kind {

std::string record(std::string_view name) { return fmt::format("struct {}", name); }

std::string record_length(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

std::string sequence_length(std::size_t fields) {
  return fmt::format("{} element{} in sequence", fields, fields == 1 ? "" : "s");
}

// The bound is exclusive: 3 variants allow indexes 0 to 2.
std::string variant_index(std::size_t variants) { return fmt::format("variant index 0 <= i < {}", variants); }

}  // namespace expected_kind

// An empty span would fall through to a bare "one of ", so callers test for it first. Names are
// inserted as given, without escaping.
std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_field_message(std::string_view field, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, expected_list(fields));
}

std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, expected_list(variants));
}

std::string missing_field_message(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_message(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string invalid_type_message(const FoundValue& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found.description(), expected);
}

std::string invalid_value_message(const FoundValue& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found.description(), expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also catches -0.0, which a test for less than zero would miss. Negating here keeps a
  // second minus out of the digits.
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";
  // The shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde±x"); the layout below then places the decimal point itself.
  char buffer[64];
  // to_chars writes no terminator, so result.ptr marks the end. The longest shortest form takes
  // about 23 characters, well within the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, hence the copy. It accepts the sign and leading zeros: "+02"
  // gives 2.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // value = digits × 10^k
  // Whole values: 1500 has digits "15", kk 4 and k 2, so two zeros follow. 1e16 has kk 17 and
  // takes the exponent form instead.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.00123, kk is -2, so two zeros precede "123". The smallest power of ten written this
    // way is 1e-5.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // Printing the exponent afresh drops the plus sign and zero padding of to_chars: "1e-07"
    // becomes "1e-7".
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string quoted_text(std::string_view value) {
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and pass
    // the test for control characters.
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        // This continues the for loop, not the switch, so the raw byte is not appended again
        // below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
      // The C1 control characters U+0080..U+009F are escaped like the C0 ones.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(value[i + 1]));
      ++i;
    } else {
      // Other bytes, including those of longer UTF-8 sequences, are copied unchanged and not
      // validated.
      out += value[i];
    }
  }
  out += '"';
  return out;
}

}  // namespace thandrosil
