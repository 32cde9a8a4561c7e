// `rebuild_run_health` of gui/session/intake.h, apart from intake.cc: it
// builds on the start's `new_run_health`, and an object of its own keeps the
// intake linkable into programs that never resume or open a run.
#include "gui/session/intake.h"

#include "gui/session/start.h"

namespace thandrosil {

RunHealth rebuild_run_health(const TournamentConfig& config, const std::vector<LoggedEvent>& records) {
  return rebuild_run_clock(new_run_health(config), records, platform::MonotonicClock::now());
}

}  // namespace thandrosil
