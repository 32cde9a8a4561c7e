// Small text helpers shared by the readers of engine output, FEN and command
// lines, and the one rule for whole milliseconds of a duration.
//
// Pure functions; views returned point into the caller's text and live as
// long as it does. Any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace thandrosil {

// The text without its leading Unicode white space; trailing white space stays.
std::string_view trim_leading_unicode_whitespace(std::string_view text);

// The pieces between the separators, empty ones included: "a//b" gives "a",
// "", "b"; the empty text gives one empty piece.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

// The lines of the text split at line feeds, each without a final carriage
// return; a final line feed leaves an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The items with the separator between each two.
std::string join(std::span<const std::string_view> items, std::string_view separator);
std::string join(std::span<const std::string> items, std::string_view separator);

// The whole milliseconds of a duration, truncated; 0 for one that is not positive.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);

}  // namespace thandrosil
