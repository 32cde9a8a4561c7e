/*
 * Does the file and configuration work behind the setup commands. A configuration that arrives as
 * JSON goes through `read_config_value` before anything acts on it, so saving, checking and the
 * output folder's state refuse a bad one with the same text. Loading runs the other way, from the
 * file's text through the model to JSON text. Loading and saving report a path to the lifecycle
 * store only once their own work has succeeded.
 */
#include "gui/commands/config_files.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/config/config_text.h"
#include "core/events/replay.h"
#include "core/platform/exclusive_file.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/tournament/engine_handshakes.h"
#include "gui/lifecycle/setups.h"

namespace thandrosil::commands {

namespace {

namespace fs = std::filesystem;

// The system's own text of a failed file operation, without the kind prefix.
std::string system_text(const Error& error) {
  // Only an Io error carries a system text; any other kind falls back to its full text.
  return error.kind() == ErrorKind::Io ? error.io_error().text() : error.to_string();
}

json::Value text_value(std::string_view text) { return json::Value::string(std::string(text)); }

// Sorts the members by key, so callers may list them in reading order. The nested objects of the
// demonstration are built through here too, which sorts each level.
json::Value member_object(std::vector<json::Member> members) {
  json::Value object = json::Value::object(std::move(members));
  json::sort_members(object);
  return object;
}

json::Value demo_engine(std::string_view name, std::string_view cmd, std::string_view seed) {
  json::Array args;
  // Each flag and its value are separate entries: the first engine gets --name, Demo A, --seed, 1,
  // with the name's space kept inside one argument.
  for (std::string_view arg : {std::string_view("--name"), name, std::string_view("--seed"), seed}) {
    args.push_back(text_value(arg));
  }
  return member_object(
      {{"name", text_value(name)}, {"cmd", text_value(cmd)}, {"args", json::Value::array(std::move(args))}});
}

json::Value demo_configuration(std::string_view engine_path) {
  using V = json::Value;
  // Both sides run the same program and differ only in name and seed.
  return member_object({
      {"event", text_value("Thandrosil demo match")},
      {"site", text_value("localhost")},
      {"format", text_value("match")},
      {"games", V::unsigned_integer(4)},
      {"repeat", V::boolean(true)},
      {"maxmoves", V::unsigned_integer(80)},
      {"engine", V::array({demo_engine("Demo A", engine_path, "1"), demo_engine("Demo B", engine_path, "2")})},
      {"each", member_object({{"tc", text_value("10+0.1")}, {"timemargin", V::unsigned_integer(50)}})},
      {"draw", member_object({{"movenumber", V::unsigned_integer(40)},
                              {"movecount", V::unsigned_integer(8)},
                              {"score", V::unsigned_integer(20)}})},
      {"resign", member_object({{"movecount", V::unsigned_integer(5)}, {"score", V::unsigned_integer(900)}})},
      {"output", member_object({{"pgn", text_value("games.pgn")}, {"rating-interval", V::unsigned_integer(1)}})},
  });
}

}  // namespace

TextResult<TournamentConfig> read_config_value(const json::Value& cfg) {
  std::string text;
  // The model's parser takes text, so the value is written out and parsed again; its checks then
  // apply to whatever the interface sent.
  json::write_value(text, cfg);
  auto config = parse_config_json(text);
  if (!config) return fail_text(fmt::format("invalid configuration: {}", config.error().payload_text()));
  return std::move(*config);
}

TextResult<std::string> load_config_file(std::string_view path, lifecycle::LifecycleStore& store) {
  auto text = platform::read_file(fs::path(path));
  if (!text) return fail_text(text.error().to_string());
  auto config = load_config_text(*text);
  if (!config) return fail_text(config.error().to_string());
  // The answer comes from the parsed configuration, not from the file's own text. It is made
  // before the path is remembered, so a file that fails here does not enter the recent list.
  auto json_text = serialize_config_json(*config);
  if (!json_text) return fail_text(json_text.error().to_string());
  (void)lifecycle::remember_recent_config(store, fs::path(path));
  return std::move(*json_text);
}

TextResult<> write_file_replacing(const fs::path& path, std::string_view bytes) {
  if (auto written = platform::replace_file(path, bytes); !written) return fail_text(system_text(written.error()));
  return {};
}

TextResult<> save_config_file(std::string_view path, const json::Value& cfg, lifecycle::LifecycleStore& store) {
  auto config = read_config_value(cfg);
  if (!config) return fail_text(std::move(config.error()));
  // The whole text is ready before the file is touched, so a configuration that cannot be written
  // as TOML leaves the existing file alone.
  auto toml = save_config_text(*config);
  if (!toml) return fail_text(toml.error().to_string());
  if (auto written = write_file_replacing(fs::path(path), *toml); !written) return written;
  (void)lifecycle::remember_recent_config(store, fs::path(path));
  return {};
}

TextResult<PreflightReport> validate_config_value(const json::Value& cfg) {
  auto config = read_config_value(cfg);
  if (!config) return fail_text(std::move(config.error()));
  TextResult<PreflightRun> run = preflight_with_handshakes(*config);
  if (!run) return fail_text(std::move(run.error()));
  // Only the report is moved out; the run that held it ends with this function.
  return std::move(run->report);
}

TextResult<std::string> inspect_output_dir(const json::Value& cfg) {
  auto config = read_config_value(cfg);
  if (!config) return fail_text(std::move(config.error()));
  // The default stands in only when `dir` is unset. A relative name is taken from the process's
  // current folder.
  const fs::path folder = config->output.dir ? fs::path(*config->output.dir) : fs::path(kDefaultOutputFolder);
  auto state = read_event_log_state(folder);
  if (!state) return fail_text(state.error().to_string());
  return std::string(event_log_state_text(*state));
}

DemoSetup demo_match_config_in(const std::optional<fs::path>& program_folder) {
  std::optional<std::string> found;
  if (program_folder) {
    const fs::path candidate = *program_folder / kDemoEngineName;
    // The error code needs no look: when the status cannot be read, the type returned is not a
    // regular file and the test is false.
    std::error_code ec;
    // A link to a file counts; a folder, or metadata that cannot be read, does not.
    if (fs::is_regular_file(fs::status(candidate, ec))) found = path_text(candidate);
  }
  DemoSetup setup;
  // `available` and `reason` go together: a reason is set exactly when no engine was found. The
  // configuration is filled in either way.
  setup.available = found.has_value();
  setup.config = demo_configuration(found ? *found : std::string(kDemoEngineName));
  if (!found) setup.reason = std::string(kDemoUnavailable);
  return setup;
}

DemoSetup demo_match_config() {
  std::error_code ec;
  // The link names the running binary whatever the current folder is. For a program at /opt/t/app
  // the folder passed on is /opt/t; if the link cannot be read, none is passed and the
  // demonstration is unavailable.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> folder;
  if (!ec && program.has_parent_path()) folder = program.parent_path();
  return demo_match_config_in(folder);
}

TextResult<> reveal_in_file_manager(std::string_view path, std::string_view opener) {
  std::error_code ec;
  // Made absolute first, so the opener does not depend on a current folder and a name such as "-x"
  // does not reach it looking like an option.
  fs::path target = fs::absolute(fs::path(path), ec);
  if (ec) target = fs::path(path);
  // Links are followed first, so a link to a file shows the file's own folder.
  if (fs::path resolved = fs::weakly_canonical(target, ec); !ec) target = resolved;
  // Only a folder is handed over: the file manager might open or even run a
  // file it is given.
  if (!fs::is_directory(fs::status(target, ec)) && target.has_parent_path()) target = target.parent_path();
  // By now an existing file /runs/x/games.pgn has become /runs/x, while the folder /runs/x has
  // stayed itself.
  platform::SpawnRequest request;
  request.program = std::string(opener);
  request.args = {path_text(target)};
  if (auto started = platform::launch_detached(request); !started) {
    return fail_text(fmt::format("cannot reveal {}: {}", path_text(target), system_text(started.error())));
  }
  // Success means only that the opener was started, not that a window appeared.
  return {};
}

}  // namespace thandrosil::commands
