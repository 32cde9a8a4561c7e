/*
 * Checks how a round is paired through an outside program: reading its text output, running it,
 * and handing it our tournament file. The output tests feed strings straight to read_bbp_pairing.
 * The fake tests link a script into a scratch folder, write a reply file beside the link, make the
 * call, then read back what the script recorded, so the reply has to be in place before the call.
 * The real tests run the installed program and book made-up results into the players between
 * rounds, since the next round's file is written from those scores and histories.
 */
#include "core/pairing/bbp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pairing/real_bbp.h"
#include "pairing/schedule_support.h"

#include "core/base/json_text.h"
#include "core/pairing/scheduler.h"
#include "core/pairing/trf.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The macro must be a string literal, as it is joined to the path by literal concatenation.
const fs::path kFake = THANDROSIL_SOURCE_DIR "/tests/pairing/fakes/fake_bbp.py";

// The id is "p" plus the number, so TPN 4 gives "p4" and an expected board can be read straight
// back to the row the program printed.
DutchPlayer numbered(std::uint32_t tpn) {
  DutchPlayer p;
  p.id = fmt::format("p{}", tpn);
  p.name = fmt::format("Player {}", tpn);
  p.tpn = tpn;
  return p;
}

// Players stand in TPN order, so index i holds TPN i + 1; the real tests rely on this when they
// pick players[8] to mean p9.
std::vector<DutchPlayer> field(std::uint32_t size) {
  std::vector<DutchPlayer> players;
  for (std::uint32_t tpn = 1; tpn <= size; ++tpn) players.push_back(numbered(tpn));
  return players;
}

// White comes first: a first row "1 4" reads "1:p1-p4". The bye is left out, so tests compare it
// separately.
std::vector<std::string> boards_of(const DutchPairing& pairing) {
  std::vector<std::string> out;
  for (const auto& pair : pairing.pairs) out.push_back(fmt::format("{}:{}-{}", pair.board, pair.white, pair.black));
  return out;
}

// ---------------------------------------------------------------------------
// Reading the program's output

struct OutputCase {
  std::string name;
  std::string output;
  std::uint32_t players;
  std::vector<std::string> boards;  // "board:white-black"
  std::optional<std::string> bye;
  std::string error;  // empty: a pairing
};

// Both the accepted layouts and the exact error texts are pinned here. 4294967296 is 2^32, one
// past the largest 32-bit number, so it is a bad TPN, while 7 parses but matches no player. A bye
// counts towards the declared rows once: with two bye rows the later one stands, leaving one row
// against a count of 2. A count of 0 with no rows passes even with two players, so the reader does
// not demand that everyone is seated.
TEST(BbpOutputTest, PairsByesAndEveryFaultOfTheOutput) {
  const std::vector<OutputCase> cases = {
      {"two pairs", "2\n1 4\n3 2\n", 4, {"1:p1-p4", "2:p3-p2"}, std::nullopt, ""},
      {"a bye counts as a row", "2\n1 2\n3 0\n", 3, {"1:p1-p2"}, "p3", ""},
      {"blank lines, CR LF, signs, spaces, extra tokens",
       " +2 \r\n\r\n  1\t4 x\r\n\n+3 +2\r\n",
       4,
       {"1:p1-p4", "2:p3-p2"},
       std::nullopt,
       ""},
      {"a later bye replaces an earlier one",
       "2\n1 0\n2 0\n",
       2,
       {},
       "p2",
       "bbpPairings output count does not match its pairing rows"},
      {"count without rows", "0\n", 2, {}, std::nullopt, ""},
      {"empty", "", 2, {}, std::nullopt, "bbpPairings returned no pairing count"},
      {"bad count", "two\n1 2\n", 2, {}, std::nullopt, "bbpPairings returned a bad pairing count"},
      {"negative count", "-1\n", 2, {}, std::nullopt, "bbpPairings returned a bad pairing count"},
      {"bad white", "1\nx 2\n", 2, {}, std::nullopt, "bbpPairings returned a bad White TPN"},
      {"white too large", "1\n4294967296 1\n", 2, {}, std::nullopt, "bbpPairings returned a bad White TPN"},
      {"unknown white", "1\n7 2\n", 2, {}, std::nullopt, "bbpPairings returned unknown TPN 7"},
      {"incomplete", "1\n1\n", 2, {}, std::nullopt, "bbpPairings returned an incomplete pair"},
      {"bad black", "1\n1 b\n", 2, {}, std::nullopt, "bbpPairings returned a bad Black TPN"},
      {"unknown black", "1\n1 9\n", 2, {}, std::nullopt, "bbpPairings returned unknown TPN 9"},
      {"too few rows", "3\n1 2\n", 4, {}, std::nullopt, "bbpPairings output count does not match its pairing rows"},
      {"too many rows",
       "1\n1 2\n3 4\n",
       4,
       {},
       std::nullopt,
       "bbpPairings output count does not match its pairing rows"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.name);
    const auto got = read_bbp_pairing(c.output, field(c.players));
    if (!c.error.empty()) {
      // A fatal check, because the lines below read the error, which a successful result does not
      // hold. It ends the whole test, so later rows are not run.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), ErrorKind::Config);
      EXPECT_EQ(got.error().payload_text(), c.error);
      // A refused output gives no pairing, so the row's boards and bye are not compared.
      continue;
    }
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a pairing.
    ASSERT_TRUE(got.has_value()) << got.error().payload_text();
    EXPECT_EQ(boards_of(*got), c.boards);
    EXPECT_EQ(got->bye, c.bye);
    EXPECT_EQ(got->system, "FIDE Dutch 2026 via bbpPairings");
  }
}

// Byte 0xFF cannot occur in UTF-8. It stands here as a third token, which the reader ignores, so
// the row still reads as 1 against 2.
TEST(BbpOutputTest, InvalidBytesInOutputAreRepairedBeforeReading) {
  const auto got = read_bbp_pairing("1\n1 2 \xff\n", field(2));
  ASSERT_TRUE(got.has_value()) << got.error().payload_text();
  EXPECT_EQ(boards_of(*got), std::vector<std::string>{"1:p1-p2"});
}

// ---------------------------------------------------------------------------
// Running a fake program of ours

class BbpFakeTest : public ::testing::Test {
 protected:
  // Gives the test a folder and a program path of its own. The process id and test name keep
  // parallel runs apart.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              fmt::format("thandrosil-bbp-test-{}-{}", platform::current_process_id(), info->name());
    // Clears what an earlier run with the same process id may have left; creating the link would
    // otherwise fail on an existing one.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    program_ = folder_ / "bbp";
    // A link rather than the script itself, so that the reply file, named after the program path,
    // lies in this test's folder and not in the source tree.
    fs::create_symlink(kFake, program_);
    config_.rounds = 5;
    config_.pairing_engine = program_.string();
  }
  // remove_all does not follow links, so the script behind program_ stays.
  void TearDown() override { fs::remove_all(folder_); }

  // What the fake does next (see the fake's own description), always with a record.
  // One member of a reply: a text or a number.
  struct Say {
    // The two constructors let a braced pair such as {"exit", 3} or {"stdout", "..."} pick the
    // JSON type by its second member. A literal 0 would fit both equally and not compile.
    Say(std::string name, const char* text) : key(std::move(name)), value(json::Value::string(text)) {}
    Say(std::string name, std::uint64_t number) : key(std::move(name)), value(json::Value::unsigned_integer(number)) {}
    std::string key;
    json::Value value;
  };
  // Replaces the whole reply, so nothing carries over from an earlier call in the same test. The
  // record path goes in first, whatever the caller asks for.
  void reply(std::initializer_list<Say> what) {
    json::Object members{json::Member{"record", json::Value::string(record_path().string())}};
    for (const Say& say : what) members.push_back(json::Member{say.key, say.value});
    std::string text;
    json::write_value(text, json::Value::object(std::move(members)));
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the program can start.
    std::ofstream(program_.string() + ".reply") << text;
  }
  fs::path record_path() const { return folder_ / "record.json"; }
  // What the fake recorded of its last run.
  struct Record {
    json::Value value;
    // Gives a reference into this Record, so a temporary Record may be used only within the same
    // statement.
    const json::Value& at(std::string_view key) const { return member(value, key); }
    const std::vector<json::Value>& args() const { return at("args").as_array(); }
    // Returns a copy, which makes record().arg(1) usable after the temporary is gone. An index
    // past the end throws, so check the size first where the count is in doubt.
    std::string arg(std::size_t i) const { return args().at(i).as_string(); }
    // Null when the run recorded no file under that path; callers check this before reading its
    // mode or contents.
    const json::Value* file(std::string_view path) const {
      const json::Value& files = at("files");
      for (const json::Member& m : files.as_object()) {
        if (m.key == path) return &m.value;
      }
      return nullptr;
    }
  };
  // Takes the first member with the key. A missing key gives a shared default value instead of
  // failing, so a comparison with the expected value then reports the difference. The value is
  // static so that the reference outlives the call.
  static const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value none;
    for (const json::Member& m : object.as_object()) {
      if (m.key == key) return m.value;
    }
    return none;
  }
  // Uses a non-fatal check because fatal ones work only in functions returning void; an unreadable
  // record is reported and comes back as a default value.
  Record record() const {
    std::ifstream in(record_path());
    std::stringstream text;
    text << in.rdbuf();
    auto value = json::parse(text.str());
    EXPECT_TRUE(value) << value.error().to_string();
    return Record{value ? std::move(*value) : json::Value()};
  }

  fs::path folder_;
  fs::path program_;
  TournamentConfig config_;
};

TEST_F(BbpFakeTest, PairsFromItsOutputAndHandsOverAPrivateInputFileThatIsRemovedAfterwards) {
  // Three rows, the last one a bye: boards 1 and 2 take p1 to p4, and the 0 opposite 5 gives p5
  // the bye.
  reply({{"stdout", "3\n1 4\n3 2\n5 0\n"}});
  const auto players = field(5);
  const auto got = pair_round_with_bbp(config_, 1, players);
  ASSERT_TRUE(got.has_value()) << got.error().payload_text();
  EXPECT_EQ(boards_of(*got), (std::vector<std::string>{"1:p1-p4", "2:p3-p2"}));
  EXPECT_EQ(got->bye, "p5");

  const auto seen = record();
  ASSERT_EQ(seen.args().size(), 3u);
  EXPECT_EQ(seen.arg(0), "--dutch");
  EXPECT_EQ(seen.arg(2), "-p");
  const std::string input = seen.arg(1);
  EXPECT_THAT(input, StartsWith((fs::temp_directory_path() / "thandrosil-bbp-").string()));
  EXPECT_THAT(input, ::testing::EndsWith(".trf"));
  // Fatal, as the next two checks dereference the result.
  ASSERT_TRUE(seen.file(input) != nullptr) << "the file existed while the program ran";
  // 0600 is octal: the owner may read and write, nobody else may do either.
  EXPECT_EQ(member(*seen.file(input), "mode"), json::Value::unsigned_integer(0600));
  // The program must receive exactly what write_trf gives for the same settings, players and
  // round.
  EXPECT_EQ(member(*seen.file(input), "contents"), json::Value::string(write_trf(config_, players, 1)));
  EXPECT_FALSE(fs::exists(input)) << "the input file is removed after the call";
}

TEST_F(BbpFakeTest, EachCallHasAnInputFileOfItsOwn) {
  reply({{"stdout", "1\n1 2\n"}});
  ASSERT_TRUE(pair_round_with_bbp(config_, 1, field(2)).has_value());
  // Copied before the second call, because both runs are told to write the same record file.
  const std::string first = record().arg(1);
  ASSERT_TRUE(pair_round_with_bbp(config_, 1, field(2)).has_value());
  const std::string second = record().arg(1);
  EXPECT_NE(first, second);
}

TEST_F(BbpFakeTest, ANonZeroExitIsARejectionWithItsErrorText) {
  // The spaces and line end around the message are there to show that the error text is trimmed,
  // while its inner quotes are kept.
  reply({{"stderr", "  Invalid line \"001 garbage\"\n"}, {"exit", 3}});
  const auto got = pair_round_with_bbp(config_, 3, field(4));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Config);
  EXPECT_EQ(got.error().payload_text(), "bbpPairings rejected round 3 (exit 3): Invalid line \"001 garbage\"");
  EXPECT_FALSE(fs::exists(std::string(record().arg(1)))) << "removed also after a failure";
}

// The reply is a raw literal so that its backslash escapes reach the file as they stand. It names
// no record path, so record() is not used here.
TEST_F(BbpFakeTest, GarbageOutputIsABadPairingCount) {
  // Raw bytes 0xFF 0xFE, which the fake writes from their escapes.
  std::ofstream(program_.string() + ".reply") << R"({"stdout": "\udcff\udcfe garbage\n"})";
  const auto got = pair_round_with_bbp(config_, 1, field(2));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().payload_text(), "bbpPairings returned a bad pairing count");
}

TEST_F(BbpFakeTest, AProgramPastItsTimeLimitIsKilledAndTheErrorNamesTheLimit) {
  // The reply also holds a valid pairing for two players, yet the call must fail: running past the
  // limit decides. The 60 s hang leaves a wide margin over the 1 s limit.
  reply({{"hang", 60}, {"stdout", "1\n1 2\n"}});
  const auto got = pair_round_with_bbp(config_, 2, field(2), std::chrono::seconds(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Config);
  EXPECT_EQ(got.error().payload_text(),
            "bbpPairings did not finish round 2 within its time limit of 1 s and was stopped");
}

TEST_F(BbpFakeTest, AProgramThatCannotStartIsNamedWithTheSystemsReason) {
  config_.pairing_engine = (folder_ / "missing").string();
  // The reason is built from ENOENT through IoError, so the test does not depend on the system's
  // wording. Pairing and probing must give the same text.
  const std::string expected =
      fmt::format("cannot run FIDE Dutch pairing engine {}: {}; install bbpPairings or select its executable",
                  *config_.pairing_engine, IoError::from_errno(ENOENT).text());
  const auto paired = pair_round_with_bbp(config_, 1, field(2));
  ASSERT_FALSE(paired.has_value());
  EXPECT_EQ(paired.error().kind(), ErrorKind::Config);
  EXPECT_EQ(paired.error().payload_text(), expected);
  const auto probed = probe_bbp_version(config_);
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error().payload_text(), expected);
}

TEST_F(BbpFakeTest, ProbeAcceptsAnIdentificationOnEitherStream) {
  reply({{"stderr", "\n BBP Pairings (fake) - v6.0.0\n"}});
  const auto got = probe_bbp_version(config_);
  ASSERT_TRUE(got.has_value()) << got.error().payload_text();
  EXPECT_EQ(*got, "BBP Pairings (fake) - v6.0.0");
  EXPECT_EQ(record().at("args"), json::Value::array({json::Value::string("-r")}));

  // The phrase is split across the streams: "BBP " from stdout followed by "Pairings v6" from
  // stderr makes the match, so the two are joined in that order before the check and trimmed
  // after.
  reply({{"stdout", "BBP "}, {"stderr", "Pairings v6\n"}});
  const auto joined = probe_bbp_version(config_);
  ASSERT_TRUE(joined.has_value()) << joined.error().payload_text();
  EXPECT_EQ(*joined, "BBP Pairings v6");
}

TEST_F(BbpFakeTest, ProbeRefusalsNameTheProgram) {
  const std::string program = *config_.pairing_engine;
  // The name is matched with its case, so the lower-case form is refused even with exit code 0
  // left unset in the reply.
  reply({{"stdout", "bbp pairings 6.0\n"}});
  auto got = probe_bbp_version(config_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().payload_text(), program + " did not identify itself as BBP Pairings");

  // Stdout carries the right name, but the exit code of 2 outranks it, and the message quotes
  // stderr alone.
  reply({{"stdout", "BBP Pairings"}, {"stderr", " unknown option\n"}, {"exit", 2}});
  got = probe_bbp_version(config_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().payload_text(), "pairing engine " + program + " failed its version probe: unknown option");

  reply({{"hang", 60}});
  got = probe_bbp_version(config_, std::chrono::seconds(1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Config);
  EXPECT_EQ(
      got.error().payload_text(),
      "pairing engine " + program + " did not answer its version probe within its time limit of 1 s and was stopped");
}

// The input files of this process still in the temporary folder.
std::vector<fs::path> leftover_input_files() {
  // The dash after the process id keeps process 12 from matching the files of process 123. The
  // fixture's own folder has "test" in that place and does not match either.
  const std::string prefix = fmt::format("thandrosil-bbp-{}-", platform::current_process_id());
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

TEST_F(BbpFakeTest, AReaderThreadTheSystemRefusesIsTheCallsErrorAndNothingIsThrown) {
  // The program's two output streams each get a reader thread; either start may be refused.
  struct Case {
    std::size_t allowed;
    std::string reader;
  };
  // Stdout's reader starts first: with no starts allowed it is the one refused, with one allowed
  // the refusal falls on stderr's reader.
  const Case cases[] = {{0, "pairing program stdout reader"}, {1, "pairing program stderr reader"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    reply({{"stdout", "1\n1 2\n"}});
    const std::string expected =
        fmt::format("cannot start thread {}: {}", c.reader, IoError::from_errno(EAGAIN).text());
    {
      // The refusal lasts as long as this object, so the inner blocks bound it and give the
      // pairing and the probe a fresh allowance each.
      const platform::RefuseThreadStarts refuse(EAGAIN, c.allowed);
      // Starts as a Config error so that a result left unassigned cannot pass the Io check below.
      Result<DutchPairing> paired = fail(Error::config("not called"));
      ASSERT_NO_THROW(paired = pair_round_with_bbp(config_, 1, field(2)));
      ASSERT_FALSE(paired.has_value());
      EXPECT_EQ(paired.error().kind(), ErrorKind::Io);
      EXPECT_EQ(paired.error().payload_text(), expected);
      EXPECT_EQ(paired.error().io_error().os_code, EAGAIN);
      EXPECT_THAT(leftover_input_files(), ::testing::IsEmpty()) << "the input file goes also after this failure";
    }
    {
      const platform::RefuseThreadStarts refuse(EAGAIN, c.allowed);
      Result<std::string> probed = fail(Error::config("not called"));
      ASSERT_NO_THROW(probed = probe_bbp_version(config_));
      ASSERT_FALSE(probed.has_value());
      EXPECT_EQ(probed.error().payload_text(), expected);
    }
  }
  // Once the refusal is gone the same call pairs again.
  reply({{"stdout", "1\n1 2\n"}});
  const auto paired = pair_round_with_bbp(config_, 1, field(2));
  ASSERT_TRUE(paired.has_value()) << paired.error().payload_text();
  EXPECT_EQ(boards_of(*paired), std::vector<std::string>{"1:p1-p2"});
}

// ---------------------------------------------------------------------------
// The real program

struct RunOutput {
  // Stays empty when the program could not be started, so a comparison with 0 fails.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// Runs a program to its end (its output is small) and gives what it wrote.
RunOutput run_to_end(const std::string& program, std::vector<std::string> args) {
  platform::SpawnRequest request;
  request.program = program;
  request.args = std::move(args);
  // Keeps the program from waiting on the test's own input.
  request.null_input = true;
  auto child = platform::spawn_child(request);
  EXPECT_TRUE(child.has_value());
  RunOutput run;
  if (!child) return run;
  // Reads until the end of the stream; a read error also ends the loop and keeps what came before
  // it.
  const auto drain = [](const platform::Fd& fd) {
    std::string bytes;
    char piece[4096];
    for (;;) {
      auto got = platform::read_some(fd, piece, sizeof piece);
      if (!got || *got == 0) return bytes;
      bytes.append(piece, *got);
    }
  };
  // Stdout is read to its end before stderr is touched. This holds only while stderr fits in the
  // pipe's buffer; a program filling it would block with stdout still open.
  run.out = drain(child->stdout_pipe);
  run.err = drain(child->stderr_pipe);
  // Waiting comes after both pipes are drained, so the program is not stuck writing while we wait
  // for it.
  EXPECT_TRUE(child->process.wait_for(std::chrono::seconds(60)));
  run.exit_code = child->process.exit_code();
  return run;
}

TEST(BbpRealTest, ProbeIdentifiesTheProgram) {
  REQUIRE_REAL_BBP(program);
  TournamentConfig config;
  config.pairing_engine = program;
  const auto got = probe_bbp_version(config);
  ASSERT_TRUE(got.has_value()) << got.error().payload_text();
  EXPECT_THAT(*got, HasSubstr("BBP Pairings"));
}

// Books one board: lower numbers win on the first board of three, the second
// is drawn, the third goes to the higher number; `forfeit` makes it a forfeit
// win for White.
void book_board(std::vector<DutchPlayer>& players, const DutchPair& pair, std::uint32_t round, bool forfeit) {
  // Both ids must be in the list, as the search result is dereferenced unchecked. The references
  // stay valid because no player is added here.
  auto& white = *std::find_if(players.begin(), players.end(), [&](const auto& p) { return p.id == pair.white; });
  auto& black = *std::find_if(players.begin(), players.end(), [&](const auto& p) { return p.id == pair.black; });
  // Points count in halves: 2 a win, 1 a draw, 0 a loss. The draw is the default and stays for
  // boards 2, 5 and so on. On board 1, p2 with White against p5 gets 2; on board 3 the same pair
  // would give White 0.
  std::uint32_t white_points = 1;
  if (forfeit) {
    white_points = 2;
  } else if (pair.board % 3 == 1) {
    white_points = white.tpn < black.tpn ? 2 : 0;
  } else if (pair.board % 3 == 0) {
    white_points = white.tpn > black.tpn ? 2 : 0;
  }
  const auto entry = [&](const DutchPlayer& opponent, Side side, std::uint32_t points, std::int32_t own_score) {
    DutchHistoryEntry e;
    e.opponent = opponent.id;
    e.round = round;
    e.points = points;
    // A forfeit is booked as not played and without a colour, though its points count.
    e.played = !forfeit;
    if (!forfeit) e.colour = side;
    // The higher score floats down and the lower up: 4 against 2 gives Down for the one and Up for
    // the other. Equal scores leave the field unset.
    if (own_score != opponent.score) e.floated = own_score > opponent.score ? FloatDirection::Down : FloatDirection::Up;
    return e;
  };
  // Both entries are made before either score changes, since the floats must compare the scores
  // the players had when they were paired.
  const auto w = entry(black, Side::White, white_points, white.score);
  const auto b = entry(white, Side::Black, 2 - white_points, black.score);
  white.history.push_back(w);
  black.history.push_back(b);
  white.score += static_cast<std::int32_t>(white_points);
  black.score += static_cast<std::int32_t>(2 - white_points);
  if (forfeit) white.bye_ineligible = true;
}

// Nine players over five rounds with a forfeit, a zero-point and a half-point
// bye, the pairing-allocated byes and a withdrawal: each round paired by the
// program from our file, and its check of the finished file agrees with every
// round.
TEST(BbpRealTest, PairsOurFileRoundByRoundAndItsCheckConfirmsTheRounds) {
  REQUIRE_REAL_BBP(program);
  TournamentConfig config;
  config.rounds = 5;
  config.pairing_engine = program;
  auto players = field(9);

  for (std::uint32_t round = 1; round <= 5; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // Resets everyone, so a requested bye lasts one round; the withdrawal is set again from round
    // 4 on.
    for (auto& p : players) p.status = Availability::Active;
    // Nine active players in round 1 make four boards and a bye. From round 2 on one player is
    // out, leaving eight for four boards.
    if (round == 2) players[1].status = Availability::ZeroPointBye;
    if (round == 3) players[3].status = Availability::HalfPointBye;
    if (round >= 4) players[8].status = Availability::Withdrawn;

    const auto pairing = pair_round_with_bbp(config, round, players);
    ASSERT_TRUE(pairing.has_value()) << pairing.error().payload_text();

    std::vector<std::string> seated;
    for (const auto& pair : pairing->pairs) {
      seated.push_back(pair.white);
      seated.push_back(pair.black);
    }
    if (pairing->bye) seated.push_back(*pairing->bye);
    std::vector<std::string> active;
    for (const auto& p : players) {
      if (p.status == Availability::Active) active.push_back(p.id);
    }
    // Only the seated list needs sorting: the active ids already run from p1 to p9, which is also
    // their text order. With ten players p10 would sort before p2, and both lists would need it.
    std::sort(seated.begin(), seated.end());
    EXPECT_EQ(seated, active) << "every available player once, nobody else";

    for (const auto& pair : pairing->pairs) book_board(players, pair, round, round == 2 && pair.board == 1);
    for (auto& p : players) {
      DutchHistoryEntry e;
      e.round = round;
      // Byes are booked after the boards and must be in score and history before the next round is
      // written. The pairing-allocated bye is worth a win, counts as a float down and bars the
      // player from another one.
      if (pairing->bye && p.id == *pairing->bye) {
        e.kind = 0;
        e.points = 2;
        e.floated = FloatDirection::Down;
        p.bye_ineligible = true;
      } else if (p.status == Availability::ZeroPointBye) {
        // No points are set here, in contrast to the half-point bye, which adds 1 half.
        e.kind = 3;
      } else if (p.status == Availability::HalfPointBye) {
        e.kind = 1;
        e.points = 1;
      } else {
        continue;  // paired, or withdrawn: a gap
      }
      p.score += static_cast<std::int32_t>(e.points);
      p.history.push_back(e);
    }
  }

  const fs::path file =
      fs::temp_directory_path() / fmt::format("thandrosil-bbp-check-{}.trf", platform::current_process_id());
  std::ofstream(file, std::ios::binary) << write_trf(config, players);
  // Takes the finished file with -c, where pairing a round uses -p.
  const auto check = run_to_end(program, {"--dutch", file.string(), "-c"});
  fs::remove(file);
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.err, "");
  // The check names each round it read; under a round it would have paired
  // otherwise it sets its own pairs beside the file's.
  for (std::uint32_t round = 1; round <= 5; ++round) {
    EXPECT_THAT(check.out, HasSubstr(fmt::format(": Round #{}\n", round)));
  }
  EXPECT_THAT(check.out, ::testing::Not(HasSubstr("Checker pairings"))) << check.out;
}

// An engine Swiss of seven engines, FIDE Dutch through the program: every
// round seats each engine once (three boards and the bye), nobody meets twice
// and nobody gets the bye twice.
TEST(BbpRealTest, PairsTheRoundsOfAnEngineSwiss) {
  REQUIRE_REAL_BBP(program);
  const TournamentConfig config = schedule_testing::dutch_swiss_config(5, DutchPairingBackend::BbpPairings, program);
  SchedulerState state = schedule_testing::state_for(config, 7);
  state.dutch_pairer = pair_dutch_round_with_bbp;
  // A fatal check inside the helper returns only from the helper; this wrapper makes it stop the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(schedule_testing::play_engine_swiss(state, 7, 5));
}

}  // namespace
}  // namespace thandrosil
