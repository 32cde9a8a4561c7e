// The command line's reading and the set-up of the managed state.
#include "gui/commands/managed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/commands/command_support.h"

namespace thandrosil::testing {
namespace {

// Enough for a configuration that loads: an event and two engines. The commands `a` and `b` are
// not looked up at loading, which is why the autostart test can use the same text for a run that
// fails later.
constexpr std::string_view kValidConfig =
    "event = \"From the command line\"\n[[engine]]\nname = \"A\"\ncmd = \"a\"\n[[engine]]\nname = \"B\"\ncmd = \"b\"\n";

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    write_file(temp_ / "good.toml", kValidConfig);
    // The text parses as TOML but gives `games` a string, so it fails as a configuration error and
    // not as a file that cannot be read.
    write_file(temp_ / "bad.toml", "games = \"many\"\n");
  }
  commands::LaunchRequest read(std::vector<std::string> argv) {
    for (std::string& arg : argv) {
      // "@good.toml" becomes the full path of good.toml in the temporary folder; other arguments
      // pass unchanged, the empty one included. `argv` is taken by value, so the cases keep their
      // short names for the failure messages.
      if (arg.starts_with("@")) arg = temp_.file(arg.substr(1));
    }
    return commands::read_launch_request(argv);
  }
  TempFolder temp_;
};

TEST_F(LaunchTest, ReadsTheArgumentsAsTheRulesSay) {
  struct Case {
    std::vector<std::string> argv;
    bool config;
    bool autostarted;
    std::string error_start;  // empty: no error
  };
  // A run flag counts only together with a configuration that loaded, so "-r" alone and "-r" with
  // bad.toml both leave `autostarted` false. Flags are matched exactly: "-R", "--RUN" and
  // "--run=1" are ignored like unknown options. An empty argument is still taken as a path and
  // fails on reading.
  const std::vector<Case> cases = {
      {{}, false, false, ""},
      {{"-r"}, false, false, ""},
      {{"@good.toml"}, true, false, ""},
      {{"-r", "@good.toml"}, true, true, ""},
      {{"@good.toml", "--run"}, true, true, ""},
      {{"@bad.toml", "@good.toml"}, true, false, ""},  // the later path counts
      {{"@good.toml", "@bad.toml"}, false, false, "could not load "},
      {{"--size", "@good.toml"}, true, false, ""},  // an option is ignored, the name is the path
      {{"-R", "--RUN", "--run=1", "@good.toml"}, true, false, ""},
      {{"-r", "@bad.toml"}, false, false, "could not load "},
      {{""}, false, false, "could not load : io error: "},
  };
  for (const Case& c : cases) {
    const commands::LaunchRequest request = read(c.argv);
    std::string shown;
    for (const std::string& a : c.argv) shown += "[" + a + "]";
    EXPECT_EQ(request.options.config.has_value(), c.config) << shown;
    EXPECT_EQ(request.options.autostarted, c.autostarted) << shown;
    // The flag shown to the window and the run to be started must agree: one without the other
    // would announce a run that never starts, or start one unannounced.
    EXPECT_EQ(request.autostart.has_value(), c.autostarted) << shown;
    if (c.error_start.empty()) {
      EXPECT_FALSE(request.options.error.has_value()) << shown << request.options.error.value_or("");
    } else {
      // rfind with position 0 tests for a prefix. A missing error becomes the empty string, which
      // does not match, so it fails here too.
      EXPECT_EQ(request.options.error.value_or("").rfind(c.error_start, 0), 0u)
          << shown << request.options.error.value_or("");
    }
  }
  const std::string error = read({"@bad.toml"}).options.error.value_or("");
  EXPECT_EQ(error.rfind(fmt::format("could not load {}: config error: ", temp_.file("bad.toml")), 0), 0u) << error;
}

// A handle whose data folder cannot be found.
class NoDataApp final : public commands::AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  void request_exit(int) override {}
  TextResult<> notify(std::string_view, std::string_view) override { return {}; }
  TextResult<std::filesystem::path> data_folder() override {
    return fail_text("neither XDG_DATA_HOME nor HOME is set");
  }
};

TEST_F(LaunchTest, SetUpFailsWithoutADataFolder) {
  // The launch request is empty, so the refusal can come only from the data folder.
  auto state = commands::setup_managed_state(std::make_shared<NoDataApp>(), commands::LaunchRequest{});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), "cannot locate app data: neither XDG_DATA_HOME nor HOME is set");
}

class AutostartTest : public CommandTest {};

TEST_F(AutostartTest, ARunThatCannotStartIsReportedAndTheLaunchStands) {
  // Engines that do not exist: the preflight refuses the start.
  write_file(temp_ / "cannot.toml", kValidConfig);
  commands::LaunchRequest launch =
      commands::read_launch_request(std::vector<std::string>{"-r", temp_.file("cannot.toml")});
  // Reading the command line accepts engines that do not exist; they are refused only when the
  // set-up tries to start the run.
  ASSERT_TRUE(launch.autostart.has_value());
  ::testing::internal::CaptureStderr();
  auto state = commands::setup_managed_state(app_, std::move(launch));
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(written.rfind("autostart failed: ", 0), 0u) << written;
  // The flag records what the command line asked for, so it stays true although the start failed.
  EXPECT_TRUE(state->launch->autostarted);
  // The window is told why, with the configuration to mend.
  EXPECT_EQ(state->launch->error.value_or("") + "\n", written);
  EXPECT_TRUE(state->launch->config.has_value());
  EXPECT_FALSE(lock_slot(state->session.state)->running);
}

}  // namespace
}  // namespace thandrosil::testing
