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
// keeps its last value. Cannot fail.
EngineSwitches parse_switches(std::span<const std::string_view> args);

// The number rule of the command line and of "genfens": decimal digits only,
// optionally after one leading "+", at least one digit, and a value below 2^64
// (2^32 for the 32-bit form); leading zeros are fine. Anything else is absent.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace thandrosil::pellmora
