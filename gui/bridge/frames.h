// The frames the page and the bridge exchange over the WebSocket, as JSON
// texts:
//   page → bridge   {"id": N, "cmd": NAME, "args": {...}}
//                   {"id": N, "dialog": {"kind": "open"|"save", ...}}
//                   {"ready": true}
//   bridge → page   {"id": N, "ok": true, "result": ANSWER}
//                   {"id": N, "ok": false, "error": TEXT}
//                   {"event": NAME, "payload": PAYLOAD}
// The id is echoed exactly as it was written (a number or a string). A frame
// the bridge cannot take is answered with an error frame, under its id when
// one could be read and under null otherwise.
//
// Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/json_text.h"
#include "core/base/result.h"

namespace thandrosil::bridge {

// A frame longer than this is answered with an error and runs nothing (the
// window's limit for a message of the page).
inline constexpr std::size_t kFrameLimit = 8u << 20;
// A WebSocket message longer than this ends its connection ("message too
// big"), unread; no answer longer than this is sent (the page's side of the
// same limit).
inline constexpr std::size_t kMessageLimit = 16u << 20;

struct Frame {
  enum class Kind { Call, Dialog, Ready, Invalid };
  Kind kind = Kind::Invalid;
  std::string id = "null";  // the id's JSON text as sent; "null" when none could be read
  std::string cmd;          // Call: the command's name
  json::Value args;         // Call: the arguments as sent (null when absent)
  std::string error;        // Invalid: why the frame was refused
};

// Reads one frame of the page. A frame whose "ready" is true is the page's
// ready, whatever else it holds.
Frame read_frame(std::string_view text);

// The answer frame of a call under `id` (a JSON text): the answer's JSON
// text as the result, or its error text. A frame that would be longer than
// `kMessageLimit` becomes the error "the answer is too large: {} bytes, more
// than the limit of 16777216" with the frame's length.
std::string answer_frame(std::string_view id, const TextResult<std::string>& answer);

// An event frame; an empty payload is written as null.
std::string event_frame(std::string_view name, std::string_view payload);

}  // namespace thandrosil::bridge
