/*
 * Starts scripted and installed engines through probe_engine_protocol and start_engine_session and
 * checks the name, protocol and options they yield or the error they end in. The name is the one
 * the engine gives, or the stem of its command when it gives none. Under Proto::Auto an engine
 * that leaves when spoken to in UCI is started again for CECP. The scripted engines take their
 * behaviour from switches, so a test picks the answer or failure it needs in the argument list.
 */
#include "core/engine/probe.h"

#include "core/engine/cecp.h"
#include "engine_support.h"

namespace thandrosil {
namespace {

using testing::fake_engine;

class ProbeTest : public testing::EngineTest {};

TEST(CommandStemTest, LastComponentWithoutItsLastExtension) {
  EXPECT_EQ(command_file_stem("/opt/engines/alpha.exe"), "alpha");
  EXPECT_EQ(command_file_stem("engines/beta.tar.gz"), "beta.tar");
  EXPECT_EQ(command_file_stem("gamma"), "gamma");
  // A leading dot belongs to the name and does not start an extension.
  EXPECT_EQ(command_file_stem("dir/.hidden"), ".hidden");
  // A path ending in ".." has no file name to cut, so the whole text comes back, even with a
  // trailing slash as below. A final "." after a folder is passed over instead: "engines/./" gives
  // "engines".
  EXPECT_EQ(command_file_stem("engines/.."), "engines/..");
  EXPECT_EQ(command_file_stem("engines/"), "engines");
  EXPECT_EQ(command_file_stem("/opt/delta.bin//"), "delta");
  EXPECT_EQ(command_file_stem("engines/./"), "engines");
  EXPECT_EQ(command_file_stem("engines/../"), "engines/../");
  EXPECT_EQ(command_file_stem("/"), "/");
  EXPECT_EQ(command_file_stem("."), ".");
  EXPECT_EQ(command_file_stem("bad\xFF.exe"), "bad\xEF\xBF\xBD");
}

TEST(ProbeJsonTest, NameProtocolAndOptionsInOrderWithAnEmptyListKept) {
  struct Case {
    EngineProbe probe;
    const char* json;
  };
  // A default is written as text even for a spin, while min and max are numbers. Unset bounds and
  // the empty last list of an option leave no key, yet an empty options list is written as [].
  const Case cases[] = {
      {{"Silent", "cecp", {}}, R"({"name":"Silent","protocol":"cecp","options":[]})"},
      {{"Fake é", "uci", {{"Hash", "spin", "16", 1, 64, {}}, {"Ponder", "check", "false", {}, {}, {}}}},
       R"({"name":"Fake é","protocol":"uci","options":[{"name":"Hash","type":"spin","default":"16","min":1,)"
       R"("max":64},{"name":"Ponder","type":"check","default":"false"}]})"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_engine_probe(out, c.probe);
    EXPECT_EQ(out, c.json);
  }
}

TEST_F(ProbeTest, UciEngineWithoutANameIsNamedAfterItsCommand) {
  // An empty --name makes the fake leave out its "id name" line, so the probe must fall back to
  // the stem of the command.
  auto probe = probe_engine_protocol(fake_engine("fake_uci"), std::nullopt, Proto::Uci,
                                     {"--name", "", "--option", "Hash type spin default 16 min 1 max 64"});
  ASSERT_TRUE(probe) << probe.error().to_string();
  EXPECT_EQ(probe->name, "fake_uci");
  EXPECT_EQ(probe->protocol, "uci");
  ASSERT_EQ(probe->options.size(), 1u);
  EXPECT_EQ(probe->options[0].name, "Hash");
}

TEST_F(ProbeTest, AutoFallsBackToCecp) {
  // With --exit-on-uci the first start ends at "uci", and Auto starts the program again for CECP.
  // There "-spin 3 1 9" means default 3, minimum 1 and maximum 9.
  auto probe =
      probe_engine_protocol(fake_engine("fake_cecp"), std::nullopt, Proto::Auto,
                            {"--exit-on-uci", "--feature", "myname=\"Cecp Fake\" option=\"Depth -spin 3 1 9\" done=1"});
  ASSERT_TRUE(probe) << probe.error().to_string();
  EXPECT_EQ(probe->name, "Cecp Fake");
  EXPECT_EQ(probe->protocol, "cecp");
  ASSERT_EQ(probe->options.size(), 1u);
  EXPECT_EQ(probe->options[0].max, 9);
}

TEST_F(ProbeTest, MissingCommandFailsWithTheSpawnErrorUnderEveryProtocol) {
  // Auto must report the spawn error too, not a failed handshake. The name in the text is the stem
  // of ghost.exe.
  for (Proto proto : {Proto::Uci, Proto::Cecp, Proto::Auto}) {
    auto probe = probe_engine_protocol("/nonexistent/ghost.exe", std::nullopt, proto, {});
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().to_string(),
              "engine 'ghost': spawn '/nonexistent/ghost.exe': No such file or directory (os error 2)");
  }
}

TEST_F(ProbeTest, CommandWithAFolderRunsInThatFolder) {
  testing::TempFolder dir;
  const auto folder = dir.path() / "engines";
  std::filesystem::create_directories(folder);
  const auto script = folder / "where.sh";
  // The script gives its working folder as its engine name, so the probed name tells where it ran.
  // The temporary stream closes at the end of this statement, which completes the file before it
  // is started.
  std::ofstream(script) << "#!/bin/sh\nwhile read line; do case \"$line\" in\n"
                           "uci) echo \"id name $(pwd)\"; echo uciok;;\nisready) echo readyok;;\nquit) exit 0;;\n"
                           "esac; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  const std::string relative = std::filesystem::relative(script).string();
  // Without a slash the command would be looked up as a bare program name, as "sh" is below.
  ASSERT_NE(relative.find('/'), std::string::npos);
  auto from_cmd = probe_engine_protocol(relative, std::nullopt, Proto::Uci, {});
  ASSERT_TRUE(from_cmd) << from_cmd.error().to_string();
  EXPECT_EQ(from_cmd->name, std::filesystem::canonical(folder).string());

  // With a `dir`, the same command still names the file from our folder, and
  // the engine runs in `dir`.
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  auto with_dir = probe_engine_protocol(relative, elsewhere.string(), Proto::Uci, {});
  ASSERT_TRUE(with_dir) << with_dir.error().to_string();
  EXPECT_EQ(with_dir->name, std::filesystem::canonical(elsewhere).string());

  // A bare program name is looked up as it is and runs in our own folder.
  auto bare = probe_engine_protocol("sh", std::nullopt, Proto::Uci, {script.string()});
  ASSERT_TRUE(bare) << bare.error().to_string();
  // pwd may print a path that goes through symbolic links, so both sides are made canonical first.
  EXPECT_EQ(std::filesystem::canonical(bare->name), std::filesystem::canonical(std::filesystem::current_path()));
}

TEST_F(ProbeTest, EngineThatIgnoresQuitIsKilledAndTheProbeStillSucceeds) {
  const auto begin = std::chrono::steady_clock::now();
  auto probe = probe_engine_protocol(fake_engine("fake_uci"), std::nullopt, Proto::Uci, {"--ignore-quit"});
  ASSERT_TRUE(probe) << probe.error().to_string();
  EXPECT_EQ(probe->name, "Fake UCI");
  // Only a lower bound is checked: the engine gets two seconds to leave before it is killed, and a
  // slow machine may add to that.
  EXPECT_GE(testing::ms_since(begin), 2000);
}

TEST_F(ProbeTest, TournamentEnginesStartByTheirProtocolSetting) {
  struct Case {
    std::string script;
    std::vector<std::string> args;
    Proto proto;
    bool cecp;
  };
  const Case cases[] = {
      {"fake_uci", {}, Proto::Uci, false},
      {"fake_uci", {}, Proto::Auto, false},
      {"fake_cecp", {"--exit-on-uci", "--feature", "done=1"}, Proto::Auto, true},
      {"fake_cecp", {"--feature", "done=1"}, Proto::Cecp, true},
  };
  testing::TempFolder dir;
  const auto transcript = dir.path() / "t.log";
  for (const auto& c : cases) {
    auto settings = testing::engine_settings("auto", fake_engine(c.script), c.args);
    settings.proto = c.proto;
    auto engine = start_engine_session(settings, transcript);
    ASSERT_TRUE(engine) << engine.error().to_string();
    EXPECT_EQ(dynamic_cast<CecpEngine*>(engine->get()) != nullptr, c.cecp) << c.script;
    EXPECT_TRUE((*engine)->is_alive());
    (*engine)->quit();
  }
  // The fallback started twice: its transcript shows both starts.
  const std::string text = testing::read_file(transcript);
  std::size_t headers = 0;
  // A header also ends in "===", but a line feed follows it there and not a space, so each header
  // counts once.
  for (auto at = text.find("=== "); at != std::string::npos; at = text.find("=== ", at + 1)) ++headers;
  EXPECT_EQ(headers, 5u);  // four engines, the auto fallback started twice

  auto settings = testing::engine_settings("mute", fake_engine("fake_uci"), {"--handshake", "exit"});
  // Under Uci there is no second start as CECP, so the handshake error itself comes back.
  settings.proto = Proto::Uci;
  auto refused = start_engine_session(settings, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "engine 'mute': engine exited during handshake");
}

TEST_F(ProbeTest, RealEnginesOfBothProtocols) {
  struct Case {
    const char* engine;
    Proto proto;
    const char* protocol;
  };
  for (const Case& c : {Case{"stockfish", Proto::Auto, "uci"}, Case{"fairymax", Proto::Cecp, "cecp"},
                        Case{"hoichess", Proto::Cecp, "cecp"}}) {
    const std::string path = testing::installed_engine(c.engine);
    if (path.empty()) {
      // A missing engine fails the test instead of skipping it, but the engines after it are still
      // probed.
      ADD_FAILURE() << c.engine << " is not installed";
      continue;
    }
    auto probe = probe_engine_protocol(path, std::nullopt, c.proto, testing::debian_engine_args(c.engine));
    ASSERT_TRUE(probe) << probe.error().to_string();
    EXPECT_EQ(probe->protocol, c.protocol);
    EXPECT_FALSE(probe->name.empty());
  }
}

}  // namespace
}  // namespace thandrosil
