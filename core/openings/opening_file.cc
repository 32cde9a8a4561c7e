#include "core/openings/opening_file.h"

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Error reading_error(const std::filesystem::path& path, const IoError& io) {
  return Error::opening(fmt::format("reading '{}': {}", path_text(path), io.text()));
}

}  // namespace

std::string opening_source_name(const std::filesystem::path& path) {
  std::string_view text = path.native();
  // A trailing separator does not make a new component: "books/" is named "books".
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  std::size_t slash = text.rfind('/');
  std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return path_text(path);
  return repair_utf8(last);
}

Result<std::string> read_opening_bytes(const std::filesystem::path& path) {
  // The platform layer opens close-on-exec, so an engine started later never
  // inherits the descriptor, and retries interrupted reads.
  Result<std::string> bytes = platform::read_file(path);
  if (!bytes) return fail(reading_error(path, bytes.error().io_error()));
  return bytes;
}

std::string_view take_line(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Result<std::string> read_opening_text(const std::filesystem::path& path) {
  auto bytes = read_opening_bytes(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) {
    return fail(reading_error(path, IoError::with_message(IoKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  // A byte-order mark some editors put first is no part of the text.
  if (bytes->starts_with(kByteOrderMark)) bytes->erase(0, kByteOrderMark.size());
  std::string_view rest = *bytes;
  for (std::size_t line = 1; !rest.empty(); ++line) {
    if (take_line(rest).size() > kMaxOpeningLineBytes) {
      return fail(
          Error::opening(fmt::format("{}:{}: line longer than {} bytes", path_text(path), line, kMaxOpeningLineBytes)));
    }
  }
  return bytes;
}

}  // namespace thandrosil
