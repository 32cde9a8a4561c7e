// The share tests' stage: an application data folder whose tools folder
// holds the fake connector (tests/gui/internet/fakes/fake_connector.cc)
// under a name of the test's, pinned by its digest, with the script it
// follows and the records it leaves of its launches.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/internet/connector.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

// No proxy from the environment between a download and the test's server.
struct NoProxies {
  ScopedEnv https{"https_proxy", std::nullopt};
  ScopedEnv https_upper{"HTTPS_PROXY", std::nullopt};
  ScopedEnv all{"all_proxy", std::nullopt};
  ScopedEnv all_upper{"ALL_PROXY", std::nullopt};
};

class FakeConnectorStage {
 public:
  static constexpr std::string_view kFileName = "fake-connector";

  explicit FakeConnectorStage(std::filesystem::path app_data) : app_data_(std::move(app_data)) {
    std::filesystem::create_directories(tools());
    std::filesystem::copy_file(built_program("fake_connector"), tools() / kFileName);
    std::filesystem::permissions(tools() / kFileName, std::filesystem::perms::owner_all);
    auto digest = internet::sha256_file_hex(tools() / kFileName);
    EXPECT_TRUE(digest.has_value());
    digest_ = digest.value_or("");
  }

  const std::filesystem::path& app_data() const { return app_data_; }
  std::filesystem::path tools() const { return internet::tools_folder(app_data_); }
  std::filesystem::path program() const { return tools() / kFileName; }

  // The fake, pinned; no download is ever needed (nothing listens at its address).
  internet::ConnectorDescription description(std::chrono::milliseconds address_wait = kPatience) const {
    internet::ConnectorDescription d = internet::pinned_connector();
    d.file_name = kFileName;
    d.address = "https://127.0.0.1:9/never-fetched";
    d.digest = digest_;
    d.address_wait = address_wait;
    return d;
  }

  // The steps every launch from now on follows.
  void script(std::string_view steps) const { write_file(tools() / "script", steps); }

  // The pids of the launches so far, in order.
  std::vector<int> launches() const {
    // Whole lines only: a launch may be writing its own just now.
    const std::string text = read_file(tools() / "launches");
    std::vector<int> pids;
    for (std::size_t start = 0, feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
      pids.push_back(std::stoi(text.substr(start, feed - start)));
    }
    return pids;
  }
  // Waits until `count` launches were recorded.
  bool wait_for_launches(std::size_t count) const {
    return wait_until([&] { return launches().size() >= count; });
  }
  // What launch `pid` recorded: its arguments, then HOME, USERPROFILE, cwd and stdin.
  std::vector<std::string> launch_record(int pid) const {
    return read_lines(tools() / ("launch-" + std::to_string(pid)));
  }
  // Lets launch `pid` past "await NAME".
  void release(int pid, std::string_view name) const {
    write_file(tools() / (std::string(name) + "-" + std::to_string(pid)), "");
  }
  // The launch met a SIGTERM it did not ignore.
  bool terminated(int pid) const { return std::filesystem::exists(tools() / ("terminated-" + std::to_string(pid))); }
  // The process is gone (ours are reaped, so there is no zombie to see).
  static bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

 private:
  std::filesystem::path app_data_;
  std::string digest_;
};

}  // namespace thandrosil::testing
