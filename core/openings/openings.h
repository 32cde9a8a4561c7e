// The opening suite of a run: its entries, their seeded play order, and the
// cursor that hands them out under the run's exhaustion policy.
//
// The suite is built once per run while the run's inputs are assembled, then
// owned by the scheduler and used from that one thread (no locking). Every game
// gets its own deep copy of an entry. The same entries, settings and run seed
// always give the same sequence, so a resumed run repeats its openings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/chacha.h"
#include "core/config/enums.h"
#include "core/records/opening_info.h"

namespace thandrosil {

// One entry of a suite: what is reported about the opening, and what the game
// set-up needs to play it.
struct OpeningEntry {
  OpeningInfo info;
  std::vector<std::string> moves;        // UCI texts from the start position; empty for positions
  std::optional<std::string> start_fen;  // absent when the game starts from the standard position
  bool chess960 = false;                 // Chess960 castling (Chess960 and double Fischer random entries)

  friend bool operator==(const OpeningEntry&, const OpeningEntry&) = default;
};

struct OpeningSuite {
  std::vector<OpeningEntry> entries;  // in source order; never reordered
  std::vector<std::uint64_t> order;   // play order: a permutation of 0..n-1
  std::uint64_t cursor = 0;           // position in `order` of the next entry; never above n
  ChaCha12 generator;                 // seeded once; drawn from only for reshuffles
  bool random_order = false;
  bool warned = false;  // the wrap warning has been printed
  ExhaustionPolicy exhaustion = ExhaustionPolicy::Wrap;
};

// Builds the suite: play order shuffled with (run_seed XOR "OPENINGS") when
// `random_order` is set, cursor at the 1-based position `start` of the play
// order (0 acts as 1; past the end starts at the last position).
OpeningSuite order_opening_suite(std::vector<OpeningEntry> entries, bool random_order, std::uint64_t start,
                                 ExhaustionPolicy exhaustion, std::uint64_t run_seed);

// A copy of the next entry of the play order, advancing the cursor; at the end
// of the order `wrap` starts again (warning once on standard error),
// `reshuffle` starts again with a fresh random order, and `stop` gives none
// from then on. An empty suite gives none.
std::optional<OpeningEntry> next_opening(OpeningSuite& suite);

// `next_opening` without the copy: the position in `entries` of the entry it
// would have given, advancing the cursor alike.
std::optional<std::uint64_t> next_opening_position(OpeningSuite& suite);

// A copy of the entry with 1-based number `number` in source order, counted
// modulo the suite's size (n + 1 is entry 1 again); none for 0 or an empty
// suite. Play order and cursor play no part.
std::optional<OpeningEntry> pick_opening_by_index(const OpeningSuite& suite, std::uint64_t number);

// A deep copy of the entry.
OpeningEntry clone_opening_entry(const OpeningEntry& entry);

// The entry of a Chess960 ("chess960") or double Fischer random ("dfrc") start
// with the given white and black position numbers (0..959 each): source
// "{kind}:{white}/{black}", the start FEN as both `fen` and `start_fen`.
OpeningEntry build_chess960_opening(std::uint32_t white, std::uint32_t black, std::uint64_t index,
                                    std::string_view kind);

}  // namespace thandrosil
