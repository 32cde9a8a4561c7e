// The outside FIDE Dutch pairing program (bbpPairings): one Swiss round paired
// by it, and the check that the configured program is that program.
//
// The program is the configured `pairing-engine`, else `bbpPairings` found
// on PATH. A round goes to it as a TRF file (core/pairing/trf.h) in a file of
// our own, created exclusively with mode 0600 and removed after the call; its
// pairs come back on standard output. The program runs under a time limit and
// is killed, with everything it started, when it overruns.
//
// Command lines: "--dutch <file> -p" to pair, "-r" to identify itself.
//
// Output of a pairing: the number of rows (pairs, plus 1 for a bye), then one
// "WHITE BLACK" row of pairing numbers per board; "N 0" gives N the
// pairing-allocated bye. Blank lines are skipped, further tokens ignored.
//
// Thread safety: every call may run on any thread; calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/pairing/dutch_records.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The program name looked up on PATH when `pairing-engine` is not set.
inline constexpr const char* kBbpDefaultProgram = "bbpPairings";
// The `system` of a pairing made by the program.
inline constexpr const char* kBbpPairingSystem = "FIDE Dutch 2026 via bbpPairings";
// How long one call may let the program run before it is killed.
inline constexpr std::chrono::milliseconds kBbpTimeLimit{60'000};

// ---------------------------------------------------------------------------
// Operations

// Pairs `round` of the players with the program. Errors: the Io error of
// writing the input file or of a reader thread the system refused (the
// program is then killed); Config errors for a program that cannot be started,
// one that overruns `time_limit` (it is killed; the text names the limit), a
// non-zero exit, and every fault of its output ("bbpPairings returned ...").
Result<DutchPairing> pair_round_with_bbp(const TournamentConfig& config, std::uint32_t round,
                                         const std::vector<DutchPlayer>& players,
                                         std::chrono::milliseconds time_limit = kBbpTimeLimit);

// The program's identification (standard output then standard error, trimmed),
// which must contain "BBP Pairings". Config errors for a program that cannot be
// started, overruns `time_limit`, exits non-zero, or answers as something else;
// the Io error of a refused reader thread.
Result<std::string> probe_bbp_version(const TournamentConfig& config,
                                      std::chrono::milliseconds time_limit = kBbpTimeLimit);

// The scheduler's FIDE Dutch pairer (`DutchRoundPairer`) for `dutch-backend`
// bbp-pairings: the input's round of its players, paired by the program.
Result<DutchPairing> pair_dutch_round_with_bbp(const TournamentConfig& config, const DutchRoundInput& input);

// Reads the program's pairing output for the players (by `tpn`): the pairs in
// row order with boards from 1, and the bye. Config errors name the fault.
Result<DutchPairing> read_bbp_pairing(std::string_view output, const std::vector<DutchPlayer>& players);

}  // namespace thandrosil
