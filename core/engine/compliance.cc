#include "core/engine/compliance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/json_object.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/config/engine_config.h"
#include "core/engine/probe.h"
#include "core/engine/uci.h"
#include "core/platform/files.h"
#include "core/platform/pipe_drain.h"

namespace thandrosil {

namespace {

using Clock = std::chrono::steady_clock;

// The engine settings of the test: only name, command, arguments, environment
// and folder matter to the process layer.
constexpr std::uint64_t kEngineTimeoutMs = 10000;

// How long the output of a finished (or killed) benchmark may take to reach
// end of file. Only a process that escaped the group kill, or one the
// benchmark left running behind it, can hold a pipe open longer; its output
// thread is then let go and the tail collected so far is kept.
constexpr std::chrono::milliseconds kDrainGrace{1000};

// The instant `wait` from now; a wait too long for the clock is cut to ten years.
Clock::time_point after(std::chrono::milliseconds wait) {
  return engine_deadline(Clock::now(), static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0)));
}

constexpr std::string_view kTimeoutWaiting = "timeout waiting for engine response";
constexpr std::string_view kDisconnected = "engine process disconnected";

// ---- Text helpers ---------------------------------------------------------

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "bestmove " after leading white space (nine characters, the last a space).
bool is_bestmove_line(std::string_view text) { return trim_leading_unicode_whitespace(text).starts_with("bestmove "); }

// A decimal number of a benchmark's output: digits only once "," and "_" are
// deleted, fitting 64 bits.
std::optional<std::uint64_t> read_count(std::string_view digits) {
  std::string cleaned;
  for (char c : digits) {
    if (c != ',' && c != '_') cleaned += c;
  }
  return parse_digits_u64(cleaned);
}

// A word with the characters other than ASCII digits removed from both ends.
std::string_view strip_to_digits(std::string_view word) {
  while (!word.empty() && !is_ascii_digit(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_ascii_digit(word.back())) word.remove_suffix(1);
  return word;
}

// A word with the characters other than ASCII letters and digits removed from both ends.
std::string_view strip_to_alnum(std::string_view word) {
  while (!word.empty() && !is_ascii_alnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_ascii_alnum(word.back())) word.remove_suffix(1);
  return word;
}

// The words of a summary line "Nodes searched : N", lower-cased and joined by
// single blanks ("nodes searched"), for the label they stand for.
std::string_view summary_key_for(std::string_view label) {
  if (ascii_iequal(label, "nodes")) return "nodes searched";
  if (ascii_iequal(label, "nps")) return "nodes/second";
  return {};
}

// The count of the last "{key} : N" line, the key compared with its words
// lower-cased and single-spaced.
std::optional<std::uint64_t> summary_count(const std::vector<std::string_view>& lines, std::string_view key) {
  std::optional<std::uint64_t> found;
  for (std::string_view line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::vector<std::string> words;
    for (std::string_view word : split_unicode_whitespace(line.substr(0, colon))) words.push_back(ascii_lower(word));
    if (join(words, " ") != key) continue;
    const auto value_words = split_unicode_whitespace(line.substr(colon + 1));
    if (value_words.size() != 1) continue;
    if (auto count = read_count(strip_to_digits(value_words[0]))) found = count;
  }
  return found;
}

// ---- Output tails -----------------------------------------------------------

// A benchmark's pipe drained on a thread of its own, keeping its last
// kBenchmarkTailBytes bytes. A refused thread leaves the program unable to
// read its children, which is fatal.
platform::PipeDrain drain_benchmark_pipe(platform::Fd pipe, std::string_view what) {
  auto drain = platform::PipeDrain::start(std::move(pipe), what, kBenchmarkTailBytes);
  if (!drain) {
    platform::write_standard_error(fmt::format("{}\n", drain.error().to_string()));
    std::abort();
  }
  return std::move(*drain);
}

// ---- The script -----------------------------------------------------------

// Sends the lines in order; the first failure's text.
std::optional<std::string> send_lines(EngineProcess& process, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    auto sent = send_engine_line(process, line);
    if (!sent) return sent.error().to_string();
  }
  return std::nullopt;
}

// Takes lines until a "bestmove " line, which is judged; the detail, or
// nothing for a legal move.
std::optional<std::string> await_legal_bestmove(EngineProcess& process, Clock::time_point deadline) {
  for (;;) {
    auto got = receive_engine_line(process, deadline);
    if (got.status == RecvStatus::Timeout) return std::string(kTimeoutWaiting);
    if (got.status == RecvStatus::Closed) return std::string(kDisconnected);
    if (is_bestmove_line(got.value->text)) return check_bestmove_legal(got.value->text);
  }
}

// Steps 4 to 8: the handshake and what it declared. False when the script
// cannot go on (no "uci" written, or no "uciok").
bool run_handshake(EngineProcess& process, ComplianceReport& report, const ComplianceSettings& settings) {
  const auto t1 = Clock::now();
  if (auto sent = send_engine_line(process, "uci"); !sent) {
    push_compliance_check(report, "uci.handshake", CheckStatus::Fail, "could not send the uci command",
                          sent.error().to_string(), Clock::now() - t1);
    return false;
  }

  std::vector<std::string> malformed;
  std::vector<std::string> duplicates;
  std::vector<std::string> noise;
  std::set<std::string> seen_names;  // lower-cased
  std::optional<std::string> failure;
  const auto deadline = after(settings.response_timeout);
  for (;;) {
    auto got = receive_engine_line(process, deadline);
    if (got.status == RecvStatus::Timeout) {
      failure = "timeout waiting for uciok";
      break;
    }
    if (got.status == RecvStatus::Closed) {
      failure = "engine exited before uciok";
      break;
    }
    const std::string_view line = trim_unicode_whitespace(got.value->text);
    if (line == "uciok") break;
    if (line.starts_with("id name ")) {
      report.engine_name = std::string(trim_unicode_whitespace(line.substr(8)));
    } else if (line.starts_with("id author ")) {
      report.author = std::string(trim_unicode_whitespace(line.substr(10)));
    } else if (line.starts_with("option name ")) {
      auto option = parse_uci_option_line(line.substr(12));
      if (!option) {
        malformed.emplace_back(line);
        continue;
      }
      if (!seen_names.insert(ascii_lower(option->name)).second) duplicates.push_back(option->name);
      report.options.push_back(std::move(*option));
    } else if (!line.empty()) {
      noise.emplace_back(line);
    }
  }
  if (failure) {
    push_compliance_check(report, "uci.handshake", CheckStatus::Fail, "engine did not complete the UCI handshake",
                          std::move(failure), Clock::now() - t1);
    return false;
  }
  push_compliance_check(report, "uci.handshake", CheckStatus::Pass, "engine completed the UCI handshake",
                        fmt::format("{} option(s) advertised", report.options.size()), Clock::now() - t1);

  std::vector<std::string> missing;
  if (!report.engine_name || report.engine_name->empty()) missing.emplace_back("id name");
  if (!report.author || report.author->empty()) missing.emplace_back("id author");
  if (missing.empty()) {
    push_compliance_check(report, "uci.identity", CheckStatus::Pass, "engine identity fields inspected", std::nullopt,
                          {});
  } else {
    push_compliance_check(report, "uci.identity", CheckStatus::Fail, "engine identity fields inspected",
                          fmt::format("missing {}", join(missing, " and ")), {});
  }

  if (malformed.empty() && duplicates.empty()) {
    push_compliance_check(report, "uci.options", CheckStatus::Pass, "option declarations inspected", std::nullopt, {});
  } else {
    push_compliance_check(report, "uci.options", CheckStatus::Fail, "option declarations inspected",
                          fmt::format("malformed: {}; duplicate: {}", join(malformed, " | "), join(duplicates, ", ")),
                          {});
  }

  if (!noise.empty()) {
    push_compliance_check(report, "uci.handshake_noise", CheckStatus::Warning, "engine printed non-UCI handshake lines",
                          join(noise, " | "), {});
  }
  return true;
}

// Step 10: a depth-limited search must return a legal move.
void run_search_step(EngineProcess& process, ComplianceReport& report, const ComplianceSettings& settings) {
  const auto t2 = Clock::now();
  std::optional<std::string> detail = send_lines(process, {"position startpos", "go depth 1"});
  if (!detail) detail = await_legal_bestmove(process, after(settings.response_timeout));
  if (detail) {
    push_compliance_check(report, "uci.search", CheckStatus::Fail, "depth-limited search did not return a legal move",
                          std::move(detail), Clock::now() - t2);
  } else {
    push_compliance_check(report, "uci.search", CheckStatus::Pass, "depth-limited search returned a legal move",
                          std::nullopt, Clock::now() - t2);
  }
}

// Step 11: "go infinite" must run until "stop", then give a legal move.
std::optional<std::string> stop_step_detail(EngineProcess& process, const ComplianceSettings& settings) {
  if (auto failed = send_lines(process, {"position startpos", "go infinite"})) return failed;
  const auto deadline = after(settings.stop_delay);
  for (;;) {
    auto got = receive_engine_line(process, deadline);
    if (got.status == RecvStatus::Timeout) break;
    if (got.status == RecvStatus::Closed) return std::string(kDisconnected);
    if (is_bestmove_line(got.value->text))
      return std::string("engine returned bestmove before stop during go infinite");
  }
  if (auto failed = send_lines(process, {"stop"})) return failed;
  return await_legal_bestmove(process, after(settings.response_timeout));
}

void run_stop_step(EngineProcess& process, ComplianceReport& report, const ComplianceSettings& settings) {
  const auto t3 = Clock::now();
  auto detail = stop_step_detail(process, settings);
  if (detail) {
    push_compliance_check(report, "uci.stop", CheckStatus::Fail, "engine did not obey go infinite / stop",
                          std::move(detail), Clock::now() - t3);
  } else {
    push_compliance_check(report, "uci.stop", CheckStatus::Pass, "infinite search stopped and returned a legal move",
                          std::nullopt, Clock::now() - t3);
  }
}

// Step 12: after "quit" the engine must exit by itself.
void run_quit_step(EngineProcess& process, ComplianceReport& report, const ComplianceSettings& settings) {
  const auto t4 = Clock::now();
  const bool sent = send_engine_line(process, "quit").has_value();
  if (sent && wait_engine_exit(process, settings.response_timeout)) {
    push_compliance_check(report, "uci.quit", CheckStatus::Pass, "engine exited cleanly after quit", std::nullopt,
                          Clock::now() - t4);
  } else {
    stop_engine_process(process);
    push_compliance_check(report, "uci.quit", CheckStatus::Fail, "engine required forced termination after quit",
                          std::nullopt, Clock::now() - t4);
  }
}

// ---- The benchmark --------------------------------------------------------

BenchmarkRun run_benchmark_process(const ComplianceSettings& settings, const std::string& cmd,
                                   const std::optional<std::string>& dir) {
  BenchmarkRun run;
  run.arguments = *settings.bench_args;

  const auto started = Clock::now();
  platform::SpawnRequest request;
  request.program = cmd;
  request.args = settings.args;
  request.args.insert(request.args.end(), run.arguments.begin(), run.arguments.end());
  if (dir) request.dir = std::filesystem::path(*dir);
  // The benchmark reads nothing from us: the null device gives it end of input
  // at once, and no terminal or inherited stream.
  request.null_input = true;
  auto child = platform::spawn_child(request);
  if (!child) {
    run.elapsed_ms = whole_ms(Clock::now() - started);
    run.stderr_tail = "benchmark process could not be launched";
    return run;
  }

  platform::PipeDrain out = drain_benchmark_pipe(std::move(child->stdout_pipe), "benchmark stdout reader");
  platform::PipeDrain err = drain_benchmark_pipe(std::move(child->stderr_pipe), "benchmark stderr reader");

  // The child leads its own process group, so the deadline's kill reaches
  // everything it started that stayed in the group.
  const auto deadline = after(settings.bench_timeout);
  for (;;) {
    if (!child->process.is_running()) {
      run.exit_code = child->process.exit_code();
      break;
    }
    if (Clock::now() >= deadline) {
      child->process.kill_group_and_reap();
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const auto drained_by = after(kDrainGrace);
  // A cut inside a character becomes one replacement character at the start.
  run.stdout_tail = repair_utf8(out.finish(drained_by));
  run.stderr_tail = repair_utf8(err.finish(drained_by));
  run.elapsed_ms = whole_ms(Clock::now() - started);

  const std::string both = run.stdout_tail + "\n" + run.stderr_tail;
  run.nodes = parse_benchmark_count(both, "nodes");
  run.nps = parse_benchmark_count(both, "nps");
  return run;
}

}  // namespace

// ---------------------------------------------------------------------------
// The test

ComplianceReport run_compliance_test(const ComplianceSettings& settings) {
  // 1. The host first, kept unchanged.
  ComplianceReport report;
  report.hardware = capture_run_environment();

  // 2. Name, command and folder as the protocol probe works them out.
  std::string cmd = settings.cmd;
  std::optional<std::string> dir = settings.dir;
  if (!dir) {
    if (auto absolute = absolutize_path(settings.cmd)) {
      cmd = absolute->first;
      dir = absolute->second;
    }
  }
  ResolvedEngine engine;
  engine.name = command_file_stem(settings.cmd);
  engine.cmd = cmd;
  engine.args = settings.args;
  engine.dir = dir;
  engine.start_timeout = kEngineTimeoutMs;
  engine.stall_timeout = kEngineTimeoutMs;

  // 3. Launch, without a transcript.
  const auto launched = Clock::now();
  auto spawned = spawn_engine_process(engine, std::nullopt);
  if (!spawned) {
    push_compliance_check(report, "process.launch", CheckStatus::Fail, "engine process could not be launched",
                          spawned.error().to_string(), Clock::now() - launched);
    run_engine_benchmark(report, settings, cmd, dir);
    return report;
  }
  push_compliance_check(report, "process.launch", CheckStatus::Pass, "engine process launched", std::nullopt,
                        Clock::now() - launched);
  EngineProcess& process = *spawned;

  // 4-8. Handshake, identity, options, noise.
  if (!run_handshake(process, report, settings)) {
    stop_engine_process(process);
    run_engine_benchmark(report, settings, cmd, dir);
    return report;
  }

  // 9. Two readiness barriers; a failed one does not end the test.
  std::uint32_t unanswered = 0;
  run_readiness_barrier(process, report, "uci.ready", std::nullopt, settings.response_timeout, unanswered);
  run_readiness_barrier(process, report, "uci.new_game_ready", "ucinewgame", settings.response_timeout, unanswered);

  // 10-12. Search, stop, quit.
  run_search_step(process, report, settings);
  run_stop_step(process, report, settings);
  run_quit_step(process, report, settings);

  // 13. The benchmark; the process is released on return.
  run_engine_benchmark(report, settings, cmd, dir);
  return report;
}

// ---------------------------------------------------------------------------
// Steps

void push_compliance_check(ComplianceReport& report, std::string id, CheckStatus status, std::string summary,
                           std::optional<std::string> detail, std::chrono::nanoseconds elapsed) {
  report.checks.push_back(
      ComplianceCheck{std::move(id), status, std::move(summary), std::move(detail), whole_ms(elapsed)});
}

void run_readiness_barrier(EngineProcess& process, ComplianceReport& report, std::string_view id,
                           std::optional<std::string_view> first_line, std::chrono::milliseconds timeout,
                           std::uint32_t& unanswered) {
  const auto started = Clock::now();
  std::optional<std::string> detail;
  if (first_line) detail = send_lines(process, {*first_line});
  if (!detail) detail = send_lines(process, {"isready"});
  if (!detail) {
    // The answers still owed come first, then this barrier's own.
    ++unanswered;
    const auto deadline = after(timeout);
    for (;;) {
      auto got = receive_engine_line(process, deadline);
      if (got.status == RecvStatus::Timeout) {
        detail = std::string(kTimeoutWaiting);
        break;
      }
      if (got.status == RecvStatus::Closed) {
        detail = std::string(kDisconnected);
        break;
      }
      if (trim_unicode_whitespace(got.value->text) == "readyok" && --unanswered == 0) break;
    }
  }
  if (detail) {
    push_compliance_check(report, std::string(id), CheckStatus::Fail, "engine failed the readiness barrier",
                          std::move(detail), Clock::now() - started);
  } else {
    push_compliance_check(report, std::string(id), CheckStatus::Pass, "engine answered the readiness barrier",
                          std::nullopt, Clock::now() - started);
  }
}

std::optional<std::string> check_bestmove_legal(std::string_view line) {
  const auto words = split_unicode_whitespace(line);
  if (words.size() < 2) return fmt::format("malformed bestmove line: {}", line);
  const Position start = create_start_position();
  if (parse_uci_move(start, words[1])) return std::nullopt;
  return fmt::format("bestmove is illegal in the supplied start position: {}", words[1]);
}

void run_engine_benchmark(ComplianceReport& report, const ComplianceSettings& settings, const std::string& cmd,
                          const std::optional<std::string>& dir) {
  if (settings.bench_args) {
    BenchmarkRun run = run_benchmark_process(settings, cmd, dir);
    const auto elapsed = std::chrono::milliseconds(run.elapsed_ms);
    if (run.exit_code == 0 && !run.timed_out) {
      push_compliance_check(report, "benchmark.command", CheckStatus::Pass, "command-line benchmark completed",
                            std::nullopt, elapsed);
    } else {
      std::string detail = run.timed_out   ? std::string("benchmark exceeded its deadline")
                           : run.exit_code ? fmt::format("benchmark exit code: Some({})", *run.exit_code)
                                           : std::string("benchmark exit code: None");
      push_compliance_check(report, "benchmark.command", CheckStatus::Fail, "command-line benchmark failed",
                            std::move(detail), elapsed);
    }
    report.benchmark = std::move(run);
  }
  report.compliant = std::none_of(report.checks.begin(), report.checks.end(),
                                  [](const ComplianceCheck& check) { return check.status == CheckStatus::Fail; });
}

std::optional<std::uint64_t> parse_benchmark_count(std::string_view text, std::string_view label) {
  const std::vector<std::string_view> lines = split_lines(text);

  // The summary a benchmark prints at its end names its figures unambiguously.
  if (const std::string_view key = summary_key_for(label); !key.empty()) {
    if (auto count = summary_count(lines, key)) return count;
  }

  // Otherwise the last "N label" pair, search reports ("info ..." lines) left
  // out: their "nodes N nps M" would pair the wrong numbers.
  std::vector<std::string_view> words;
  for (std::string_view line : lines) {
    const auto line_words = split_unicode_whitespace(line);
    if (!line_words.empty() && line_words.front() == "info") continue;
    words.insert(words.end(), line_words.begin(), line_words.end());
  }
  for (std::size_t i = words.size(); i >= 2; --i) {
    if (!ascii_iequal(strip_to_alnum(words[i - 1]), label)) continue;
    if (auto count = read_count(strip_to_digits(words[i - 2]))) return count;
  }
  return std::nullopt;
}

std::string drain_pipe_tail(const platform::Fd& pipe) {
  return repair_utf8(platform::read_pipe_to_end(pipe, kBenchmarkTailBytes));
}

// ---------------------------------------------------------------------------
// JSON form

std::string_view check_status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
      return "pass";
    case CheckStatus::Warning:
      return "warning";
    case CheckStatus::Fail:
      return "fail";
  }
  return "fail";
}

void write_compliance_check(std::string& out, const ComplianceCheck& check) {
  json::ObjectWriter w(out);
  w.text("id", check.id);
  w.text("status", check_status_text(check.status));
  w.text("summary", check.summary);
  w.present("detail", check.detail, json::write_string);
  w.unsigned_number("elapsed_ms", check.elapsed_ms);
  (void)w.close();  // no numbers that could fail
}

void write_benchmark_run(std::string& out, const BenchmarkRun& run) {
  json::ObjectWriter w(out);
  w.list("arguments", run.arguments, json::write_string);
  w.optional("exit_code", run.exit_code, json::write_signed);
  w.boolean("timed_out", run.timed_out);
  w.unsigned_number("elapsed_ms", run.elapsed_ms);
  w.optional("nodes", run.nodes, json::write_unsigned);
  w.optional("nps", run.nps, json::write_unsigned);
  w.text("stdout_tail", run.stdout_tail);
  w.text("stderr_tail", run.stderr_tail);
  (void)w.close();  // no numbers that could fail
}

std::string write_compliance_report(const ComplianceReport& report) {
  std::string out;
  json::ObjectWriter w(out);
  w.unsigned_number("schema_version", report.schema_version);
  w.boolean("compliant", report.compliant);
  w.optional("engine_name", report.engine_name, json::write_string);
  w.optional("author", report.author, json::write_string);
  w.list("options", report.options, write_engine_option);
  w.list("checks", report.checks, write_compliance_check);
  w.present("benchmark", report.benchmark, write_benchmark_run);
  serialize_hardware_profile(report.hardware, w.key("hardware"));
  (void)w.close();  // no numbers that could fail
  return out;
}

}  // namespace thandrosil
