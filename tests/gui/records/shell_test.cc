/*
 * Checks byte for byte the JSON that to_json gives for the app info, close request, launch options
 * and demo setup. Where a record holds a configuration, config_json loads a small two-engine one
 * and serializes it, and parsed turns that text into the value put in the record. The same text is
 * spliced into the expected JSON, so a pass means that parsing and writing back kept its bytes and
 * key order.
 */
#include "gui/records/shell.h"

#include <string>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "gui/records/conventions.h"

namespace thandrosil {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value::null();
}

// A real configuration's JSON form, as the start-up code keeps it.
std::string config_json() {
  auto config = load_config_text(
      "[[engine]]\nname = \"A\"\ncmd = \"pellmora\"\n\n[[engine]]\nname = \"B\"\ncmd = \"pellmora\"\n");
  if (!config) {
    // ADD_FAILURE fails the test but does not end it, so the caller still needs text that parses
    // as an object.
    ADD_FAILURE() << config.error().to_string();
    return "{}";
  }
  auto text = serialize_config_json(*config);
  if (!text) {
    ADD_FAILURE() << text.error().to_string();
    return "{}";
  }
  return *text;
}

TEST(ShellRecords, AppInfoNamesThisBuild) {
  EXPECT_EQ(to_json(build_app_info()).value(),
            R"({"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":true})");
  EXPECT_EQ(build_app_info(), build_app_info());
}

TEST(ShellRecords, CloseRequestCarriesTheRunningFlag) {
  EXPECT_EQ(to_json(CloseRequestNotice{true}).value(), R"({"running":true})");
  EXPECT_EQ(to_json(CloseRequestNotice{false}).value(), R"({"running":false})");
}

TEST(ShellRecords, LaunchOptionsWriteAbsentValuesAsNullAndTheConfigurationUnchanged) {
  const std::string config = config_json();
  struct Case {
    const char* name;
    LaunchOptions options;
    std::string json;
  };
  // The last case holds a byte that is not UTF-8 and a raw tab: FF must come out as the
  // replacement character EF BF BD, and the tab as a backslash and a t.
  const Case cases[] = {
      {"no file named", {}, R"({"config":null,"autostarted":false,"error":null})"},
      {"loaded and started",
       {parsed(config), true, std::nullopt},
       R"({"config":)" + config + R"(,"autostarted":true,"error":null})"},
      {"loaded without -r",
       {parsed(config), false, std::nullopt},
       R"({"config":)" + config + R"(,"autostarted":false,"error":null})"},
      {"a file that cannot be loaded, its path not UTF-8",
       {std::nullopt, false, "could not load /tmp/m\xFF\tq.toml: io error: No such file or directory"},
       "{\"config\":null,\"autostarted\":false,\"error\":\"could not load /tmp/m\xEF\xBF\xBD\\tq.toml: io error: "
       "No such file or directory\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.options).value(), c.json) << c.name;
}

TEST(ShellRecords, DemoSetupCarriesItsConfigurationEitherWay) {
  const std::string config = config_json();
  // Spliced into the expected JSON as it stands, so it must hold no quote, backslash or control
  // character.
  const std::string reason =
      "The demo engine is not included in this build. Build the workspace pellmora binary or choose your own engines.";
  EXPECT_EQ(to_json(DemoSetup{true, parsed(config), std::nullopt}).value(),
            R"({"available":true,"config":)" + config + R"(,"reason":null})");
  EXPECT_EQ(to_json(DemoSetup{false, parsed(config), reason}).value(),
            R"({"available":false,"config":)" + config + R"(,"reason":")" + reason + R"("})");
}

}  // namespace
}  // namespace thandrosil
