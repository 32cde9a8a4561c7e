// What a start costs before its first game: the handshakes of its engines.
//
// BM_HandshakeOneEngine: the check of a start as `play` makes it (the
// preflight, then the handshakes and what they tell) for a round robin of `n`
// entries of one engine (`pellmora`, the same command and arguments under `n`
// names), concurrency 8. Every entry is the same engine, so one handshake
// answers them all. The argument is the number of entries (1,000).
//
// BM_HandshakeDistinctEngines: the same for `n` entries of `pellmora` that
// differ in one argument, so each is its own engine and is handshaken, eight
// at a time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/config/config_text.h"
#include "core/tournament/engine_handshakes.h"
#include "core/tournament/preflight.h"

namespace thandrosil {
namespace {

std::string round_robin(std::int64_t count, bool distinct) {
  std::string text = "format = \"round-robin\"\nconcurrency = 8\nseed = 1\n[each]\ntc = \"10+0.1\"\n";
  for (std::int64_t i = 0; i < count; ++i) {
    text += fmt::format("[[engine]]\nname = \"E{}\"\ncmd = \"{}/pellmora\"\nargs = [\"--seed\", \"{}\"]\n", i,
                        THANDROSIL_BIN_DIR, distinct ? i : 1);
  }
  const std::string folder = (std::filesystem::temp_directory_path() / "thandrosil-preflight-bench").string();
  return text + fmt::format("[output]\ndir = \"{}\"\n", folder);
}

void handshake(benchmark::State& state, bool distinct) {
  Result<TournamentConfig> config = load_config_text(round_robin(state.range(0), distinct));
  if (!config) {
    state.SkipWithError(config.error().to_string().c_str());
    return;
  }
  for (auto _ : state) {
    PreflightRun run = preflight_run(*config);
    if (!run.engines) {
      state.SkipWithError(format_preflight_summary(run.report).c_str());
      return;
    }
    TextResult<std::vector<EngineHandshake>> answers = handshake_engines(*run.engines, config->concurrency);
    if (!answers) {
      state.SkipWithError(answers.error().c_str());
      return;
    }
    check_engine_handshakes(run, *answers);
    benchmark::DoNotOptimize(run);
  }
  state.counters["entries"] = static_cast<double>(state.range(0));
}

void BM_HandshakeOneEngine(benchmark::State& state) { handshake(state, false); }
void BM_HandshakeDistinctEngines(benchmark::State& state) { handshake(state, true); }

BENCHMARK(BM_HandshakeOneEngine)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HandshakeDistinctEngines)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace thandrosil
