// pellmora's UCI loop: identification, readiness, the chess960 option, new
// game, position, move requests (answered at once or left pending), and the
// manager's "genfens" request. All four misbehaviour switches act here.
#pragma once

#include "test_engine/dialogue.h"
#include "test_engine/switches.h"

namespace thandrosil::pellmora {

// Answers UCI commands from `input` until "quit" or the end of input
// (kExitNormal) or until the crash switch fires (kExitCrash). Returns the exit code.
int run_uci_loop(const EngineSwitches& switches, LineReader& input, const Output& out);

}  // namespace thandrosil::pellmora
