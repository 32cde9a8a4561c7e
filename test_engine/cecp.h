// pellmora's CECP loop. Unlike UCI the engine keeps the game on its own
// board: the peer sends the opponent's moves one by one and the engine plays
// its own moves on the same board. Only the crash and delay switches act here.
#pragma once

#include "test_engine/dialogue.h"
#include "test_engine/switches.h"

namespace thandrosil::pellmora {

// Answers CECP commands from `input` until "quit" or the end of input
// (kExitNormal) or until the crash switch fires (kExitCrash). Returns the exit code.
int run_cecp_loop(const EngineSwitches& switches, LineReader& input, const Output& out);

}  // namespace thandrosil::pellmora
