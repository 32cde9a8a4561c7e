#include "core/engine/probe.h"

#include "core/base/json_object.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/engine/cecp.h"
#include "core/engine/uci.h"

namespace thandrosil {

namespace {

constexpr std::uint64_t kProbeTimeoutMs = 10000;

// Starts one adapter; on success takes what it declared. The adapter is quit
// either way, so nothing it started outlives this call.
Result<EngineProbe> probe_with(EngineAdapter& adapter, std::string_view protocol, const std::string& fallback) {
  auto started = adapter.start();
  if (!started) {
    adapter.quit();
    return fail(started.error());
  }
  EngineProbe probe;
  probe.name = adapter.reported_name().value_or(fallback);
  probe.protocol = std::string(protocol);
  probe.options = adapter.declared_options();
  adapter.quit();
  return probe;
}

}  // namespace

Result<std::unique_ptr<EngineAdapter>> start_engine_session(const ResolvedEngine& settings,
                                                            const std::optional<std::filesystem::path>& transcript) {
  auto started = [](std::unique_ptr<EngineAdapter> engine) -> Result<std::unique_ptr<EngineAdapter>> {
    if (auto ok = engine->start(); !ok) {
      engine->quit();
      return fail(ok.error());
    }
    return engine;
  };
  if (settings.proto != Proto::Cecp) {
    auto uci = started(std::make_unique<UciEngine>(settings, transcript));
    if (uci || settings.proto == Proto::Uci) return uci;
  }
  return started(std::make_unique<CecpEngine>(settings, transcript));
}

std::string command_file_stem(std::string_view cmd) {
  // The last component ignores trailing separators and "." parts, as in
  // "engines/" or "engines/."; a path that ends in ".." or is only a root has none.
  std::filesystem::path last;
  for (const auto& part : std::filesystem::path{std::string(cmd)}) {
    if (part.empty() || part == "." || part == part.root_directory()) continue;
    last = part;
  }
  if (last.empty() || last == "..") return repair_utf8(cmd);
  return path_text(last.stem());
}

Result<EngineProbe> probe_engine_protocol(std::string_view cmd, const std::optional<std::string>& dir, Proto proto,
                                          const std::vector<std::string>& args) {
  // 1-3. The settings of a plain start under the fallback name.
  const std::string fallback = command_file_stem(cmd);
  ResolvedEngine settings;
  settings.name = fallback;
  settings.cmd = std::string(cmd);
  if (dir) {
    settings.dir = dir;
  } else if (auto absolute = absolutize_path(cmd)) {
    settings.cmd = absolute->first;
    settings.dir = absolute->second;
  }
  settings.args = args;
  settings.proto = proto;
  settings.start_timeout = kProbeTimeoutMs;
  settings.stall_timeout = kProbeTimeoutMs;
  settings.priority = ProcessPriority::Normal;
  settings.ponder = false;

  // 4. UCI unless CECP was asked for; with auto a failure falls through to CECP.
  if (proto != Proto::Cecp) {
    UciEngine uci(settings, std::nullopt);
    auto probe = probe_with(uci, "uci", fallback);
    if (probe || proto == Proto::Uci) return probe;
  }
  // 5. CECP.
  CecpEngine cecp(settings, std::nullopt);
  return probe_with(cecp, "cecp", fallback);
}

void write_engine_probe(std::string& out, const EngineProbe& probe) {
  json::ObjectWriter w(out);
  w.text("name", probe.name);
  w.text("protocol", probe.protocol);
  w.list("options", probe.options, write_engine_option);
  (void)w.close();  // no numbers that could fail
}

}  // namespace thandrosil
