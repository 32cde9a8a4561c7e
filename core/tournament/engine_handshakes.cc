#include "core/tournament/engine_handshakes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/engine/cecp.h"
#include "core/engine/probe.h"
#include "core/platform/host.h"

namespace thandrosil {

namespace {

// Whether two entries start the same engine process the same way.
bool same_start(const ResolvedEngine& a, const ResolvedEngine& b) {
  return a.cmd == b.cmd && a.args == b.args && a.init == b.init && a.dir == b.dir && a.env == b.env &&
         a.option == b.option && a.proto == b.proto;
}

// Adds a blocking finding unless an identical one is already there, as the
// preflight merges its own.
void add_blocking_error(PreflightReport& report, PreflightFinding finding) {
  std::vector<PreflightFinding>& list = report.blocking_errors;
  if (std::find(list.begin(), list.end(), finding) == list.end()) list.push_back(std::move(finding));
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The declaration of the option `name`: the one of that exact name, else one
// whose name differs in letter case only (UCI engines take names so).
const EngineOption* find_declared(const std::vector<EngineOption>& declared, std::string_view name) {
  const auto exact =
      std::find_if(declared.begin(), declared.end(), [&](const EngineOption& o) { return o.name == name; });
  if (exact != declared.end()) return &*exact;
  const auto near = std::find_if(declared.begin(), declared.end(),
                                 [&](const EngineOption& o) { return same_ignoring_case(o.name, name); });
  return near != declared.end() ? &*near : nullptr;
}

// The configuration key of an option: its name bare when TOML takes it bare,
// else quoted.
std::string option_field(std::size_t engine, std::string_view name) {
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? fmt::format("engine[{}].option.{}", engine, name)
              : fmt::format("engine[{}].option.\"{}\"", engine, name);
}

// A combo's choice as a value names it: CECP marks the default with a
// leading '*', which is not part of the choice.
std::string_view choice_text(std::string_view var) { return var.starts_with('*') ? var.substr(1) : var; }

// What the declaration takes, as a warning says it, when `value` is not one
// of those values; nothing when it is (or the declaration takes any value).
std::optional<std::string> declared_range_missed(const EngineOption& declared, const OptionValue& value) {
  const std::string text = option_value_text(value);
  if (declared.type == "spin") {
    std::optional<std::int64_t> number;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) {
      number = *i;
    } else if (std::holds_alternative<std::string>(value)) {
      number = parse_engine_number<std::int64_t>(text);
    }
    const bool inside =
        number && (!declared.min || *number >= *declared.min) && (!declared.max || *number <= *declared.max);
    if (inside) return std::nullopt;
    if (declared.min && declared.max) return fmt::format("a whole number from {} to {}", *declared.min, *declared.max);
    if (declared.min) return fmt::format("a whole number of at least {}", *declared.min);
    if (declared.max) return fmt::format("a whole number of at most {}", *declared.max);
    return std::string("a whole number");
  }
  if (declared.type == "check") {
    if (std::holds_alternative<bool>(value) ||
        (std::holds_alternative<std::string>(value) &&
         (same_ignoring_case(text, "true") || same_ignoring_case(text, "false"))))
      return std::nullopt;
    return std::string("true or false");
  }
  if (declared.type == "combo" && !declared.vars.empty()) {
    std::string choices;
    for (const std::string& var : declared.vars) {
      if (same_ignoring_case(choice_text(var), text)) return std::nullopt;
      if (!choices.empty()) choices += ", ";
      choices += choice_text(var);
    }
    return fmt::format("one of {}", choices);
  }
  return std::nullopt;
}

// The warnings of the options `engine` is configured with against those it
// declared.
void check_declared_options(PreflightReport& report, std::size_t index, const ResolvedEngine& engine,
                            const std::vector<EngineOption>& declared) {
  for (const auto& [name, value] : engine.option) {
    const EngineOption* found = find_declared(declared, name);
    if (!found) {
      std::string names;
      for (const EngineOption& o : declared) {
        if (!names.empty()) names += ", ";
        names += o.name;
      }
      report.warnings.push_back(
          {"engine.option_not_declared", "warning", option_field(index, name),
           fmt::format("{} declares no option \"{}\"; the value {} is sent all the same and the engine may ignore it",
                       engine.name, name, option_value_text(value)),
           names.empty() ? std::string("The engine declares no options: remove the option.")
                         : fmt::format("Use one of the options the engine declares ({}), or remove it.", names)});
      continue;
    }
    if (std::optional<std::string> takes = declared_range_missed(*found, value)) {
      report.warnings.push_back(
          {"engine.option_out_of_range", "warning", option_field(index, name),
           fmt::format("{} declares the option \"{}\" as a {} taking {}; {} is not one of those values, and the "
                       "engine may refuse or change it",
                       engine.name, found->name, found->type, *takes, option_value_text(value)),
           fmt::format("Give \"{}\" {}.", found->name, *takes)});
    }
  }
}

}  // namespace

std::size_t handshakes_at_once(std::uint64_t concurrency) {
  // One per logical CPU: each start forks this program, whose cost grows with
  // the threads it runs at the time, so more at once start no sooner (a
  // round robin of 1,000 pellmora entries reached its first game latest at
  // 64 at once, soonest near one per CPU).
  constexpr std::uint64_t kMost = 64;
  constexpr std::uint64_t kFilesEach = 16;
  const std::uint64_t cpus = std::max<std::uint64_t>(platform::logical_cpu_count(), 1);
  std::uint64_t at_once = std::max(concurrency, std::min(cpus, kMost));
  if (const std::optional<std::uint64_t> files = platform::open_file_limit()) {
    at_once = std::min(at_once, *files / kFilesEach);
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>(at_once, 1));
}

TextResult<std::vector<EngineHandshake>> handshake_engines(const std::vector<ResolvedEngine>& engines,
                                                           std::uint64_t concurrency) {
  // Step 1: the distinct engines, each entry pointing at its own.
  std::vector<std::size_t> distinct;   // entry index of each distinct engine
  std::vector<std::size_t> engine_of;  // per entry: index into `distinct`
  engine_of.reserve(engines.size());
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const auto same = std::find_if(distinct.begin(), distinct.end(),
                                   [&](std::size_t d) { return same_start(engines[d], engines[i]); });
    engine_of.push_back(static_cast<std::size_t>(same - distinct.begin()));
    if (same == distinct.end()) distinct.push_back(i);
  }

  // Step 2: their handshakes, `handshakes_at_once` at a time; each worker
  // takes the next engine not yet taken and quits it before the next, so the
  // quits wait for their exits side by side.
  std::vector<Result<EngineHandshake>> answers(distinct.size(), EngineHandshake{});
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t d = next++; d < distinct.size(); d = next++) {
      Result<std::unique_ptr<EngineAdapter>> session = start_engine_session(engines[distinct[d]], std::nullopt);
      if (!session) {
        answers[d] = fail(session.error());
        continue;
      }
      const auto* cecp = dynamic_cast<const CecpEngine*>(session->get());
      answers[d] = EngineHandshake{.protocol = cecp ? "cecp" : "uci",
                                   .setboard = !cecp || cecp->has_setboard(),
                                   .options = (*session)->declared_options()};
      (*session)->quit();
    }
  };
  const std::size_t workers = std::min(handshakes_at_once(concurrency), distinct.size());
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();

  // Step 3: one answer per entry; the first failure in configuration order.
  std::vector<EngineHandshake> out;
  out.reserve(engines.size());
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const Result<EngineHandshake>& answer = answers[engine_of[i]];
    if (!answer) return fail_text(answer.error().to_string());
    out.push_back(*answer);
  }
  return out;
}

void check_engine_handshakes(PreflightRun& run, const std::vector<EngineHandshake>& handshakes) {
  if (!run.engines) return;
  PreflightReport& report = run.report;
  const std::vector<ResolvedEngine>& engines = *run.engines;
  for (std::size_t i = 0; i < engines.size() && i < handshakes.size(); ++i) {
    const ResolvedEngine& engine = engines[i];
    check_declared_options(report, i, engine, handshakes[i].options);
    if (handshakes[i].protocol != "cecp") continue;
    if (run.fen_starts && !handshakes[i].setboard) {
      add_blocking_error(
          report, {"engine.setboard_missing", "error", fmt::format("engine[{}].cmd", i),
                   fmt::format("{} speaks CECP without the setboard feature, so it cannot start a game from a FEN, "
                               "and games of this run start from one",
                               engine.name),
                   "Give the openings as moves from the standard start position, or choose another engine."});
    }
    if (engine.nodes) {
      report.warnings.push_back({"engine.nodes_unsupported", "warning", fmt::format("engine[{}].nodes", i),
                                 fmt::format("{} speaks CECP, which has no node limit: it searches without one and "
                                             "the game ends as a stall",
                                             engine.name),
                                 "Use a time control or a depth limit for this engine, or remove the nodes setting."});
    }
  }
}

TextResult<> add_engine_handshakes(PreflightRun& run, std::uint64_t concurrency) {
  if (!run.engines) return {};
  TextResult<std::vector<EngineHandshake>> handshakes = handshake_engines(*run.engines, concurrency);
  if (!handshakes) return fail_text(std::move(handshakes.error()));
  const std::size_t warned = run.report.warnings.size();
  check_engine_handshakes(run, *handshakes);
  run.handshake_warnings = run.report.warnings.size() - warned;
  return {};
}

TextResult<PreflightRun> preflight_with_handshakes(const TournamentConfig& config) {
  PreflightRun run = preflight_run(config);
  if (run.report.has_blocking_errors()) return run;
  if (TextResult<> shaken = add_engine_handshakes(run, config.concurrency); !shaken) {
    return fail_text(std::move(shaken.error()));
  }
  return run;
}

}  // namespace thandrosil
