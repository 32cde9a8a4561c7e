#include "core/tournament/engine_handshakes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/engine/cecp.h"
#include "core/engine/probe.h"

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

}  // namespace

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

  // Step 2: their handshakes, up to `concurrency` at a time; each worker takes
  // the next engine not yet taken.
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
      answers[d] = EngineHandshake{.protocol = cecp ? "cecp" : "uci", .setboard = !cecp || cecp->has_setboard()};
      (*session)->quit();
    }
  };
  const std::size_t workers =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(concurrency, 1), distinct.size()));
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
    if (handshakes[i].protocol != "cecp") continue;
    const ResolvedEngine& engine = engines[i];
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
