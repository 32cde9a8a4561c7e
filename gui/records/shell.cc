#include "gui/records/shell.h"

#include <fmt/format.h>

#include "core/base/json_object.h"
#include "core/platform/hardware.h"
#include "gui/records/conventions.h"

namespace thandrosil {

namespace {

// The Internet share (its connector download and tunnel, gui/internet) is
// part of this build; the interface disables its control when it reads false.
constexpr bool kInternetShareBuilt = true;

void write_json_value(std::string& out, const json::Value& value) { json::write_value(out, value); }

}  // namespace

AppInfo build_app_info() {
  return AppInfo{std::string(kAppVersion), fmt::format("{}-{}", kBuildOs, kBuildArch), kInternetShareBuilt};
}

TextResult<> write_json(std::string& out, const CloseRequestNotice& notice) {
  json::ObjectWriter w(out);
  w.boolean("running", notice.running);
  return w.close();
}

TextResult<> write_json(std::string& out, const AppInfo& info) {
  json::ObjectWriter w(out);
  write_interface_text(w.key("version"), info.version);
  write_interface_text(w.key("platform"), info.platform);
  w.boolean("internet_sharing", info.internet_sharing);
  return w.close();
}

TextResult<> write_json(std::string& out, const LaunchOptions& options) {
  json::ObjectWriter w(out);
  w.optional("config", options.config, write_json_value);
  w.boolean("autostarted", options.autostarted);
  // The path in the text is as it stood on the command line: any bytes.
  w.optional("error", options.error, write_interface_text);
  return w.close();
}

TextResult<> write_json(std::string& out, const DemoSetup& setup) {
  json::ObjectWriter w(out);
  w.boolean("available", setup.available);
  write_json_value(w.key("config"), setup.config);
  w.optional("reason", setup.reason, write_interface_text);
  return w.close();
}

}  // namespace thandrosil
