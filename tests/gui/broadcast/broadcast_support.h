// A running broadcast server on a port of the system's choice, for the tests
// of its routes and viewer feed.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/json_text.h"

#include "gui/broadcast/server.h"
#include "gui/session/state.h"
#include "support/http_client.h"

namespace thandrosil::testing {

// The "type" of a frame's text, or "" when it is no JSON object with one.
inline std::string frame_type(const std::string& frame) {
  auto parsed = json::parse(frame);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return "";
  for (const json::Member& m : parsed->as_object()) {
    if (m.key == "type" && m.value.kind() == json::Value::Kind::String) return m.value.as_string();
  }
  return "";
}

// Reads frames until one of `type` arrives (bounded in count); its text, or
// "" at the end of the stream or the bound.
inline std::string read_frame_of_type(TestSocket& socket, const std::string& type, int max_frames = 50) {
  for (int i = 0; i < max_frames; ++i) {
    std::optional<std::string> frame = socket.read_frame();
    if (!frame) return "";
    if (frame_type(*frame) == type) return *frame;
  }
  return "";
}

}  // namespace thandrosil::testing

namespace thandrosil::broadcast {

struct RunningBroadcast {
  BroadcastState state;
  Session session = new_session();
  std::uint16_t port = 0;

  explicit RunningBroadcast(bool chat_enabled = true, BroadcastOptions options = {}) {
    auto started = start_broadcast_server(state, session, 0, chat_enabled, options);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    if (started) port = started->port;
  }

  testing::HttpAnswer get(std::string_view path, std::string_view method = "GET") {
    return testing::http_exchange(port, testing::simple_get(method, path), method == "HEAD");
  }

  testing::HttpAnswer post_chat(std::string_view body, std::string_view content_type = "application/json",
                                std::string_view extra_headers = "") {
    std::string request = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!content_type.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
    request += std::string(extra_headers);
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    return testing::http_exchange(port, request);
  }

  std::uint64_t viewers() { return read_broadcast_status(state).viewers; }
};

}  // namespace thandrosil::broadcast
