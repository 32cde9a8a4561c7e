// The window's side of the page protocol, apart from GTK and WebKit: the
// app scheme's origin and the policy its responses carry, the messages the
// page posts (a command call, a file-dialog request) read into values, and
// the texts the window sends back (a dialog's answer, the script that hands
// events to the page). doc/window.md describes the protocol.
//
// The page lives at thandrosil://app/ (a fixed origin, so its local storage
// is the same at every start). It posts to three script message handlers:
// "invoke" (a command call, answered), "dialog" (a file dialog, answered) and
// "ready" (its listeners are attached). Events reach it as calls of
// window.__thandrosil.receive with the text {"event": NAME, "payload": VALUE}.
//
// Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/commands/args.h"

namespace thandrosil::window {

// ---------------------------------------------------------------------------
// The app scheme

inline constexpr std::string_view kScheme = "thandrosil";
// Every page address begins with this; the page itself is kPageUri.
inline constexpr std::string_view kOriginPrefix = "thandrosil://app/";
inline constexpr std::string_view kPageUri = "thandrosil://app/index.html";

// The policy every response of the scheme carries as its
// Content-Security-Policy header: scripts and the rest from the page's own
// origin only, styles from there and inline (the views set element styles),
// no network connections at all (commands travel through the script message
// handlers, which no fetch or socket can reach), no plugins, no <base>, no
// form posts and no framing of the page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Whether the page may be at `uri`: an address of the app origin. Navigation
// anywhere else is refused.
bool is_app_uri(std::string_view uri);

// The asset key ("/index.html") a request of the scheme names: the path of an
// app-origin address without its query and fragment; nothing for another
// origin.
std::optional<std::string> asset_key_of(std::string_view uri);

// ---------------------------------------------------------------------------
// Command calls

// The largest message the page may post, in bytes; a larger one is refused
// unread. Far above any configuration or setup the interface sends.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{8} << 20;

struct CommandCall {
  std::string name;
  commands::CallPayload payload;  // the "args" value; null when the call has none
};

// Reads the text the page posts to "invoke", JSON.stringify({id, cmd, args}):
// an object with an "id" (a number or a string, the page's own), a string
// "cmd" and any "args". Errors, each beginning "invalid command call: ": the
// size ("{n} bytes, more than the limit of {limit}"), the JSON reader's text,
// "not a JSON object", "no id", "no command name".
TextResult<CommandCall> read_command_call(std::string_view text);

// The error of a message to "invoke" or "dialog" that is not text at all.
std::string not_text_error(std::string_view handler);

// ---------------------------------------------------------------------------
// File dialogs

struct FileFilter {
  std::string name;                     // "Tournament configuration"
  std::vector<std::string> extensions;  // "toml", without the dot
};

struct DialogRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  bool folder = false;               // open: pick one folder instead of a file
  std::optional<std::string> title;  // the dialog's own title when absent
  std::vector<FileFilter> filters;
  std::optional<std::string> start;  // open: "directory", the folder shown first;
                                     // save: "defaultPath", the proposed file
};

// Reads the text the page posts to "dialog", JSON.stringify({kind: "open" or
// "save", title, filters, directory or defaultPath, folder}); every key but
// "kind" may be absent or null. Errors begin "invalid dialog request: ".
TextResult<DialogRequest> read_dialog_request(std::string_view text);

// A dialog's answer as the page receives it: the chosen absolute path as a
// JSON string, or null when the dialog was cancelled.
std::string dialog_answer(const std::optional<std::string>& path);

// ---------------------------------------------------------------------------
// Events

// {"event":NAME,"payload":PAYLOAD}; an empty payload is null. `json_payload`
// is one JSON value of our own writers and is copied as it stands.
std::string event_envelope(std::string_view name, std::string_view json_payload);

// The script that hands the envelopes to the page in order, each as a string
// literal; it does nothing on a page without the receiver.
std::string receive_script(std::span<const std::string> envelopes);

}  // namespace thandrosil::window
