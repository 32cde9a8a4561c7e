// window_probe SCRIPT [ARGUMENTS...]: the desktop program with the arguments,
// plus the script SCRIPT run at the start of every document of the view; what
// the script posts to its "probe" handler is written on standard output, one
// line a message ("probe: TEXT"). The window tests watch the page from the
// inside with it; the program itself carries none of this.
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "gui/main/window.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: window_probe SCRIPT [ARGUMENTS...]\n", stderr);
    return 2;
  }
  auto script = thandrosil::platform::read_file(argv[1]);
  if (!script) {
    std::fprintf(stderr, "window_probe: %s\n", script.error().to_string().c_str());
    return 2;
  }
  thandrosil::window::WindowExtras extras;
  extras.page_script = std::move(*script);
  extras.on_probe = [](std::string_view text) {
    std::string line = "probe: ";
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  thandrosil::window::run_desktop_program(arguments, std::move(extras));
}
