/*
 * Builds the state the scheduler starts from: settings copied out of the configuration, an opening
 * suite from one source at most, and the player records and pairing function of a FIDE Dutch
 * Swiss. Each source makes a list of entries that order_opening_suite puts into playing order.
 * Random draws come from the run seed, so changing their number or order gives a resumed run other
 * openings than its first part had.
 */
#include "core/tournament/run_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/base/chacha.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/config/checks.h"
#include "core/openings/epd.h"
#include "core/openings/genfens.h"
#include "core/openings/opening_file.h"
#include "core/openings/pgnbook.h"
#include "core/openings/polyglot.h"
#include "core/pairing/bbp.h"
#include "core/pairing/dutch.h"

namespace thandrosil {

namespace {

// Each mix is XORed into the run seed, so the two automatic suites draw from differently seeded
// generators under the same run seed.
constexpr std::uint64_t kChess960SeedMix = 0x960;
constexpr std::uint64_t kDfrcSeedMix = 0xD96;
// Serves both as the length of an automatic list and as the exclusive upper bound of a start
// number, which runs from 0 to 959.
constexpr std::uint32_t kStartCount = 960;

// An automatic list plays in the order built, from its first entry, and wraps.
OpeningSuite automatic_suite(std::vector<OpeningEntry> entries, std::uint64_t run_seed) {
  return order_opening_suite(std::move(entries), false, 1, ExhaustionPolicy::Wrap, run_seed);
}

OpeningSuite chess960_suite(std::optional<std::uint32_t> startpos, std::uint64_t run_seed) {
  std::vector<OpeningEntry> entries;
  // A fixed start position needs no generator: the list holds that one entry, and since it wraps,
  // it serves however many games are played.
  if (startpos) {
    entries.push_back(build_chess960_opening(*startpos, *startpos, 0, "chess960"));
    return automatic_suite(std::move(entries), run_seed);
  }
  std::vector<std::uint32_t> numbers(kStartCount);
  std::iota(numbers.begin(), numbers.end(), 0u);
  ChaCha12 generator(run_seed ^ kChess960SeedMix);
  // Shuffling the numbers 0 to 959 instead of drawing them means no start position repeats before
  // all 960 have been used.
  generator.shuffle(std::span<std::uint32_t>(numbers));
  entries.reserve(kStartCount);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    entries.push_back(build_chess960_opening(numbers[i], numbers[i], i, "chess960"));
  }
  return automatic_suite(std::move(entries), run_seed);
}

OpeningSuite dfrc_suite(std::uint64_t run_seed) {
  ChaCha12 generator(run_seed ^ kDfrcSeedMix);
  std::vector<OpeningEntry> entries;
  entries.reserve(kStartCount);
  for (std::uint32_t i = 0; i < kStartCount; ++i) {
    // White is drawn before black in a statement of its own. As two arguments of one call the
    // draws would have no fixed order in C++, and the same seed could give different openings.
    // Draws are independent, so a combination may repeat.
    const auto white = static_cast<std::uint32_t>(generator.below(kStartCount));
    const auto black = static_cast<std::uint32_t>(generator.below(kStartCount));
    entries.push_back(build_chess960_opening(white, black, i, "dfrc"));
  }
  return automatic_suite(std::move(entries), run_seed);
}

// A 32-bit unsigned decimal with an optional leading "+".
std::optional<std::uint32_t> parse_count(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  // Ten digits are enough for 4294967295, the largest result, and even 9999999999 fits the 64-bit
  // sum, so the loop cannot overflow and the range check after it decides. Longer words are
  // refused even when they are only padded with zeros.
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

Result<OpeningSuite> generated_suite(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                                     std::uint64_t run_seed) {
  // Standard-chess positions never start a game of another variant.
  if (auto variant = check_generated_openings_variant(config); !variant) return fail(variant.error());
  // Requires a configuration with an openings section and genfens set; assemble_run_inputs tests
  // both before calling.
  const OpeningsConfig& openings = *config.openings;
  // 1-2. "count [book PATH]": 256 when the count is missing or unreadable, at least 1.
  const std::vector<std::string_view> words = split_unicode_whitespace(*openings.genfens);
  std::uint32_t count = 256;
  if (!words.empty()) {
    if (auto read = parse_count(words[0])) count = *read;
  }
  // A count of 0 parses as a number, so it does not fall back to 256 but is raised to 1 here; "x"
  // keeps 256 and "+50" gives 50.
  count = std::max<std::uint32_t>(count, 1);
  std::optional<std::string> book;
  if (words.size() >= 3 && words[1] == "book") book = std::string(words[2]);
  // 3-4. The first engine generates them.
  if (engines.empty()) return fail(Error::config("genfens needs at least one engine"));
  auto entries = genfens_request(engines.front(), count, run_seed, book);
  if (!entries) return fail(entries.error());
  // 5. Ordered like a file's.
  return order_opening_suite(std::move(*entries), openings.order == BookOrder::Random, openings.start,
                             openings.exhaustion, run_seed);
}

std::string lower_ascii(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes outside ASCII.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

BookFormat format_by_extension(const std::filesystem::path& path) {
  // extension() is empty for "dir/", for names without a dot and for names
  // whose only dot starts them (".epd").
  const std::string extension = lower_ascii(path.extension().string());
  // The extension is already in lower case, so "BOOK.EPD" is read as EPD too.
  if (extension == ".epd" || extension == ".fen") return BookFormat::Epd;
  if (extension == ".bin") return BookFormat::Polyglot;
  return BookFormat::Pgn;
}

}  // namespace

Result<OpeningSuite> load_openings_file(const OpeningsConfig& openings, std::uint64_t run_seed, VariantKind variant) {
  // 1. A file is needed.
  if (!openings.file) return fail(Error::opening("openings.file is required"));
  const std::filesystem::path path(*openings.file);
  // 2-4. The reader by format, else by extension.
  const BookFormat format = openings.format.value_or(format_by_extension(path));
  Result<std::vector<OpeningEntry>> entries;
  switch (format) {
    case BookFormat::Epd:
      entries = read_epd_openings(path, variant != VariantKind::Standard);
      break;
    case BookFormat::Pgn:
      entries = read_pgn_book(path, openings.plies);
      break;
    case BookFormat::Polyglot: {
      auto book = read_polyglot_book(path);
      // The book has another type than the entries, so its error is returned here and not by the
      // common check after the switch.
      if (!book) return fail(book.error());
      // A ply count of 0 stands for 12 in a Polyglot book, whereas the PGN reader above is handed
      // the 0 as it is.
      entries = expand_polyglot_lines(*book, openings.plies == 0 ? 12 : openings.plies, run_seed);
      break;
    }
  }
  // 5. Errors unchanged; an empty list is an error of its own.
  if (!entries) return fail(entries.error());
  if (entries->empty()) return fail(Error::opening(fmt::format("no openings found in '{}'", path_text(path))));
  // 6. The play order.
  return order_opening_suite(std::move(*entries), openings.order == BookOrder::Random, openings.start,
                             openings.exhaustion, run_seed);
}

Result<SchedulerState> assemble_run_inputs(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                                           std::uint64_t run_seed) {
  std::vector<std::string> names;
  names.reserve(engines.size());
  // Names keep the order of the engines, so a participant's index in the schedule is also its
  // index in the engine list.
  for (const ResolvedEngine& engine : engines) names.push_back(engine.name);
  // The schedule reads none of the engines' settings: a run of many entries
  // keeps one copy of them, the tournament's.
  TournamentConfig scheduled = config;
  scheduled.engine = std::vector<EngineConfig>();  // a new list: clearing would keep its room
  scheduled.kibitzer = std::vector<EngineConfig>();
  SchedulerState state = new_scheduler_state(std::move(scheduled), std::move(names));

  // Everything from here on is read from `config`, because `scheduled` has been moved from.
  state.sprt = config.sprt;
  // Zero is raised to 1 for games, rounds and seeds. The planned game count multiplies by rounds
  // and games, so a 0 there would plan an empty run.
  state.games = std::max<std::uint32_t>(config.games, 1);
  state.rounds = std::max<std::uint32_t>(config.rounds, 1);
  state.seeds = std::max<std::uint32_t>(config.seeds, 1);
  state.repeat = config.repeat;
  state.noswap = config.noswap;
  state.reverse = config.reverse;
  state.pairing_system = config.pairing_system;
  state.dutch_backend = config.dutch_backend;
  state.swiss_bye = config.swiss_bye;
  state.advance_policy = config.openings ? config.openings->policy : AdvancePolicy::Default;
  state.format = config.format;
  state.pairings_file = config.pairings_file;

  // The opening source.
  if (!config.openings) {
    // Without an openings section only these two variants get a suite; for any other, the openings
    // stay as new_scheduler_state left them.
    if (config.variant == VariantKind::Chess960) state.openings = chess960_suite(config.startpos, run_seed);
    if (config.variant == VariantKind::Dfrc) state.openings = dfrc_suite(run_seed);
  } else if (config.openings->genfens) {
    auto suite = generated_suite(config, engines, run_seed);
    if (!suite) return fail(suite.error());
    state.openings = std::move(*suite);
  } else {
    auto suite = load_openings_file(*config.openings, run_seed, config.variant);
    if (!suite) return fail(suite.error());
    state.openings = std::move(*suite);
  }

  // The FIDE Dutch records of a Swiss paired by that system.
  if (config.format == FormatKind::Swiss && config.pairing_system == SwissPairingSystem::FideDutch2026) {
    // Counting starts at 1 because the pairing numbers do: the first engine, at index 0, becomes
    // "engine-1" with tpn 1.
    for (std::size_t k = 1; k <= state.participant_names.size(); ++k) {
      DutchPlayer player;
      player.id = fmt::format("engine-{}", k);
      player.name = state.participant_names[k - 1];
      player.tpn = static_cast<std::uint32_t>(k);
      state.dutch_players.push_back(std::move(player));
    }
    // The pairer of the chosen backend.
    state.dutch_pairer = config.dutch_backend == DutchPairingBackend::BuiltinPreview ? pair_dutch_round_builtin
                                                                                     : pair_dutch_round_with_bbp;
  }
  return state;
}

}  // namespace thandrosil
