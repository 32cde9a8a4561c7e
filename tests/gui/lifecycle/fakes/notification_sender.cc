// Asks for the notification at the end of a run once, in a process of its
// own, so every send starts with a fresh D-Bus connection: the notification
// tests' child. Prints "ok" or "error: " and the error text, then exits 0.
//
//   notification_sender FOLDER TITLE BODY [LIMIT_MS|-] [off]
//
// FOLDER holds the lifecycle store; "off" turns notifications off first. A
// limit of "-" (or none) sends through the default facility.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "gui/lifecycle/notifications.h"
#include "gui/lifecycle/setups.h"
#include "gui/lifecycle/store.h"

int main(int argc, char** argv) {
  namespace lifecycle = thandrosil::lifecycle;
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: notification_sender FOLDER TITLE BODY [LIMIT_MS|-] [off]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string_view limit = argc >= 5 ? argv[4] : "-";
  const bool off = argc == 6 && std::string_view(argv[5]) == "off";
  auto store = lifecycle::load_lifecycle_store(folder, folder);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  if (off) {
    if (auto saved = lifecycle::apply_lifecycle_preferences(**store, std::nullopt, false); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
  }
  const thandrosil::TextResult<> shown =
      limit == "-" ? lifecycle::notify_run_completion(**store, argv[2], argv[3])
                   : lifecycle::notify_run_completion(
                         **store, argv[2], argv[3],
                         lifecycle::desktop_notifier(std::chrono::milliseconds(std::stoll(std::string(limit)))));
  if (shown) {
    std::printf("ok\n");
  } else {
    std::printf("error: %s\n", shown.error().c_str());
  }
  std::fflush(stdout);
  return 0;
}
