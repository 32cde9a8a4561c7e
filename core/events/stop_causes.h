// The causes a run stops for, with the one text of each: the operator's
// actions' companion (operator_actions.h). The text is what a run's
// `tournament_finished` record, its results and the interface carry, so a
// log of a later version with a cause of its own still reads; the code that
// stops a run names the cause by kind. The texts reach the event log: never
// change them. Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace thandrosil {

// In the order of kStopCauseTexts.
enum class StopCause : std::uint8_t {
  Completed,            // the schedule is played out
  MaxGames,             // an SPRT match reached its game limit undecided
  SprtH1,               // the SPRT accepted H1
  SprtH0,               // the SPRT accepted H0
  Operator,             // the operator stopped the run
  EngineFailure,        // an engine failed and `recover` is off
  PersistenceFailure,   // the event log could not be written; replaces any other cause
  EventLogWorkerPanic,  // the event log's writer failed in our own code
  Interrupted,          // `play` was told to let go (Ctrl-C, SIGTERM); never reaches the log
  OpeningsExhausted,    // the opening suite ran out under the `stop` policy
};
inline constexpr std::array<std::string_view, 10> kStopCauseTexts = {"completed",
                                                                     "max-games",
                                                                     "sprt-h1",
                                                                     "sprt-h0",
                                                                     "operator",
                                                                     "engine-failure",
                                                                     "persistence-failure",
                                                                     "event-log-worker-panic",
                                                                     "interrupted",
                                                                     "opening-suite-exhausted"};

// The text the log carries for the cause.
constexpr std::string_view stop_cause_text(StopCause cause) { return kStopCauseTexts[static_cast<std::size_t>(cause)]; }

}  // namespace thandrosil
