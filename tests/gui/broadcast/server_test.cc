/*
 * Drives the broadcast through the calls its operator has: start, stop, read the status, and post,
 * list and clear chat messages. All of them work on one BroadcastState, which is idle until a
 * start succeeds and idle again after a stop. A refused start leaves the state as it was, and each
 * started server begins with an empty chat. Operator posts reach the chat directly, without an
 * HTTP request.
 */
#include "gui/broadcast/server.h"

#include <string>

#include <gtest/gtest.h>

#include "broadcast_support.h"
#include "gui/net/http.h"
#include "gui/records/conventions.h"

namespace thandrosil::broadcast {
namespace {

TEST(BroadcastStatusText, IdleStatusAndItsText) {
  BroadcastState state;
  BroadcastStatus idle = read_broadcast_status(state);
  EXPECT_EQ(idle, idle_broadcast_status());
  EXPECT_EQ(write_broadcast_status(idle),
            R"({"running":false,"port":8787,"local_url":null,"network_url":null,"chat_enabled":true,"viewers":0})");
  // The values stand in the order of the written keys: running, port, local_url, network_url,
  // chat_enabled, viewers. An address that is not set is written as null and not left out.
  BroadcastStatus running{true, 8787, "http://127.0.0.1:8787", std::nullopt, false, 3};
  EXPECT_EQ(write_broadcast_status(running),
            R"({"running":true,"port":8787,"local_url":"http://127.0.0.1:8787","network_url":null,)"
            R"("chat_enabled":false,"viewers":3})");
  EXPECT_EQ(to_json(running), write_broadcast_status(running));  // the generic answer of the commands
}

TEST(BroadcastStart, PortRules) {
  BroadcastState state;
  Session session = new_session();
  // 1023 is the last port below the allowed range. The refusal happens before anything is kept, as
  // the idle status after the loop shows.
  for (std::uint16_t port : {1, 80, 1023}) {
    auto refused = start_broadcast_server(state, session, port, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "choose a port from 1024 to 65535");
  }
  EXPECT_EQ(read_broadcast_status(state), idle_broadcast_status());

  // Port 0 is exempt from the range rule: the system picks a free port, and the status reports the
  // port actually opened.
  auto started = start_broadcast_server(state, session, 0, false);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_NE(started->port, 0);
  EXPECT_EQ(started->local_url, "http://127.0.0.1:" + std::to_string(started->port));
  // A machine may have no network address to offer, so the URL is checked only when there is one.
  if (started->network_url) {
    EXPECT_TRUE(started->network_url->ends_with(":" + std::to_string(started->port)));
  }
  EXPECT_FALSE(started->chat_enabled);
  EXPECT_EQ(read_broadcast_status(state), *started);

  // Port 0 could be opened again without a clash, so this refusal comes from the running state and
  // not from a busy port. The first server's status must survive it unchanged.
  auto second = start_broadcast_server(state, session, 0, true);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "broadcast is already running");
  EXPECT_EQ(read_broadcast_status(state), *started);
}

TEST(BroadcastStart, ABusyPortIsRefusedWithTheSystemsText) {
  // The listener has to stay alive through the start below, since it is what keeps the port
  // occupied.
  auto holder = net::Listener::open_any_ipv4(0);
  ASSERT_TRUE(holder.has_value());
  BroadcastState state;
  auto refused = start_broadcast_server(state, new_session(), holder->port(), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "cannot open broadcast port " + std::to_string(holder->port()) + ": Address already in use");
  EXPECT_EQ(read_broadcast_status(state), idle_broadcast_status());
}

TEST(BroadcastStop, StopsAreAnsweredWithNothingHeldAndAStartOnTheSamePortFollows) {
  BroadcastState state;
  Session session = new_session();
  // Stopping with nothing running is a success, and so is doing it twice, so a caller need not
  // check the status first.
  EXPECT_TRUE(stop_broadcast_server(state).has_value());
  EXPECT_TRUE(stop_broadcast_server(state).has_value());
  auto first = start_broadcast_server(state, session, 0, true);
  ASSERT_TRUE(first.has_value());
  auto message = post_operator_message(state, "Operator", "hello");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->id, 1u);
  EXPECT_EQ(testing::http_exchange(first->port, testing::simple_get("GET", "/api/snapshot")).status, 200);
  EXPECT_TRUE(stop_broadcast_server(state).has_value());
  EXPECT_EQ(read_broadcast_status(state), idle_broadcast_status());

  auto again = start_broadcast_server(state, session, first->port, true);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->port, first->port);
  // The chat goes with its server: the earlier message is gone and ids begin at 1 again, unlike a
  // clear, which keeps the count.
  EXPECT_TRUE(list_chat_messages(state).empty());
  EXPECT_EQ(post_operator_message(state, "Operator", "again")->id, 1u);
  EXPECT_EQ(testing::http_exchange(again->port, testing::simple_get("GET", "/api/snapshot")).status, 200);
}

TEST(OperatorChat, AnswersWithoutAServer) {
  BroadcastState state;
  // Listing has a harmless answer without a server, an empty list, while posting and clearing
  // report an error.
  EXPECT_TRUE(list_chat_messages(state).empty());
  EXPECT_EQ(post_operator_message(state, "Operator", "x").error(), "broadcast is not running");
  EXPECT_EQ(clear_chat_messages(state).error(), "broadcast is not running");
}

TEST(OperatorChat, PostsListsAndClears) {
  RunningBroadcast served;
  // Three posts in a row all pass: the wait that visitors must keep between posts does not hold
  // the operator up.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(post_operator_message(served.state, "Operator", "m").has_value());
  EXPECT_EQ(post_operator_message(served.state, "Operator", " ").error(), "name and message are required");
  EXPECT_EQ(list_chat_messages(served.state).size(), 3u);
  EXPECT_TRUE(clear_chat_messages(served.state).has_value());
  EXPECT_TRUE(list_chat_messages(served.state).empty());
  // Ids 1 to 3 were used before the clear, and the blank post took none, so the next is 4. A
  // reused id could be mistaken for a message already seen.
  EXPECT_EQ(post_operator_message(served.state, "Operator", "next")->id, 4u);

  RunningBroadcast disabled(false);
  EXPECT_EQ(post_operator_message(disabled.state, "Operator", "x").error(), "chat is disabled");
}

}  // namespace
}  // namespace thandrosil::broadcast
