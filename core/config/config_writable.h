// What both configuration writers refuse to write, each with the text the
// readers give for it (less the key the readers name for an integer beyond
// TOML's range, which these checks of a value alone do not know), so that a
// configuration that saves always loads.
// Each check answers the refusal's text, or nothing for a writable value.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/enums.h"

namespace thandrosil::config_text {

// The writers' own texts: a value no reader would give back.
inline constexpr std::string_view kWriteFailure = "an error occurred when writing a value";
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// Above the largest integer TOML holds.
std::optional<std::string> unwritable(std::uint64_t value);
// Not finite: no JSON form, and no way back through the interface.
std::optional<std::string> unwritable(double value);
// Not UTF-8; `path` words it as a path's failure.
std::optional<std::string> unwritable_text(std::string_view text, bool path);

// A value outside its enumeration.
template <ConfigEnum E>
std::optional<std::string> unwritable(E value) {
  if (static_cast<std::size_t>(value) >= enum_count<E>()) return std::string(kWriteFailure);
  return std::nullopt;
}

}  // namespace thandrosil::config_text
