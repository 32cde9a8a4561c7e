/*
 * Converts between unsigned decimal text and integers without locale or exceptions. The
 * signed-looking forms strip one plus and the 32-bit forms narrow a 64-bit result, so digit and
 * overflow checks live in one loop.
 */
#include "core/base/decimal.h"

#include <charconv>
#include <limits>

namespace thandrosil {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // A lone "+" becomes empty and "++5" keeps a plus; both are then refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits_u64(text);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits_u32(text);
}

std::optional<std::uint64_t> parse_digits_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently: after 1844674407370955161
    // a 5 still fits, a 6 does not.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_digits_u32(std::string_view text) {
  const std::optional<std::uint64_t> value = parse_digits_u64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];  // 2^64 - 1 has 20
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace thandrosil
