/*
 * Resolves the documents folder and the data home from environment variables and the user-dirs
 * file. documents_folder picks the configuration folder, reads the file and passes its text with
 * the home folder to parse_user_dirs_documents, which touches neither environment nor disk. An
 * empty path stands for an unknown home, and nothing is cached between calls.
 */
#include "core/platform/folders.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/platform/files.h"

namespace thandrosil::platform {
namespace {

// An environment value that names an absolute folder; empty and relative
// values are ignored, as the base-directory rules say.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is caught here too, as its first character is the terminating NUL.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path home_folder() { return absolute_env("HOME").value_or(std::filesystem::path()); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The value of a line `XDG_DOCUMENTS_DIR="…"`: the text between the quotes
// with the shell escapes (\" \\ \$ \`) undone; nothing for any other line.
std::optional<std::string> documents_value(std::string_view line) {
  line = trim_blanks(line);
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  if (!line.starts_with(kKey)) return std::nullopt;
  line = trim_blanks(line.substr(kKey.size()));
  // Rejects longer keys that share the prefix: XDG_DOCUMENTS_DIR_OLD leaves "_OLD" here, not '='.
  if (!line.starts_with('=')) return std::nullopt;
  line = trim_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return value;
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // value: a\"b gives a"b.
    if (c == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else {
      value += c;
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs_documents(std::string_view text,
                                                               const std::filesystem::path& home) {
  std::optional<std::string> value;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 on a last line without a line feed and the
    // loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (trim_blanks(line).starts_with('#')) continue;
    // A malformed later line yields nothing and leaves the earlier value in place.
    if (std::optional<std::string> found = documents_value(line)) value = std::move(found);  // the last line wins
  }
  if (!value) return std::nullopt;
  std::filesystem::path folder;
  constexpr std::string_view kHome = "$HOME";
  // The name must end here or at a slash, so "$HOMEX/Docs" is not expanded and ends in the refusal
  // below.
  if (value->starts_with(kHome) && (value->size() == kHome.size() || (*value)[kHome.size()] == '/')) {
    if (home.empty()) return std::nullopt;
    // relative_path drops the leading slash; joining an absolute path would replace home. With
    // home /home/u, "$HOME/Docs" leaves "/Docs", then "Docs", and gives /home/u/Docs.
    folder = home / std::filesystem::path(value->substr(kHome.size())).relative_path();
  } else if (value->starts_with('/')) {
    folder = *value;
  } else {
    return std::nullopt;
  }
  folder = folder.lexically_normal();
  // Normalising keeps a trailing slash, so "/home/u/" becomes "/home/u" here and can match home in
  // the next check. The root stays as it is.
  if (folder.has_filename() == false && folder != folder.root_path()) folder = folder.parent_path();
  if (!home.empty() && folder == home.lexically_normal()) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> documents_folder() {
  const std::filesystem::path home = home_folder();
  std::optional<std::filesystem::path> config = absolute_env("XDG_CONFIG_HOME");
  if (!config) {
    if (home.empty()) return std::nullopt;
    config = home / ".config";
  }
  Result<std::string> text = read_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  return parse_user_dirs_documents(*text, home);
}

Result<std::filesystem::path> data_home_folder() {
  // A relative or empty XDG_DATA_HOME counts as unset and falls through to HOME.
  if (std::optional<std::filesystem::path> data = absolute_env("XDG_DATA_HOME")) return *data;
  const std::filesystem::path home = home_folder();
  if (home.empty()) return fail(IoError::with_message(IoKind::NotFound, "neither XDG_DATA_HOME nor HOME is set"));
  return home / ".local" / "share";
}

}  // namespace thandrosil::platform
