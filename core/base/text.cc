/*
 * Cuts text into views without copying, and joins pieces into new strings; `split_lines` builds on
 * `split_fields`, and both `join` overloads share one template.
 */
#include "core/base/text.h"

#include "core/base/utf8.h"

namespace thandrosil {

namespace {

template <typename Item>
std::string join_items(std::span<const Item> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(items[i]);
  }
  return out;
}

}  // namespace

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  // Trimming both ends and putting the tail back keeps trailing white space.
  const std::string_view trimmed = trim_unicode_whitespace(text);
  // All-white text trims to a view that doesn't point into `text`, so it must return before the
  // pointer subtraction.
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::vector<std::string_view> split_fields(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    // For "a/" this sets `start` to 2, the text's size, where `substr` is still valid and gives
    // the final empty piece.
    start = at + 1;
  }
  return fields;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_fields(text, '\n');
  for (std::string_view& line : lines) {
    // Drops one carriage return at most: "a\r\r" becomes "a\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

std::string join(std::span<const std::string_view> items, std::string_view separator) {
  return join_items(items, separator);
}

std::string join(std::span<const std::string> items, std::string_view separator) {
  return join_items(items, separator);
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  // Without this, -1 ms would wrap to a huge value in the unsigned cast.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace thandrosil
