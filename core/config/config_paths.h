// The paths of a configuration as a run folder records them, so the folder
// can be resumed from any working folder: what the run reads is made
// absolute against the folder the program was started in, what it writes is
// kept relative to the run folder and joined to it when the run is built.
//
// Pure: the caller names the folders, nothing is read or written. Safe from any thread.
#pragma once

#include <filesystem>

#include "core/config/config.h"

namespace thandrosil {

// Every relative input path made absolute against `base`: the openings file,
// the pairings file, a `pairing-engine` and an engine `cmd` (of every engine,
// kibitzer and `each`) that has a folder part, engine `dir`s and `book`s, the
// tablebase folders. A bare command name stays bare (it is looked up in PATH),
// and so does a path whose absolute form would not be UTF-8.
void anchor_input_paths(TournamentConfig& config, const std::filesystem::path& base);

// The run's outputs inside `run_folder`: `output.dir` set to it, and each
// relative `pgn`, `epd`, `jsonl` and `live-pgn` joined to it ("-" and
// absolute paths stay as they are).
void place_run_outputs(TournamentConfig& config, const std::filesystem::path& run_folder);

}  // namespace thandrosil
