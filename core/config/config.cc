/*
 * Supplies the tie-break policy to apply, taken from the configuration or else chosen by format,
 * and turns engine option values into text. The functions keep no state and return new values, so
 * a caller may change a result freely.
 */
#include "core/config/config.h"

#include <fmt/format.h>

namespace thandrosil {

std::string option_value_text(const OptionValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return fmt::format("{}", *i);
  // With the other two alternatives ruled out, only a string can be held here, so `std::get` does
  // not throw.
  return std::get<std::string>(value);
}

TieBreakPolicy default_tie_breaks(FormatKind format) {
  using C = TieBreakCriterion;
  switch (format) {
    case FormatKind::Match:
    case FormatKind::Knockout:
      return TieBreakPolicy{TieBreakMode::Shared, {}};
    case FormatKind::RoundRobin:
    case FormatKind::DoubleRoundRobin:
      return TieBreakPolicy{
          TieBreakMode::Ordered,
          {C::DirectEncounter, C::SonnebornBerger, C::Koya, C::Wins, C::BlackWins, C::TournamentPairingNumber}};
    case FormatKind::Swiss:
      return TieBreakPolicy{TieBreakMode::Ordered,
                            {C::DirectEncounter, C::BuchholzCut1, C::Buchholz, C::SonnebornBerger, C::Wins,
                             C::BlackWins, C::TournamentPairingNumber}};
    case FormatKind::Gauntlet:
    case FormatKind::Pyramid:
    case FormatKind::Scheduled:
      // These formats share the general ordering below the switch, which has neither Koya nor the
      // Buchholz criteria.
      break;
  }
  return TieBreakPolicy{TieBreakMode::Ordered,
                        {C::DirectEncounter, C::SonnebornBerger, C::Wins, C::BlackWins, C::TournamentPairingNumber}};
}

TieBreakPolicy effective_tie_breaks(const TournamentConfig& config) {
  // Presence of the section decides, not its content: a section with an empty criteria list still
  // replaces the default and is not filled in from it.
  return config.tie_breaks ? *config.tie_breaks : default_tie_breaks(config.format);
}

}  // namespace thandrosil
