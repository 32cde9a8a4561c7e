/*
 * Turns page addresses into asset keys, posted messages into checked requests, and results and
 * events into text for the page. Command calls go through the shared envelope reader, while dialog
 * requests are parsed whole and picked apart by the helpers below. Both readers stop at the first
 * failed check and return its text behind a fixed prefix. No state is kept between calls.
 */
#include "gui/main/protocol.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/json_text.h"
#include "gui/main/envelope.h"

namespace thandrosil::window {

namespace {

constexpr std::string_view kCallError = "invalid command call: ";
constexpr std::string_view kDialogError = "invalid dialog request: ";

// The value of `key` in the object; as with the page's JSON.parse, the last
// of repeated keys counts.
const json::Value* member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : object.as_object()) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

// A JSON null counts as a missing key, so the page may send null for an option it does not set.
bool absent(const json::Value* value) { return value == nullptr || value->is_null(); }

// The message read as one JSON object, or the reader's complaint after `prefix`.
TextResult<json::Value> read_object(std::string_view text, std::string_view prefix) {
  // The size is checked before parsing, so an oversized message costs no parse; exactly 8388608
  // bytes still passes.
  if (text.size() > kMaxMessageBytes) {
    return fail_text(fmt::format("{}{} bytes, more than the limit of {}", prefix, text.size(), kMaxMessageBytes));
  }
  json::Scanned<json::Value> value = json::parse(text);
  if (!value) return fail_text(fmt::format("{}{}", prefix, value.error().to_string()));
  if (value->kind() != json::ValueKind::Object) return fail_text(fmt::format("{}not a JSON object", prefix));
  return std::move(*value);
}

// There are three outcomes: an error for a value of another type, an empty optional for a missing
// or null key, and otherwise the text, which may be empty. The error prefix is fixed, so this
// serves dialog requests only.
TextResult<std::optional<std::string>> optional_text(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (absent(value)) return std::optional<std::string>();
  if (value->kind() != json::ValueKind::String)
    return fail_text(fmt::format("{}\"{}\" is not text", kDialogError, key));
  return std::optional<std::string>(value->as_string());
}

// One malformed entry refuses the whole list. A missing or null "filters" gives an empty list, but
// inside an entry both "name" and "extensions" are required and null is refused; an empty
// "extensions" array is accepted.
TextResult<std::vector<FileFilter>> read_filters(const json::Value& object) {
  const json::Value* value = member(object, "filters");
  std::vector<FileFilter> filters;
  if (absent(value)) return filters;
  const auto bad = [] {
    return fail_text(fmt::format("{}\"filters\" is not a list of {{name, extensions}}", kDialogError));
  };
  if (value->kind() != json::ValueKind::Array) return bad();
  for (const json::Value& item : value->as_array()) {
    if (item.kind() != json::ValueKind::Object) return bad();
    const json::Value* name = member(item, "name");
    const json::Value* extensions = member(item, "extensions");
    if (name == nullptr || name->kind() != json::ValueKind::String) return bad();
    if (extensions == nullptr || extensions->kind() != json::ValueKind::Array) return bad();
    FileFilter filter{name->as_string(), {}};
    for (const json::Value& extension : extensions->as_array()) {
      if (extension.kind() != json::ValueKind::String) return bad();
      filter.extensions.push_back(extension.as_string());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(kOriginPrefix); }

std::optional<std::string> asset_key_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view path = uri.substr(kOriginPrefix.size() - 1);  // keeps the "/"
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

// Checks run in the order size, syntax, id, command name, so a call lacking both of the last two
// reports "no id". The "ready" and "dialog" members are ignored here.
TextResult<CommandCall> read_command_call(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return fail_text(fmt::format("{}{} bytes, more than the limit of {}", kCallError, text.size(), kMaxMessageBytes));
  }
  CallEnvelope call;
  if (auto scanned = read_call_envelope(text, call); !scanned) {
    return fail_text(fmt::format("{}{}", kCallError, scanned.error().to_string()));
  }
  // The id is only required to be there; the returned call does not carry it.
  if (!call.id) return fail_text(fmt::format("{}no id", kCallError));
  if (!call.cmd || call.cmd->kind() != json::ValueKind::String)
    return fail_text(fmt::format("{}no command name", kCallError));
  return CommandCall{std::move(call.cmd->as_string()),
                     commands::CallPayload::json(call.args ? std::move(*call.args) : json::Value())};
}

// Every handler name other than "dialog" gets the command call wording.
std::string not_text_error(std::string_view handler) {
  return fmt::format("invalid {}: the message is not text", handler == "dialog" ? "dialog request" : "command call");
}

// The kind is settled first, because the folder check and the choice of the start key depend on
// it.
TextResult<DialogRequest> read_dialog_request(std::string_view text) {
  TextResult<json::Value> object = read_object(text, kDialogError);
  if (!object) return fail_text(std::move(object.error()));
  DialogRequest request;
  const json::Value* kind = member(*object, "kind");
  if (kind != nullptr && kind->kind() == json::ValueKind::String && kind->as_string() == "open") {
    request.kind = DialogRequest::Kind::Open;
  } else if (kind != nullptr && kind->kind() == json::ValueKind::String && kind->as_string() == "save") {
    request.kind = DialogRequest::Kind::Save;
  } else {
    return fail_text(fmt::format("{}\"kind\" must be \"open\" or \"save\"", kDialogError));
  }
  const json::Value* folder = member(*object, "folder");
  if (!absent(folder)) {
    if (folder->kind() != json::ValueKind::Bool)
      return fail_text(fmt::format("{}\"folder\" is not true or false", kDialogError));
    request.folder = folder->as_bool();
  }
  // Only a true "folder" conflicts with saving; an explicit false passes.
  if (request.folder && request.kind == DialogRequest::Kind::Save) {
    return fail_text(fmt::format("{}a save dialog picks a file, not a folder", kDialogError));
  }
  auto title = optional_text(*object, "title");
  if (!title) return fail_text(std::move(title.error()));
  request.title = std::move(*title);
  auto filters = read_filters(*object);
  if (!filters) return fail_text(std::move(filters.error()));
  request.filters = std::move(*filters);
  // Only the key that belongs to the kind is read: an open request's "defaultPath" is ignored,
  // whatever its type.
  auto start = optional_text(*object, request.kind == DialogRequest::Kind::Open ? "directory" : "defaultPath");
  if (!start) return fail_text(std::move(start.error()));
  request.start = std::move(*start);
  return request;
}

// A cancelled dialog gives the bare word null, while a file path reading null would arrive in
// quotes, so the page can tell them apart.
std::string dialog_answer(const std::optional<std::string>& path) {
  if (!path) return "null";
  std::string out;
  json::write_string(out, *path);
  return out;
}

// The name is escaped but the payload is not, so a payload that is not one valid JSON value would
// spoil the whole envelope. The name "tick" with an empty payload gives
// {"event":"tick","payload":null}.
std::string event_envelope(std::string_view name, std::string_view json_payload) {
  std::string out = "{\"event\":";
  json::write_string(out, name);
  out += ",\"payload\":";
  out += json_payload.empty() ? std::string_view("null") : json_payload;
  out += '}';
  return out;
}

std::string receive_script(std::span<const std::string> envelopes) {
  // A JSON string is a string literal of the page's script as well (line and
  // paragraph separators included, since ES2019).
  std::string script = "(function(r){if(!r)return;";
  for (const std::string& envelope : envelopes) {
    script += "r.receive(";
    // The envelope is already JSON text and is quoted once more here, so the receiver gets a
    // string to parse, not an object: {"event":"tick"} is written as "{\"event\":\"tick\"}".
    json::write_string(script, envelope);
    script += ");";
  }
  // The receiver is looked up once, as the function's argument, and serves all the calls above.
  script += "})(window.__thandrosil);";
  return script;
}

}  // namespace thandrosil::window
