#include "core/tournament/engine_keep.h"

#include <utility>

namespace thandrosil {

std::vector<std::uint64_t> EngineKeep::before_game(std::uint64_t white, std::uint64_t black,
                                                   const std::function<bool(std::uint64_t)>& running) {
  // 1. The game's sides go first; of the others only those running stay.
  std::vector<std::uint64_t> order{white};
  if (black != white) order.push_back(black);
  for (std::uint64_t p : recent_) {
    if (p != white && p != black && running(p)) order.push_back(p);
  }
  // 2. Beyond the bound, the oldest are quit (the game's own sides always stay).
  std::vector<std::uint64_t> quit;
  while (order.size() > bound_) {
    quit.push_back(order.back());
    order.pop_back();
  }
  recent_ = std::move(order);
  return quit;
}

}  // namespace thandrosil
