// The run comparison: did one participant, the anchor, get better, stay the
// same or get worse from a baseline run to a current run?
//
// `compare_recorded_runs` reads each run folder's config.toml and replays its
// events.jsonl, condenses the anchor's games of each run (run_analysis.h),
// judges the change in score, search speed and failure rate against a
// statistical or practical threshold, warns of what makes the runs hard to
// compare, lists their configuration differences (config_diff.h) and sums it
// all up in one verdict. It only reads: no run-folder lock, nothing written,
// no state kept, so a run still being played is compared as far as its log
// has reached. Safe on any thread; the desktop program calls it on a blocking
// worker. The report's JSON form goes to the interface.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_object.h"
#include "core/base/result.h"
#include "core/events/config_diff.h"
#include "core/events/run_analysis.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Texts (declaration order): "improved", "stable", "regressed", "inconclusive".
enum class SignalStatus : std::uint8_t { Improved, Stable, Regressed, Inconclusive };
// Texts (declaration order): "pass", "regression", "inconclusive".
enum class ComparisonVerdict : std::uint8_t { Pass, Regression, Inconclusive };

std::span<const std::string_view> enum_texts_of(SignalStatus);
std::span<const std::string_view> enum_texts_of(ComparisonVerdict);

// One judged change. The four numbers are all present or all absent.
// JSON form: "metric", "status", "baseline", "current", "delta",
// "threshold" (each left out when absent), "detail".
struct ComparisonSignal {
  std::string metric;  // "score", "nps" or "failure_rate"
  SignalStatus status = SignalStatus::Inconclusive;
  std::optional<double> baseline;
  std::optional<double> current;
  std::optional<double> delta;
  std::optional<double> threshold;
  std::string detail;  // what the threshold is, or why the signal cannot decide
  friend bool operator==(const ComparisonSignal&, const ComparisonSignal&) = default;
};

// JSON form: "schema_version", "anchor", "baseline", "current",
// "same_hardware" (left out when absent), "config_differences", "signals",
// "warnings", "verdict".
struct ComparisonReport {
  std::uint32_t schema_version = 1;
  std::string anchor;
  RunSummary baseline;
  RunSummary current;
  // Present when both runs captured a hardware profile: their fingerprints are equal.
  std::optional<bool> same_hardware;
  std::vector<ConfigDifference> config_differences;  // baseline against current
  std::vector<ComparisonSignal> signals;             // "score", "nps", "failure_rate"
  std::vector<std::string> warnings;
  ComparisonVerdict verdict = ComparisonVerdict::Inconclusive;
};

// ---------------------------------------------------------------------------
// Operations

// The comparison of two run folders for `anchor` (when none is given: the
// first participant of the baseline log's first tournament_started, else the
// name of the baseline configuration's first engine). Both config.toml files
// are read before either log. Errors, the first met in this order: the I/O
// error reading a config.toml ("reading {path}: {cause}"); its configuration
// error; a log's replay error (a torn last line is tolerated, with a warning
// on standard error); "baseline has no participant to compare"; "anchor '{}'
// is not present in {}" for the baseline, then for the current run; a
// configuration without a JSON form (config_diff.h).
Result<ComparisonReport> compare_recorded_runs(const std::filesystem::path& baseline_dir,
                                               const std::filesystem::path& current_dir,
                                               std::optional<std::string> anchor);

// The three signals "score", "nps" and "failure_rate" of the two summaries;
// `same_hardware` as in the report.
std::vector<ComparisonSignal> build_comparison_signals(const RunSummary& baseline, const RunSummary& current,
                                                       std::optional<bool> same_hardware);

// An "inconclusive" signal with no numbers.
ComparisonSignal make_inconclusive_signal(std::string metric, std::string detail);

// "regression" when a signal regressed; otherwise "pass" when one decided; else "inconclusive".
ComparisonVerdict comparison_verdict(const std::vector<ComparisonSignal>& signals);

// The warnings of two summaries, in their fixed order.
std::vector<std::string> comparison_warnings(const RunSummary& baseline, const RunSummary& current,
                                             std::optional<bool> same_hardware);

// The JSON objects of a signal and of the whole report. Fail only on a
// required number that is not finite, which the comparison never makes.
TextResult<> write_comparison_signal(std::string& out, const ComparisonSignal& signal);
TextResult<> write_comparison_report(std::string& out, const ComparisonReport& report);

}  // namespace thandrosil
