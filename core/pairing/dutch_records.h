// The FIDE Dutch player records: what the Swiss schedules, the human desk and
// the Dutch pairers (the built-in solver and the outside pairing program)
// exchange about the players of one round, and the pairing they answer with.
//
// Plain values, copied freely. The pairers only read the players; the
// producers (the scheduler's feedback intake, the human desk) fill them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/enums.h"
#include "core/records/human_records.h"
#include "core/records/results.h"

namespace thandrosil {

enum class FloatDirection : std::uint8_t { Down, Up };

// The kind of a bye. The value is the kind of the bye's history entry (a game
// is 4); the letter is its text in "human_bye_recorded" and its TRF code.
// Stored: do not reorder, and never change a letter.
enum class ByeKind : std::uint8_t { PairingAllocated, HalfPoint, FullPoint, ZeroPoint };
inline constexpr std::array<std::string_view, 4> kByeLetters = {"U", "H", "F", "Z"};

// The letter of the kind.
constexpr std::string_view bye_letter(ByeKind kind) { return kByeLetters[static_cast<std::size_t>(kind)]; }

// The kind whose letter is `letter`, byte for byte; nothing for another text.
constexpr std::optional<ByeKind> bye_kind_of_letter(std::string_view letter) {
  for (std::size_t i = 0; i < kByeLetters.size(); ++i) {
    if (kByeLetters[i] == letter) return static_cast<ByeKind>(i);
  }
  return std::nullopt;
}

// One past round of a player.
struct DutchHistoryEntry {
  std::optional<std::string> opponent;  // the opponent's id; absent for a bye
  std::uint32_t round = 0;
  std::uint32_t points = 0;  // half-points: 0, 1 or 2
  bool played = false;       // over the board; false for forfeits and byes
  std::optional<Side> colour;
  std::optional<FloatDirection> floated;  // "float"
  std::uint8_t kind = 4;                  // 4 a game; for a bye its kind, 0 the pairing-allocated bye

  friend bool operator==(const DutchHistoryEntry&, const DutchHistoryEntry&) = default;
};

struct DutchPlayer {
  std::string id;                          // non-empty and unique; the pairing names players by it
  std::string name;                        // carried, not read by the pairers
  std::vector<DutchHistoryEntry> history;  // oldest first
  std::uint32_t tpn = 0;                   // pairing number
  std::int32_t score = 0;                  // half-points
  bool bye_ineligible = false;             // has had the pairing bye or a point without play
  Availability status = Availability::Active;

  friend bool operator==(const DutchPlayer&, const DutchPlayer&) = default;
};

struct DutchRoundInput {
  std::vector<DutchPlayer> players;
  std::uint32_t round = 0;   // the round to pair, from 1
  std::uint32_t rounds = 0;  // rounds declared for the tournament
  InitialColor initial_color = InitialColor::White;
};

struct DutchPair {
  std::string white;  // player ids
  std::string black;
  std::uint32_t board = 0;  // from 1
};

struct DutchPairing {
  std::vector<DutchPair> pairs;    // in board order
  std::optional<std::string> bye;  // the id of the pairing-allocated bye
  std::string system;
  // Why the pairing may fall short of the best one, for the arbiter; empty
  // when the pairer has nothing to add (the built-in solver's search cut short
  // by its step budget says so here).
  std::vector<std::string> warnings{};
};

}  // namespace thandrosil
