/*
 * Turns the argument list into an EngineSwitches in one pass from left to right, starting from the
 * defaults and overwriting a field whenever its switch appears.
 */
#include "test_engine/switches.h"

#include "core/base/decimal.h"

namespace thandrosil::pellmora {

EngineSwitches parse_switches(std::span<const std::string_view> args) {
  EngineSwitches switches;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view word = args[i];
    if (word == "bench") {
      switches.bench = true;
      ++i;
      continue;
    }
    if (word == "--random") {
      switches.random_mode = true;
      ++i;
      continue;
    }
    // In "--seed bench" the word "bench" is consumed here as the value, so the seed becomes 42 and
    // bench stays false.
    const bool takes_value = word == "--name" || word == "--seed" || word == "--proto" || word == "--delay-ms" ||
                             word == "--crash-at-ply" || word == "--stall-at-ply" || word == "--illegal-at-ply";
    if (!takes_value) {
      ++i;  // not a switch: skipped without a word
      continue;
    }
    // A missing value reads as the empty word, which every switch treats as invalid.
    const std::string_view value = i + 1 < args.size() ? args[i + 1] : std::string_view{};
    // With the value missing this steps one past the end, which the loop's < test allows.
    i += 2;
    if (word == "--name") {
      switches.name = std::string(value);
    } else if (word == "--seed") {
      // The fallback repeats the default in EngineSwitches, so change both together. It also
      // replaces a valid seed given earlier.
      switches.seed = parse_decimal_u64(value).value_or(42);
    } else if (word == "--proto") {
      switches.protocol = value == "cecp" ? Protocol::Cecp : Protocol::Uci;
    } else if (word == "--delay-ms") {
      switches.delay_ms = parse_decimal_u64(value).value_or(5);
    } else if (word == "--crash-at-ply") {
      // An invalid number leaves the field empty, so "--crash-at-ply 5 --crash-at-ply x" turns the
      // crash off again.
      switches.crash_at_ply = parse_decimal_u32(value);
    } else if (word == "--stall-at-ply") {
      switches.stall_at_ply = parse_decimal_u32(value);
    } else {
      switches.illegal_at_ply = parse_decimal_u32(value);
    }
  }
  return switches;
}

}  // namespace thandrosil::pellmora
