// The call envelope: the JSON object in which the page asks for a command,
// {"id": N, "cmd": NAME, "args": {...}}, as the window receives it from its
// script message handler and the bridge in a WebSocket frame (which may hold
// "dialog" or "ready" in its place). One reader for both, so the two shells
// take and refuse the same calls.
//
// Pure functions: safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.h"

namespace thandrosil::window {

// The top-level members of an envelope; as with the page's JSON.parse, the
// last of a repeated key counts.
struct CallEnvelope {
  std::optional<std::string> id;  // the id's JSON text as written, when it is a number or a string
  bool ready = false;             // "ready" is true
  std::optional<json::Value> cmd;
  std::optional<json::Value> args;
  std::optional<json::Value> dialog;
};

// Reads `text` as one JSON object, member by member, into `envelope`. The
// members read before a syntax error stay filled in (so an answer can still
// carry the id); the error is the JSON reader's, or "not a JSON object" for
// another value.
json::Scanned<> read_call_envelope(std::string_view text, CallEnvelope& envelope);

}  // namespace thandrosil::window
