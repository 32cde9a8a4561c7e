#include "test_engine/cecp.h"

#include <fmt/format.h>

namespace thandrosil::pellmora {

namespace {

// The one feature line, written in answer to "protover" whatever its argument.
std::string feature_line(std::string_view name) {
  return fmt::format(
      "feature ping=1 setboard=1 usermove=1 san=0 sigint=0 sigterm=0 myname=\"{}\" "
      "variants=\"normal,fischerandom\" option=\"Noise -spin 25 0 100\" done=1",
      name);
}

}  // namespace

int run_cecp_loop(const EngineSwitches& switches, LineReader& input, const Output& out) {
  while (std::optional<Command> command = read_command(input)) {
    const std::vector<std::string>& words = command->words;
    const std::string& verb = words.front();
    if (verb == "protover") {
      out.line(feature_line(switches.name));
    } else if (verb == "ping") {
      if (words.size() > 1) out.line(fmt::format("pong {}", words[1]));
    } else if (verb == "quit") {
      return kExitNormal;
    }
  }
  return kExitNormal;
}

}  // namespace thandrosil::pellmora
