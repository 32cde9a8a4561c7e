// The engines' handshakes before a run: each distinct engine of a resolved
// configuration is started once through its handshake and quit, and what the
// handshakes tell against the run joins its preflight report
// (core/tournament/preflight.h), which itself starts no engine.
//
// A start, a resume (`check_start`, core/tournament/launch.h) and the
// desktop's validation take this step. Runs on the caller's thread, with
// threads of its own that end before it answers; keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/engine/session.h"
#include "core/tournament/preflight.h"

namespace thandrosil {

struct TournamentConfig;

// ---- Types

// What an engine's handshake announced that the run depends on.
struct EngineHandshake {
  std::string protocol;               // "uci" or "cecp"
  bool setboard = true;               // takes a start position as a FEN (CECP: feature setboard=1; UCI always)
  std::vector<EngineOption> options;  // the options it declared, in its order
};

// ---- Operations

// How many handshakes run at the same time before a run of `concurrency`
// games at once. A handshake waits on its engine (its start, its answers,
// its exit after "quit") more than on this process, so more may run at once
// than games do: one per logical CPU, at most 64, yet never fewer than
// `concurrency`; and no more than one per 16 files this process may hold
// open (an engine that starts holds a few pipes). At least 1.
std::size_t handshakes_at_once(std::uint64_t concurrency);

// Starts every distinct engine of `engines` once through its handshake and
// quits it, `handshakes_at_once(concurrency)` at the same time, each quit
// on its own while the others go on. Entries with
// the same start settings (command, arguments, init lines, folder,
// environment, options and protocol) are one engine whatever their names.
// One answer per entry, in the order of `engines`. Errors: the start error of
// the first entry, in that order, whose engine failed its handshake.
TextResult<std::vector<EngineHandshake>> handshake_engines(const std::vector<ResolvedEngine>& engines,
                                                           std::uint64_t concurrency);

// Adds to `run.report` what the handshakes tell against the configuration:
// "engine.setboard_missing" (an error) for a CECP engine without setboard in
// a run with FEN starts, "engine.nodes_unsupported" (a warning) for a CECP
// engine given a `nodes` limit, which the protocol cannot send; for every
// configured option, "engine.option_not_declared" (a warning) when the engine
// declares no option of its name (letter case aside), and
// "engine.option_out_of_range" (a warning) when its value is not one the
// declaration takes: a whole number within min..max for a spin, true or
// false for a check, one of the choices of a combo (letter case aside);
// buttons, strings and types of no known kind take any value. Both name the
// engine, the option and what it declares. Requires:
// `handshakes` answers `*run.engines` entry by entry.
void check_engine_handshakes(PreflightRun& run, const std::vector<EngineHandshake>& handshakes);

// Both over the engines `run` resolved: `handshake_engines` at `concurrency`,
// then `check_engine_handshakes`, counting the warnings it adds in
// `run.handshake_warnings`. A run without resolved engines is left as it is.
// Errors: `handshake_engines`'s, with `run` as it was.
TextResult<> add_engine_handshakes(PreflightRun& run, std::uint64_t concurrency);

// `preflight_run` and, when it found no blocking error, `add_engine_handshakes`
// at the run's concurrency: what the desktop's validation checks, and what a
// start or a resume checks first. Errors: the handshakes'.
TextResult<PreflightRun> preflight_with_handshakes(const TournamentConfig& config);

}  // namespace thandrosil
