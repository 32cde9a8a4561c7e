// The application handle: what the commands need of the program around them.
// The desktop window and the loopback bridge each implement it; the tests use
// a recording double.
//
// It is the session's emitter too (gui/session/emitter.h), so a started run
// sends its events through it.
//
// Threads: every member may be called from any thread, several at once (the
// session's bridge and run threads emit while commands run).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.h"
#include "gui/session/emitter.h"

namespace thandrosil::commands {

class AppHandle : public Emitter {
 public:
  ~AppHandle() override;

  // Asks the program to end with `code`. The window ends its event loop; the
  // caller may not see the call return.
  virtual void request_exit(int code) = 0;

  // Shows a desktop notification; the facility's failure as text.
  virtual TextResult<> notify(std::string_view title, std::string_view body) = 0;

  // The application's data folder, the one that holds lifecycle.json; the
  // platform's reason when it cannot be found.
  virtual TextResult<std::filesystem::path> data_folder() = 0;
};

}  // namespace thandrosil::commands
