#include "gui/session/emitter.h"

namespace thandrosil {

// Out of line, so the class's virtual table has one home.
Emitter::~Emitter() = default;

}  // namespace thandrosil
