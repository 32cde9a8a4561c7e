// pellmora: a scripted test engine for UCI and CECP peers.
//
// It plays weak but reproducible moves from a seed, generates opening
// positions on request, and misbehaves on request (crash, stall, illegal move,
// delay) so that a manager's handling of engine faults can be exercised.
#include <unistd.h>

#include <csignal>
#include <string_view>
#include <vector>

#include "test_engine/cecp.h"
#include "test_engine/dialogue.h"
#include "test_engine/switches.h"
#include "test_engine/uci.h"

int main(int argc, char** argv) {
  using namespace thandrosil::pellmora;
  // A closed standard output must fail the write (exit 101), not kill us silently.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const EngineSwitches switches = parse_switches(args);

  const Output out(STDOUT_FILENO);
  if (switches.bench) {
    out.line("123456 nodes 987654 nps");
    return kExitNormal;
  }
  LineReader input(STDIN_FILENO);
  if (switches.protocol == Protocol::Cecp) return run_cecp_loop(switches, input, out);
  return run_uci_loop(switches, input, out);
}
