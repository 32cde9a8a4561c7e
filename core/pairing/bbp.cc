/*
 * Pairs one Swiss round by writing the players to a temporary TRF file, running an outside program
 * on it and translating the pairing numbers it prints back into player ids. Pairing and the
 * version probe share one runner, which fails only when the program or a reader thread cannot
 * start; a timeout or bad exit comes back as data, and each caller words its own error from it.
 * Output is parsed only after exit code 0. The one state that calls share is the atomic counter
 * used in file names.
 */
#include "core/pairing/bbp.h"

#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/pairing/trf.h"
#include "core/platform/files.h"
#include "core/platform/pipe_drain.h"
#include "core/platform/process.h"

namespace thandrosil {
namespace {

// How long the pipes may stay open after the program has ended (something it
// started may still hold them) before we stop waiting for their last bytes.
constexpr std::chrono::milliseconds kDrainGrace{2'000};

// Numbers the input files of this process, for names a reader can follow.
std::atomic<std::uint64_t> file_counter{0};

// Test timed_out before exit_code: a run killed at the limit would otherwise be reported as a
// program that rejected its input.
struct ProgramRun {
  bool timed_out = false;
  std::optional<int> exit_code;  // absent when a signal ended it
  std::string out;               // repaired to valid UTF-8
  std::string err;
};

Error cannot_run(const std::string& program, const Error& error) {
  return Error::config(
      fmt::format("cannot run FIDE Dutch pairing engine {}: {}; install bbpPairings or select its executable", program,
                  error.payload_text()));
}

// Runs the program to its end with nothing on its standard input, capturing
// both output streams; past the limit its whole process group is killed.
// Fails with cannot_run of the start's OS error, or with the error of a
// reader thread that could not start (the program is then killed).
Result<ProgramRun> run_program(const std::string& program, std::vector<std::string> args,
                               std::chrono::milliseconds limit) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = std::move(args);
  request.null_input = true;
  auto child = platform::spawn_child(request);
  if (!child) return fail(cannot_run(program, child.error()));

  // Both readers start before the wait below. A program that fills a pipe nobody reads blocks on
  // its write, and would then sit there until the time limit.
  auto out = platform::PipeDrain::start(std::move(child->stdout_pipe), "pairing program stdout reader");
  if (!out) {
    // The child is already running and the caller gets only an error, with no handle to it, so it
    // has to be ended here.
    child->process.kill_group_and_reap();
    return fail(out.error());
  }
  auto err = platform::PipeDrain::start(std::move(child->stderr_pipe), "pairing program stderr reader");
  if (!err) {
    child->process.kill_group_and_reap();
    return fail(err.error());
  }
  ProgramRun run;
  if (!child->process.wait_for(limit)) {
    child->process.kill_group_and_reap();
    run.timed_out = true;
  }
  run.exit_code = child->process.exit_code();
  // Both streams share this one deadline, so a pipe held open costs about 2 s in all, not 2 s per
  // stream. A call can therefore outlast its limit: 60 s may become about 62 s.
  const auto by = std::chrono::steady_clock::now() + kDrainGrace;
  run.out = repair_utf8(out->finish(by));
  run.err = repair_utf8(err->finish(by));
  return run;
}

std::string program_of(const TournamentConfig& config) { return config.pairing_engine.value_or(kBbpDefaultProgram); }

// Whole seconds print as such, so 60000 ms gives "60 s" while 1500 ms gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::string exit_text(const std::optional<int>& code) {
  return code ? fmt::format("{}", *code) : std::string("by a signal");
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Only one sign is dropped: "+7" reads as 7, while "+" and "++7" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> parse_tpn(std::string_view text) {
  // 4294967296 gives none instead of wrapping to 0, because the range is checked in 64 bits before
  // the cast narrows the value.
  const auto value = parse_unsigned(text, 0xFFFF'FFFFu);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The lines of the output, each without its final "\r\n" or "\n".
std::vector<std::string_view> output_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "2\r\n3 1\r\n" gives "2" and "3 1", with
  // no empty line for the final newline; an unterminated last line still counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

// The first fault ends the reading, so no partial pairing is returned. For players 1 to 3, "2\n3
// 1\n2 0" puts 3 as White against 1 on board 1 and gives 2 the bye; one pair plus one bye matches
// the count of 2.
Result<DutchPairing> read_bbp_pairing(std::string_view output, const std::vector<DutchPlayer>& players) {
  const auto lines = output_lines(output);
  if (lines.empty()) return fail(Error::config("bbpPairings returned no pairing count"));
  // The count must stand alone on the very first line. A blank line there is a bad count, although
  // blank lines further down are skipped.
  const auto count = parse_unsigned(trim_unicode_whitespace(lines.front()), UINT64_MAX / 10);
  if (!count) return fail(Error::config("bbpPairings returned a bad pairing count"));

  const auto find = [&](std::uint32_t tpn) -> const DutchPlayer* {
    for (const auto& p : players) {
      if (p.tpn == tpn) return &p;
    }
    return nullptr;
  };
  DutchPairing pairing;
  pairing.system = kBbpPairingSystem;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto tokens = split_unicode_whitespace(trim_unicode_whitespace(lines[i]));
    if (tokens.empty()) continue;
    const auto white_tpn = parse_tpn(tokens[0]);
    if (!white_tpn) return fail(Error::config("bbpPairings returned a bad White TPN"));
    const DutchPlayer* white = find(*white_tpn);
    if (!white) return fail(Error::config(fmt::format("bbpPairings returned unknown TPN {}", *white_tpn)));
    if (tokens.size() < 2) return fail(Error::config("bbpPairings returned an incomplete pair"));
    const auto black_tpn = parse_tpn(tokens[1]);
    if (!black_tpn) return fail(Error::config("bbpPairings returned a bad Black TPN"));
    // This comes before the lookup, which would report 0 as an unknown TPN. A 0 in the White
    // column has no such meaning and goes through the lookup.
    if (*black_tpn == 0) {
      pairing.bye = white->id;
      continue;
    }
    const DutchPlayer* black = find(*black_tpn);
    if (!black) return fail(Error::config(fmt::format("bbpPairings returned unknown TPN {}", *black_tpn)));
    // The board number comes from the pairs stored so far, so a bye row between two pairs leaves
    // no gap in the numbering.
    pairing.pairs.push_back(DutchPair{white->id, black->id, static_cast<std::uint32_t>(pairing.pairs.size() + 1)});
  }
  // Catches output that was cut short or has surplus rows, even when each row reads well.
  if (pairing.pairs.size() + (pairing.bye ? 1 : 0) != *count) {
    return fail(Error::config("bbpPairings output count does not match its pairing rows"));
  }
  return pairing;
}

Result<DutchPairing> pair_round_with_bbp(const TournamentConfig& config, std::uint32_t round,
                                         const std::vector<DutchPlayer>& players,
                                         std::chrono::milliseconds time_limit) {
  // 1. The input file: a new file of our own, never one somebody else placed.
  const std::uint64_t number = file_counter.fetch_add(1);
  // The process id separates running processes and the counter separates calls within one, as in
  // "thandrosil-bbp-4711-0-" for the first file of process 4711.
  const std::string prefix = fmt::format("thandrosil-bbp-{}-{}-", platform::current_process_id(), number);
  auto temp = platform::create_temp_file(prefix, ".trf");
  if (!temp) return fail(temp.error());
  const std::string text = write_trf(config, players, round);
  // From here on the file exists, so each early return removes it first. The result of the removal
  // is ignored, which keeps the write error as the one reported.
  if (auto written = temp->file.write_all(text); !written) {
    (void)platform::remove_file(temp->path);
    return fail(written.error());
  }
  // Closing before the program starts brings out late write errors while they can still stop the
  // call.
  if (auto closed = temp->file.close(); !closed) {
    (void)platform::remove_file(temp->path);
    return fail(closed.error());
  }

  // 2. The program, bounded in time; 3. the file goes whatever happened.
  const std::string program = program_of(config);
  // The result is not examined until the file is gone, so the error returns below need no cleanup
  // of their own.
  auto run = run_program(program, {"--dutch", temp->path.string(), "-p"}, time_limit);
  (void)platform::remove_file(temp->path);

  // 4. Its answer.
  if (!run) return fail(run.error());
  if (run->timed_out) {
    return fail(
        Error::config(fmt::format("bbpPairings did not finish round {} within its time limit of {} and was stopped",
                                  round, limit_text(time_limit))));
  }
  // An absent exit code also compares unequal to 0, so death by a signal lands here and reads
  // "exit by a signal".
  if (run->exit_code != 0) {
    return fail(Error::config(fmt::format("bbpPairings rejected round {} (exit {}): {}", round,
                                          exit_text(run->exit_code), trim_unicode_whitespace(run->err))));
  }
  return read_bbp_pairing(run->out, players);
}

// Passes no limit, so the default of 60 s applies.
Result<DutchPairing> pair_dutch_round_with_bbp(const TournamentConfig& config, const DutchRoundInput& input) {
  return pair_round_with_bbp(config, input.round, input.players);
}

Result<std::string> probe_bbp_version(const TournamentConfig& config, std::chrono::milliseconds time_limit) {
  const std::string program = program_of(config);
  auto run = run_program(program, {"-r"}, time_limit);
  if (!run) return fail(run.error());
  if (run->timed_out) {
    return fail(Error::config(
        fmt::format("pairing engine {} did not answer its version probe within its time limit of {} and was stopped",
                    program, limit_text(time_limit))));
  }
  if (run->exit_code != 0) {
    return fail(Error::config(
        fmt::format("pairing engine {} failed its version probe: {}", program, trim_unicode_whitespace(run->err))));
  }
  // The joined text is a temporary that ends with this statement, so the answer must be a string
  // of its own and not a view.
  std::string answer(trim_unicode_whitespace(run->out + run->err));
  // The match is case-sensitive and needs the space: "bbpPairings" alone does not pass.
  if (answer.find("BBP Pairings") == std::string::npos) {
    return fail(Error::config(fmt::format("{} did not identify itself as BBP Pairings", program)));
  }
  return answer;
}

}  // namespace thandrosil
