/*
 * Reads the ends of files in a run folder and the transcripts of its engines, as the interface
 * shows them. The functions are called in two forms: with a run folder given directly, and with a
 * Session, whose state supplies the open run's folder and the record of which worker played which
 * game. The tests fix the limits on the bytes returned, the refusal of paths outside the folder,
 * and the difference between an error and an empty transcript record.
 */
#include "gui/session/run_files.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/tournament/game_workers.h"
#include "gui/session/state.h"
#include "tests/support/files.h"

namespace thandrosil {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// A run folder "run" with a PGN of `pgn_bytes` bytes (a digit per byte), and
// a second run folder beside it.
class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(run_ / "transcripts");
    fs::create_directories(other_);
    // Larger than the default limit of 524288 bytes, so a read without a limit has to leave
    // something out.
    write_file(run_ / "games.pgn", digits(600000));
    write_file(other_ / "games.pgn", "[Event \"other\"]\n");
  }

  // The digit at offset i is i % 10, so a tail that starts a few bytes off differs from its first
  // character on. For example, the default tail of the PGN starts at 600000 - 524288 = 75712 and
  // so begins with 2.
  static std::string digits(std::size_t n) {
    std::string text(n, '0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('0' + i % 10);
    return text;
  }

  // A transcript written `age` ago.
  void transcript(const std::string& name, std::string_view text, std::chrono::seconds age) {
    const fs::path path = run_ / "transcripts" / name;
    write_file(path, text);
    // Set explicitly, so which transcript is newest does not depend on the order or speed in which
    // the test writes them.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }

  // Declared first, because the initializers of the two paths below use it.
  TempFolder temp_;
  fs::path run_ = temp_.path() / "run";
  fs::path other_ = temp_.path() / "other";
};

TEST_F(RunFilesTest, TailsOfFilesInsideTheRunFolder) {
  const std::string pgn = (run_ / "games.pgn").string();
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t bytes;
  };
  // No limit means 512 KiB, a limit of 10 is raised to 1024, and 5000 is taken as it is. 100000000
  // returns the whole file, since the file is smaller than the upper bound checked below.
  const Case cases[] = {{std::nullopt, 524288}, {10, 1024}, {5000, 5000}, {100000000, 600000}};
  for (const Case& c : cases) {
    auto text = read_run_text_file(run_, pgn, c.limit);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, digits(600000).substr(600000 - c.bytes)) << c.bytes;
  }
  // The limit is cut to 8 MiB.
  write_file(run_ / "big.log", std::string(9u << 20, 'x'));
  // The file has 9 MiB, one more than the upper bound, so the cut can be seen.
  auto big = read_run_text_file(run_, (run_ / "big.log").string(), 100000000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 8388608u);
  // A relative path is taken from the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(run_);
  auto relative = read_run_text_file(run_, "games.pgn", 1024);
  // The working folder belongs to the whole process. It is put back before the first assertion, so
  // a failure cannot leave later tests in a folder that is about to be deleted.
  fs::current_path(before);
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->size(), 1024u);
}

TEST_F(RunFilesTest, RefusalsNameThePathAsAsked) {
  // The link's own path lies inside the run folder and only its target lies outside, so it is
  // refused only if links are resolved before the comparison.
  fs::create_symlink(other_ / "games.pgn", run_ / "link.pgn");
  const std::string climbing = (run_ / ".." / "other" / "games.pgn").string();
  const std::string linked = (run_ / "link.pgn").string();
  const std::string elsewhere = (other_ / "games.pgn").string();
  const std::string missing = (run_ / "missing.pgn").string();
  const std::string folder = run_.string();
  struct Case {
    std::optional<fs::path> run;
    std::string path;
    std::string error;
  };
  // The order of the checks shows in the texts. A missing file fails while being resolved, before
  // the question of inside or outside. The run folder itself counts as inside and fails only when
  // read. If the run folder is gone, the error names that folder and not the path asked for.
  const Case cases[] = {
      {std::nullopt, elsewhere, "no tournament directory is open"},
      {run_, climbing, climbing + " is outside the tournament directory"},
      {run_, linked, linked + " is outside the tournament directory"},
      {run_, elsewhere, elsewhere + " is outside the tournament directory"},
      {run_, missing, "resolving " + missing + ": No such file or directory (os error 2)"},
      {run_, folder, "reading " + folder + ": Is a directory (os error 21)"},
      {temp_.path() / "gone", elsewhere,
       "resolving " + (temp_.path() / "gone").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto text = read_run_text_file(c.run, c.path, std::nullopt);
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error(), c.error);
  }
  // A folder whose name merely starts like the run folder's is outside it.
  fs::create_directories(temp_.path() / "run2");
  write_file(temp_.path() / "run2" / "a.txt", "a");
  const std::string sibling = (temp_.path() / "run2" / "a.txt").string();
  EXPECT_EQ(read_run_text_file(run_, sibling, std::nullopt).error(), sibling + " is outside the tournament directory");
}

TEST_F(RunFilesTest, TextIsRepairedLeniently) {
  // "é" is two bytes: a tail that starts inside it begins with U+FFFD.
  write_file(run_ / "notes.txt", std::string(2000, 'a') + "\xc3\xa9" + std::string(1023, 'b') + "\xff");
  // The file has 2000 + 2 + 1023 + 1 = 3026 bytes, so the last 1025 start at offset 2001, the
  // second byte of the "é". That stray byte and the final 0xFF each become one U+FFFD.
  auto text = read_run_text_file(run_, (run_ / "notes.txt").string(), 1025);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\xef\xbf\xbd" + std::string(1023, 'b') + "\xef\xbf\xbd");
}

TEST_F(RunFilesTest, TheNewestTranscriptOfTheEngine) {
  transcript("Demo_A-worker0.log", "old", std::chrono::seconds(20));
  transcript("Demo_A-worker1.log", "new", std::chrono::seconds(10));
  transcript("Demo-worker2.log", "demo", std::chrono::seconds(5));
  transcript("Demo_AB-worker3.log", "another", std::chrono::seconds(1));
  // The newest file of all, but X is no worker number. It must lose when an engine is named and
  // win when none is.
  transcript("Demo_A-workerX.log", "not a worker", std::chrono::seconds(0));
  transcript("a_b_c-worker0.log", "dotted", std::chrono::seconds(30));
  fs::create_directories(run_ / "transcripts" / "Demo_A-worker9.log");  // a folder is no transcript
  struct Case {
    std::optional<std::string_view> engine;
    std::string file, text;
  };
  // Spaces and dots in an engine's name stand as underscores in the file name, so "a.b c" finds
  // a_b_c. The part before "-worker" must match in full, which keeps Demo, Demo_A and Demo_AB
  // apart.
  const Case cases[] = {
      {"Demo A", "Demo_A-worker1.log", "new"},
      {"Demo", "Demo-worker2.log", "demo"},  // not Demo_A's
      {"a.b c", "a_b_c-worker0.log", "dotted"},
      {std::nullopt, "Demo_A-workerX.log", "not a worker"},  // without a name every file counts
  };
  for (const Case& c : cases) {
    auto excerpt = read_transcript_excerpt(run_, c.engine, std::nullopt);
    ASSERT_TRUE(excerpt) << excerpt.error();
    EXPECT_EQ(*excerpt,
              (TranscriptExcerpt{true, (run_ / "transcripts" / c.file).string(), c.text, false, c.text.size()}));
  }
}

TEST_F(RunFilesTest, TranscriptLimitsAndEmptyRecords) {
  transcript("E-worker0.log", digits(20000), std::chrono::seconds(0));
  auto whole = read_transcript_excerpt(run_, "E", std::nullopt);
  ASSERT_TRUE(whole);
  // Without a limit a transcript is cut to its last 16384 bytes, here from offset 3616 on. Smaller
  // limits are raised to 256, and a limit above the file's size returns all 20000 bytes unmarked.
  EXPECT_EQ(whole->bytes, 16384u);
  EXPECT_TRUE(whole->truncated);
  EXPECT_EQ(whole->text, digits(20000).substr(20000 - 16384));
  EXPECT_EQ(read_transcript_excerpt(run_, "E", 100)->bytes, 256u);
  EXPECT_EQ(read_transcript_excerpt(run_, "E", 1000000)->bytes, 20000u);
  EXPECT_FALSE(read_transcript_excerpt(run_, "E", 1000000)->truncated);

  // Having nothing to show is not an error: no open run, an engine without transcripts and a run
  // without a transcripts folder each give the empty record.
  const TranscriptExcerpt none;
  EXPECT_EQ(read_transcript_excerpt(std::nullopt, "E", std::nullopt), none);
  EXPECT_EQ(read_transcript_excerpt(run_, "nobody", std::nullopt), none);
  EXPECT_EQ(read_transcript_excerpt(other_, "E", std::nullopt), none);  // no transcripts folder
}

TEST_F(RunFilesTest, TheSessionsOpenRun) {
  transcript("E-worker0.log", "moves", std::chrono::seconds(0));
  Session session = new_session();
  // With no run open the two readers differ: the text file is refused with an error, while the
  // transcript is an empty record.
  EXPECT_EQ(read_run_text_file(session, (run_ / "games.pgn").string(), std::nullopt).error(),
            "no tournament directory is open");
  EXPECT_EQ(read_transcript_excerpt(session, "E", std::nullopt, std::nullopt), TranscriptExcerpt{});
  lock_slot(session.state)->run_dir = run_;
  EXPECT_EQ(read_run_text_file(session, (run_ / "games.pgn").string(), 1024)->size(), 1024u);
  EXPECT_EQ(read_transcript_excerpt(session, "E", std::nullopt, std::nullopt)->text, "moves");
}

// An incident's game shows the transcript of the worker that played it, not
// the engine's newest; a game this process did not play (one before a
// resume) falls back to the newest.
TEST_F(RunFilesTest, AGamesTranscriptIsTheOneOfTheWorkerThatPlayedIt) {
  transcript("Demo_A-worker0.log", "worker 0", std::chrono::seconds(0));  // the newest
  transcript("Demo_A-worker1.log", "worker 1", std::chrono::seconds(10));
  Session session = new_session();
  auto workers = std::make_shared<GameWorkers>();
  // Game 7 was played by worker 1, whose transcript is the older one, so falling back to the
  // newest would show the wrong text.
  workers->record(7, 1);
  workers->record(8, 2);  // no transcript of that worker
  {
    // The block gives the state slot up again before the calls below, which read the run folder
    // from the same slot.
    auto state = lock_slot(session.state);
    state->run_dir = run_;
    state->game_workers = workers;
  }
  struct Case {
    std::optional<std::uint64_t> game;
    std::optional<std::string> file;  // none: the empty record
  };
  // Game 9 was never recorded and gets the newest transcript, as does a call without a game. Game
  // 8 is known to be worker 2's, and since that worker has no file the result is empty; another
  // worker's moves are not shown in its place.
  const Case cases[] = {
      {7, "Demo_A-worker1.log"}, {9, "Demo_A-worker0.log"}, {std::nullopt, "Demo_A-worker0.log"}, {8, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game ? std::to_string(*c.game) : "no game");
    auto excerpt = read_transcript_excerpt(session, "Demo A", c.game, std::nullopt);
    ASSERT_TRUE(excerpt) << excerpt.error();
    if (!c.file) {
      EXPECT_EQ(*excerpt, TranscriptExcerpt{});
      continue;
    }
    const std::string text = c.file->ends_with("1.log") ? "worker 1" : "worker 0";
    // Both texts, "worker 0" and "worker 1", are 8 bytes long.
    EXPECT_EQ(*excerpt, (TranscriptExcerpt{true, (run_ / "transcripts" / *c.file).string(), text, false, 8}));
  }
}

TEST_F(RunFilesTest, AnUnlistableTranscriptFolderIsAnError) {
  // Permission bits do not stop root, so the folder would be listed and no error would arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  ::chmod((run_ / "transcripts").c_str(), 0);
  // The folder is closed only for this one call. Its mode is restored before the assertions, so a
  // failing ASSERT does not leave an unreadable folder for the fixture to remove.
  auto excerpt = read_transcript_excerpt(run_, "E", std::nullopt);
  ::chmod((run_ / "transcripts").c_str(), 0755);
  ASSERT_FALSE(excerpt);
  // Unlike a missing transcripts folder, which gives the empty record, one that exists but cannot
  // be listed is reported.
  EXPECT_EQ(excerpt.error(), "reading " + (run_ / "transcripts").string() + ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace thandrosil
