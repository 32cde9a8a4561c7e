// The setup screen's file commands: loading and saving configuration files
// (a failed save leaves the old file whole), validation, the output folder's state, the
// demonstration match and revealing a path in the file manager.
#include "gui/commands/config_files.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/gui/commands/command_support.h"
#include "tests/support/programs.h"

namespace thandrosil::testing {
namespace {

namespace fs = std::filesystem;

// The event "Saved" is the mark that tells this configuration from the "Old" files the tests write
// beforehand.
constexpr std::string_view kTwoEngines =
    R"({"engine":[{"name":"A","cmd":"a"},{"name":"B","cmd":"b"}],"event":"Saved","games":2})";

// Holds the process's file-size limit at `bytes` for its lifetime; a write
// past it fails with EFBIG (SIGXFSZ ignored) as a full disk would fail it.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops. In the other order, a write in between could
  // raise SIGXFSZ, whose default action ends the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Lowers the soft limit alone. The hard limit stays as it was, because an unprivileged process
    // could not raise it again in the destructor.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse: the limit goes back up before the signal gets its old handling,
  // so the low limit does not meet the default action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

// The names in a folder, links included.
std::set<std::string> names_in(const fs::path& folder) {
  // A set, because directory iteration has no fixed order and the tests compare whole folders.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The names of the temporary files a save leaves in a folder.
std::set<std::string> temporaries_in(const fs::path& folder) {
  std::set<std::string> names = names_in(folder);
  // Matches ".tmp" anywhere in the name and not just at its end, so "saved.toml.tmp.new" counts as
  // a temporary too.
  std::erase_if(names, [](const std::string& name) { return name.find(".tmp") == std::string::npos; });
  return names;
}

class ConfigFilesTest : public CommandTest {
 protected:
  std::string save_to(const fs::path& path) {
    // Doubled braces are fmt's escape for single ones. The path goes into the JSON unescaped, so
    // it must hold no quotes or backslashes.
    return answer_of("save_config", fmt::format(R"({{"path":"{}","cfg":{}}})", path.string(), kTwoEngines));
  }
  bool holds_the_saved_configuration(const fs::path& path) {
    // Loads through the command, so the file must parse as well as hold the new text. An error
    // answer lacks the mark and gives false.
    return answer_of("load_config", fmt::format(R"({{"path":"{}"}})", path.string())).find(R"("event":"Saved")") !=
           std::string::npos;
  }
};

TEST_F(ConfigFilesTest, SaveThenLoadGivesTheConfigurationBackAndRemembersIt) {
  const std::string path = temp_.file("saved.toml");
  // The unknown key "extra" is there to show that surplus arguments do not fail the call.
  EXPECT_EQ(answer_of("save_config", fmt::format(R"({{"path":"{}","cfg":{},"extra":1}})", path, kTwoEngines)), "null");
  EXPECT_EQ(temporaries_in(temp_.path()), std::set<std::string>{});
  const std::string loaded = answer_of("load_config", fmt::format(R"({{"path":"{}"}})", path));
  EXPECT_NE(loaded.find(R"("event":"Saved")"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find(R"("games":2)"), std::string::npos) << loaded;
  // The overview lists the file under its bare name, which is how the program shows that it
  // remembers it.
  EXPECT_NE(answer_of("lifecycle_overview").find(R"("name":"saved.toml")"), std::string::npos);
}

TEST_F(ConfigFilesTest, AFailedSaveLeavesTheOldFileWhole) {
  const fs::path path = temp_ / "kept.toml";
  // The old text is 215 bytes, well past the 64-byte limit below. A save that wrote into the file
  // itself would cut it visibly, and the line of "#" is a TOML comment, so the file stays valid.
  const std::string old_text = "event = \"Old\"\n" + std::string(200, '#') + "\n";
  write_file(path, old_text);
  commands::Answer answer;
  {
    // Room for less than the new text: the write fails part-way.
    FileSizeLimit limit(64);
    // Just the call runs under the limit, and the answer is checked after the block. The limit
    // holds for the whole process, so it would also hit other files written meanwhile.
    answer = call("save_config", fmt::format(R"({{"path":"{}","cfg":{}}})", path.string(), kTwoEngines)).answer;
  }
  ASSERT_FALSE(answer.has_value());
  // Error 27 is EFBIG on Linux: the system's reason reaches the interface, not a general "save
  // failed".
  EXPECT_EQ(answer.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(temporaries_in(temp_.path()), std::set<std::string>{});
  // Nothing is remembered for a save that failed.
  EXPECT_EQ(answer_of("lifecycle_overview").find("kept"), std::string::npos);
}

// The two links sit on names a save might choose for its temporary file. Opening one for writing
// would overwrite victim.txt, and renaming one into place would make saved.toml a link.
TEST_F(ConfigFilesTest, APlantedLinkBesideTheFileIsNeitherFollowedNorPutInPlace) {
  const fs::path folder = temp_ / "configs";
  fs::create_directories(folder);
  write_file(temp_ / "victim.txt", "precious\n");
  for (const char* planted : {"saved.toml.tmp", "saved.toml.tmp.new"}) {
    fs::create_symlink(temp_ / "victim.txt", folder / planted);
  }
  EXPECT_EQ(save_to(folder / "saved.toml"), "null");
  EXPECT_EQ(read_file(temp_ / "victim.txt"), "precious\n");
  // symlink_status does not follow links, so a link put in place would show as one here; status
  // would report the regular file behind it.
  EXPECT_EQ(fs::symlink_status(folder / "saved.toml").type(), fs::file_type::regular);
  EXPECT_TRUE(holds_the_saved_configuration(folder / "saved.toml"));
  // Both planted links are still there and nothing was added, so the save neither reused nor
  // removed them and cleaned up its own temporary.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"saved.toml", "saved.toml.tmp", "saved.toml.tmp.new"}));
}

TEST_F(ConfigFilesTest, ASaveKeepsTheFilesModeAndWritesThroughALink) {
  const fs::path folder = temp_ / "configs";
  fs::create_directories(folder / "real");
  struct Case {
    const char* name;
    fs::perms mode;
    const char* link;  // the saved path is a link to `name`, relative to it
  };
  const Case cases[] = {
      {"private.toml", fs::perms::owner_read | fs::perms::owner_write, nullptr},
      {"group.toml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, nullptr},
      {"real/linked.toml", fs::perms::owner_read | fs::perms::owner_write, "linked.toml"},
      {"real/chained.toml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, "hop.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / c.name;
    write_file(file, "event = \"Old\"\n");
    // The mode is set after writing, because a newly created file takes its mode from the umask. A
    // save that replaces the file has to carry the mode over.
    fs::permissions(file, c.mode);
    fs::path saved = file;
    if (c.link) {
      saved = folder / c.link;
      // Builds two links in a row: hop.toml points by absolute path to chain.toml, which points by
      // relative path to real/chained.toml. A save that resolved just one step would replace
      // chain.toml.
      if (std::string_view(c.link) == "hop.toml") {
        fs::create_symlink("real/chained.toml", folder / "chain.toml");
        fs::create_symlink(folder / "chain.toml", saved);
      } else {
        // A relative target is read from the link's own folder, so "real/linked.toml" means the
        // file under `folder`, wherever the tests run.
        fs::create_symlink(fs::path(c.name), saved);
      }
    }
    EXPECT_EQ(save_to(saved), "null");
    // Checks the real file, not the path that was saved: its mode must survive, and on the next
    // line it must hold the new configuration.
    EXPECT_EQ(fs::status(file).permissions(), c.mode);
    EXPECT_TRUE(holds_the_saved_configuration(file));
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(saved)) << "the link stays a link";
    }
  }
  EXPECT_TRUE(fs::is_symlink(folder / "chain.toml"));
  EXPECT_EQ(names_in(folder / "real"), (std::set<std::string>{"linked.toml", "chained.toml"}));
  // Neither folder gained a name, so no temporary stayed beside the links or beside the files they
  // lead to.
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"private.toml", "group.toml", "real", "linked.toml", "chain.toml", "hop.toml"}));
}

// The configuration [1] is valid JSON but not an object, so it fails as a configuration and not as
// an argument. The old file must come through untouched.
TEST_F(ConfigFilesTest, ABadConfigurationIsRefusedAndNothingWritten) {
  const fs::path path = temp_ / "kept.toml";
  write_file(path, "event = \"Old\"\n");
  const std::string answer = answer_of("save_config", fmt::format(R"({{"path":"{}","cfg":[1]}})", path.string()));
  EXPECT_EQ(answer.rfind("error: invalid configuration: ", 0), 0u) << answer;
  EXPECT_EQ(read_file(path), "event = \"Old\"\n");
}

// Only the beginnings are compared, which is enough to tell a file that cannot be read from one
// that reads but has text where `games` needs a number.
TEST_F(ConfigFilesTest, LoadFailuresAreTheCoreErrorTexts) {
  EXPECT_EQ(answer_of("load_config", fmt::format(R"({{"path":"{}"}})", temp_.file("none.toml")))
                .rfind("error: io error: ", 0),
            0u);
  write_file(temp_ / "bad.toml", "games = \"x\"\n");
  EXPECT_EQ(answer_of("load_config", fmt::format(R"({{"path":"{}"}})", temp_.file("bad.toml")))
                .rfind("error: config error: ", 0),
            0u);
}

TEST_F(ConfigFilesTest, OutputStatusReadsTheNamedFolderOrTheDefault) {
  const fs::path folder = temp_ / "out";
  fs::create_directories(folder);
  // The answer is a JSON string, so the expected values keep their quotes.
  auto status = [&](std::string_view cfg) { return answer_of("output_status", fmt::format(R"({{"cfg":{}}})", cfg)); };
  const std::string with_dir = fmt::format(R"({{"output":{{"dir":"{}"}}}})", folder.string());
  EXPECT_EQ(status(with_dir), R"("empty")");
  // The log records a start and no end, which is what makes the folder count as unfinished.
  write_file(folder / "events.jsonl", "{\"seq\":0,\"type\":\"tournament_started\"}\n");
  EXPECT_EQ(status(with_dir), R"("unfinished")");
  EXPECT_EQ(status("{}"), R"("empty")");  // no thandrosil-out where the tests run
}

// Validate handshakes the engines as a start would: Debian's Fair-Max speaks
// CECP without setboard, so openings given as positions are a blocking
// finding on its command, openings given as moves are not, a node limit it
// cannot be sent is warned of, and an engine that dies in its handshake fails
// the validation with its start error.
TEST_F(ConfigFilesTest, ValidateHandshakesTheEnginesAsAStartWould) {
  // The checks below need a real CECP engine, so the whole test is skipped where it is not
  // installed.
  const std::string fairymax = installed_engine("fairymax");
  if (fairymax.empty()) GTEST_SKIP() << "fairymax is not installed";
  write_file(temp_ / "fens.epd", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
  write_file(temp_ / "moves.pgn", "[Event \"?\"]\n\n1. e4 e5 *\n\n");
  // It starts properly, reads one line and exits with 3, so it fails during the handshake and not
  // at launch.
  const fs::path dead = temp_ / "dead-engine";
  write_file(dead, "#!/bin/sh\nread line\nexit 3\n");
  fs::permissions(dead, fs::perms::owner_all);
  // Pellmora comes first and the engine under test second, so findings about it name engine[1].
  // `openings` is pasted straight after the engine list and must bring its own leading comma.
  const auto validate = [&](std::string_view second, std::string_view openings) {
    return answer_of("validate_config",
                     fmt::format(R"({{"cfg":{{"each":{{"tc":"10+0.1"}},"engine":[{{"name":"P","cmd":"{}"}},{}]{}}}}})",
                                 pellmora_path(), second, openings));
  };
  const std::string fairy = fmt::format(R"({{"name":"Fairy-Max","cmd":"{}","proto":"cecp"}})", fairymax);
  const std::string epd = fmt::format(R"(,"openings":{{"file":"{}","format":"epd"}})", temp_.file("fens.epd"));
  const std::string pgn = fmt::format(R"(,"openings":{{"file":"{}","format":"pgn"}})", temp_.file("moves.pgn"));

  // The configuration is refused through a finding inside a normal answer, which names the field
  // to correct. The same engine with the PGN openings below has no blocking finding.
  const std::string refused = validate(fairy, epd);
  EXPECT_NE(refused.find(R"("blocking_errors":[{"code":"engine.setboard_missing","severity":"error",)"
                         R"("field":"engine[1].cmd","problem":"Fairy-Max speaks CECP without the setboard)"),
            std::string::npos)
      << refused;
  const std::string moves = validate(fairy, pgn);
  EXPECT_NE(moves.find(R"("blocking_errors":[],)"), std::string::npos) << moves;
  const std::string nodes =
      validate(fmt::format(R"({{"name":"Fairy-Max","cmd":"{}","proto":"cecp","nodes":1000}})", fairymax), pgn);
  EXPECT_NE(nodes.find(R"({"code":"engine.nodes_unsupported","severity":"warning","field":"engine[1].nodes",)"),
            std::string::npos)
      << nodes;
  // An engine that does not survive its handshake turns the whole answer into an error, unlike the
  // findings above.
  EXPECT_EQ(validate(fmt::format(R"({{"name":"Dead","cmd":"{}"}})", dead.string()), pgn),
            "error: engine 'Dead': engine exited during handshake");
}

// Covers both outcomes of the search: the real one beside the test programs, and a folder that
// does not exist.
TEST(DemoSetup, FindsPellmoraBesideTheProgramOrSaysWhyNot) {
  const DemoSetup found = commands::demo_match_config();
  ASSERT_TRUE(found.available) << "pellmora is built beside the test programs";
  EXPECT_FALSE(found.reason.has_value());
  std::string text;
  json::write_value(text, found.config);
  EXPECT_NE(text.find(fmt::format(R"("cmd":"{}")", pellmora_path())), std::string::npos) << text;
  // Keys in byte order; no mode, concurrency, schema version or output folder.
  EXPECT_EQ(
      text.rfind(R"({"draw":{"movecount":8,"movenumber":40,"score":20},"each":{"tc":"10+0.1","timemargin":50},)", 0),
      0u)
      << text;
  // The names are searched with their quotes, so a longer key or a value that contains one of them
  // does not count.
  for (std::string_view key : {"\"mode\"", "\"concurrency\"", "\"schema-version\"", "\"dir\""}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }

  const DemoSetup missing = commands::demo_match_config_in(fs::path("/nonexistent"));
  EXPECT_FALSE(missing.available);
  EXPECT_EQ(missing.reason.value_or(""), commands::kDemoUnavailable);
  // Pins the length of the message in bytes, so rewording it means changing this number as well.
  EXPECT_EQ(commands::kDemoUnavailable.size(), 110u);
  std::string missing_text;
  json::write_value(missing_text, missing.config);
  // Even when the demonstration is unavailable a configuration is returned, with the bare program
  // name in place of a full path.
  EXPECT_NE(missing_text.find(R"("cmd":"pellmora")"), std::string::npos);
}

// A stand-in for xdg-open that writes each argument it got on a line of its own.
class RevealTest : public ::testing::Test {
 protected:
  RevealTest() {
    // The script writes to a .tmp file and renames it at the end. The record therefore appears
    // complete, and waiting for it to exist is enough before reading it.
    write_file(opener_,
               fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > {}.tmp\nmv {}.tmp {}\n",
                           record_.string(), record_.string(), record_.string()));
    fs::permissions(opener_, fs::perms::owner_all);
    fs::create_directories(temp_ / "a folder");
    // The spaces in both names are deliberate: a path split at its spaces would reach the opener
    // as several arguments and be recorded on several lines.
    write_file(temp_ / "a folder" / "run me.sh", "#!/bin/sh\n");
    fs::create_symlink(temp_ / "a folder" / "run me.sh", temp_ / "link");
  }

  std::string revealed(const fs::path& path) {
    std::error_code ec;
    // Removes the record of an earlier call first; otherwise the wait below would end at once on
    // the old answer.
    fs::remove(record_, ec);
    auto shown = commands::reveal_in_file_manager(path.string(), opener_.string());
    EXPECT_TRUE(shown.has_value()) << (shown ? "" : shown.error());
    // The opener is a separate process, so its record may come after the call has returned.
    EXPECT_TRUE(wait_until([&] { return fs::exists(record_); }));
    return read_file(record_);
  }

  TempFolder temp_;
  // Both paths are built from `temp_`, so it must stay declared before them: members are
  // initialised in the order of their declaration.
  const fs::path opener_ = temp_ / "opener";
  const fs::path record_ = temp_ / "opened";
};

TEST_F(RevealTest, ShowsTheFolderOfAFileOrALinkAsOneArgument) {
  // The expected path is resolved, because the temporary folder may itself be reached through a
  // link.
  const std::string folder = fs::canonical(temp_ / "a folder").string();
  EXPECT_EQ(revealed(temp_ / "a folder" / "run me.sh"), folder + "\n");
  // The link lies directly in `temp_`, yet the folder shown is that of the file it points to, so
  // the link is followed before the parent is taken.
  EXPECT_EQ(revealed(temp_ / "link"), folder + "\n");
  EXPECT_EQ(revealed(temp_ / "a folder"), folder + "\n");
  // A file that no longer exists still leads to the folder it was in.
  EXPECT_EQ(revealed(temp_ / "a folder" / "gone.txt"), folder + "\n");
}

TEST_F(RevealTest, AnOpenerThatCannotStartIsRefusedWithTheTarget) {
  auto shown = commands::reveal_in_file_manager((temp_ / "a folder").string(), (temp_ / "no-opener").string());
  ASSERT_FALSE(shown.has_value());
  // Error 2 (ENOENT) is about the missing opener, while the text names the resolved folder that
  // was to be shown.
  EXPECT_EQ(shown.error(), fmt::format("cannot reveal {}: No such file or directory (os error 2)",
                                       fs::canonical(temp_ / "a folder").string()));
}

}  // namespace
}  // namespace thandrosil::testing
