// The command tests' stage: a home folder of its own (runs go under its
// Documents), a recording application handle, the managed state built as the
// program builds it, and a dispatcher whose answers the tests wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json_text.h"
#include "gui/commands/app.h"
#include "gui/commands/managed.h"
#include "gui/commands/table.h"
#include "gui/session/resume.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

struct AppEvent {
  std::string name;
  std::string payload;
};

// The application handle of the tests: keeps every event, exit request and
// notification; its data folder is the one it was given.
class FakeApp final : public commands::AppHandle {
 public:
  explicit FakeApp(std::filesystem::path data) : data_(std::move(data)) {}

  void emit(std::string_view name, std::string_view json_payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(AppEvent{std::string(name), std::string(json_payload)});
    }
    changed_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  TextResult<> notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back(std::string(title) + "|" + std::string(body));
    return {};
  }
  TextResult<std::filesystem::path> data_folder() override { return data_; }

  std::vector<AppEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  std::vector<std::string> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

  // Waits until `name` was emitted `times` times; false at the deadline.
  bool wait_for(std::string_view name, std::size_t times, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const AppEvent& event : events_) n += event.name == name ? 1 : 0;
      return n >= times;
    });
  }

 private:
  const std::filesystem::path data_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<AppEvent> events_;            // guarded by mutex_
  std::vector<int> exit_codes_;             // guarded by mutex_
  std::vector<std::string> notifications_;  // guarded by mutex_
};

// One call's outcome: handled or not, and its answer.
struct CallOutcome {
  bool handled = false;
  commands::Answer answer;
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    std::filesystem::create_directories(temp_ / "home" / ".config");
    std::ofstream(temp_ / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    auto state = commands::setup_managed_state(app_, commands::LaunchRequest{});
    EXPECT_TRUE(state.has_value()) << (state ? "" : state.error());
    if (state) dispatcher_.emplace(std::move(*state));
  }

  ~CommandTest() override {
    if (dispatcher_) {
      const Session& session = dispatcher_->state().session;
      if (lock_slot(session.state)->running) {
        if (std::optional<ControlHandle> control = clone_run_control(session)) {
          control->resume_dispatch();
          control->request_stop(StopCause::Operator);
        }
      }
      // The run's threads hold the handle until they end.
      EXPECT_TRUE(wait_until([this] { return app_.use_count() <= 2; }, std::chrono::minutes(4)));
    }
  }

  // Calls `name` with the JSON text `args` (or a bytes payload) and waits for its answer.
  CallOutcome call(std::string_view name, std::string_view args = "{}") {
    commands::CallPayload payload = commands::CallPayload::bytes();
    if (args != "bytes") {
      auto value = json::parse(args);
      EXPECT_TRUE(value.has_value()) << args;
      payload = commands::CallPayload::json(value.value_or(json::Value()));
    }
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    std::future<commands::Answer> answer = promise->get_future();
    CallOutcome outcome;
    outcome.handled = dispatcher_->dispatch(name, std::move(payload),
                                            [promise](commands::Answer a) { promise->set_value(std::move(a)); });
    if (!outcome.handled) return outcome;
    EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready) << name;
    outcome.answer = answer.get();
    return outcome;
  }

  // The answer's text, or "error: " and the error text.
  std::string answer_of(std::string_view name, std::string_view args = "{}") {
    CallOutcome outcome = call(name, args);
    if (!outcome.handled) return "not handled";
    return outcome.answer ? *outcome.answer : "error: " + outcome.answer.error();
  }

  std::filesystem::path documents_root() const { return temp_ / "home" / "Documents" / "Thandrosil" / "Tournaments"; }

  TempFolder temp_;
  ScopedEnv home_{"HOME", temp_.file("home")};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>(temp_ / "data");
  std::optional<commands::Dispatcher> dispatcher_;
};

}  // namespace thandrosil::testing
