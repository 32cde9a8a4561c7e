// Protocol detection: the engine protocol probe (which protocol an engine
// speaks, what it calls itself and which options it offers), and the start of
// a tournament engine by its `proto` setting.
//
// `probe_engine_protocol` starts the engine once with the UCI adapter, the CECP
// adapter, or (auto) first the one and then the other, keeps what the handshake
// reported, and quits it; no process outlives the probe (the quit line, up to
// 2 s, then the group kill). No transcript is written.
//
// Thread safety: runs entirely on its caller's thread; probes share nothing and
// may run at the same time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/config/enums.h"
#include "core/engine/session.h"

namespace thandrosil {

// What a probe found.
struct EngineProbe {
  std::string name;                   // the reported name, else the command's file stem
  std::string protocol;               // "uci" or "cecp"
  std::vector<EngineOption> options;  // in the engine's order
};

// Probes the engine `cmd` (started from `dir`, or when absent from the folder of
// a `cmd` with a folder part). With auto a failed UCI start is dropped and the
// CECP start's result is returned. Errors are the adapter's start errors under
// the command's file stem as engine name.
Result<EngineProbe> probe_engine_protocol(std::string_view cmd, const std::optional<std::string>& dir, Proto proto,
                                          const std::vector<std::string>& args);

// Makes the adapter of the settings' protocol and starts it: UCI, CECP, or with
// auto first UCI and, when that start fails, CECP (the UCI adapter is quit
// first and its error dropped). A failed start's adapter is quit, so nothing
// is left running; the error is that start's.
Result<std::unique_ptr<EngineAdapter>> start_engine_session(const ResolvedEngine& settings,
                                                            const std::optional<std::filesystem::path>& transcript);

// The last component of `cmd` without its last extension ("alpha" for a path
// ending in alpha.exe; ".hidden" stays whole; trailing separators and "." parts
// do not count); the whole text when there is no last component (it ends in
// ".." or is a root). Invalid UTF-8 is repaired.
std::string command_file_stem(std::string_view cmd);

// The probe's compact JSON object, what the interface receives: "name",
// "protocol", "options" (each as `write_engine_option` writes it; [] when the
// engine declared none). Its keys must not change.
void write_engine_probe(std::string& out, const EngineProbe& probe);

}  // namespace thandrosil
