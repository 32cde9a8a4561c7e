/*
 * Exercises loading and saving the lifecycle document on real files: the main file, its backup, a
 * temporary file and a damaged copy set aside. The load tests plant some of these and compare the
 * data in memory, the text on standard error and what remains on disk. An unusable main file leads
 * to the backup, a missing one to the backup and then the temporary file, and defaults come last;
 * the recovered document reaches the main file only with the next save. The final test kills a
 * separate saver process again and again on one folder to check that the main file stays whole.
 */
#include "gui/lifecycle/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/base/chacha.h"
#include "core/platform/process.h"
#include "gui/lifecycle/reader.h"
#include "gui/lifecycle/setups.h"
#include "support/files.h"
#include "support/programs.h"

namespace thandrosil::lifecycle {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A store folder with its four files and the loads and saves on them.
class StoreFolder : public ::testing::Test {
 protected:
  // Not created up front, so a test can tell whether a load or a save made it.
  std::filesystem::path folder() const { return temp_.path() / "app"; }
  StoreFiles files() const { return StoreFiles(folder() / "lifecycle.json"); }

  void put(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
  }

  // Loads the store, keeping what it wrote to standard error.
  TextResult<std::unique_ptr<LifecycleStore>> load() {
    ::testing::internal::CaptureStderr();
    // Nothing may return between the start and the end of the capture: googletest allows one
    // capture of standard error at a time, and the next load would start a second.
    auto store = load_lifecycle_store(folder(), temp_.path() / "Tournaments");
    // Overwritten by each load, so it speaks for the latest one only.
    said_ = ::testing::internal::GetCapturedStderr();
    return store;
  }

  // Gives null after a failed load, so callers have to check the pointer before they use it.
  std::unique_ptr<LifecycleStore> load_ok() {
    auto store = load();
    EXPECT_TRUE(store.has_value()) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  // The notice serves as a tag: after a load it tells which of the planted files the document came
  // from.
  static std::string document_with_notice(std::string_view notice) {
    LifecycleData d;
    d.notice = std::string(notice);
    return write_lifecycle_data_pretty(d);
  }

  TempFolder temp_;
  std::string said_;
};

TEST_F(StoreFolder, MissingFileStartsFreshAndWritesNothing) {
  auto store = load_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->copy(), LifecycleData{});
  EXPECT_EQ(store->path(), files().main);
  EXPECT_EQ(store->tournaments_root(), temp_.path() / "Tournaments");
  EXPECT_EQ(said_, "");
  // Even the folder is left unmade; it appears with the first save.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(StoreFolder, ValidFileLoadsAsStoredAndTheFirstChangeWritesVersionOne) {
  put(files().main, R"({"version":7,"onboarding_completed":true,"notice":"kept"})");
  auto store = load_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(said_, "");
  LifecycleData data = store->copy();
  EXPECT_EQ(data.version, 7u);
  EXPECT_TRUE(data.onboarding_completed);
  // With neither preference given the document's settings stay as they are, but the call still
  // saves. That writes version 1 to the main file and keeps the old bytes as the backup, compact
  // spacing and version 7 included.
  ASSERT_TRUE(apply_lifecycle_preferences(*store, std::nullopt, std::nullopt).has_value());
  auto saved = parse_lifecycle_data(read_file(files().main));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->version, 1u);
  EXPECT_EQ(saved->notice, "kept");
  EXPECT_EQ(read_file(files().backup), R"({"version":7,"onboarding_completed":true,"notice":"kept"})");
}

TEST_F(StoreFolder, LoadFailuresThatStopTheStart) {
  // Both folders arrive as results, so a failure to find them can be handed straight in. The first
  // gets a prefix in the error, the second is passed on word for word.
  EXPECT_EQ(load_lifecycle_store(fail_text("no home"), temp_.path()).error(), "cannot locate app data: no home");
  EXPECT_EQ(load_lifecycle_store(folder(), fail_text("cannot locate a writable application data directory: x")).error(),
            "cannot locate a writable application data directory: x");

  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. A file that is not text stops
  // the load even with a usable backup beside it; falling back is kept for text that does not
  // parse as a document.
  put(files().main, "{\"notice\":\"\xC3\x28\"}");
  put(files().backup, "{}");
  EXPECT_EQ(load().error(), "reading " + files().main.string() + ": stream did not contain valid UTF-8");

  std::filesystem::remove(files().main);
  std::filesystem::create_directories(files().main);  // a folder cannot be read as a file
  EXPECT_EQ(load().error(), "reading " + files().main.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(said_, "");
}

TEST_F(StoreFolder, DamagedFileFallsBackToTheBackupAndStaysUntilTheNextSave) {
  // These are 11 characters that end just where a value is due, hence column 11 in the message.
  put(files().main, "{\"presets\":");
  put(files().backup, document_with_notice("from the backup"));
  auto store = load_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(said_, "lifecycle store " + files().main.string() +
                       " was invalid (EOF while parsing a value at line 1 column 11); restored " +
                       files().backup.string() + "\n");
  EXPECT_EQ(store->copy().notice, "from the backup");
  EXPECT_EQ(read_file(files().main), "{\"presets\":");
  // Used here only to cause a save. The damaged text moves into the backup, replacing the good
  // copy there, while the main file receives the document recovered in memory.
  ASSERT_TRUE(discard_setup_draft(*store).has_value());
  EXPECT_EQ(read_file(files().backup), "{\"presets\":");
  EXPECT_EQ(parse_lifecycle_data(read_file(files().main))->notice, "from the backup");
}

TEST_F(StoreFolder, DamagedFileWithoutAUsableBackupIsSetAsideWithANotice) {
  // The last row is whole JSON with a negative version: a backup has to fit the document's types,
  // not merely parse as JSON.
  for (std::string_view backup : {"", "[1,", "{\"version\":-1}"}) {
    SCOPED_TRACE(backup);
    std::filesystem::remove_all(folder());
    // An earlier damaged copy is already there, to show that setting the file aside replaces it.
    put(files().corrupt, "older");
    put(files().main, "null");
    if (!backup.empty()) put(files().backup, backup);
    auto store = load_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(said_,
              "lifecycle store " + files().main.string() +
                  " was invalid (invalid type: null, expected struct LifecycleData at line 1 column 4); kept it as " +
                  files().corrupt.string() + " and started with defaults\n");
    EXPECT_FALSE(std::filesystem::exists(files().main));
    EXPECT_EQ(read_file(files().corrupt), "null");
    // Apart from the notice, the store must hold plain defaults, with nothing salvaged from either
    // file.
    LifecycleData expected;
    expected.notice = "Saved presets could not be read and were set aside as " + files().corrupt.string() +
                      ". Starting with defaults.";
    EXPECT_EQ(store->copy(), expected);
    // Every later save keeps the notice.
    ASSERT_TRUE(put_setup_draft(*store, JsonValue()).has_value());
    EXPECT_EQ(parse_lifecycle_data(read_file(files().main))->notice, expected.notice);
  }
}

TEST_F(StoreFolder, MissingFileIsRecoveredFromTheBackupOrACompleteTemporaryFile) {
  struct Case {
    std::string_view what;
    std::optional<std::string> backup;
    std::optional<std::string> temporary;
    std::optional<std::string> notice;  // of the recovered document; none: a fresh store
    std::string_view restored_from;
  };
  const std::string from_backup = document_with_notice("backup");
  const std::string from_temporary = document_with_notice("temporary");
  // The backup wins when both files are complete, and the temporary file is used only if the
  // backup is missing or damaged. The first 40 bytes of a document do not parse, so the last row
  // ends in a fresh store, and without a message.
  const Case cases[] = {
      {"both complete", from_backup, from_temporary, "backup", ".bak"},
      {"only the temporary file", std::nullopt, from_temporary, "temporary", ".tmp"},
      {"damaged backup", "{", from_temporary, "temporary", ".tmp"},
      {"temporary file cut short", std::nullopt, from_temporary.substr(0, 40), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    if (c.backup) put(files().backup, *c.backup);
    if (c.temporary) put(files().temporary, *c.temporary);
    auto store = load_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->copy().notice, c.notice);
    if (c.notice) {
      EXPECT_EQ(said_, "lifecycle store " + files().main.string() + " was missing; restored " + files().main.string() +
                           std::string(c.restored_from) + "\n");
    } else {
      EXPECT_EQ(said_, "");
    }
    EXPECT_FALSE(std::filesystem::exists(files().main)) << "the load saves nothing";
  }
}

TEST_F(StoreFolder, SavesCreateTheFolderAndKeepThePreviousContentsAsBackup) {
  // Three levels of folders are missing here, and the save has to make them all.
  const std::filesystem::path deep = folder() / "a" / "b" / "lifecycle.json";
  LifecycleData first;
  first.notice = "first";
  ASSERT_TRUE(save_lifecycle_store(deep, first).has_value());
  const StoreFiles deep_files(deep);
  EXPECT_EQ(read_file(deep), write_lifecycle_data_pretty(first));
  EXPECT_FALSE(std::filesystem::exists(deep_files.backup)) << "no backup without an earlier file";
  // A leftover could be taken for the document by a later load that finds neither main file nor
  // backup.
  EXPECT_FALSE(std::filesystem::exists(deep_files.temporary));

  LifecycleData second = first;
  second.notice = "second";
  ASSERT_TRUE(save_lifecycle_store(deep, second).has_value());
  EXPECT_EQ(read_file(deep), write_lifecycle_data_pretty(second));
  EXPECT_EQ(read_file(deep_files.backup), write_lifecycle_data_pretty(first));
  EXPECT_FALSE(std::filesystem::exists(deep_files.temporary));
}

TEST_F(StoreFolder, SaveFailuresNameTheStepAndKeepTheChangeInMemory) {
  // A folder where nobody may create files: a read-only one, or (for root,
  // whom permissions do not stop) the kernel's own /sys.
  std::filesystem::path locked = temp_.path() / "locked";
  std::filesystem::create_directories(locked);
  if (::geteuid() == 0) {
    locked = "/sys";
    // The answer from access() alone does not settle it, so a folder is made as a trial. If that
    // works it is removed again and the test is skipped, since root then has no place where the
    // refusal can be provoked.
    if (::access("/sys", W_OK) == 0 && ::mkdir("/sys/thandrosil-probe", 0700) == 0) {
      ::rmdir("/sys/thandrosil-probe");
      GTEST_SKIP() << "no folder here refuses root's files";
    }
  } else {
    // Reading and entering stay allowed; without the write permission, creating a file inside
    // fails with error 13.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  const std::filesystem::path refused = locked / "lifecycle.json";
  // The error names the .tmp file, not lifecycle.json: new contents go to the temporary file
  // first, so this failure comes before the main file is touched.
  EXPECT_EQ(save_lifecycle_store(refused, LifecycleData{}).error(),
            "creating " + refused.string() + ".tmp: Permission denied (os error 13)");

  // A folder that cannot be made: a file stands in its place.
  put(temp_.path() / "file", "x");
  const std::filesystem::path under_file = temp_.path() / "file" / "app" / "lifecycle.json";
  EXPECT_EQ(save_lifecycle_store(under_file, LifecycleData{}).error(),
            "creating " + under_file.parent_path().string() + ": Not a directory (os error 20)");

  // A failed save leaves the change in memory; the next save writes it.
  auto store = load_ok();
  ASSERT_TRUE(store);
  // The store was loaded while its folder did not exist. A plain file put at that path now makes
  // the next save fail when it tries to create the folder.
  put(folder(), "not a folder");
  auto failed = apply_lifecycle_preferences(*store, true, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, which leaves the system's reason for the failure open.
  EXPECT_EQ(failed.error().rfind("creating " + folder().string() + ": ", 0), 0u) << failed.error();
  std::filesystem::remove(folder());
  // This call gives only the notification setting, so onboarding_completed can be true on disk
  // only if the failed call's change was kept in memory.
  ASSERT_TRUE(apply_lifecycle_preferences(*store, std::nullopt, false).has_value());
  auto saved = parse_lifecycle_data(read_file(files().main));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->onboarding_completed);
  EXPECT_FALSE(saved->notifications_enabled);
  // Names the folder afresh because locked points at /sys when the test runs as root.
  std::filesystem::permissions(temp_.path() / "locked", std::filesystem::perms::owner_all);
}

TEST_F(StoreFolder, AChangeThatFailsPoisonsTheStore) {
  auto store = load_ok();
  ASSERT_TRUE(store);
  // The exception reaches the caller unchanged, but the store refuses further use afterwards: the
  // callback may have stopped halfway through altering the document.
  EXPECT_THROW((void)store->change([](LifecycleData&) { throw std::runtime_error("fault of our own"); }),
               std::runtime_error);
  try {
    (void)store->copy();
    ADD_FAILURE() << "a poisoned store handed out its data";
  } catch (const PoisonedLock& e) {
    EXPECT_STREQ(e.what(), "lifecycle store poisoned");
  }
}

// The count of kills: small in the test run, large by hand
// (THANDROSIL_CRASH_ROUNDS=500).
int crash_rounds() {
  // Text without a leading number makes atoi return 0, which falls back to 30 rounds just as a
  // negative count does.
  const char* text = std::getenv("THANDROSIL_CRASH_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 30;
}

// The generation every part of the document agrees on; nothing when the
// parts disagree (a document mixed from two saves).
std::optional<std::uint64_t> agreed_generation(const LifecycleData& data) {
  if (!data.draft) return std::nullopt;
  // The draft's number is the reference the presets are held against. It is read from the first
  // member of the config object, so the saver has to put an unsigned number there, and likewise in
  // each preset's value.
  const std::uint64_t generation = data.draft->config.value().as_object().front().value.as_unsigned();
  // Any other count is treated as disagreement, so the number of presets the saver writes has to
  // stay in step with this one.
  if (data.presets.size() != 20) return std::nullopt;
  for (const NamedValue& preset : data.presets) {
    if (preset.value.value().as_object().front().value.as_unsigned() != generation) return std::nullopt;
  }
  return generation;
}

TEST_F(StoreFolder, KilledInTheMiddleOfSavesTheLastOrThePreviousVersionStaysReadable) {
  // The fixed seed repeats the same sequence of waits in each run, though the exact moment of a
  // kill still depends on scheduling.
  ChaCha12 rng(2024);
  std::uint64_t last_reported = 0;
  // The folder is not cleared between rounds, so each saver starts on whatever the killed one left
  // behind.
  for (int round = 0; round < crash_rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    platform::SpawnRequest request;
    request.program = testing::built_program("lifecycle_saver");
    request.args = {folder().string()};
    request.null_input = true;
    auto child = platform::spawn_child(request);
    ASSERT_TRUE(child.has_value()) << child.error().to_string();
    // Let it report a few saves, then kill it wherever its next save is.
    const std::uint64_t wanted = 1 + rng.below(4);
    std::uint64_t reported = 0;
    std::string out;
    char buffer[4096];
    // Reads what the saver reported; false at the end of its output.
    auto take_output = [&] {
      // A read error and the end of the output both return false, which ends the loops that call
      // this.
      auto n = platform::read_some(child->stdout_pipe, buffer, sizeof buffer);
      if (!n || *n == 0) return false;
      out.append(buffer, *n);
      // A read may stop in the middle of a line, so only complete lines are taken and the rest
      // waits in out for the next read. The number starts at index 6: with the line break at index
      // 8, substr(6, 2) yields its two digits.
      for (std::size_t end; (end = out.find('\n')) != std::string::npos; out.erase(0, end + 1)) {
        ++reported;
        last_reported = std::stoull(out.substr(6, end - 6));
      }
      return true;
    };
    while (reported < wanted) ASSERT_TRUE(take_output()) << "the saver stopped: " << out;
    // Has to come before the output is drained: while the saver lives its pipe stays open, and the
    // loop below would keep finding new reports.
    child->process.kill_group_and_reap();
    // However long this thread waited before the kill, the last save the
    // saver reported is in its output by now.
    while (take_output()) {
    }

    // lifecycle.json itself is always a complete version, never a mix.
    auto on_disk = parse_lifecycle_data(read_file(files().main));
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    auto generation = agreed_generation(*on_disk);
    ASSERT_TRUE(generation.has_value());
    // A reported save must be on disk. The kill can also fall after the next save replaced the
    // file but before it was reported, so with 7 as the last report the file may hold 7 or 8 and
    // nothing else.
    EXPECT_GE(*generation, last_reported);
    EXPECT_LE(*generation, last_reported + 1);
    // And so is what the load takes, without falling back.
    auto store = load_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(said_, "");
    EXPECT_EQ(agreed_generation(store->copy()), generation);
    EXPECT_FALSE(std::filesystem::exists(files().corrupt));
    last_reported = *generation;
  }
}

}  // namespace
}  // namespace thandrosil::lifecycle
