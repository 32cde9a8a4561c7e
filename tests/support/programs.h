// Where the tests find programs and checked-in files: the build's own
// programs, the project's sources, and the Debian engines and tools.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace thandrosil::testing {

// A program of this build (bin/<name>: pellmora, perft, the scripted engines).
inline std::string built_program(std::string_view name) {
  return (std::filesystem::path(THANDROSIL_BIN_DIR) / name).string();
}

inline std::string pellmora_path() { return built_program("pellmora"); }

// A file of the project, by its path from the project folder.
inline std::filesystem::path source_file(std::string_view relative) {
  return std::filesystem::path(THANDROSIL_SOURCE_DIR) / relative;
}

// The 3-4 piece Syzygy tables: $THANDROSIL_TABLEBASES, else ../shared/tablebases
// beside the project (made canonical); "" when neither holds them.
inline std::string shared_tablebases() {
  const char* env = std::getenv("THANDROSIL_TABLEBASES");
  const std::filesystem::path folder = env && *env ? std::filesystem::path(env) : source_file("../shared/tablebases");
  std::error_code error;
  if (!std::filesystem::exists(folder / "KQvK.rtbw", error)) return {};
  return std::filesystem::canonical(folder, error).string();
}

// A Debian engine under /usr/games, or "" when it is not installed.
inline std::string installed_engine(std::string_view name) {
  const std::filesystem::path path = std::filesystem::path("/usr/games") / name;
  return std::filesystem::exists(path) ? path.string() : std::string();
}

// A Debian chess tool from /usr/games or the search path; none when absent.
inline std::optional<std::filesystem::path> find_tool(std::string_view name) {
  std::filesystem::path games = std::filesystem::path("/usr/games") / name;
  if (std::filesystem::exists(games)) return games;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
      if (std::filesystem::exists(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace thandrosil::testing
