#include "core/config/config_paths.h"

#include <optional>
#include <string>

#include "core/base/utf8.h"

namespace thandrosil {

namespace {

namespace fs = std::filesystem;

// A relative path joined to `base`; left alone when absolute, empty, or when
// the joined text would not be UTF-8 (a configuration holds only UTF-8 text).
void anchor_path(std::string& path, const fs::path& base) {
  if (path.empty() || fs::path(path).is_absolute()) return;
  std::string joined = (base / path).string();
  if (is_valid_utf8(joined)) path = std::move(joined);
}

void anchor_optional_path(std::optional<std::string>& path, const fs::path& base) {
  if (path) anchor_path(*path, base);
}

// A command is a path only with a folder part; a bare name is PATH's.
void anchor_command(std::optional<std::string>& command, const fs::path& base) {
  if (command && !fs::path(*command).parent_path().empty()) anchor_path(*command, base);
}

void anchor_engine_paths(EngineConfig& engine, const fs::path& base) {
  anchor_command(engine.cmd, base);
  anchor_optional_path(engine.dir, base);
  anchor_optional_path(engine.book, base);
}

}  // namespace

void anchor_input_paths(TournamentConfig& config, const fs::path& base) {
  for (EngineConfig& engine : config.engine) anchor_engine_paths(engine, base);
  for (EngineConfig& kibitzer : config.kibitzer) anchor_engine_paths(kibitzer, base);
  if (config.each) anchor_engine_paths(*config.each, base);
  anchor_command(config.pairing_engine, base);
  if (config.openings) anchor_optional_path(config.openings->file, base);
  anchor_optional_path(config.pairings_file, base);
  if (config.tb) {
    for (std::string& folder : config.tb->path) anchor_path(folder, base);
  }
}

void place_run_outputs(TournamentConfig& config, const fs::path& run_folder) {
  OutputConfig& output = config.output;
  output.dir = run_folder.string();
  for (std::optional<std::string>* path : {&output.pgn, &output.epd, &output.jsonl, &output.live_pgn}) {
    if (*path && **path != "-" && !path->value().empty() && fs::path(**path).is_relative()) {
      **path = (run_folder / **path).string();
    }
  }
}

}  // namespace thandrosil
