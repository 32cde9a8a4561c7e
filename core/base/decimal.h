// Reading unsigned decimal numbers from text, by the one rule shared by the
// FEN counters, the move counts of time controls, numeric engine options, the
// PGN writer's start move number, the run folder's archive numbers and
// pellmora's switches; and writing them, for the texts made on every move
// (FEN counters, UCI go lines, event-log numbers).
//
// Any thread may call these; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace thandrosil {

// ASCII digits only, optionally after one leading "+", at least one digit, and
// a value below 2^64; leading zeros are fine. Anything else (white space, "-",
// a second "+", other characters) is absent.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The same rule for a value below 2^32.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// ASCII digits only, without a sign (the FEN reader's counters, the digits
// of a signed engine number, counts in a benchmark's output): at least one
// digit and a value below 2^64 (2^32); anything else is absent.
std::optional<std::uint64_t> parse_digits_u64(std::string_view text);
std::optional<std::uint32_t> parse_digits_u32(std::string_view text);

// Appends the value's decimal digits (no sign, no leading zeros) to `out`,
// without a formatting pass.
void append_decimal(std::string& out, std::uint64_t value);

}  // namespace thandrosil
