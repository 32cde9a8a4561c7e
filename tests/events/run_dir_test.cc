#include "core/events/run_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fmt/std.h>
#include <gtest/gtest.h>

#include "core/platform/clock.h"
#include "tests/events/test_support.h"

namespace thandrosil {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

std::string lock_refusal(std::string_view pid, const std::filesystem::path& folder) {
  return "io error: another Thandrosil process (PID " + std::string(pid) + ") is using '" + folder.string() +
         "'; wait for it to finish or choose another output directory";
}

// Runs `body` in a child process and gives back what it wrote to the pipe.
template <typename F>
std::string in_child(F body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(OutputLock, ASecondHolderIsRefusedInThisProcessAndAnother) {
  TempFolder folder;
  auto run = folder / "run";
  auto lock = lock_output_dir(run);
  ASSERT_TRUE(lock) << lock.error().to_string();
  EXPECT_EQ(read_file(run / "thandrosil.lock"), std::to_string(::getpid()) + "\n");

  auto again = lock_output_dir(run);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), lock_refusal(std::to_string(::getpid()), run));

  std::string other = in_child([&] {
    auto r = lock_output_dir(run);
    return r ? std::string("locked") : r.error().to_string();
  });
  EXPECT_EQ(other, lock_refusal(std::to_string(::getpid()), run));

  ASSERT_TRUE(lock->release());
  auto after = lock_output_dir(run);
  EXPECT_TRUE(after);
}

TEST(OutputLock, AnUnreadableHolderShowsUnknown) {
  TempFolder folder;
  auto lock = lock_output_dir(folder.path());
  ASSERT_TRUE(lock);
  write_file(folder / "thandrosil.lock", "-12\n");
  EXPECT_EQ(lock_output_dir(folder.path()).error().to_string(), lock_refusal("unknown", folder.path()));
}

TEST(OutputLock, IsFreeOnceItsHolderIsKilledEvenWhileTheHoldersChildLives) {
  TempFolder folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    auto lock = lock_output_dir(folder.path());
    if (!lock) ::_exit(1);
    // The child's end of this pipe closes at its exec: from then on only
    // descriptors without close-on-exec could keep the lock alive.
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) ::_exit(1);
    pid_t engine = ::fork();
    if (engine == 0) {
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_done[1]);
    char byte;
    while (::read(exec_done[0], &byte, 1) > 0) {
    }
    std::string pid = std::to_string(engine);
    (void)!::write(ready[1], pid.data(), pid.size());
    ::close(ready[1]);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char buffer[32] = {};
  ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
  ::close(ready[0]);
  ASSERT_GT(n, 0);
  pid_t engine = static_cast<pid_t>(std::stol(buffer));

  EXPECT_EQ(lock_output_dir(folder.path()).error().to_string(), lock_refusal(std::to_string(holder), folder.path()));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(::kill(engine, 0), 0) << "the holder's child still runs";
  auto lock = lock_output_dir(folder.path());
  EXPECT_TRUE(lock) << lock.error().to_string();
  ::kill(engine, SIGKILL);
}

// A holder killed while a child it forked has not reached its exec: the
// child still has the lock's open file for a moment, and a resume then waits
// for it instead of being refused.
TEST(OutputLock, IsTakenOnceTheChildOfAKilledHolderReachesItsExec) {
  TempFolder folder;
  int ready[2];
  int holder_alive[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(holder_alive), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    auto lock = lock_output_dir(folder.path());
    if (!lock) ::_exit(1);
    pid_t engine = ::fork();
    if (engine == 0) {
      // Between fork and exec until the holder is gone: only the holder keeps
      // the write end of `holder_alive` open.
      ::close(holder_alive[1]);
      ::close(ready[1]);
      char byte;
      while (::read(holder_alive[0], &byte, 1) > 0) {
      }
      ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(holder_alive[0]);
    std::string pid = std::to_string(engine);
    (void)!::write(ready[1], pid.data(), pid.size());
    ::close(ready[1]);
    while (true) ::pause();
  }
  ::close(ready[1]);
  ::close(holder_alive[0]);
  ::close(holder_alive[1]);
  char buffer[32] = {};
  ssize_t n = ::read(ready[0], buffer, sizeof buffer - 1);
  ::close(ready[0]);
  ASSERT_GT(n, 0);
  pid_t engine = static_cast<pid_t>(std::stol(buffer));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  auto lock = lock_output_dir(folder.path());
  EXPECT_TRUE(lock) << lock.error().to_string();
  ::kill(engine, SIGKILL);
}

// A link planted as the lock file is never written through, whether it leads
// to a file, to nothing or to a link; a FIFO is refused without waiting. The
// folder then stays free for a lock once the entry is cleared.
TEST(OutputLock, OnlyARegularFileIsTakenAsTheLock) {
  TempFolder folder;
  const std::filesystem::path victim = folder / "victim.txt";
  write_file(victim, "precious\n");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&](const auto& p) { std::filesystem::create_symlink(victim, p); },
       "a symbolic link, not a regular file"},
      {"dangling link", [&](const auto& p) { std::filesystem::create_symlink(folder / "made.txt", p); },
       "a symbolic link, not a regular file"},
      {"link to a link",
       [&](const auto& p) {
         std::filesystem::create_symlink(victim, folder / "hop");
         std::filesystem::create_symlink(folder / "hop", p);
       },
       "a symbolic link, not a regular file"},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path run = folder / ("run " + c.name);
    std::filesystem::create_directories(run);
    c.plant(run / "thandrosil.lock");
    auto lock = lock_output_dir(run);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().to_string(), "io error: opening " + (run / "thandrosil.lock").string() + ": " + c.cause)
        << c.name;
    EXPECT_EQ(read_file(victim), "precious\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder / "made.txt")) << c.name;
    std::filesystem::remove(run / "thandrosil.lock");
    EXPECT_TRUE(lock_output_dir(run)) << c.name;
  }
}

TEST(OutputLock, ProcessNumbersOfTheLockFile) {
  EXPECT_EQ(parse_lock_pid("1234\n"), 1234u);
  EXPECT_EQ(parse_lock_pid(" \t+42 \n"), 42u);
  EXPECT_EQ(parse_lock_pid("4294967295"), 4294967295u);
  EXPECT_EQ(parse_lock_pid("4294967296"), std::nullopt);
  EXPECT_EQ(parse_lock_pid("-1"), std::nullopt);
  EXPECT_EQ(parse_lock_pid("12a"), std::nullopt);
  EXPECT_EQ(parse_lock_pid(""), std::nullopt);
  EXPECT_EQ(parse_lock_pid("+"), std::nullopt);
}

TEST(ArchiveNames, StemsAndCounters) {
  using Key = std::pair<std::string, std::uint32_t>;
  EXPECT_EQ(parse_archive_name("/r/events-20260101-120000.jsonl"), Key("20260101-120000", 0));
  EXPECT_EQ(parse_archive_name("/r/events-20260101-120000-3.jsonl"), Key("20260101-120000", 3));
  EXPECT_EQ(parse_archive_name("events-20260101-120000-12.jsonl.gz"), Key("20260101-120000", 12));
  EXPECT_EQ(parse_archive_name("events-20260101-120000-x.jsonl"), Key("20260101-120000", 0));
  EXPECT_EQ(parse_archive_name("events-old.jsonl"), Key("old", 0));
  EXPECT_EQ(parse_archive_name(""), Key("", 0));
}

TEST(ArchiveNames, ListingKeepsArchivesOnlyOldestFirst) {
  TempFolder folder;
  for (const char* name :
       {"events-20260102-000000.jsonl", "events-20260101-000000-3.jsonl", "events-20260101-000000.jsonl",
        "events-20260101-000000-2.jsonl.gz", "events-x.txt", "other.jsonl", "events.jsonl", "events-a.gz"}) {
    write_file(folder / name, "abc");
  }
  std::vector<std::string> names;
  for (const ArchivedLog& a : list_archived_logs(folder.path())) {
    names.push_back(a.path.filename().string());
    EXPECT_EQ(a.bytes, 3u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"events-20260101-000000.jsonl", "events-20260101-000000-2.jsonl.gz",
                                             "events-20260101-000000-3.jsonl", "events-20260102-000000.jsonl",
                                             "events-a.gz"}));
  EXPECT_TRUE(list_archived_logs(folder / "missing").empty());
}

class PrepareTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string line(Event event) {
    std::string out;
    EXPECT_TRUE(serialize_logged_event(LoggedEvent{0, 0, 0, std::move(event)}, out));
    return out + "\n";
  }
  void unfinished_log() { write_file(folder_ / "events.jsonl", line(testing_support::durable_event())); }
  void finished_log() { write_file(folder_ / "events.jsonl", line(TournamentFinished{{}, "completed", {}})); }
};

TEST_F(PrepareTest, AnUnfinishedRunIsKeptUnlessAFreshStartIsAsked) {
  unfinished_log();
  auto refused = prepare_output_dir(folder_.path(), std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "config error: " + folder_.path().string() + " holds an unfinished tournament that can still be resumed");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "events.jsonl"));

  auto fresh = prepare_output_dir(folder_.path(), std::nullopt, true);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  ASSERT_TRUE(fresh->archived);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "events.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(*fresh->archived));

  finished_log();
  auto finished = prepare_output_dir(folder_.path(), std::nullopt, false);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->archived);
  EXPECT_TRUE(finished->pruned.empty());
  EXPECT_EQ(finished->remaining_bytes,
            std::filesystem::file_size(*finished->archived) + std::filesystem::file_size(*fresh->archived));

  auto empty = prepare_output_dir(folder_.path(), std::nullopt, false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->archived);
}

TEST_F(PrepareTest, ArchivesOfOneSecondGetCountersAndNeverReplaceEachOther) {
  // An archive's name holds the second it was made in; archives of one second
  // get the counters 2, 3, ... in order. Three archives made one after another
  // follow that however the seconds fall on a loaded machine; the test goes on
  // until at least two of them shared a second.
  bool shared_a_second = false;
  for (int attempt = 0; attempt < 50 && !shared_a_second; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) std::filesystem::remove(entry.path());
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
      finished_log();
      auto archived = archive_event_log(folder_.path());
      ASSERT_TRUE(archived) << archived.error().to_string();
      names.push_back(archived->filename().string());
    }
    std::vector<std::string> expected;
    int counter = 1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string stamp = names[i].substr(7, 15);
      counter = i > 0 && names[i - 1].substr(7, 15) == stamp ? counter + 1 : 1;
      if (counter > 1) shared_a_second = true;
      std::string name = "events-" + stamp;
      if (counter > 1) {
        name += '-';
        name += std::to_string(counter);
      }
      expected.push_back(name + ".jsonl");
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(list_archived_logs(folder_.path()).size(), 3u);
  }
  EXPECT_TRUE(shared_a_second) << "no two of three archives in a row fell within one second, in 50 tries";
}

TEST_F(PrepareTest, PruningKeepsTheNewestArchives) {
  write_file(folder_ / "events-20200101-000000.jsonl", "1");
  write_file(folder_ / "events-20200102-000000.jsonl", "22");
  finished_log();
  auto kept = prepare_output_dir(folder_.path(), 2, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pruned, (std::vector<std::filesystem::path>{folder_ / "events-20200101-000000.jsonl"}));
  EXPECT_EQ(kept->remaining_bytes, 2 + std::filesystem::file_size(*kept->archived));

  finished_log();
  auto none = prepare_output_dir(folder_.path(), 0, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->pruned.size(), 3u);
  EXPECT_EQ(none->pruned.back(), *none->archived);
  EXPECT_EQ(none->remaining_bytes, 0u);
  EXPECT_TRUE(list_archived_logs(folder_.path()).empty());
}

// After the clock stepped back, older archives carry later stamps than the
// one just made; within the second of an earlier pruning the new archive may
// take a freed name without a counter, which sorts before a kept "-2". The
// archive just made holds the previous run and is always kept.
TEST_F(PrepareTest, TheArchiveJustMadeIsKeptWhateverItsName) {
  write_file(folder_ / "events-20200101-000000.jsonl", "1");
  write_file(folder_ / "events-29991231-235959.jsonl", "22");
  write_file(folder_ / "events-29991231-235959-2.jsonl", "333");
  finished_log();
  auto two = prepare_output_dir(folder_.path(), 2, false);
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_TRUE(two->archived);
  EXPECT_EQ(two->pruned, (std::vector<std::filesystem::path>{folder_ / "events-20200101-000000.jsonl",
                                                             folder_ / "events-29991231-235959.jsonl"}));
  EXPECT_TRUE(std::filesystem::exists(*two->archived));
  EXPECT_EQ(two->remaining_bytes, 3 + std::filesystem::file_size(*two->archived));

  // The same second as an archive kept with a counter: the new one may be
  // named without one and still outlives the older.
  const std::string stamp = platform::format_local_now("%Y%m%d-%H%M%S");
  write_file(folder_ / ("events-" + stamp + "-2.jsonl"), "4444");
  finished_log();
  auto one = prepare_output_dir(folder_.path(), 1, false);
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_TRUE(one->archived);
  EXPECT_TRUE(std::filesystem::exists(*one->archived));
  const std::vector<ArchivedLog> left = list_archived_logs(folder_.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, *one->archived);
  EXPECT_EQ(one->pruned.size(), 3u);
}

// A new run's start archives the earlier run's game output with its log,
// beside itself and under the log's stamp, so the new run's PGN and EPD
// files start empty; an output outside the folder, or none, is left alone.
TEST_F(PrepareTest, TheGameOutputIsArchivedWithTheLogUnderItsStamp) {
  TempFolder elsewhere;
  const std::vector<std::filesystem::path> outputs = {folder_ / "games.pgn", folder_ / "sub" / "games.epd",
                                                      elsewhere / "all.pgn", folder_ / "missing.pgn"};
  write_file(folder_ / "games.pgn", "first run's games");
  std::filesystem::create_directories(folder_ / "sub");
  write_file(folder_ / "sub" / "games.epd", "first run's lines");
  write_file(elsewhere / "all.pgn", "every run's games");
  // Taken names of the next seconds: the three archives move on together.
  const std::string now = platform::format_local_now("%Y%m%d-%H%M%S");
  write_file(folder_ / ("games-" + now + ".pgn"), "in the way");
  finished_log();
  auto prepared = prepare_output_dir(folder_.path(), std::nullopt, false, outputs);
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  ASSERT_TRUE(prepared->archived);
  ASSERT_EQ(prepared->archived_outputs.size(), 2u) << fmt::format("{}", fmt::join(prepared->archived_outputs, ", "));
  const std::string log_name = prepared->archived->filename().string();
  ASSERT_TRUE(log_name.starts_with("events-") && log_name.ends_with(".jsonl")) << log_name;
  const std::string suffix = log_name.substr(7, log_name.size() - 7 - 6);
  EXPECT_EQ(prepared->archived_outputs[0], folder_ / ("games-" + suffix + ".pgn"));
  EXPECT_EQ(prepared->archived_outputs[1], folder_ / "sub" / ("games-" + suffix + ".epd"));
  EXPECT_EQ(read_file(prepared->archived_outputs[0]), "first run's games");
  EXPECT_EQ(read_file(prepared->archived_outputs[1]), "first run's lines");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "games.pgn"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "sub" / "games.epd"));
  EXPECT_EQ(read_file(elsewhere / "all.pgn"), "every run's games");
  EXPECT_EQ(read_file(folder_ / ("games-" + now + ".pgn")), "in the way");
  // Output archives are not log archives: neither listed nor pruned.
  EXPECT_EQ(list_archived_logs(folder_.path()).size(), 1u);

  // An unfinished run's output goes along on a fresh start too; an empty log keeps it.
  write_file(folder_ / "games.pgn", "second run's games");
  unfinished_log();
  auto fresh = prepare_output_dir(folder_.path(), 0, true, outputs);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  ASSERT_EQ(fresh->archived_outputs.size(), 1u);
  EXPECT_EQ(read_file(fresh->archived_outputs[0]), "second run's games");
  EXPECT_TRUE(std::filesystem::exists(prepared->archived_outputs[0]));
  write_file(folder_ / "games.pgn", "kept");
  auto empty = prepare_output_dir(folder_.path(), std::nullopt, false, outputs);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->archived_outputs.empty());
  EXPECT_EQ(read_file(folder_ / "games.pgn"), "kept");
}

TEST(RunConfig, IsReplacedAsAWhole) {
  TempFolder folder;
  write_file(folder / "config.toml", "old");
  write_file(folder / "config.toml.tmp", "a crash's leftover, longer than the new text");
  ASSERT_TRUE(write_run_config(folder.path(), "new"));
  EXPECT_EQ(read_file(folder / "config.toml"), "new");
  EXPECT_FALSE(std::filesystem::exists(folder / "config.toml.tmp"));
}

// Every failure of the lock, the archive and the configuration file names
// The configuration's temporary file is never written through a link planted
// under its name, nor waited on as a FIFO; a regular file left there by a
// crash is simply replaced.
TEST(RunFolderErrors, TheConfigurationIsNeverWrittenThroughAPlantedEntry) {
  TempFolder folder;
  const std::filesystem::path victim = folder / "victim.txt";
  write_file(victim, "precious\n");
  const std::filesystem::path linked = folder / "linked";
  const std::filesystem::path piped = folder / "piped";
  std::filesystem::create_directories(linked);
  std::filesystem::create_directories(piped);
  std::filesystem::create_symlink(victim, linked / "config.toml.tmp");
  ASSERT_EQ(::mkfifo((piped / "config.toml.tmp").c_str(), 0644), 0);
  EXPECT_EQ(write_run_config(linked, "text").error().to_string(),
            "io error: opening " + (linked / "config.toml.tmp").string() + ": a symbolic link, not a regular file");
  EXPECT_EQ(write_run_config(piped, "text").error().to_string(),
            "io error: opening " + (piped / "config.toml.tmp").string() + ": not a regular file");
  EXPECT_EQ(read_file(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(linked / "config.toml"));

  write_file(folder / "config.toml.tmp", "left by a crash, longer than the new text");
  ASSERT_TRUE(write_run_config(folder.path(), "text"));
  EXPECT_EQ(read_file(folder / "config.toml"), "text");
}

// its step and its file, before the system's text.
TEST(RunFolderErrors, NameTheStepAndTheFile) {
  TempFolder folder;
  const std::string base = folder.path().string();
  write_file(folder / "plain", "x");
  std::filesystem::create_directories(folder / "locked" / "thandrosil.lock");
  std::filesystem::create_directories(folder / "configured" / "config.toml" / "inside");
  const std::string not_a_folder = "Not a directory (os error 20)";
  const std::string a_folder = "Is a directory (os error 21)";
  EXPECT_EQ(lock_output_dir(folder / "plain" / "run").error().to_string(),
            "io error: creating " + base + "/plain/run: " + not_a_folder);
  EXPECT_EQ(lock_output_dir(folder / "locked").error().to_string(),
            "io error: opening " + base + "/locked/thandrosil.lock: " + a_folder);
  EXPECT_EQ(prepare_output_dir(folder / "plain" / "run", std::nullopt, false).error().to_string(),
            "io error: creating " + base + "/plain/run: " + not_a_folder);
  const Result<> config = write_run_config(folder / "configured", "text");
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().to_string().starts_with("io error: renaming " + base + "/configured/config.toml.tmp to " +
                                                     base + "/configured/config.toml: "))
      << config.error().to_string();
  EXPECT_EQ(write_run_config(folder / "plain", "text").error().to_string(),
            "io error: opening " + base + "/plain/config.toml.tmp: " + not_a_folder);
}

// A folder that refuses new, renamed and deleted entries: read-only for an
// ordinary user, immutable for root, whom modes do not stop. Thawed when dropped.
class FrozenFolder {
 public:
  explicit FrozenFolder(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      frozen_ = ::chmod(path_.c_str(), 0555) == 0;
    } else {
      frozen_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
  }
  ~FrozenFolder() {
    if (!frozen_) return;
    if (::geteuid() != 0) {
      (void)::chmod(path_.c_str(), 0755);
    } else {
      (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
    }
  }
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;
  bool frozen() const { return frozen_; }

 private:
  std::filesystem::path path_;
  bool frozen_ = false;
};

// A read-only run folder: the lock, the archive and the configuration file
// each say which file they could not make or move.
TEST_F(PrepareTest, AReadOnlyFolderNamesTheFileOfEachStep) {
  write_file(folder_ / "games.pgn", "games");
  finished_log();
  const std::string base = folder_.path().string();
  FrozenFolder frozen(folder_.path());
  if (!frozen.frozen()) GTEST_SKIP() << "the folder cannot be made read-only here";
  const auto starts = [](const Error& e, const std::string& start) {
    EXPECT_TRUE(e.to_string().starts_with(start)) << e.to_string();
    EXPECT_TRUE(e.to_string().ends_with(")")) << e.to_string();
  };
  starts(lock_output_dir(folder_.path()).error(), "io error: opening " + base + "/thandrosil.lock: ");
  starts(prepare_output_dir(folder_.path(), std::nullopt, false).error(),
         "io error: archiving " + base + "/events.jsonl as " + base + "/events-");
  starts(prepare_output_dir(folder_.path(), std::nullopt, false, {folder_ / "games.pgn"}).error(),
         "io error: archiving " + base + "/games.pgn as " + base + "/games-");
  starts(write_run_config(folder_.path(), "text").error(), "io error: opening " + base + "/config.toml.tmp: ");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "events.jsonl"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "games.pgn"));
}

}  // namespace
}  // namespace thandrosil
