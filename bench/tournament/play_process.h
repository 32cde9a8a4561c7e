// `play` started as a process of its own on a configuration and a run
// folder, its output on the null device, as the benchmarks that time the
// program users run start it. THANDROSIL_PLAY names another `play` binary to
// measure (another build's, say); the build's own by default.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/platform/process.h"

namespace thandrosil::bench {

inline std::string play_binary() {
  const char* other = std::getenv("THANDROSIL_PLAY");
  return other ? std::string(other) : std::string(THANDROSIL_BIN_DIR) + "/play";
}

// The shell execs `play`, so the child's pid is play's.
inline Result<platform::SpawnedChild> spawn_play(const std::filesystem::path& config,
                                                 const std::filesystem::path& run) {
  return platform::spawn_child(
      {"/bin/sh",
       {"-c", "exec \"$0\" \"$1\" \"$2\" >/dev/null 2>&1", play_binary(), config.string(), run.string()},
       {},
       std::nullopt,
       true});
}

}  // namespace thandrosil::bench
