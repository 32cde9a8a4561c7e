// The request side of the broadcast server: the routes "/" (the spectator
// page with its security headers), "/api/snapshot" (the viewer snapshot),
// "/api/chat" (the listing, and a spectator's post) and "/ws" (the viewer
// WebSocket), and the client address the chat's rate limit is keyed on.
//
// Threads: the handlers run on the server's workers, two possibly at once;
// each holds its own reference to the shared state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gui/broadcast/shared.h"
#include "gui/net/http.h"

namespace thandrosil::broadcast {

// The spectator page's content-security-policy (194 characters).
inline constexpr std::string_view kSpectatorPolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; form-action 'self'";

// The address a post counts against: the peer's, except that a loopback peer
// speaking for the Internet share (only while its connector runs) names the
// client in its first "cf-connecting-ip" header (printable bytes or tabs, one
// whole IP address). The port never counts.
std::string chat_client_address(const net::Request& request, bool trust_forwarded_address);

// The answer to a chat post: 415, 413, 400, 422 (the body reader), then the
// chat's own refusals (403, 400, 429), or 200 with the message in record order.
net::Response post_chat(const BroadcastShared& shared, const net::Request& request);

// Every route of the server, each handler with `shared`.
net::Router build_broadcast_router(std::shared_ptr<const BroadcastShared> shared);

}  // namespace thandrosil::broadcast
