/*
 * Builds operator action records and tests them by kind; both go through operator_action_text, so
 * a text outside its table simply matches no kind.
 */
#include "core/events/operator_actions.h"

#include <utility>

namespace thandrosil {

OperatorAction make_operator_action(OperatorActionKind kind, std::optional<std::uint64_t> game,
                                    std::optional<std::string> engine, std::string reason) {
  return OperatorAction{std::string(operator_action_text(kind)), game, std::move(engine), std::move(reason)};
}

bool is_operator_action(const OperatorAction& action, OperatorActionKind kind) {
  return action.action == operator_action_text(kind);
}

}  // namespace thandrosil
