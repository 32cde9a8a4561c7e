// Integer arithmetic that stops at the ends of its type instead of wrapping:
// times, counts and sizes from configuration files, logs and engines may be
// as large as their type holds, and a sum of two of them must not come out
// small.
//
// Pure functions; any thread may call them.
#pragma once

#include <concepts>
#include <limits>
#include <utility>

namespace thandrosil {

// `a + b`, exact over the mathematical integers, held to the range of `a`'s
// type: a sum past either end is that end. `b` may be of another integer type.
template <std::integral T, std::integral U>
constexpr T saturating_add(T a, U b) {
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // `a` is in range, so the sum leaves it on the side `b` points to.
  return std::cmp_greater(b, 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// `a - b` held to the range of `a`'s type; for unsigned types, 0 when `b` is
// larger than `a`.
template <std::integral T, std::integral U>
constexpr T saturating_sub(T a, U b) {
  T difference{};
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return std::cmp_greater(b, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// `a * b` held to the range of `a`'s type.
template <std::integral T, std::integral U>
constexpr T saturating_mul(T a, U b) {
  T product{};
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return std::cmp_less(a, 0) != std::cmp_less(b, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

}  // namespace thandrosil
