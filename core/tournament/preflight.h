// The preflight report: what a run of a configuration would work with and
// what would stop it, found without starting the run. It validates the
// configuration, plans the resources, resolves the engine and pairing
// programs, loads the opening suite, the pairings file, the engine books and
// the tablebases, and probes every output path for write access. It writes
// nothing and starts no engine.
//
// A start, a resume and the desktop's validation go one step further: the
// engines' handshakes (core/tournament/engine_handshakes.h) add what the
// engines themselves tell against the run.
//
// A start and a resume run it (`check_start`, core/tournament/launch.h) and
// refuse to go on when the report has blocking errors
// (`format_preflight_summary` is the message); the validate command hands its
// JSON form to the interface. Runs
// on the caller's thread, keeps no state and takes no lock of the runner, so
// it may run beside an active run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_keys.h"
#include "core/config/engine_config.h"
#include "core/platform/hardware.h"
#include "core/records/resources.h"

namespace thandrosil {

struct TournamentConfig;

// ---- Types
// The JSON keys are the field names, in field order; codes, severities,
// kinds and texts reach the interface: never change them.

// One problem found: a dotted code ("engine.executable_missing"), "error" or
// "warning", the configuration key concerned, what is wrong, how to fix it.
struct PreflightFinding {
  std::string code;
  std::string severity;
  std::string field;
  std::string problem;
  std::string remediation;

  friend bool operator==(const PreflightFinding&, const PreflightFinding&) = default;
};

// One thing verified: its kind ("engine_executable", "output_parent", ...),
// the path concerned, always ok (a failure becomes a finding), and what held.
struct ResourceCheck {
  std::string kind;
  std::string path;
  bool ok = true;
  std::string detail;

  friend bool operator==(const ResourceCheck&, const ResourceCheck&) = default;
};

// One folder or file the run would write ("run_directory", "event_log", ...).
struct ArtifactPath {
  std::string kind;
  std::string path;

  friend bool operator==(const ArtifactPath&, const ArtifactPath&) = default;
};

// Where the run's openings come from.
struct OpeningSummary {
  std::string source;                  // the file, "genfens ...", the variant, or "not applicable"
  std::optional<std::uint64_t> count;  // the suite's size when one was loaded
  bool generation_required = false;    // the first engine generates them at the start
  std::string selection;               // "Sequential", "Random", "generated" or "not_applicable"

  friend bool operator==(const OpeningSummary&, const OpeningSummary&) = default;
};

struct PreflightReport {
  std::uint32_t schema_version = 2;
  std::vector<PreflightFinding> blocking_errors;  // identical ones merged
  std::vector<PreflightFinding> warnings;
  std::vector<std::string> resolved_participants;  // engine or player names, in validated order
  std::optional<std::uint64_t> planned_games;      // absent: not known before the run (knockout, ...)
  std::string seed_policy;                         // "configured" or "generated_at_start"
  OpeningSummary opening_summary;
  std::vector<ResourceCheck> resource_checks;  // in the order of checking
  std::vector<ArtifactPath> artifact_paths;
  HardwareProfile hardware;
  std::optional<ResourcePlan> resource_plan;  // left out of the JSON when no plan was built

  bool has_blocking_errors() const { return !blocking_errors.empty(); }
};

// The report with what its checks built that a run goes on with, so a start
// resolves its configuration once.
struct PreflightRun {
  PreflightReport report;
  // The engines `validate_engine_config` resolved, in configuration order;
  // absent for a human tournament and for a configuration that does not validate.
  std::optional<std::vector<ResolvedEngine>> engines;
  // Why `validate_engine_config` refused an engine tournament's configuration
  // (the report's "config.invalid" finding); absent when it did not.
  std::optional<Error> engine_error;
  // Some game of the run starts from a FEN (openings given as positions,
  // Chess960 or double Fischer random, generated openings), not from the
  // standard start.
  bool fen_starts = false;
  // The last this many of `report.warnings` came from the engines' handshakes.
  std::size_t handshake_warnings = 0;
};

template <json::RecordOf<PreflightFinding> R, typename V>
void visit_fields(R& f, V&& v) {
  v("code", f.code);
  v("severity", f.severity);
  v("field", f.field);
  v("problem", f.problem);
  v("remediation", f.remediation);
}
template <json::RecordOf<ResourceCheck> R, typename V>
void visit_fields(R& c, V&& v) {
  v("kind", c.kind);
  v("path", c.path);
  v("ok", c.ok);
  v("detail", c.detail);
}
template <json::RecordOf<ArtifactPath> R, typename V>
void visit_fields(R& a, V&& v) {
  v("kind", a.kind);
  v("path", a.path);
}
template <json::RecordOf<OpeningSummary> R, typename V>
void visit_fields(R& s, V&& v) {
  v("source", s.source);
  v("count", s.count);
  v("generation_required", s.generation_required);
  v("selection", s.selection);
}
template <json::RecordOf<PreflightReport> R, typename V>
void visit_fields(R& r, V&& v) {
  v("schema_version", r.schema_version);
  v("blocking_errors", r.blocking_errors);
  v("warnings", r.warnings);
  v("resolved_participants", r.resolved_participants);
  v("planned_games", r.planned_games);
  v("seed_policy", r.seed_policy);
  v("opening_summary", r.opening_summary);
  v("resource_checks", r.resource_checks);
  v("artifact_paths", r.artifact_paths);
  v("hardware", r.hardware);
  v("resource_plan", r.resource_plan, json::kOmitted);
}
template <>
struct json::RecordName<PreflightFinding> {
  static constexpr std::string_view value = "PreflightFinding";
};
template <>
struct json::RecordName<ResourceCheck> {
  static constexpr std::string_view value = "ResourceCheck";
};
template <>
struct json::RecordName<ArtifactPath> {
  static constexpr std::string_view value = "ArtifactPath";
};
template <>
struct json::RecordName<OpeningSummary> {
  static constexpr std::string_view value = "OpeningSummary";
};
template <>
struct json::RecordName<PreflightReport> {
  static constexpr std::string_view value = "PreflightReport";
};

// ---- Operations

// The report of the configuration as a run would use it, in the order of the
// checks: output paths, the configuration, resources, the pairing program,
// engine programs, engine clocks, openings and schedule, tablebases, engine
// books. Engine clocks warn of a search that only the bound of a search
// without a clock ends ("engine.search_without_bound": `maxmoves` let it
// pass) and of `st` without `timemargin` or `overhead`
// ("engine.st_without_timemargin"). Never fails: every problem becomes a
// finding; after a configuration that does not validate only the output
// findings and that one are given.
PreflightReport run_preflight(const TournamentConfig& config);
// The same report with the engines it resolved.
PreflightRun preflight_run(const TournamentConfig& config);

// "preflight succeeded" without blocking errors; else each of them as
// "[code] field: problem" and "  fix: remediation" on the next line, the
// errors one per line pair. Warnings are left out.
std::string format_preflight_summary(const PreflightReport& report);

// The executable file a command names, links followed, or nothing. A command
// with a folder part is taken from the current folder (as the engine start
// takes it) unless it is absolute; a bare name is looked up in PATH's
// folders in order, never in the current folder. A hit is a regular file this
// process may execute.
std::optional<std::filesystem::path> resolve_executable(std::string_view command);

// The report's JSON object, keys in field order (it cannot fail).
void write_preflight_report(std::string& out, const PreflightReport& report);

}  // namespace thandrosil
