/*
 * Reads one JSON object straight from the text with a scanner, so that the id can be kept exactly
 * as it was written. Each member is scanned whole, then stored if its key is known and dropped
 * otherwise.
 */
#include "gui/main/envelope.h"

#include <utility>

namespace thandrosil::window {

namespace {

bool is_id(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Unsigned:
    case json::Value::Kind::Signed:
    case json::Value::Kind::Float:
    case json::Value::Kind::String:
      return true;
    default:
      return false;
  }
}

}  // namespace

json::Scanned<> read_call_envelope(std::string_view text, CallEnvelope& envelope) {
  json::Scanner scanner(text);
  // Another value is still scanned to its end, so a syntax error in it is reported ahead of "not a
  // JSON object".
  if (scanner.skip_whitespace() != '{') {
    json::Value ignored;
    if (auto scanned = scanner.scan_value(ignored); !scanned) return scanned;
    if (auto ended = scanner.end(); !ended) return ended;
    return tl::unexpected(json::Failure{"not a JSON object"});
  }
  if (auto entered = scanner.enter(); !entered) return entered;
  scanner.eat();
  bool first = true;
  for (;;) {
    auto more = scanner.next_member(first);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    scanner.eat();
    std::string key;
    if (auto r = scanner.scan_string(key); !r) return r;
    if (auto r = scanner.member_colon(); !r) return r;
    scanner.skip_whitespace();
    const std::size_t start = scanner.index();
    json::Value value;
    if (auto r = scanner.scan_value(value); !r) return r;
    if (key == "id") {
      // Cleared first, so {"id":1,"id":null} ends with no id instead of keeping the 1.
      envelope.id.reset();
      // The slice holds the value's own characters: 1.0 stays 1.0, and a string keeps its quotes.
      if (is_id(value)) envelope.id = std::string(text.substr(start, scanner.index() - start));
    } else if (key == "ready") {
      envelope.ready = value == json::Value::boolean(true);
    } else if (key == "cmd") {
      envelope.cmd = std::move(value);
    } else if (key == "args") {
      envelope.args = std::move(value);
    } else if (key == "dialog") {
      envelope.dialog = std::move(value);
    }
  }
  scanner.leave();
  if (auto r = scanner.end_object(); !r) return r;
  return scanner.end();
}

}  // namespace thandrosil::window
