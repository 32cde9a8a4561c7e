// The run's inputs: the opening suite and the scheduler's start record, built
// from the configuration, the resolved engines and the run seed before the
// first game (and again, identically, on every resume).
//
// The suite comes from the openings file, from positions the first engine
// generates, automatically for Chess960 and double Fischer random runs, or
// there is none. Runs on the caller's thread; it starts an engine process only
// when the configuration asks for generated openings.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/openings/openings.h"
#include "core/pairing/scheduler.h"

namespace thandrosil {

// The scheduler's start record with the run's opening suite and, for a FIDE
// Dutch Swiss, the players' records and the pairer of `dutch-backend`. The same seed
// and configuration give the same suite and schedule. Errors: Opening
// "openings.file is required", "no openings found in '{}'"; Config "genfens
// needs at least one engine" and `check_generated_openings_variant`'s (before
// any engine starts); a reader's or the genfens exchange's unchanged.
Result<SchedulerState> assemble_run_inputs(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                                           std::uint64_t run_seed);

// The suite of an openings file, read by `format` or else by the file's
// extension (epd and fen as EPD, bin as Polyglot, anything else as PGN), then
// ordered by `order`, `start` and `exhaustion`. In a Chess960 or double Fischer
// random run (`variant`) EPD positions are read with Chess960 castling.
Result<OpeningSuite> load_openings_file(const OpeningsConfig& openings, std::uint64_t run_seed,
                                        VariantKind variant = VariantKind::Standard);

}  // namespace thandrosil
