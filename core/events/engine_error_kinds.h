// The kinds an `engine_error` record names, with the one text of each.
//
// The record keeps its kind as text (core/events/event.h), so a log holding a
// kind of a later version still reads; the writers and the readers of the
// kinds below name them by value. The texts reach the event log: never change
// them. Constant data and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace thandrosil {

// In the order of kEngineErrorKindTexts.
enum class EngineErrorKind : std::uint8_t {
  Start,        // the engine did not start
  Restart,      // a crashed engine's restart failed
  IllegalMove,  // it played an illegal move (or the null move)
  Crash,        // its process ended during the game
  Stall,        // it stopped answering
  Protocol,     // it broke its protocol
};
inline constexpr std::array<std::string_view, 6> kEngineErrorKindTexts = {"start", "restart", "illegal-move",
                                                                          "crash", "stall",   "protocol"};

// The text the log carries for the kind.
constexpr std::string_view engine_error_kind_text(EngineErrorKind kind) {
  return kEngineErrorKindTexts[static_cast<std::size_t>(kind)];
}

// The kind a logged text names, byte for byte, with "illegal" (an earlier
// spelling) read as IllegalMove; nothing for another text.
constexpr std::optional<EngineErrorKind> engine_error_kind_of(std::string_view text) {
  if (text == "illegal") return EngineErrorKind::IllegalMove;
  for (std::size_t i = 0; i < kEngineErrorKindTexts.size(); ++i) {
    if (kEngineErrorKindTexts[i] == text) return static_cast<EngineErrorKind>(i);
  }
  return std::nullopt;
}

}  // namespace thandrosil
