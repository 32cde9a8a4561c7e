// thandrosil: the desktop program (gui/main/window.h).
#include <string>
#include <vector>

#include "gui/main/window.h"

// Hands the arguments after the program name to the desktop program's run.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  thandrosil::window::run_desktop_program(arguments);
}
