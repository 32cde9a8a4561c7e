// The TRF tournament file: a Swiss tournament in FIDE's fixed-column text
// form. The same text is the input of the outside FIDE Dutch pairing program
// and the file an arbiter exports from a human tournament.
//
// Format (every line ends in "\r\n"; columns count characters, from 1):
//   012 <event>            142 <rounds>
//   092 FIDE_DUTCH_2026    152 W|B          (the colour of the parity rule)
//   001 lines, one per player: pairing number at 5, title at 11, name at 15,
//   rating at 49, federation at 54, FIDE id at 58, birth date at 70, points
//   at 81, rank at 86, and from column 92 one 10-column block per round:
//   opponent (4), colour (1), result (1), e.g. "   3 w 1" or "0000 - U".
// Round j's block holds the player's entry of round j; rounds without an entry
// stay blank. A player who is not to be paired in the round being paired has
// "0000 - <code>" in that round's block, which the pairing program reads as a
// bye: Z for a zero-point bye or a withdrawal, H for a half point, F for a full
// point.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/pairing/dutch_records.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// A line being built, one UTF-8 character per element, so that columns and
// widths count characters.
using TrfLine = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Operations

// The whole text: the four header lines, then one player line per record in
// list order. `round_to_pair`, when given, is the round about to be paired:
// players whose status keeps them out of it get their bye there. Never fails.
std::string write_trf(const TournamentConfig& config, const std::vector<DutchPlayer>& players,
                      std::optional<std::uint32_t> round_to_pair = std::nullopt);

// Places a field of `width` characters at `column` (from 1): the text cut to
// the width, or padded to it, aligned right when every character is a digit
// or '.', left otherwise. The line is padded with spaces up to the column.
void put_trf_field(TrfLine& line, std::size_t column, std::size_t width, std::string_view text);

// The line as one string (without a line end).
std::string trf_line_text(const TrfLine& line);

}  // namespace thandrosil
