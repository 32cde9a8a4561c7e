// The broadcast's commands through the dispatcher: their argument errors,
// the server's life and the operator's chat as the interface sees them, and
// what spectators see of the operator's posts.
#include <future>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/gui/commands/command_support.h"
#include "tests/support/http_client.h"

namespace thandrosil::testing {
namespace {

// Compared as a whole text, so key order and spacing count too. With nothing running the status
// still carries a port and an enabled chat, while both addresses are null.
constexpr std::string_view kIdleStatus =
    R"({"running":false,"port":8787,"local_url":null,"network_url":null,"chat_enabled":true,"viewers":0})";

// The port of a status answer, 0 when it has none.
std::uint16_t port_of(std::string_view status) {
  auto value = json::parse(status);
  // An answer beginning "error: " is not JSON and ends up here, so a failed start gives 0 instead
  // of stopping the test inside the helper.
  if (!value || value->kind() != json::Value::Kind::Object) return 0;
  for (const json::Member& m : value->as_object()) {
    if (m.key == "port" && m.value.kind() == json::Value::Kind::Unsigned) {
      return static_cast<std::uint16_t>(m.value.as_unsigned());
    }
  }
  // 0 can stand for "none" because a running server reports the port it really got, even when it
  // was started with port 0.
  return 0;
}

class BroadcastCommandTest : public CommandTest {};

// Arguments are read in order, port before chatEnabled, and the first bad one is the one reported.
// Port 0 without chatEnabled therefore complains about chatEnabled, while 70000 is refused as too
// large for a u16 before the body sees it.
TEST_F(BroadcastCommandTest, ArgumentErrorsComeBeforeTheBody) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view answer;
  };
  const Case cases[] = {
      {"start_broadcast", R"({"port":70000,"chatEnabled":true})",
       "error: invalid args `port` for command `start_broadcast`: invalid value: integer `70000`, expected u16"},
      {"start_broadcast", R"({"chatEnabled":true})",
       "error: invalid args `port` for command `start_broadcast`: command start_broadcast missing required key port"},
      {"start_broadcast", R"({"port":0})",
       "error: invalid args `chatEnabled` for command `start_broadcast`: command start_broadcast missing required key "
       "chatEnabled"},
      {"start_broadcast", R"({"port":0,"chatEnabled":"yes"})",
       "error: invalid args `chatEnabled` for command `start_broadcast`: invalid type: string \"yes\", expected a "
       "boolean"},
      // Well-typed ports below 1024 reach the body and its own refusal.
      {"start_broadcast", R"({"port":80,"chatEnabled":true})", "error: choose a port from 1024 to 65535"},
      {"start_broadcast", R"({"port":1023,"chatEnabled":true})", "error: choose a port from 1024 to 65535"},
      {"send_broadcast_message", R"({"text":"hi"})",
       "error: invalid args `author` for command `send_broadcast_message`: command send_broadcast_message missing "
       "required key author"},
      {"send_broadcast_message", R"({"author":"Operator","text":null})",
       "error: invalid args `text` for command `send_broadcast_message`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    // The comparison below is one line for all rows, so the trace names the row that failed.
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
    EXPECT_EQ(answer_of(c.command, c.args), c.answer);
  }
  // Nothing started on the way.
  EXPECT_EQ(answer_of("broadcast_status"), kIdleStatus);
}

// The steps build on each other: one dispatcher goes through idle, a server without chat, idle
// again, and a server with chat. Moving a step changes the ids and refusals the later ones expect.
TEST_F(BroadcastCommandTest, TheServersLifeAndTheOperatorsChat) {
  // Nothing held: the idle status, an empty list, the refusals, and stops answered null.
  EXPECT_EQ(answer_of("broadcast_status"), kIdleStatus);
  EXPECT_EQ(answer_of("broadcast_messages"), "[]");
  EXPECT_EQ(answer_of("send_broadcast_message", R"({"author":"Operator","text":"hi"})"),
            "error: broadcast is not running");
  EXPECT_EQ(answer_of("clear_broadcast_chat"), "error: broadcast is not running");
  // Stopping is allowed with nothing running, and repeating it gives the same null.
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
  EXPECT_EQ(answer_of("stop_broadcast"), "null");

  // A server without chat on a port of the system's choice.
  const std::string quiet = answer_of("start_broadcast", R"({"port":0,"chatEnabled":false})");
  // Port 0 leaves the choice to the system, so the real port is known only from the answer. The
  // later steps need it, hence the ASSERT.
  const std::uint16_t port = port_of(quiet);
  ASSERT_NE(port, 0) << quiet;
  const std::string local = fmt::format(R"("local_url":"http://127.0.0.1:{}")", port);
  // The network address depends on the machine, so the answer is checked up to it here and after
  // it on the next line. `rfind(text, 0) == 0` means "starts with".
  EXPECT_EQ(quiet.rfind(fmt::format(R"({{"running":true,"port":{},{},"network_url":)", port, local), 0), 0u) << quiet;
  EXPECT_TRUE(quiet.ends_with(R"(,"chat_enabled":false,"viewers":0})")) << quiet;
  EXPECT_EQ(answer_of("broadcast_status"), quiet);
  // A refused second start must not alter the running server: it asked for chat, yet the next send
  // is still told that chat is disabled.
  EXPECT_EQ(answer_of("start_broadcast", R"({"port":0,"chatEnabled":true})"), "error: broadcast is already running");
  EXPECT_EQ(answer_of("send_broadcast_message", R"({"author":"Operator","text":"hi"})"), "error: chat is disabled");
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
  EXPECT_EQ(answer_of("broadcast_status"), kIdleStatus);

  // With chat, on the same port again: the numbering starts anew.
  const std::string chatty = answer_of("start_broadcast", fmt::format(R"({{"port":{},"chatEnabled":true}})", port));
  // Getting the same port back shows that the stop released it.
  ASSERT_EQ(port_of(chatty), port) << chatty;
  const std::string first = answer_of("send_broadcast_message", R"({"author":"  Operator ","text":"a\u0007b"})");
  EXPECT_EQ(first.rfind(R"({"id":1,"author":"Operator","text":"ab","timestamp":)", 0), 0u) << first;
  // A text of blanks is empty once trimmed. The refusal uses up no number, so the next message
  // gets id 2.
  EXPECT_EQ(answer_of("send_broadcast_message", R"({"author":"Operator","text":" "})"),
            "error: name and message are required");
  // Markup comes back as it was typed; the command's answer does not escape it.
  const std::string second = answer_of("send_broadcast_message", R"({"author":"Operator","text":"<b>two</b>"})");
  EXPECT_EQ(second.rfind(R"({"id":2,"author":"Operator","text":"<b>two</b>",)", 0), 0u) << second;
  // The list repeats the answers of the two sends exactly, timestamps included, oldest first.
  EXPECT_EQ(answer_of("broadcast_messages"), "[" + first + "," + second + "]");

  // Spectators list the same messages, in the tree's key order.
  HttpAnswer listing = http_exchange(port, simple_get("GET", "/api/chat"));
  EXPECT_EQ(listing.status, 200);
  // Spectators get author, id, text, where the command's answer has id, author, text. The two
  // forms are compared separately for that reason.
  EXPECT_EQ(listing.body.rfind(R"({"enabled":true,"messages":[{"author":"Operator","id":1,"text":"ab",)", 0), 0u)
      << listing.body;

  EXPECT_EQ(answer_of("clear_broadcast_chat"), "null");
  EXPECT_EQ(answer_of("broadcast_messages"), "[]");
  const std::string third = answer_of("send_broadcast_message", R"({"author":"Operator","text":"three"})");
  // Clearing removes the messages but does not restart the count, so this one is 3. Only the new
  // server above began again at 1.
  EXPECT_EQ(third.rfind(R"({"id":3,)", 0), 0u) << third;
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
  // The messages end with the server, and asking for them afterwards is an empty list, not an
  // error.
  EXPECT_EQ(answer_of("broadcast_messages"), "[]");
  EXPECT_EQ(answer_of("broadcast_status"), kIdleStatus);
}

// Each row names its state first; without a broadcast slot the dispatcher
// answers that, before any argument is read.
TEST(BroadcastCommandState, AnUnregisteredSlotIsNamed) {
  // A default ManagedState has no broadcast slot, which is the one thing this test needs from it.
  commands::Dispatcher dispatcher(commands::ManagedState{}, 1, 1);
  for (std::string_view name : {"start_broadcast", "stop_broadcast", "broadcast_status", "broadcast_messages",
                                "send_broadcast_message", "clear_broadcast_chat"}) {
    SCOPED_TRACE(name);
    std::promise<commands::Answer> promise;
    // Port 70000 would be an argument error for start_broadcast. That the answer names the state
    // instead proves the order: state first, then arguments.
    ASSERT_TRUE(dispatcher.dispatch(name, commands::CallPayload::json(*json::parse(R"({"port":70000})")),
                                    [&promise](commands::Answer a) { promise.set_value(std::move(a)); }));
    commands::Answer answer = promise.get_future().get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), fmt::format("invalid args `broadcast` for command `{}`: state not managed", name));
  }
}

}  // namespace
}  // namespace thandrosil::testing
