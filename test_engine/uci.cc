#include "test_engine/uci.h"

#include <fmt/format.h>

namespace thandrosil::pellmora {

int run_uci_loop(const EngineSwitches& switches, LineReader& input, const Output& out) {
  while (std::optional<Command> command = read_command(input)) {
    const std::string& verb = command->words.front();
    if (verb == "uci") {
      out.line(fmt::format("id name {}", switches.name));
      out.line("id author Thandrosil project");
      out.line("option name UCI_Chess960 type check default false");
      out.line("uciok");
    } else if (verb == "isready") {
      out.line("readyok");
    } else if (verb == "quit") {
      return kExitNormal;
    }
  }
  return kExitNormal;
}

}  // namespace thandrosil::pellmora
