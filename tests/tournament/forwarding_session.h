// A session that hands every call to a real one: the base of the test and
// benchmark sessions that watch or rewrite some replies of a real engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/session.h"

namespace thandrosil::testing {

class ForwardingSession : public EngineSession {
 public:
  explicit ForwardingSession(EngineSession& inner) : inner_(inner) {}

  const std::string& engine_name() const override { return inner_.engine_name(); }
  Result<void> start() override { return inner_.start(); }
  Result<void> new_game(bool chess960) override { return inner_.new_game(chess960); }
  SearchResult go(const SearchRequest& request, const SearchLimits& limits, const MoveBudget& budget) override {
    return inner_.go(request, limits, budget);
  }
  void end_game() override { inner_.end_game(); }
  void quit() override { inner_.quit(); }
  bool is_alive() override { return inner_.is_alive(); }
  Result<void> apply_affinity(std::span<const std::uint32_t> cpus) override { return inner_.apply_affinity(cpus); }
  void set_search_interrupt(SearchInterrupt interrupt) override { inner_.set_search_interrupt(std::move(interrupt)); }
  void set_ponder_limits(PonderLimits limits) override { inner_.set_ponder_limits(std::move(limits)); }
  const std::vector<EngineOption>& declared_options() const override { return inner_.declared_options(); }
  const std::optional<std::string>& reported_name() const override { return inner_.reported_name(); }

 private:
  EngineSession& inner_;
};

}  // namespace thandrosil::testing
