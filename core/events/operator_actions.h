// The actions an `operator_action` record names, with the one text of each.
//
// The record keeps its action as text (core/events/event.h), so a log holding
// an action of a later version still reads; the writers and the readers of
// the actions below name them by kind. The texts reach the event log: never
// change them. Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/events/event.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// In the order of kOperatorActionTexts.
enum class OperatorActionKind : std::uint8_t {
  Pause,             // the operator paused dispatch
  Resume,            // the operator resumed it
  Withdraw,          // the operator withdrew an engine
  Disqualify,        // the runner withdrew an engine past its fault limit
  VoidReplay,        // a voided game is played again
  Stop,              // an engine failure stopped the run
  AutomaticRestart,  // a crashed engine was restarted
};
inline constexpr std::array<std::string_view, 7> kOperatorActionTexts = {
    "pause", "resume", "withdraw", "disqualify", "void-replay", "stop", "automatic-restart"};

// ---------------------------------------------------------------------------
// Operations

// The text the log carries for the kind.
constexpr std::string_view operator_action_text(OperatorActionKind kind) {
  return kOperatorActionTexts[static_cast<std::size_t>(kind)];
}

// The record of an action of the kind.
OperatorAction make_operator_action(OperatorActionKind kind, std::optional<std::uint64_t> game,
                                    std::optional<std::string> engine, std::string reason);

// True when the record names an action of the kind.
bool is_operator_action(const OperatorAction& action, OperatorActionKind kind);

}  // namespace thandrosil
