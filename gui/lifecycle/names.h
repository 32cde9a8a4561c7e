// The text rules of saved names and recent paths: Unicode white space
// trimmed, the ASCII-case-insensitive identity of a name, the order of a list
// by the names' full Unicode lower-case forms, and the shown name of a path.
// Pure functions over UTF-8 text (through ICU); safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace thandrosil::lifecycle {

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// True when the texts are equal with the letters A-Z and a-z compared
// without regard to case (every other byte must match).
bool same_name(std::string_view a, std::string_view b);

// The full Unicode lower-case form (locale-independent, final sigma
// included); bytes that are not UTF-8 come back as U+FFFD.
std::string lower_case(std::string_view text);

// The path's last component as text, extension included ("match.toml");
// the whole path text when it has none (a root, a path ending in "..").
std::string shown_file_name(const std::filesystem::path& path);

}  // namespace thandrosil::lifecycle
