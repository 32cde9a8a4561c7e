// What the bridge asks of every HTTP request before it serves it, and what
// it puts on every answer. Only this machine's browser, holding the token of
// this start, may use the bridge:
// - the token is the first segment of the path ("/TOKEN/..."), compared in
//   constant time;
// - the Host header is exactly "127.0.0.1:PORT" or "localhost:PORT", so a
//   page of another site cannot reach the bridge through a name it rebinds
//   to the loopback address;
// - an Origin header, when present, is exactly "http://127.0.0.1:PORT" or
//   "http://localhost:PORT", so a page of another origin cannot open the
//   WebSocket (browsers send Origin on every handshake).
// A request failing any of these is answered 403 and runs nothing.
//
// Pure functions over plain values: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/net/http.h"

namespace thandrosil::bridge {

// A new token: 128 bits of the system's random source in lower-case hex.
// Errors: the random source's failure text.
TextResult<std::string> make_token();

// The request's path after "/TOKEN" ("/", "/app.js", ""), or nothing when
// the first segment is not the token.
std::optional<std::string_view> path_under_token(std::string_view path, std::string_view token);

// Host (exactly one) and Origin (at most one) as above.
bool host_and_origin_allowed(const net::Request& request, std::uint16_t port);

// Whether an Accept-Encoding value accepts Brotli: "br", or "*" without a
// "br" of its own, with a weight above zero.
bool accepts_brotli(std::string_view accept_encoding);

// The page's content security policy: its own origin for everything, inline
// styles, and connections only to its own WebSocket.
std::string content_security_policy(std::uint16_t port, std::string_view token);

}  // namespace thandrosil::bridge
