/*
 * Gives the abstract handle's virtual destructor its one out-of-line definition.
 */
#include "gui/commands/app.h"

namespace thandrosil::commands {

AppHandle::~AppHandle() = default;

}  // namespace thandrosil::commands
