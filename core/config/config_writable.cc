/*
 * Tests single values against the limits the readers apply, and words number refusals with the
 * same message helpers.
 */
#include "core/config/config_writable.h"

#include <cmath>

#include "core/base/field_errors.h"
#include "core/base/utf8.h"
#include "core/config/config_tree.h"

namespace thandrosil::config_text {

std::optional<std::string> unwritable(std::uint64_t value) {
  // The limit itself is writable: 9223372036854775807 passes, 9223372036854775808 is refused.
  if (value <= kLargestWritableInteger) return std::nullopt;
  return invalid_value_message(FoundValue::unsigned_integer(value), kLargestWritableIntegerText);
}

std::optional<std::string> unwritable(double value) {
  if (std::isfinite(value)) return std::nullopt;
  return invalid_value_message(FoundValue::floating(value), kFiniteNumberText);
}

std::optional<std::string> unwritable_text(std::string_view text, bool path) {
  if (is_valid_utf8(text)) return std::nullopt;
  return std::string(path ? kPathNotUtf8 : kWriteFailure);
}

}  // namespace thandrosil::config_text
