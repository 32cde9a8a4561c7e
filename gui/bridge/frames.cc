/*
 * Translates between WebSocket text and the bridge's frames. Incoming text is scanned into an
 * envelope and then sorted by fixed precedence: ready, then call, then dialog, with anything else
 * becoming an invalid frame that carries its reason. Outgoing answers and events are assembled by
 * appending JSON text directly, and their UTF-8 is repaired last.
 */
#include "gui/bridge/frames.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "gui/main/envelope.h"

namespace thandrosil::bridge {

namespace {

Frame invalid(std::string id, std::string error) {
  // `kind` is left alone because a new `Frame` starts as `Invalid`.
  Frame frame;
  frame.id = std::move(id);
  frame.error = "invalid frame: " + std::move(error);
  return frame;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.as_object()) {
    // The loop runs on after a match, so the last of duplicate keys wins:
    // {"kind":"x","kind":"open"} counts as open. The value must be an object, which `is_dialog`
    // checks first.
    if (m.key == key) found = &m.value;
  }
  return found;
}

bool is_dialog(const json::Value& dialog) {
  if (dialog.kind() != json::Value::Kind::Object) return false;
  const json::Value* kind = member(dialog, "kind");
  return kind && (*kind == json::Value::string("open") || *kind == json::Value::string("save"));
}

// Text frames must be valid UTF-8 or the page's WebSocket fails; a stray
// byte of a file name or an engine's output becomes U+FFFD. Structural
// characters are ASCII, so the JSON stays whole.
std::string valid_text(std::string frame) {
  if (is_valid_utf8(frame)) return frame;
  return repair_utf8(frame);
}

}  // namespace

Frame read_frame(std::string_view text) {
  window::CallEnvelope members;
  if (auto scanned = window::read_call_envelope(text, members); !scanned) {
    // A scan can fail after the id was read; the error then goes out under that id.
    return invalid(members.id.value_or("null"), scanned.error().to_string());
  }
  // Tested before the id because a ready frame needs none and gets no answer.
  if (members.ready) {
    Frame frame;
    frame.kind = Frame::Kind::Ready;
    return frame;
  }
  if (!members.id) return invalid("null", "no \"id\" number or string");
  std::string id = std::move(*members.id);
  // Checked only once the id is known, so the page can match the refusal to its call. A frame of
  // 9000000 bytes is refused against the limit of 8388608; one of exactly 8388608 passes.
  if (text.size() > kFrameLimit) {
    return invalid(std::move(id), fmt::format("{} bytes, more than the limit of {}", text.size(), kFrameLimit));
  }
  // A frame with both "cmd" and "dialog" is a call, and its dialog is ignored.
  if (members.cmd) {
    if (members.cmd->kind() != json::Value::Kind::String) return invalid(std::move(id), "\"cmd\" is not a string");
    Frame frame;
    frame.kind = Frame::Kind::Call;
    frame.id = std::move(id);
    frame.cmd = std::move(members.cmd->as_string());
    if (members.args) frame.args = std::move(*members.args);
    return frame;
  }
  if (members.dialog) {
    if (!is_dialog(*members.dialog)) {
      return invalid(std::move(id), "\"dialog\" is not an object whose \"kind\" is \"open\" or \"save\"");
    }
    Frame frame;
    frame.kind = Frame::Kind::Dialog;
    frame.id = std::move(id);
    return frame;
  }
  return invalid(std::move(id), "neither \"cmd\" nor \"dialog\"");
}

std::string answer_frame(std::string_view id, const TextResult<std::string>& answer) {
  std::string frame = "{\"id\":";
  // The id and the result are already JSON and go in unquoted, while the error is plain text and
  // needs escaping. Id 7 with result [1] gives {"id":7,"ok":true,"result":[1]}.
  frame += id;
  if (answer) {
    frame += ",\"ok\":true,\"result\":";
    frame += *answer;
  } else {
    frame += ",\"ok\":false,\"error\":";
    json::write_string(frame, answer.error());
  }
  frame += '}';
  // The page's WebSocket would drop a longer message, and the call with it,
  // without a word: the page hears why instead.
  if (frame.size() > kMessageLimit) {
    return answer_frame(id, fail_text(fmt::format("the answer is too large: {} bytes, more than the limit of {}",
                                                  frame.size(), kMessageLimit)));
  }
  return valid_text(std::move(frame));
}

std::string event_frame(std::string_view name, std::string_view payload) {
  std::string frame = "{\"event\":";
  json::write_string(frame, name);
  frame += ",\"payload\":";
  // The payload is inserted unchecked, so callers must pass valid JSON text.
  frame += payload.empty() ? std::string_view("null") : payload;
  frame += '}';
  return valid_text(std::move(frame));
}

}  // namespace thandrosil::bridge
