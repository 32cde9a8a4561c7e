// The session tests' stage: a home folder with a Documents folder in a
// temporary folder (so runs go under a tournaments root of their own), a
// session, a recording emitter, and pellmora configurations.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/replay.h"
#include "gui/session/emitter.h"
#include "gui/session/resume.h"
#include "gui/session/state.h"
#include "tests/gui/session/recording_emitter.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

// The deadline of a whole run's wait: only a hang reaches it.
inline constexpr std::chrono::milliseconds kRunPatience = std::chrono::minutes(4);

// A pellmora entry; moves come at once unless `delay_ms` says otherwise.
inline std::string pellmora_entry(std::string_view name, std::uint64_t seed, std::string_view switches = "",
                                  std::uint64_t delay_ms = 0) {
  std::string args =
      fmt::format("\"--name\", \"{}\", \"--seed\", \"{}\", \"--delay-ms\", \"{}\"", name, seed, delay_ms);
  if (!switches.empty()) args += fmt::format(", {}", switches);
  return fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\nargs = [{}]\n", name, pellmora_path(), args);
}

// Top-level keys, the engines, then clocks no loaded machine flags and
// adjudication that keeps the games short.
inline std::string run_config_text(std::string_view top, const std::vector<std::string>& engines,
                                   std::string_view tables = "") {
  std::string text(top);
  text += '\n';
  for (const std::string& engine : engines) text += engine;
  text +=
      "[each]\ntc = \"60+1\"\n[draw]\nmovenumber = 20\nmovecount = 4\nscore = 30\n"
      "[resign]\nmovecount = 3\nscore = 600\n";
  text += tables;
  return text;
}

inline TournamentConfig config_from(std::string_view text) {
  Result<TournamentConfig> config = load_config_text(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().to_string()) << "\n" << text;
  return config.value_or(TournamentConfig{});
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    std::filesystem::create_directories(temp_ / "home" / ".config");
    std::ofstream(temp_ / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  }

  // A run still going at the end is stopped and waited for, so no thread of
  // the session outlives the folders it writes to.
  ~SessionTest() override {
    if (lock_slot(session.state)->running) {
      if (std::optional<ControlHandle> control = clone_run_control(session)) {
        control->resume_dispatch();
        control->request_stop(StopCause::Operator);
      }
    }
    EXPECT_TRUE(wait_idle());
  }

  // Waits until no thread of the session holds the emitter any more: the run
  // thread has released its folder and ended, and so has the bridge.
  bool wait_idle() const {
    return wait_until([this] { return app.use_count() == 1; }, kRunPatience);
  }

  std::filesystem::path root() const { return temp_ / "home" / "Documents" / "Thandrosil" / "Tournaments"; }
  std::filesystem::path folder(std::string_view name) const { return temp_ / name; }

  SessionState state() const { return *lock_slot(session.state); }
  bool control_held() const { return lock_slot(session.control)->has_value(); }
  bool bus_held() const { return *lock_slot(session.event_bus) != nullptr; }

  // Waits for the next "thandrosil://finished" of the session. A whole run
  // of the sanitizer build on two busy cores may take minutes.
  bool wait_finished() { return app->wait_for(kRunFinishedName, ++finished_before_, kRunPatience); }
  // Waits until the interface received `count` run events.
  bool wait_run_events(std::size_t count) { return app->wait_for(kRunEventName, count, kRunPatience); }

  // The payloads of the run events the interface received, in order.
  std::vector<std::string> run_event_payloads() const {
    std::vector<std::string> payloads;
    for (const EmittedEvent& event : app->events()) {
      if (event.name == kRunEventName) payloads.push_back(event.payload);
    }
    return payloads;
  }

  std::vector<LoggedEvent> log_of(const std::filesystem::path& run_folder) {
    Result<std::vector<LoggedEvent>> records = replay_event_log(run_folder);
    EXPECT_TRUE(records.has_value()) << (records ? "" : records.error().to_string());
    return records.value_or(std::vector<LoggedEvent>{});
  }

  TempFolder temp_;
  ScopedEnv home_{"HOME", temp_.file("home")};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  Session session = new_session();
  std::shared_ptr<RecordingEmitter> app = std::make_shared<RecordingEmitter>();

 private:
  std::size_t finished_before_ = 0;
};

template <typename Kind>
std::vector<Kind> records_of(const std::vector<LoggedEvent>& records) {
  std::vector<Kind> out;
  for (const LoggedEvent& record : records) {
    if (const Kind* kind = std::get_if<Kind>(&record.event)) out.push_back(*kind);
  }
  return out;
}

}  // namespace thandrosil::testing
