// The UCI compliance test: does an engine executable behave as a UCI engine
// should, and (optionally) how does its command-line benchmark run.
//
// The test drives the engine directly through the engine process layer with a
// fixed script (launch, handshake, identity, options, noise, two readiness
// barriers, a depth-1 search, go infinite / stop, quit), records one finding
// per step instead of stopping at the first problem, and returns a report. Only
// a failed launch, a failed "uci" write or a missing "uciok" end the script
// early; the benchmark step runs on every path. The engine process never
// outlives the test.
//
// The benchmark runs the engine program again with extra arguments, in its own
// process group, with standard input at end of file, and collects the last
// 65536 bytes of each output stream on two short-lived threads. At its deadline
// the whole group is killed; the wait for the output threads is bounded, so a
// grandchild that keeps the pipes open cannot hold the test.
//
// Thread safety: a test runs on its caller's thread (plus the engine's error
// reader thread and the benchmark's two drain threads); tests share nothing
// and may run at the same time.
//
// The report's JSON form (`write_compliance_report`) is what the interface
// receives: its keys and texts must not change.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/process.h"
#include "core/engine/session.h"
#include "core/platform/hardware.h"
#include "core/platform/process.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Written "pass", "warning", "fail"; the order is the order of the texts.
enum class CheckStatus : std::uint8_t { Pass, Warning, Fail };

// What to test and how long to wait.
struct ComplianceSettings {
  std::string cmd;                                     // the engine command
  std::vector<std::string> args;                       // the engine's own arguments
  std::optional<std::string> dir;                      // working folder; absent: derived from `cmd`
  std::optional<std::vector<std::string>> bench_args;  // present: run the benchmark with these extra arguments
  std::chrono::milliseconds response_timeout{5000};    // each awaited answer, and the exit after "quit"
  std::chrono::milliseconds stop_delay{100};           // how long "go infinite" runs before "stop"
  std::chrono::milliseconds bench_timeout{30000};      // deadline of the benchmark run
};

// One finding.
struct ComplianceCheck {
  std::string id;  // dotted step identifier, e.g. "uci.handshake"
  CheckStatus status = CheckStatus::Pass;
  std::string summary;                // one of the fixed sentences of the step
  std::optional<std::string> detail;  // what went wrong, or a count
  std::uint64_t elapsed_ms = 0;       // the step's duration, truncated

  friend bool operator==(const ComplianceCheck&, const ComplianceCheck&) = default;
};

// The command-line benchmark.
struct BenchmarkRun {
  std::vector<std::string> arguments;     // the extra arguments (without the engine's own)
  std::optional<std::int32_t> exit_code;  // absent: not started, killed at the deadline, or unreadable
  bool timed_out = false;
  std::uint64_t elapsed_ms = 0;  // from just before the start to the end of the output collection
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint64_t> nps;
  std::string stdout_tail;  // the last 65536 bytes of standard output, as valid UTF-8
  std::string stderr_tail;  // the same of standard error, or the launch failure sentence
};

struct ComplianceReport {
  std::uint32_t schema_version = 1;
  bool compliant = false;                  // set last: no check has the status fail
  std::optional<std::string> engine_name;  // the last "id name" of the handshake
  std::optional<std::string> author;       // the last "id author" of the handshake
  std::vector<EngineOption> options;       // every well-formed declaration, in order, duplicates included
  std::vector<ComplianceCheck> checks;     // in the order they were made
  std::optional<BenchmarkRun> benchmark;   // present only when a benchmark was asked for
  HardwareProfile hardware;                // the host, captured before anything else
};

// Output tails are bounded at this many bytes per stream.
inline constexpr std::size_t kBenchmarkTailBytes = 65536;

// ---------------------------------------------------------------------------
// The test

// Runs the whole script. Never fails: every problem is a finding.
ComplianceReport run_compliance_test(const ComplianceSettings& settings);

// ---------------------------------------------------------------------------
// Steps (each usable on its own)

// Appends one finding; the duration is truncated to whole milliseconds.
void push_compliance_check(ComplianceReport& report, std::string id, CheckStatus status, std::string summary,
                           std::optional<std::string> detail, std::chrono::nanoseconds elapsed);

// Sends the first line (when given) and "isready", waits up to `timeout` for
// its "readyok", and appends the finding under `id`. "readyok" carries nothing
// that tells which "isready" it answers, so `unanswered` counts the earlier
// barriers' "isready" lines still without their answer: that many "readyok"
// lines are taken as theirs before one counts as this barrier's. On return it
// holds the count this barrier leaves unanswered (0 after a pass).
void run_readiness_barrier(EngineProcess& process, ComplianceReport& report, std::string_view id,
                           std::optional<std::string_view> first_line, std::chrono::milliseconds timeout,
                           std::uint32_t& unanswered);

// Nothing for a "bestmove" line whose move is legal in the standard start
// position; otherwise "malformed bestmove line: {line}" or
// "bestmove is illegal in the supplied start position: {move}".
std::optional<std::string> check_bestmove_legal(std::string_view line);

// When `bench_args` is present: runs the benchmark from the resolved command
// and folder, stores the run and its "benchmark.command" finding. In every
// case sets `compliant` from the findings.
void run_engine_benchmark(ComplianceReport& report, const ComplianceSettings& settings, const std::string& cmd,
                          const std::optional<std::string>& dir);

// The count a benchmark printed for `label` ("nodes" or "nps"; letter case
// ignored), or nothing. A summary line "Nodes searched : N" gives the node
// count and "Nodes/second : N" the speed (the last such line wins). Otherwise
// the last "N label" word pair counts, with "info" lines left out; in N,
// characters other than digits at its ends are dropped and "," and "_" deleted.
std::optional<std::uint64_t> parse_benchmark_count(std::string_view text, std::string_view label);

// Reads the pipe to its end (or a read error) in pieces of 4096 bytes and
// returns its last 65536 bytes as UTF-8 (invalid sequences replaced).
std::string drain_pipe_tail(const platform::Fd& pipe);

// ---------------------------------------------------------------------------
// JSON form (compact, keys in field order)

// "pass", "warning", "fail".
std::string_view check_status_text(CheckStatus status);

// "detail" is left out when absent.
void write_compliance_check(std::string& out, const ComplianceCheck& check);
// Absent optional values are written as null.
void write_benchmark_run(std::string& out, const BenchmarkRun& run);
// "engine_name" and "author" null when absent; "benchmark" left out when absent.
std::string write_compliance_report(const ComplianceReport& report);

}  // namespace thandrosil
