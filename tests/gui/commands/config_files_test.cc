// The setup screen's file commands: loading and saving configuration files
// (a failed save leaves the old file whole), the output folder's state, the
// demonstration match and revealing a path in the file manager.
#include "gui/commands/config_files.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/gui/commands/command_support.h"
#include "tests/support/programs.h"

namespace thandrosil::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTwoEngines =
    R"({"engine":[{"name":"A","cmd":"a"},{"name":"B","cmd":"b"}],"event":"Saved","games":2})";

// Holds the process's file-size limit at `bytes` for its lifetime; a write
// past it fails with EFBIG (SIGXFSZ ignored) as a full disk would fail it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

class ConfigFilesTest : public CommandTest {};

TEST_F(ConfigFilesTest, SaveThenLoadGivesTheConfigurationBackAndRemembersIt) {
  const std::string path = temp_.file("saved.toml");
  EXPECT_EQ(answer_of("save_config", fmt::format(R"({{"path":"{}","cfg":{},"extra":1}})", path, kTwoEngines)), "null");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const std::string loaded = answer_of("load_config", fmt::format(R"({{"path":"{}"}})", path));
  EXPECT_NE(loaded.find(R"("event":"Saved")"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find(R"("games":2)"), std::string::npos) << loaded;
  EXPECT_NE(answer_of("lifecycle_overview").find(R"("name":"saved.toml")"), std::string::npos);
}

TEST_F(ConfigFilesTest, AFailedSaveLeavesTheOldFileWhole) {
  const fs::path path = temp_ / "kept.toml";
  const std::string old_text = "event = \"Old\"\n" + std::string(200, '#') + "\n";
  write_file(path, old_text);
  commands::Answer answer;
  {
    // Room for less than the new text: the write fails part-way.
    FileSizeLimit limit(64);
    answer = call("save_config", fmt::format(R"({{"path":"{}","cfg":{}}})", path.string(), kTwoEngines)).answer;
  }
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  // Nothing is remembered for a save that failed.
  EXPECT_EQ(answer_of("lifecycle_overview").find("kept"), std::string::npos);
}

TEST_F(ConfigFilesTest, ABadConfigurationIsRefusedAndNothingWritten) {
  const fs::path path = temp_ / "kept.toml";
  write_file(path, "event = \"Old\"\n");
  const std::string answer = answer_of("save_config", fmt::format(R"({{"path":"{}","cfg":[1]}})", path.string()));
  EXPECT_EQ(answer.rfind("error: invalid configuration: ", 0), 0u) << answer;
  EXPECT_EQ(read_file(path), "event = \"Old\"\n");
}

TEST_F(ConfigFilesTest, LoadFailuresAreTheCoreErrorTexts) {
  EXPECT_EQ(answer_of("load_config", fmt::format(R"({{"path":"{}"}})", temp_.file("none.toml"))).rfind(
                "error: io error: ", 0),
            0u);
  write_file(temp_ / "bad.toml", "games = \"x\"\n");
  EXPECT_EQ(answer_of("load_config", fmt::format(R"({{"path":"{}"}})", temp_.file("bad.toml"))).rfind(
                "error: config error: ", 0),
            0u);
}

TEST_F(ConfigFilesTest, OutputStatusReadsTheNamedFolderOrTheDefault) {
  const fs::path folder = temp_ / "out";
  fs::create_directories(folder);
  auto status = [&](std::string_view cfg) { return answer_of("output_status", fmt::format(R"({{"cfg":{}}})", cfg)); };
  const std::string with_dir = fmt::format(R"({{"output":{{"dir":"{}"}}}})", folder.string());
  EXPECT_EQ(status(with_dir), R"("empty")");
  write_file(folder / "events.jsonl", "{\"seq\":0,\"type\":\"tournament_started\"}\n");
  EXPECT_EQ(status(with_dir), R"("unfinished")");
  EXPECT_EQ(status("{}"), R"("empty")");  // no thandrosil-out where the tests run
}

TEST(DemoSetup, FindsPellmoraBesideTheProgramOrSaysWhyNot) {
  const DemoSetup found = commands::demo_match_config();
  ASSERT_TRUE(found.available) << "pellmora is built beside the test programs";
  EXPECT_FALSE(found.reason.has_value());
  std::string text;
  json::write_value(text, found.config);
  EXPECT_NE(text.find(fmt::format(R"("cmd":"{}")", pellmora_path())), std::string::npos) << text;
  // Keys in byte order; no mode, concurrency, schema version or output folder.
  EXPECT_EQ(text.rfind(R"({"draw":{"movecount":8,"movenumber":40,"score":20},"each":{"tc":"10+0.1","timemargin":50},)", 0),
            0u)
      << text;
  for (std::string_view key : {"\"mode\"", "\"concurrency\"", "\"schema-version\"", "\"dir\""}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }

  const DemoSetup missing = commands::demo_match_config_in(fs::path("/nonexistent"));
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.reason.value_or(""), commands::kDemoUnavailable);
  EXPECT_EQ(commands::kDemoUnavailable.size(), 110u);
  std::string missing_text;
  json::write_value(missing_text, missing.config);
  EXPECT_NE(missing_text.find(R"("cmd":"pellmora")"), std::string::npos);
}

// A stand-in for xdg-open that writes each argument it got on a line of its own.
class RevealTest : public ::testing::Test {
 protected:
  RevealTest() {
    write_file(opener_, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > {}.tmp\nmv {}.tmp {}\n",
                                    record_.string(), record_.string(), record_.string()));
    fs::permissions(opener_, fs::perms::owner_all);
    fs::create_directories(temp_ / "a folder");
    write_file(temp_ / "a folder" / "run me.sh", "#!/bin/sh\n");
    fs::create_symlink(temp_ / "a folder" / "run me.sh", temp_ / "link");
  }

  std::string revealed(const fs::path& path) {
    std::error_code ec;
    fs::remove(record_, ec);
    auto shown = commands::reveal_in_file_manager(path.string(), opener_.string());
    EXPECT_TRUE(shown.has_value()) << (shown ? "" : shown.error());
    EXPECT_TRUE(wait_until([&] { return fs::exists(record_); }));
    return read_file(record_);
  }

  TempFolder temp_;
  const fs::path opener_ = temp_ / "opener";
  const fs::path record_ = temp_ / "opened";
};

TEST_F(RevealTest, ShowsTheFolderOfAFileOrALinkAsOneArgument) {
  const std::string folder = fs::canonical(temp_ / "a folder").string();
  EXPECT_EQ(revealed(temp_ / "a folder" / "run me.sh"), folder + "\n");
  EXPECT_EQ(revealed(temp_ / "link"), folder + "\n");
  EXPECT_EQ(revealed(temp_ / "a folder"), folder + "\n");
  EXPECT_EQ(revealed(temp_ / "a folder" / "gone.txt"), folder + "\n");
}

TEST_F(RevealTest, AnOpenerThatCannotStartIsRefusedWithTheTarget) {
  auto shown = commands::reveal_in_file_manager((temp_ / "a folder").string(), (temp_ / "no-opener").string());
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), fmt::format("cannot reveal {}: No such file or directory (os error 2)",
                                       fs::canonical(temp_ / "a folder").string()));
}

}  // namespace
}  // namespace thandrosil::testing
