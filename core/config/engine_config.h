// Engine entries after validation: the values engine processes are made from.
//
// `validate_engine_config` merges the `each` defaults into every engine entry,
// checks each merged entry, derives unique names, time controls, absolute
// commands and resource reservations, and then applies the tournament-wide
// checks that depend on the resolved list. Pure apart from reading the current
// folder and testing whether folders exist; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/config/time_control.h"

namespace thandrosil {

// ---- Types ----

// One engine of an engine tournament after validation.
struct ResolvedEngine {
  std::string name;  // unique within the tournament
  std::string cmd;   // absolute when made so from a folder part
  std::vector<std::string> args;
  std::vector<std::string> init;              // lines sent right after the process starts
  std::optional<std::string> dir;             // working folder
  std::optional<std::string> book;            // Polyglot book path
  std::map<std::string, std::string> env;     // ordered by key
  std::map<std::string, OptionValue> option;  // ordered by key
  TimeControl time_control;
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint32_t> depth;
  std::optional<std::uint64_t> resource_memory_mb;  // reserved memory per process, MiB
  std::uint32_t resource_threads = 1;               // at least 1
  std::uint64_t timemargin = 0;                     // ms
  std::uint64_t overhead = 0;                       // ms
  std::uint64_t start_timeout = 10000;              // ms
  std::uint64_t stall_timeout = 10000;              // ms
  std::uint32_t book_depth = 10;                    // plies
  bool ponder = false;
  bool whitepov = false;
  bool trust = false;
  Proto proto = Proto::Uci;
  RestartMode restart = RestartMode::Auto;
  ProcessPriority priority = ProcessPriority::Normal;

  bool operator==(const ResolvedEngine&) const = default;
};

// The most engines one tournament takes (the `engine` list's length). Far
// above what a run plays in practice, and low enough that every table of the
// run, its figures and a stop stay quick at the limit. A value users read in
// doc/configuration.md.
inline constexpr std::size_t kMaxEngines = 1000;

// ---- Operations ----

// The engines of an engine tournament, in the order of the `engine` list, or
// the first violation as a configuration error; a list longer than
// `kMaxEngines` is refused before any entry is looked at. Runs the tie-break, FIDE
// Dutch, format, SPRT, concurrency and resource checks too. `kibitzer` entries
// are not looked at.
Result<std::vector<ResolvedEngine>> validate_engine_config(const TournamentConfig& config);

// For a command with a folder part whose folder exists: the absolute command
// and that folder. Nothing for a bare program name, a missing folder, an
// unknown current folder or a path that is not valid text.
std::optional<std::pair<std::string, std::string>> absolutize_path(std::string_view cmd);

// The positive number an option holds, looked up by name with ASCII case
// ignored (the first matching key in map order). Nothing when absent, zero, or
// not an unsigned decimal number.
std::optional<std::uint64_t> find_option_ignore_case(const std::map<std::string, OptionValue>& options,
                                                     std::string_view name);

// The engine name derived from a command: its last path component (separators
// '/' and '\') without the final extension; the whole command when it has no
// last component.
std::string engine_name_from_cmd(std::string_view cmd);

}  // namespace thandrosil
