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

// "stop" and "ponderhit" of both protocols: a pending search is answered at
// once with a real move in the UCI form ("info depth 1 score cp S nodes 1 time
// 1 pv M", "bestmove M", or "bestmove 0000" without a legal move), the board
// is not changed and the search is no longer pending. No misbehaviour acts
// here and no ply is counted. Without a pending search nothing is written.
void answer_pending_search(DialogueState& state, const EngineSwitches& switches, const Output& out);

}  // namespace thandrosil::pellmora
