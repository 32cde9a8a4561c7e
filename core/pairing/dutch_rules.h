// The rules of the built-in FIDE Dutch solver for one round: the input
// checks, the orders it ranks players, opponents and boards by, colour
// preferences, the absolute criteria, the colour and float rules of one pair,
// the colour allocation of one pair, and the quality record by which
// allocations and whole pairings are compared. The search over whole
// pairings and the pairing-allocated bye are in core/pairing/dutch.h.
//
// Players are referred to by their index in the input's `players`. A
// `DutchField` derives once per call what the rules read of every player
// (scores, played colours, preference, last floats, opponents met), so the
// rules cost little in the search's inner loop.
//
// Pure computations; a `DutchField` is read only after construction and may
// be shared between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/pairing/dutch_records.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

enum class PreferenceStrength : std::uint8_t { None, Mild, Strong, Absolute };

// A player's colour preference, derived from the colours of its games played
// over the board.
struct ColourPreference {
  std::optional<Side> colour;
  PreferenceStrength strength = PreferenceStrength::None;
  std::int32_t colour_difference = 0;  // white games minus black games

  friend bool operator==(const ColourPreference&, const ColourPreference&) = default;
};

// The criteria of one pair under one colour allocation or, summed over its
// pairs, of a whole pairing. Fields in the order two records are compared;
// in every field the smaller value is the better.
struct PairQuality {
  std::vector<std::int32_t> score_differences;  // per pair, half-points
  std::uint32_t topscorer_colour_excess = 0;    // colour difference beyond ±2 (final-round topscorer pairs)
  std::uint32_t topscorer_colour_repeats = 0;   // a third same colour running (the same pairs)
  std::uint32_t preference_misses = 0;
  std::uint32_t strong_preference_misses = 0;  // strong or absolute preferences missed
  std::uint32_t downfloat_repeats = 0;         // floated down in the previous round too
  std::uint32_t upfloat_repeats = 0;
  std::uint32_t downfloat_repeats_two_back = 0;  // floated down in the round before the previous
  std::uint32_t upfloat_repeats_two_back = 0;
  std::vector<std::int32_t> downfloat_repeat_differences;
  std::vector<std::int32_t> upfloat_repeat_differences;
  std::vector<std::int32_t> downfloat_two_back_differences;
  std::vector<std::int32_t> upfloat_two_back_differences;
  std::vector<std::uint32_t> transpositions;  // per pair formed: score difference, distance, the opponent's tpn

  friend bool operator==(const PairQuality&, const PairQuality&) = default;
};

// The quality order: field by field, lists element by element with a proper
// prefix smaller. Whole pairings are compared after `normalise_quality`
// (core/pairing/dutch.h).
std::strong_ordering compare_quality(const PairQuality& a, const PairQuality& b);

// The chosen colours of one pair.
struct ColourAllocation {
  bool a_black = false;  // true when the first player of the pair plays black
  PairQuality quality;
};

// How far a candidate lies from the natural opponent of the player being
// paired, inside that player's score group; and the candidate's pairing number.
struct Transposition {
  std::uint32_t distance = 0;
  std::uint32_t tpn = 0;

  friend bool operator==(const Transposition&, const Transposition&) = default;
};

// One pair of one colour allocation in compact form, as the search sums it.
// The float-repeat differences of a pair all equal its score difference, and
// each kind of repeat concerns one player of the pair at most.
struct PairRecord {
  std::int32_t score_difference = 0;
  std::uint8_t topscorer_colour_excess = 0;
  std::uint8_t topscorer_colour_repeats = 0;
  std::uint8_t preference_misses = 0;
  std::uint8_t strong_preference_misses = 0;
  bool downfloat_repeat = false;
  bool upfloat_repeat = false;
  bool downfloat_repeat_two_back = false;
  bool upfloat_repeat_two_back = false;

  friend bool operator==(const PairRecord&, const PairRecord&) = default;
};

// What the rules read of one player, derived from its record.
struct DutchPlayerFacts {
  std::int32_t score = 0;
  std::uint32_t tpn = 0;
  std::vector<Side> colours;  // of games played over the board, most recent first
  ColourPreference preference;
  std::optional<FloatDirection> last_float;    // of the last history entry
  std::optional<FloatDirection> float_before;  // of the entry before it
  bool has_history = false;
  std::uint32_t unplayed = 0;    // history entries not played over the board
  std::vector<std::size_t> met;  // indices of opponents met over the board, ascending
  std::size_t group = 0;         // index of the score among the distinct scores, highest first
};

// The facts of every player of one round input. Holds a reference to the
// input, which must outlive it.
class DutchField {
 public:
  // Requires: the input passed `check_dutch_input`.
  explicit DutchField(const DutchRoundInput& input);

  const DutchRoundInput& input() const { return input_; }
  const DutchPlayerFacts& facts(std::size_t player) const { return facts_[player]; }
  std::size_t size() const { return facts_.size(); }
  // Whether the player is a topscorer: only in the final round, more than
  // half of the points of the rounds played.
  bool topscorer(std::size_t player) const;
  // The number of distinct scores.
  std::size_t group_count() const { return group_count_; }

 private:
  const DutchRoundInput& input_;
  std::vector<DutchPlayerFacts> facts_;
  std::size_t group_count_ = 0;
  bool final_round_ = false;
};

// ---------------------------------------------------------------------------
// Input checks

// In order: 1 <= round <= rounds and at least two players ("invalid FIDE
// Dutch round input"); unique non-empty ids and unique pairing numbers ("FIDE
// Dutch input needs unique non-empty ids and TPNs"); histories that agree
// with each other: every opponent named is a player other than the player,
// whose own history holds the same game of the same round, played or not
// alike, with the other colour when played ("FIDE Dutch input has
// inconsistent histories: ..."). Config errors.
Result<void> check_dutch_input(const DutchRoundInput& input);

// ---------------------------------------------------------------------------
// Preferences and the rules of one pair

// The preference of a history (oldest first) from its played colours.
ColourPreference colour_preference(const std::vector<DutchHistoryEntry>& history);

// The absolute criteria: no second game over the board, and no two absolute
// preferences for the same colour outside a topscorer pair.
bool players_can_meet(const DutchField& field, std::size_t a, std::size_t b);

// The record of `a` playing `colour_of_a` against `b`; none when a colour
// rule forbids it (a colour difference beyond ±2 or a third same colour
// running, outside final-round topscorer pairs, where they are counted).
std::optional<PairRecord> evaluate_pair_record(const DutchField& field, std::size_t a, std::size_t b, Side colour_of_a);
std::optional<PairQuality> evaluate_pair(const DutchField& field, std::size_t a, std::size_t b, Side colour_of_a);

// The colours of a pair: the allocation with the better record; on a tie the
// players alternate from the most recent game in which their colours
// differed; then the higher-ranked player gets its preference; then the
// higher-ranked player gets the initial colour with an odd pairing number
// and the other with an even one. None when neither allocation is allowed.
struct CompactAllocation {
  bool a_black = false;
  PairRecord record;
};
std::optional<CompactAllocation> allocate_pair_record(const DutchField& field, std::size_t a, std::size_t b);
std::optional<ColourAllocation> allocate_pair_colours(const DutchField& field, std::size_t a, std::size_t b);

// The transposition distance of `x` for the first member F of `remaining`
// (the players not yet paired, in ranking order). In F's score group G of
// the remaining players, halves of ⌊|G|/2⌋: for F in the upper half and x in
// G, the distance from the natural opponent F's position + h, plus |G| when x
// is in the upper half too; 0 otherwise.
Transposition transposition_distance(const DutchField& field, std::span<const std::size_t> remaining, std::size_t x);

// A candidate opponent with its transposition distance.
struct Candidate {
  std::size_t player = 0;
  Transposition transposition;
};

// The candidates for the first member F of `remaining`, in opponent order:
// score difference to F ascending, then transposition distance ascending,
// then pairing number ascending. Requires: `remaining` in ranking order.
std::vector<Candidate> opponent_order(const DutchField& field, std::span<const std::size_t> remaining);

// The quality record of a pair record (no transpositions).
PairQuality quality_of(const PairRecord& record);

// ---------------------------------------------------------------------------
// Orders (true when the first goes before the second)

// Score descending, then pairing number ascending.
bool ranks_before(const DutchField& field, std::size_t a, std::size_t b);
// Score ascending, then entries not played over the board ascending, then
// pairing number descending.
bool bye_before(const DutchField& field, std::size_t a, std::size_t b);
// Of two pairs (a, b), (c, d): the higher score descending, then the sum of
// the scores descending, then the smaller pairing number ascending.
bool board_before(const DutchField& field, std::size_t a, std::size_t b, std::size_t c, std::size_t d);

}  // namespace thandrosil
