/*
 * Creates the session's lock slots and its empty state, keeps the note and error lists bounded,
 * and reads the run's active and paused clocks. Each clock is a closed total plus, while its start
 * is set, the stretch still open at `now`.
 */
#include "gui/session/state.h"

#include <limits>

#include "core/base/saturating.h"
#include "core/base/text.h"

namespace thandrosil {

namespace {

void append_capped(std::vector<std::string>& list, std::string text) {
  const bool full = list.size() >= kNoteLimit;
  list.push_back(std::move(text));
  // `full` was taken before the push, so a list at `kNoteLimit` loses its oldest entry and keeps
  // its length.
  if (full) list.erase(list.begin());
}

template <typename T>
SessionSlot<T> make_slot(std::string name, T value = T{}) {
  return std::make_shared<PoisonMutex<T>>(std::move(name), std::move(value));
}

// A closed total of 60,000 ms with a stretch opened 5,000 ms before `now` reads 65,000. Nothing is
// written back, so repeated reads do not add up.
std::uint64_t with_stretch(std::uint64_t closed, const std::optional<MonotonicInstant>& since, MonotonicInstant now) {
  if (!since) return closed;
  const std::uint64_t stretch = whole_ms(now - *since);
  return saturating_add(closed, stretch);
}

}  // namespace

std::uint64_t run_active_ms(const RunHealth& health, MonotonicInstant now) {
  return with_stretch(health.active_time, health.active_since, now);
}
std::uint64_t run_paused_ms(const RunHealth& health, MonotonicInstant now) {
  return with_stretch(health.paused_time, health.paused_since, now);
}

Session new_session() {
  return Session{
      .state = make_slot("session state", new_session_state()),
      .control = make_slot<std::optional<ControlHandle>>("control"),
      .event_bus = make_slot<std::shared_ptr<EventBus>>("event bus"),
      .human_tournament = make_slot<std::optional<HumanTournament>>("human tournament"),
      .human_log = make_slot<std::optional<EventStore>>("human log"),
      .human_directory_lock = make_slot<std::optional<OutputLock>>("human directory lock"),
  };
}

SessionState new_session_state() { return SessionState{}; }

void append_note(SessionState& state, std::string text) { append_capped(state.notes, std::move(text)); }
void append_error(SessionState& state, std::string text) { append_capped(state.errors, std::move(text)); }

}  // namespace thandrosil
