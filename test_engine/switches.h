// pellmora's command line: the switches read once at start and never changed.
//
// Bad values are never reported: each switch falls back to a fixed value, and
// words that are no switch are skipped, so any argument list starts the engine.
// Plain data; safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace thandrosil::pellmora {

enum class Protocol : std::uint8_t { Uci, Cecp };

// Every setting of the command line, with its default.
struct EngineSwitches {
  std::string name = "pellmora";                // "--name": any text; missing or empty gives ""
  std::uint64_t seed = 42;                      // "--seed": keys the move choice's generator
  Protocol protocol = Protocol::Uci;            // "--proto": CECP only for exactly "cecp"
  bool random_mode = false;                     // "--random": uniform moves, score 0
  std::uint64_t delay_ms = 5;                   // "--delay-ms": sleep before each move answer; 0 = none
  std::optional<std::uint32_t> crash_at_ply;    // "--crash-at-ply": exit code 3 at that move request
  std::optional<std::uint32_t> stall_at_ply;    // "--stall-at-ply": never answer again (UCI only)
  std::optional<std::uint32_t> illegal_at_ply;  // "--illegal-at-ply": answer "bestmove a1a1" (UCI only)
  bool bench = false;                           // "bench": print the benchmark line and end
};

// --- Reading ---

// Reads the arguments after the program name. A value switch always takes the
// next word as its value (also "bench" or another switch); a switch given twice
// keeps its last value. Numbers here and in "genfens" follow the rule of
// parse_decimal_u64 and parse_decimal_u32 (core/base/decimal.h). Cannot fail.
EngineSwitches parse_switches(std::span<const std::string_view> args);

}  // namespace thandrosil::pellmora
