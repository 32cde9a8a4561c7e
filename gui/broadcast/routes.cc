/*
 * Serves the spectator page, the snapshot, the chat and the viewer socket as routes over one
 * shared state. A chat post is checked for content type, size, syntax and shape, in that order,
 * before the store sees it. An accepted message then goes to the viewers through the fan-out
 * channel and back to its sender as JSON. The handlers that need the state hold a shared pointer
 * to it, so it lives at least as long as they do.
 */
#include "gui/broadcast/routes.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "core/base/json_text.h"
#include "gui/broadcast/viewer.h"

namespace thandrosil::broadcast {

namespace {

net::Response text_answer(unsigned status, std::string text) {
  net::Response response;
  response.status = status;
  response.headers.push_back(net::Header{"content-type", "text/plain; charset=utf-8"});
  response.body = std::move(text);
  return response;
}

net::Response json_answer(std::string text) {
  net::Response response;
  response.headers.push_back(net::Header{"content-type", "application/json"});
  response.body = std::move(text);
  return response;
}

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// "application/json", "application/x+json; charset=utf-8", …
bool names_json(const std::string* content_type) {
  if (!content_type) return false;
  // Without a ";" the search gives npos and the whole value is taken; "Application/JSON ;
  // charset=utf-8" becomes "application/json".
  std::string mime = lower_trimmed(std::string_view(*content_type).substr(0, content_type->find(';')));
  std::size_t slash = mime.find('/');
  if (slash == std::string::npos || mime.substr(0, slash) != "application") return false;
  std::string_view subtype = std::string_view(mime).substr(slash + 1);
  // The size test asks for something before the suffix: "x+json" passes, "+json" alone does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::string_view kind_name(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      return "null";
    case json::Value::Kind::Bool:
      return "boolean";
    case json::Value::Kind::Unsigned:
    case json::Value::Kind::Signed:
      return "integer";
    case json::Value::Kind::Float:
      return "floating point";
    case json::Value::Kind::String:
      return "string";
    case json::Value::Kind::Array:
      return "sequence";
    case json::Value::Kind::Object:
      return "map";
  }
  // Reached only for a kind outside the cases above, so that every path returns a name.
  return "value";
}

constexpr std::string_view kParseFailed = "Failed to parse the request body as JSON: ";
constexpr std::string_view kShapeFailed = "Failed to deserialize the JSON body into the target type: ";

// 422 marks a body that is valid JSON of the wrong shape; bad syntax is answered 400.
net::Response shape_failure(std::string detail) { return text_answer(422, std::string(kShapeFailed) + detail); }

// Where a third element of the top array starts, as the reader reports
// trailing text.
std::string third_element_failure(std::string_view body) {
  json::Scanner scanner(body);
  scanner.skip_whitespace();
  if (!scanner.enter()) return std::string(json::text::kTrailingCharacters);
  scanner.eat();
  bool first = true;
  // After two passes the scanner has read two elements and asks for the third, and the error is
  // taken there so that it carries that position. The caller has already parsed this body in full,
  // so the breaks are fallbacks that lead to the same text without a position.
  for (int n = 0;; ++n) {
    auto more = scanner.next_element(first);
    if (!more || !*more) break;
    if (n == 2) return scanner.peek_error(json::text::kTrailingCharacters).to_string();
    json::Value ignored;
    if (!scanner.scan_value(ignored)) break;
  }
  return std::string(json::text::kTrailingCharacters);
}

// The body as a ChatInput, or the answer that refuses it.
std::variant<ChatInput, net::Response> read_chat_input(const net::Request& request) {
  if (!names_json(request.header("content-type"))) {
    return text_answer(415, "Expected request with `Content-Type: application/json`");
  }
  if (request.body_too_large) return text_answer(413, "Failed to buffer the request body: length limit exceeded");
  json::Scanned<json::Value> parsed = json::parse(request.body);
  if (!parsed) return text_answer(400, std::string(kParseFailed) + parsed.error().to_string());
  const json::Value& value = *parsed;
  ChatInput input;
  // The array form goes by position: ["Ann","hi"] means the same as {"author":"Ann","text":"hi"}.
  if (value.kind() == json::Value::Kind::Array) {
    const json::Array& items = value.as_array();
    // Too many elements count as a syntax failure (400), too few as a wrong shape (422).
    if (items.size() > 2) return text_answer(400, std::string(kParseFailed) + third_element_failure(request.body));
    if (items.size() < 2) {
      return shape_failure(fmt::format("invalid length {}, expected struct ChatInput with 2 elements", items.size()));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (items[i].kind() != json::Value::Kind::String) {
        return shape_failure(fmt::format("[{}]: invalid type: {}, expected a string", i, kind_name(items[i])));
      }
    }
    input.author = items[0].as_string();
    input.text = items[1].as_string();
    return input;
  }
  if (value.kind() != json::Value::Kind::Object) {
    return shape_failure(fmt::format("invalid type: {}, expected struct ChatInput", kind_name(value)));
  }
  bool have_author = false;
  bool have_text = false;
  for (const json::Member& member : value.as_object()) {
    bool is_author = member.key == "author";
    // Other keys are skipped whatever their value, so a sender may add fields without being
    // refused.
    if (!is_author && member.key != "text") continue;
    bool& have = is_author ? have_author : have_text;
    // Tested before the type, so for {"text":"a","text":1} the answer names the duplicate and not
    // the integer.
    if (have) return shape_failure(fmt::format("duplicate field `{}`", member.key));
    have = true;
    if (member.value.kind() != json::Value::Kind::String) {
      return shape_failure(fmt::format("{}: invalid type: {}, expected a string", member.key, kind_name(member.value)));
    }
    (is_author ? input.author : input.text) = member.value.as_string();
  }
  // With both fields missing only `author` is named. An empty string passes here and is refused by
  // the store after cleaning.
  if (!have_author) return shape_failure("missing field `author`");
  if (!have_text) return shape_failure("missing field `text`");
  return input;
}

bool printable_header(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // A tab and the bytes 32 to 126 pass. An empty value passes as well and is left to the address
    // parser.
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

}  // namespace

std::string chat_client_address(const net::Request& request, bool trust_forwarded_address) {
  // The header is believed only with the setting on and the connection coming from this machine,
  // as from a local proxy. Taken from any peer, it would let a sender name a new address in each
  // post and never meet the rate limit. When the header is missing or does not parse, the peer's
  // own address is used.
  if (trust_forwarded_address && request.peer.loopback) {
    if (const std::string* forwarded = request.header("cf-connecting-ip"); forwarded && printable_header(*forwarded)) {
      // The parsed address's text is returned rather than the header's, because this string is the
      // key of the rate-limit map.
      if (std::optional<net::IpAddress> client = net::parse_ip_address(*forwarded)) return client->text;
    }
  }
  return request.peer.text;
}

net::Response post_chat(const BroadcastShared& shared, const net::Request& request) {
  std::variant<ChatInput, net::Response> input = read_chat_input(request);
  if (net::Response* refused = std::get_if<net::Response>(&input)) return std::move(*refused);
  // The setting is read anew for each post, so a change applies from the next one on.
  std::string client = chat_client_address(request, shared.trust_forwarded_address->load());
  PostOutcome outcome = post_chat_message(*shared.chat, std::get<ChatInput>(input), client);
  if (const ChatRefusal* refusal = std::get_if<ChatRefusal>(&outcome)) {
    return text_answer(refusal->status, refusal->text);
  }
  // Viewers are told only after the store has numbered, stamped and kept the message. A false from
  // the send means that nobody is watching, which does not fail the post.
  const ChatMessage& message = std::get<ChatMessage>(outcome);
  (void)shared.fanout->send(chat_frame(message));
  return json_answer(write_chat_message(message));
}

net::Router build_broadcast_router(std::shared_ptr<const BroadcastShared> shared) {
  net::Router router;
  router.get("/", [](const net::Request&) -> net::Outcome {
    net::Response page;
    page.headers = {
        {"content-type", "text/html; charset=utf-8"},
        {"cache-control", "no-store"},
        {"x-content-type-options", "nosniff"},
        {"referrer-policy", "no-referrer"},
        {"content-security-policy", std::string(kSpectatorPolicy)},
    };
    page.body = std::string(kSpectatorPage);
    return page;
  });
  router.get("/api/snapshot", [shared](const net::Request&) -> net::Outcome {
    // The snapshot is taken anew for each request, so the answer shows the session at that moment.
    return json_answer(frame_text(take_viewer_snapshot(shared->session)));
  });
  router.get("/api/chat", [shared](const net::Request&) -> net::Outcome {
    json::Array messages;
    for (const ChatMessage& message : read_chat_state(*shared->chat)) {
      messages.push_back(chat_message_to_value(message));
    }
    // The flag travels with the list, so a reader can tell a disabled chat from one in which
    // nothing has been said yet.
    json::Value listing = json::Value::object({{"enabled", json::Value::boolean(shared->chat->enabled())},
                                               {"messages", json::Value::array(std::move(messages))}});
    return json_answer(frame_text(listing));
  });
  router.post("/api/chat",
              [shared](const net::Request& request) -> net::Outcome { return post_chat(*shared, request); });
  router.get(
      "/ws",
      [shared](const net::Request&) -> net::Outcome {
        // The inner function captures its own shared pointer because it may run after this handler
        // has returned.
        return net::Upgrade{[shared](net::Waker waker) { return serve_viewer_socket(shared, std::move(waker)); }};
      },
      false);
  return router;
}

}  // namespace thandrosil::broadcast
