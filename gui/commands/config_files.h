// The bodies of the setup screen's commands that work on files and on the
// configuration alone, never on the session: loading and saving a
// configuration file, checking a configuration with the preflight report,
// telling whether an output folder holds a run, the demonstration match, and
// showing a path in the desktop's file manager.
//
// Threads: any; the only shared state touched is the lifecycle store, under
// its own lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/config/config.h"
#include "core/tournament/preflight.h"
#include "gui/lifecycle/store.h"
#include "gui/records/shell.h"

namespace thandrosil::commands {

// ---------------------------------------------------------------------------
// Texts

// The reason a demonstration cannot run; the interface shows it as it is.
inline constexpr std::string_view kDemoUnavailable =
    "The demo engine is not included in this build. Build the workspace pellmora binary or choose your own engines.";
// The test engine's file name, looked for beside the running program.
inline constexpr std::string_view kDemoEngineName = "pellmora";
// The folder `output_status` inspects when the configuration names none.
inline constexpr std::string_view kDefaultOutputFolder = "thandrosil-out";

// ---------------------------------------------------------------------------
// The configuration as the interface sends it

// Reads the interface's JSON form. Errors: "invalid configuration: {}" with
// the model's message.
TextResult<TournamentConfig> read_config_value(const json::Value& cfg);

// ---------------------------------------------------------------------------
// Bodies

// Reads the TOML file at `path` and answers the configuration's JSON text;
// remembers the path among the recent configurations (a failure to remember
// is dropped). Errors: "io error: {}", "config error: {}".
TextResult<std::string> load_config_file(std::string_view path, lifecycle::LifecycleStore& store);

// Writes `cfg` as TOML to `path` (`write_file_replacing`) and remembers the
// path. Errors: "invalid configuration: {}" (nothing written), the TOML
// writer's core error text, the system's text of a failed write (the file
// then holds what it held before).
TextResult<> save_config_file(std::string_view path, const json::Value& cfg, lifecycle::LifecycleStore& store);

// Replaces the file at `path` with `bytes` by `platform::replace_file`: never
// less than a whole version, a link written through, the permission bits
// kept. Errors: the system's text; a failed write leaves `path` as it was.
TextResult<> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The preflight report of `cfg` as a start would find it: without blocking
// findings, its engines are handshaken too (`preflight_with_handshakes`), so
// an engine that cannot play the run is a finding here as at the start.
// Blocking findings are part of the report. Errors: "invalid configuration:
// {}"; the start error of an engine that fails its handshake.
TextResult<PreflightReport> validate_config_value(const json::Value& cfg);

// "empty", "unfinished" or "finished": the event log of the configuration's
// output folder ("thandrosil-out" under the current folder when it names
// none). Errors: "invalid configuration: {}", "io error: {}".
TextResult<std::string> inspect_output_dir(const json::Value& cfg);

// The demonstration match of two pellmora engines, with the engine found
// beside the running program (/proc/self/exe), else the bare name and
// "available" false. Never fails.
DemoSetup demo_match_config();
// The same with the folder looked in given (nothing: none could be formed).
DemoSetup demo_match_config_in(const std::optional<std::filesystem::path>& program_folder);

// Shows `path` in the file manager: a folder (links followed) itself,
// anything else the folder that holds it, as one absolute argument of
// `opener` (xdg-open), started without a shell and not waited for. Errors:
// "cannot reveal {target}: {system text}" when the opener cannot start.
TextResult<> reveal_in_file_manager(std::string_view path, std::string_view opener = "xdg-open");

}  // namespace thandrosil::commands
