/*
 * Checks how assemble_run_inputs turns a tournament config, a list of engines and a seed into the
 * starting SchedulerState of a run. Simple cases go through assemble, which supplies engines
 * without a command; the RunInputFiles fixture writes opening books to a temporary folder and
 * loads them through with_file; the genfens tests call assemble_run_inputs directly because they
 * choose the engines themselves. Shuffles are tested by building the state twice with one seed and
 * once with another: the first two orders must agree and the third must differ. Errors are
 * compared by their text, whole or by prefix, so rewording a message means changing these tests
 * too.
 */
#include "core/tournament/run_inputs.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/chess/position.h"
#include "core/openings/polyglot.h"
#include "tests/support/files.h"

namespace thandrosil {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The macro must expand to a string literal, since the path is formed by joining adjacent literals
// at compile time.
const std::string kPellmoraPath = THANDROSIL_BIN_DIR "/pellmora";
const std::string kGenfensFake = THANDROSIL_SOURCE_DIR "/tests/openings/fakes/genfens_engine.sh";

// A Chess960 start (number 0, BBQNNRKR) with castling by rook files and in KQkq form.
constexpr const char* kChess960Files = "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1";
// The rooks of BBQNNRKR stand on f and h with the king on g between them, so K means the h-rook
// and Q the f-rook: the same rights as HFhf above.
constexpr const char* kChess960Kqkq = "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w KQkq - 0 1";

// Names count from zero, so engines(3) gives E0, E1 and E2, and the tests below expect exactly
// these names. The command stays empty unless a test needs an engine that can be started.
std::vector<ResolvedEngine> engines(std::size_t n, const std::string& cmd = "") {
  std::vector<ResolvedEngine> list(n);
  for (std::size_t i = 0; i < n; ++i) {
    list[i].name = fmt::format("E{}", i);
    list[i].cmd = cmd;
  }
  return list;
}

// Walks the suite through `order` instead of reading `entries` front to back, so two suites
// compare equal here only if their openings come up in the same sequence, wherever the shuffle was
// applied.
std::vector<std::string> sources(const OpeningSuite& suite) {
  std::vector<std::string> out;
  for (std::uint64_t position : suite.order) out.push_back(suite.entries[position].info.source);
  return out;
}

// One 16-byte Polyglot record, big-endian: key, move, weight, learn.
std::string polyglot_record(std::uint64_t key, std::string_view move) {
  // Each square becomes a file and a rank from 0 to 7, packed three bits apiece. For e2e4 that is
  // 4 | 3<<3 | 4<<6 | 1<<9 = 796, written below as the bytes 03 1C. The move must have at least
  // four characters, and a promotion letter would be ignored.
  const int from_file = move[0] - 'a', from_rank = move[1] - '1', to_file = move[2] - 'a', to_rank = move[3] - '1';
  const auto code = static_cast<std::uint16_t>(to_file | (to_rank << 3) | (from_file << 6) | (from_rank << 9));
  std::string bytes;
  // Shifting from the top byte down writes the key big-endian whatever the byte order of the host.
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((key >> shift) & 0xFF);
  bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  // The explicit length is needed: built from the bare literal, the string would end at its
  // leading zero byte. This gives a weight of 1, and the four zero bytes after it bring the record
  // to 8 + 2 + 2 + 4 = 16.
  bytes += std::string("\0\1", 2);
  bytes += std::string(4, '\0');
  return bytes;
}

// The engines have an empty command here, so this suits configs whose openings come from a file or
// from start numbers, not from an engine.
Result<SchedulerState> assemble(const TournamentConfig& config, std::uint64_t seed = 7, std::size_t n = 2) {
  return assemble_run_inputs(config, engines(n), seed);
}

TEST(RunInputs, StartRecordOfEveryFormat) {
  for (FormatKind format :
       {FormatKind::Match, FormatKind::RoundRobin, FormatKind::DoubleRoundRobin, FormatKind::Gauntlet,
        FormatKind::Pyramid, FormatKind::Swiss, FormatKind::Knockout, FormatKind::Scheduled}) {
    SCOPED_TRACE(to_text(format));
    TournamentConfig config;
    config.format = format;
    // Zero counts are raised to 1 in the state's own fields, while the copy of the config inside
    // the state must keep the zeros; both halves are checked below.
    config.games = 0;
    config.rounds = 0;
    config.seeds = 0;
    config.noswap = true;
    config.swiss_bye = 0.5;
    config.pairings_file = "pairs.txt";
    auto state = assemble(config, 7, 3);
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(state->config, config);
    EXPECT_EQ(state->format, format);
    EXPECT_EQ(state->participant_names, (std::vector<std::string>{"E0", "E1", "E2"}));
    EXPECT_EQ(state->participant_count, 3u);
    EXPECT_EQ(state->games, 1u);
    EXPECT_EQ(state->rounds, 1u);
    EXPECT_EQ(state->seeds, 1u);
    EXPECT_TRUE(state->repeat);
    EXPECT_TRUE(state->noswap);
    EXPECT_EQ(state->swiss_bye, 0.5);
    EXPECT_EQ(state->advance_policy, AdvancePolicy::Default);
    EXPECT_EQ(state->pairings_file, "pairs.txt");
    EXPECT_FALSE(state->openings);
    // The current opening can be dereferenced even when the run has no suite, and then equals a
    // default entry.
    EXPECT_EQ(*state->current_opening, OpeningEntry{});
    // Adding the counters lets one check cover them all, though a failure shows just the sum and
    // not which counter was off.
    EXPECT_EQ(state->game_counter + state->pair_counter + state->current_round + state->knockout_round, 0u);
    EXPECT_EQ(state->knockout_stage, GameKind::Regular);
    EXPECT_FALSE(state->done);
    EXPECT_EQ(state->scores, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(state->bye_ineligible, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(state->colour_balance, (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(state->alive, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_TRUE(state->played_pairs.empty() && state->byes_awarded.empty() && state->pending_encounters.empty());
    EXPECT_TRUE(state->dutch_players.empty()) << "score-swiss-legacy keeps no FIDE Dutch records";
  }
}

TEST(RunInputs, FideDutchSwissGetsPlayerRecords) {
  TournamentConfig config;
  config.format = FormatKind::Swiss;
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  auto state = assemble(config, 7, 3);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->dutch_players.size(), 3u);
  // Ids and tpn values count from 1 but engine names from 0, so k = 1 must give "engine-1", "E0"
  // and tpn 1.
  for (std::uint32_t k = 1; k <= 3; ++k) {
    const DutchPlayer& player = state->dutch_players[k - 1];
    EXPECT_EQ(player.id, fmt::format("engine-{}", k));
    EXPECT_EQ(player.name, fmt::format("E{}", k - 1));
    EXPECT_EQ(player.tpn, k);
    EXPECT_EQ(player.score, 0);
    EXPECT_FALSE(player.bye_ineligible);
    EXPECT_TRUE(player.history.empty());
    EXPECT_EQ(player.status, Availability::Active);
  }
}

TEST(RunInputs, Chess960StartsAreShuffledBySeed) {
  TournamentConfig config;
  config.variant = VariantKind::Chess960;
  auto a = assemble(config, 7);
  auto b = assemble(config, 7);
  auto c = assemble(config, 8);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->openings);
  const OpeningSuite& suite = *a->openings;
  ASSERT_EQ(suite.entries.size(), 960u);
  // Together with the size check, 960 distinct sources show that the shuffle neither repeats nor
  // drops a start.
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < suite.entries.size(); ++i) {
    const OpeningEntry& entry = suite.entries[i];
    // The index is the place in the shuffled list, not the Chess960 number, which is found in the
    // source text.
    EXPECT_EQ(entry.info.index, i);
    EXPECT_TRUE(entry.chess960);
    distinct.insert(entry.info.source);
  }
  EXPECT_EQ(distinct.size(), 960u);
  // This relies on the fixed seed 7: a fair shuffle may leave number 0 in front for some other
  // seed.
  EXPECT_NE(suite.entries[0].info.source, "chess960:0/0") << "shuffled, not in number order";
  EXPECT_EQ(sources(suite), sources(*b->openings));
  EXPECT_NE(sources(suite), sources(*c->openings));
  EXPECT_EQ(suite.exhaustion, ExhaustionPolicy::Wrap);
  // The entries themselves are already shuffled, as the check on the first source shows, yet the
  // suite is not flagged as randomly ordered.
  EXPECT_FALSE(suite.random_order);
}

// A fixed start number replaces the shuffled set of 960 with a single entry. Number 518 is the
// ordinary chess start, which makes the expected FEN easy to recognise.
TEST(RunInputs, Chess960WithAStartNumberHasOneEntry) {
  TournamentConfig config;
  config.variant = VariantKind::Chess960;
  config.startpos = 518;
  auto state = assemble(config);
  ASSERT_TRUE(state && state->openings);
  ASSERT_EQ(state->openings->entries.size(), 1u);
  const OpeningEntry& entry = state->openings->entries[0];
  EXPECT_EQ(entry.info.source, "chess960:518/518");
  EXPECT_TRUE(entry.chess960);
  ASSERT_TRUE(entry.start_fen);
  // The prefix ends after the side to move, so the test does not depend on how the castling rights
  // are written.
  EXPECT_TRUE(entry.start_fen->starts_with("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w ")) << *entry.start_fen;
}

TEST(RunInputs, DoubleFischerRandomPairsBySeed) {
  TournamentConfig config;
  config.variant = VariantKind::Dfrc;
  config.startpos = 3;  // not used by this variant
  auto a = assemble(config, 11);
  auto b = assemble(config, 11);
  auto c = assemble(config, 12);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->openings->entries.size(), 960u);
  // Counts entries whose two numbers differ. Independent draws from 960 numbers coincide about
  // once in 960 entries, so the bound of 900 leaves a wide margin, while giving both sides one
  // number would yield 0.
  std::size_t mixed = 0;
  for (const OpeningEntry& entry : a->openings->entries) {
    ASSERT_TRUE(entry.info.source.starts_with("dfrc:")) << entry.info.source;
    EXPECT_TRUE(entry.chess960);
    // Skips the five characters of "dfrc:", so "dfrc:12/700" leaves "12/700", which is split at
    // the slash.
    const std::string numbers = entry.info.source.substr(5);
    const auto slash = numbers.find('/');
    ASSERT_NE(slash, std::string::npos);
    if (numbers.substr(0, slash) != numbers.substr(slash + 1)) ++mixed;
  }
  EXPECT_GT(mixed, 900u) << "White and Black draw their numbers apart";
  EXPECT_EQ(sources(*a->openings), sources(*b->openings));
  EXPECT_NE(sources(*a->openings), sources(*c->openings));
}

// GoogleTest builds a new fixture object for each test, so books written by one test are not seen
// by another.
class RunInputFiles : public ::testing::Test {
 protected:
  TempFolder dir_;

  // Loads one book with the defaults of assemble: seed 7 and two engines. A format of nullopt
  // leaves the choice of reader to the file name.
  Result<SchedulerState> with_file(const std::string& name, std::optional<BookFormat> format,
                                   VariantKind variant = VariantKind::Standard) {
    TournamentConfig config;
    config.variant = variant;
    config.openings = OpeningsConfig{};
    config.openings->file = (dir_ / name).string();
    config.openings->format = format;
    return assemble(config);
  }

  // The contents tell the readers apart: EPD and FEN give a position without moves, the PGN begins
  // with d2d4 and the Polyglot book with e2e4. A file read by the wrong reader therefore cannot
  // pass unnoticed.
  void write_books() {
    write_file(dir_ / "book.epd", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n");
    write_file(dir_ / "BOOK.EPD", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n");
    write_file(dir_ / "book.fen", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
    const std::string pgn = "[Event \"x\"]\n\n1. d4 d5 *\n";
    // The file named ".epd" holds PGN on purpose: std::filesystem treats a leading dot as part of
    // the stem, so that name has no extension.
    for (const char* name : {"book.pgn", "book.txt", "book", ".epd"}) write_file(dir_ / name, pgn);
    // The record is keyed by the normal start position, so a lookup from there finds e2e4.
    const std::string bin = polyglot_record(polyglot_key(create_start_position()), "e2e4");
    write_file(dir_ / "book.bin", bin);
    write_file(dir_ / "BOOK.BIN", bin);
    write_file(dir_ / "polyglot.data", bin);
  }
};

TEST_F(RunInputFiles, ReaderByFormatAndByExtension) {
  write_books();
  struct Case {
    std::string name;
    std::optional<BookFormat> format;
    std::string first_move;  // "" for a position entry
  };
  // Extensions match in either case, and unknown or absent ones fall back to PGN. The entries with
  // a format show it deciding the reader: "polyglot.data" would otherwise be taken for PGN.
  const std::vector<Case> cases = {
      {"book.epd", std::nullopt, ""},        {"BOOK.EPD", std::nullopt, ""},
      {"book.fen", std::nullopt, ""},        {"book.pgn", std::nullopt, "d2d4"},
      {"book.txt", std::nullopt, "d2d4"},    {"book", std::nullopt, "d2d4"},
      {".epd", std::nullopt, "d2d4"},        {"book.bin", std::nullopt, "e2e4"},
      {"BOOK.BIN", std::nullopt, "e2e4"},    {"polyglot.data", BookFormat::Polyglot, "e2e4"},
      {"book.txt", BookFormat::Pgn, "d2d4"}, {"book.fen", BookFormat::Epd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = with_file(c.name, c.format);
    ASSERT_TRUE(state) << state.error().to_string();
    ASSERT_TRUE(state->openings);
    const OpeningEntry& entry = state->openings->entries.front();
    if (c.first_move.empty()) {
      EXPECT_TRUE(entry.moves.empty());
      EXPECT_TRUE(entry.start_fen);
    } else {
      ASSERT_FALSE(entry.moves.empty());
      EXPECT_EQ(entry.moves.front(), c.first_move);
    }
    EXPECT_FALSE(entry.chess960);
  }
}

TEST_F(RunInputFiles, Chess960EpdInBothCastlingForms) {
  write_file(dir_ / "960.epd", fmt::format("{}\n{}\n", kChess960Files, kChess960Kqkq));
  for (VariantKind variant : {VariantKind::Chess960, VariantKind::Dfrc}) {
    auto state = with_file("960.epd", std::nullopt, variant);
    ASSERT_TRUE(state) << state.error().to_string();
    ASSERT_EQ(state->openings->entries.size(), 2u);
    for (const OpeningEntry& entry : state->openings->entries) {
      EXPECT_TRUE(entry.chess960);
      // Parsing both FENs in Chess960 mode and formatting them again compares the rights
      // themselves, whichever castling form the entry kept.
      auto position = parse_fen(*entry.start_fen, true);
      ASSERT_TRUE(position);
      // Both forms give the same castling rights: the outermost rooks.
      EXPECT_EQ(format_fen(*position), format_fen(*parse_fen(kChess960Files, true)));
    }
  }
  // A standard run reads standard castling, where the rook-file form is not valid.
  auto standard = with_file("960.epd", std::nullopt);
  // The rook-file form is on the first line of the file, hence the ":1:" in the expected prefix;
  // the parser's own wording after it is left open.
  ASSERT_FALSE(standard);
  EXPECT_TRUE(
      standard.error().to_string().starts_with(fmt::format("opening error: {}:1: ", (dir_ / "960.epd").string())))
      << standard.error().to_string();
}

TEST_F(RunInputFiles, MissingFileKeyAndEmptyFiles) {
  TournamentConfig config;
  config.openings = OpeningsConfig{};
  // Setting another opening option shows that the section being present is not enough: without a
  // file or genfens it is an error.
  config.openings->order = BookOrder::Random;
  auto none = assemble(config);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "opening error: openings.file is required");

  // A comment and a blank line yield no entries, and that must fail instead of producing an empty
  // suite.
  write_file(dir_ / "empty.epd", "# nothing\n\n");
  auto empty = with_file("empty.epd", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(),
            fmt::format("opening error: no openings found in '{}'", (dir_ / "empty.epd").string()));
}

TEST_F(RunInputFiles, FileSuitesAreOrderedBySeed) {
  // Six positions: the white king i squares from the a-file, the black king on h8.
  std::string epd;
  for (int i = 0; i <= 5; ++i) {
    // Each first rank must add up to eight squares: i + 1 + (6 - i) + 1. For i = 0 the leading
    // digit is dropped, giving "K6k", because FEN has no digit 0; i = 5 gives "5K1k". Going on to
    // 6 would put the kings side by side.
    epd += fmt::format("{}K{}k/8/8/8/8/8/8/8 w - - 0 1\n", i == 0 ? "" : std::to_string(i), std::to_string(6 - i));
  }
  write_file(dir_ / "kings.epd", epd);
  TournamentConfig config;
  config.openings = OpeningsConfig{};
  config.openings->file = (dir_ / "kings.epd").string();
  config.openings->order = BookOrder::Random;
  config.openings->policy = AdvancePolicy::Encounter;
  auto a = assemble(config, 1);
  auto b = assemble(config, 1);
  auto c = assemble(config, 2);
  ASSERT_TRUE(a && b && c) << (a ? "" : a.error().to_string());
  EXPECT_EQ(a->advance_policy, AdvancePolicy::Encounter);
  EXPECT_EQ(a->openings->order, b->openings->order);
  // Six positions have 720 orders, so two seeds could agree by chance; if the shuffle changes,
  // this pair of seeds may need to change as well.
  EXPECT_NE(a->openings->order, c->openings->order);
}

// Generated positions: pellmora generates them for the run seed.
TEST(RunInputsGenfens, PellmoraGeneratesTheSuite) {
  TournamentConfig config;
  config.openings = OpeningsConfig{};
  config.openings->genfens = "5";
  auto a = assemble_run_inputs(config, engines(2, kPellmoraPath), 3);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_EQ(a->openings->entries.size(), 5u);
  // Both engines share one command, so the name E0 in the source shows that the first engine in
  // the list was asked.
  EXPECT_EQ(a->openings->entries[0].info.source, "genfens:E0");
  EXPECT_FALSE(a->openings->entries[0].chess960);
  auto b = assemble_run_inputs(config, engines(2, kPellmoraPath), 3);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->openings->entries, b->openings->entries);
}

// The request names no variant, so the engine answers with standard-chess
// positions: a Chess960 or double Fischer random run is refused before the
// engine starts, never played from them under the variant's tag.
TEST(RunInputsGenfens, AVariantRunIsRefusedBeforeTheEngineStarts) {
  TempFolder dir;
  // With these arguments the fake engine writes the request it receives to this path, as the next
  // test reads it back. A file that does not exist therefore means no request reached it.
  const std::string record = (dir / "request").string();
  for (VariantKind variant : {VariantKind::Chess960, VariantKind::Dfrc}) {
    TournamentConfig config;
    config.variant = variant;
    config.openings = OpeningsConfig{};
    config.openings->genfens = "5";
    std::vector<ResolvedEngine> list = engines(2, kGenfensFake);
    list[0].args = {"record", record};
    auto refused = assemble_run_inputs(config, list, 3);
    ASSERT_FALSE(refused) << to_text(variant);
    EXPECT_EQ(refused.error().to_string(),
              fmt::format("config error: `genfens` openings are standard-chess positions and cannot start games of "
                          "variant `{0}`: give `[openings]` a `file` of {0} positions, or leave `[openings]` out to "
                          "play generated starts",
                          to_text(variant)));
    EXPECT_FALSE(std::filesystem::exists(record)) << "the engine was started";
  }
}

TEST(RunInputsGenfens, CountAndBookAreReadFromTheText) {
  TempFolder dir;
  const std::string record = (dir / "request").string();
  struct Case {
    std::string text;
    std::string request;
  };
  // A count of 0 is raised to 1, a plus sign is accepted, and text without a leading number falls
  // back to 256. A book is passed on only after the word "book", so a bare path is dropped and the
  // request says None.
  const std::vector<Case> cases = {
      {"10", "genfens 10 seed 3 book None"},
      {"0", "genfens 1 seed 3 book None"},
      {"+4", "genfens 4 seed 3 book None"},
      {"abc", "genfens 256 seed 3 book None"},
      {"", "genfens 256 seed 3 book None"},
      {"64 book books/a.bin", "genfens 64 seed 3 book books/a.bin"},
      {"64 books/a.bin", "genfens 64 seed 3 book None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TournamentConfig config;
    config.openings = OpeningsConfig{};
    config.openings->genfens = c.text;
    std::vector<ResolvedEngine> list = engines(2, kGenfensFake);
    list[0].args = {"record", record};
    auto state = assemble_run_inputs(config, list, 3);
    ASSERT_TRUE(state) << state.error().to_string();
    // The seed in the request is the run seed 3 passed above. The whole file is compared, so each
    // case must overwrite the request of the one before it.
    EXPECT_EQ(read_file(record), c.request + "\nquit\n");
  }
  TournamentConfig config;
  config.openings = OpeningsConfig{};
  config.openings->genfens = "4";
  // With an empty list there is no first engine to ask, and this must come back as a config error.
  auto none = assemble_run_inputs(config, {}, 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "config error: genfens needs at least one engine");
}

}  // namespace
}  // namespace thandrosil
