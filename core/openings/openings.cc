/*
 * Keeps the entries fixed and walks a separate list of positions with a cursor, so shuffling moves
 * only numbers. next_opening takes its position from next_opening_position and copies that entry;
 * calls to either advance the same cursor and may trigger the same wrap, reshuffle or stop.
 * Shuffles draw from the suite's own generator, so the sequence depends on the seed and on how
 * many passes came before.
 */
#include "core/openings/openings.h"

#include <algorithm>
#include <numeric>
#include <span>

#include <fmt/format.h>

#include "core/chess/chess960.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

// The ASCII codes of OPENINGS read as one big-endian 64-bit number.
constexpr std::uint64_t kSuiteSeedMix = 0x4F50454E494E4753ULL;

void shuffle_order(OpeningSuite& suite) { suite.generator.shuffle(std::span<std::uint64_t>(suite.order)); }

}  // namespace

OpeningSuite order_opening_suite(std::vector<OpeningEntry> entries, bool random_order, std::uint64_t start,
                                 ExhaustionPolicy exhaustion, std::uint64_t run_seed) {
  OpeningSuite suite{
      .entries = std::move(entries),
      .order = {},
      .cursor = 0,
      .generator = ChaCha12(run_seed ^ kSuiteSeedMix),
      .random_order = random_order,
      .warned = false,
      .exhaustion = exhaustion,
  };
  // Counted in the suite because `entries` has been moved from by now.
  std::uint64_t n = suite.entries.size();
  suite.order.resize(n);
  std::iota(suite.order.begin(), suite.order.end(), std::uint64_t{0});
  if (random_order && n > 1) shuffle_order(suite);
  std::uint64_t last = n == 0 ? 0 : n - 1;
  // With 10 entries, start 4 gives cursor 3, and start 50 gives min(9, 49) = 9.
  std::uint64_t first = start == 0 ? 0 : start - 1;
  suite.cursor = std::min(last, first);
  return suite;
}

std::optional<OpeningEntry> next_opening(OpeningSuite& suite) {
  std::optional<std::uint64_t> position = next_opening_position(suite);
  if (!position) return std::nullopt;
  return clone_opening_entry(suite.entries[*position]);
}

std::optional<std::uint64_t> next_opening_position(OpeningSuite& suite) {
  std::uint64_t n = suite.entries.size();
  if (n == 0) return std::nullopt;
  // Exhaustion is handled when a further opening is asked for, not when the last one is handed
  // out.
  if (suite.cursor >= n) {
    switch (suite.exhaustion) {
      case ExhaustionPolicy::Wrap:
        if (!suite.warned) {
          platform::write_standard_error(
              fmt::format("warning: opening suite exhausted after {} entries; wrapping\n", n));
          suite.warned = true;
        }
        suite.cursor = 0;
        break;
      case ExhaustionPolicy::Reshuffle:
        // The generator's stream continues: each pass draws a fresh permutation.
        if (suite.random_order && n >= 2) shuffle_order(suite);
        // Without random order, or with a single entry, the old order is repeated and no warning
        // is printed.
        suite.cursor = 0;
        break;
      case ExhaustionPolicy::Stop:
        // The cursor stays at n, so later calls end here too.
        return std::nullopt;
    }
  }
  const std::uint64_t position = suite.order[suite.cursor];
  ++suite.cursor;
  return position;
}

std::optional<OpeningEntry> pick_opening_by_index(const OpeningSuite& suite, std::uint64_t number) {
  if (number == 0 || suite.entries.empty()) return std::nullopt;
  // With 5 entries, number 12 gives 11 % 5 = 1, the second entry. Zero is refused first because
  // the subtraction would wrap.
  return clone_opening_entry(suite.entries[(number - 1) % suite.entries.size()]);
}

OpeningEntry clone_opening_entry(const OpeningEntry& entry) { return entry; }

OpeningEntry build_chess960_opening(std::uint32_t white, std::uint32_t black, std::uint64_t index,
                                    std::string_view kind) {
  std::string fen = build_chess960_fen(white, black);
  OpeningEntry entry;
  entry.info.index = index;
  entry.info.source = fmt::format("{}:{}/{}", kind, white, black);
  entry.info.fen = fen;
  // Moved only after `info.fen` has taken its copy.
  entry.start_fen = std::move(fen);
  entry.chess960 = true;
  return entry;
}

}  // namespace thandrosil
