// The Internet share's commands through the dispatcher, with the share's slot
// running the fake connector (tests/gui/internet/fakes): the share of the
// local server and its stops, the visitor addresses the server believes only
// while a connector runs, a stop during the start, and the failures that
// leave the local server as it was.
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/broadcast/server.h"
#include "gui/internet/share.h"
#include "tests/gui/commands/command_support.h"
#include "tests/gui/internet/share_support.h"
#include "tests/support/http_client.h"

namespace thandrosil::testing {
namespace {

// Tests compare this text whole, so key order and spacing count as much as the values. Only
// `running` and `url` differ from the text of running_share; a new connector version has to be
// changed in both.
constexpr std::string_view kIdleShare =
    R"({"running":false,"url":null,"provider":"Cloudflare Quick Tunnel","temporary":true,)"
    R"("connector_version":"2026.7.3"})";

std::string running_share(int pid) {
  return fmt::format(R"({{"running":true,"url":"https://fake-{}.trycloudflare.com","provider":"Cloudflare Quick )"
                     R"(Tunnel","temporary":true,"connector_version":"2026.7.3"}})",
                     pid);
}

class InternetCommandTest : public CommandTest {
 protected:
  InternetCommandTest() {
    // The program's slot, for the fake instead of the pinned connector.
    commands::ManagedState& state = dispatcher_->state();
    // The share gets the dispatcher's own broadcast state, so both sets of commands act on one
    // server. The slot has to be replaced here, before a test sends its first command, or the
    // start would use the connector set up by the base fixture.
    state.internet = commands::new_internet_share_state(state.broadcast, stage_.description());
  }

  broadcast::BroadcastStatus server_status() {
    return broadcast::read_broadcast_status(*dispatcher_->state().broadcast);
  }

  // Whether the server believes "cf-connecting-ip" from a loopback peer now.
  bool server_trusts_forwarded_addresses() {
    // Three things must hold in turn: the lock was obtained, the slot holds a server, and that
    // server's flag is set. A failed lock and an empty slot therefore both read as false. The
    // guard stays alive until the flag has been loaded.
    auto guard = dispatcher_->state().broadcast->slot.lock();
    return guard && **guard && (**guard)->trust_forwarded_address->load();
  }

  // Each request reaches the server from the loopback address, so the header is all that
  // distinguishes one visitor from another. Content-Length is taken from the body (35 bytes here),
  // so the text can be edited without counting again.
  int post_chat_from(std::uint16_t port, std::string_view visitor) {
    const std::string body = R"({"author":"Visitor","text":"hello"})";
    const std::string request = fmt::format(
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
        "cf-connecting-ip: {}\r\nContent-Length: {}\r\n\r\n{}",
        visitor, body.size(), body);
    return http_exchange(port, request).status;
  }

  NoProxies no_proxies_;
  // The initialiser uses `temp_` from the base class, which is built before the members of this
  // one. The constructor body can then already ask the stage for its description.
  FakeConnectorStage stage_{temp_ / "data"};
};

// The share is stopped twice to show that a repeated stop is no error. Stopping a local server
// that was never started answers null as well.
TEST_F(InternetCommandTest, NothingSharedAnswersTheIdleStatusAndStopsAnswerNull) {
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare);
  EXPECT_EQ(answer_of("stop_internet_broadcast"), "null");
  EXPECT_EQ(answer_of("stop_internet_broadcast"), "null");
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
}

// 70000 is above the u16 limit of 65535 and fails while the arguments are read. Port 0 is well
// typed, so the third case gets as far as `chatEnabled`. Only the last case passes the reading and
// is refused by the server's own range.
TEST_F(InternetCommandTest, ArgumentErrorsComeBeforeAnythingStarts) {
  struct Case {
    std::string_view args;
    std::string_view answer;
  };
  const Case cases[] = {
      {R"({"port":70000,"chatEnabled":true})",
       "error: invalid args `port` for command `start_internet_broadcast`: invalid value: integer `70000`, expected "
       "u16"},
      {R"({"chatEnabled":true})",
       "error: invalid args `port` for command `start_internet_broadcast`: command start_internet_broadcast missing "
       "required key port"},
      {R"({"port":0,"chatEnabled":null})",
       "error: invalid args `chatEnabled` for command `start_internet_broadcast`: invalid type: null, expected a "
       "boolean"},
      // A well-typed port below 1024 reaches the local server's own refusal.
      {R"({"port":80,"chatEnabled":true})", "error: choose a port from 1024 to 65535"},
  };
  // The script would let a connector publish and stay up. An empty launch list at the end thus
  // means that no call got as far as launching one.
  stage_.script("url\nhold\n");
  for (const Case& c : cases) EXPECT_EQ(answer_of("start_internet_broadcast", c.args), c.answer) << c.args;
  EXPECT_FALSE(server_status().running);
  EXPECT_TRUE(stage_.launches().empty());
}

TEST_F(InternetCommandTest, TheShareOfTheLocalServerAndItsStops) {
  stage_.script("url\nhold\n");
  ASSERT_FALSE(server_trusts_forwarded_addresses());

  // No local server yet: one is started with these settings, then shared.
  const std::string shared = answer_of("start_internet_broadcast", R"({"port":0,"chatEnabled":true})");
  // An assertion rather than an expectation, because the next line indexes the list. On failure
  // the answer is printed, which says why nothing was launched.
  ASSERT_EQ(stage_.launches().size(), 1u) << shared;
  const int first = stage_.launches()[0];
  EXPECT_EQ(shared, running_share(first));
  EXPECT_EQ(answer_of("internet_broadcast_status"), shared);
  // This status is kept as the baseline. Comparing later ones with it as a whole shows that
  // neither stopping the share nor sharing again restarted or reconfigured the server.
  const broadcast::BroadcastStatus server = server_status();
  ASSERT_TRUE(server.running);
  EXPECT_EQ(stage_.launch_record(first)[4], server.local_url.value()) << "the connector forwards to the local server";

  // While the connector runs, visitors the tunnel names are told apart.
  EXPECT_TRUE(server_trusts_forwarded_addresses());
  // The two posts have the same body and differ only in the forwarded address, so the second 200
  // is the one that shows the header being used.
  EXPECT_EQ(post_chat_from(server.port, "203.0.113.9"), 200);
  EXPECT_EQ(post_chat_from(server.port, "203.0.113.10"), 200);

  EXPECT_EQ(answer_of("stop_internet_broadcast"), "null");
  EXPECT_TRUE(FakeConnectorStage::gone(first));
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare);
  EXPECT_FALSE(server_trusts_forwarded_addresses());
  EXPECT_EQ(server_status(), server) << "the local server goes on";

  // A running local server is shared as it is: these settings are not applied.
  const std::string again = answer_of("start_internet_broadcast", R"({"port":1,"chatEnabled":false})");
  // Port 1 lies below the 1024 that a new local server demands, so a second launch is itself proof
  // that the port was not applied to the running server.
  ASSERT_EQ(stage_.launches().size(), 2u) << again;
  const int second = stage_.launches()[1];
  EXPECT_EQ(again, running_share(second));
  EXPECT_EQ(server_status(), server);

  // Both stop, the share first.
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
  // Only stop_broadcast was sent this time, so the connector must have been ended by that command
  // and not by a separate stop of the share.
  EXPECT_TRUE(FakeConnectorStage::gone(second));
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare);
  EXPECT_FALSE(server_status().running);
}

TEST_F(InternetCommandTest, AStopBroadcastDuringTheStartEndsItsConnectorAndTheStartSaysSo) {
  // The fake waits for "go" before it publishes its address, which holds the start open between
  // launch and answer for as long as the test needs.
  stage_.script("await go\nurl\nhold\n");
  // A std::promise can only be moved; holding it by shared pointer makes the callback copyable and
  // keeps the promise alive if an assertion leaves the test early. The call is dispatched directly
  // because the test must go on before the answer comes.
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> started = promise->get_future();
  ASSERT_TRUE(dispatcher_->dispatch("start_internet_broadcast",
                                    commands::CallPayload::json(*json::parse(R"({"port":0,"chatEnabled":true})")),
                                    [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
  // The stop must fall after the connector exists and before it has an address. Without this wait
  // it could arrive before there was a connector to end.
  ASSERT_TRUE(stage_.wait_for_launches(1));
  const int pid = stage_.launches()[0];
  EXPECT_EQ(answer_of("stop_broadcast"), "null");
  EXPECT_TRUE(FakeConnectorStage::gone(pid)) << "no connector outlives the local server";
  EXPECT_FALSE(server_status().running);
  // Were it still there, it would publish now.
  stage_.release(pid, "go");
  // The wait is bounded so that a lost answer fails the test; get() alone would block for good.
  ASSERT_EQ(started.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const commands::Answer answer = started.get();
  ASSERT_FALSE(answer.has_value()) << *answer;
  EXPECT_EQ(answer.error(), "the Internet share was stopped before it published its address");
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare);
  EXPECT_FALSE(server_trusts_forwarded_addresses());
}

TEST_F(InternetCommandTest, AFailedShareLeavesTheLocalServerItStartedRunning) {
  stage_.script("exit 1\n");
  EXPECT_EQ(answer_of("start_internet_broadcast", R"({"port":0,"chatEnabled":true})"),
            "error: Cloudflare connector exited before publishing a URL (exit code: 1)");
  // The local server is started before the connector, and the connector's failure does not undo
  // that step.
  EXPECT_TRUE(server_status().running);
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare);
  EXPECT_FALSE(server_trusts_forwarded_addresses());
}

TEST_F(InternetCommandTest, AShareThatCannotBeStoppedKeepsTheLocalServerRunning) {
  const std::string started = answer_of("start_broadcast", R"({"port":0,"chatEnabled":true})");
  ASSERT_TRUE(server_status().running) << started;
  // With the slot poisoned the share cannot be taken out to be stopped. stop_broadcast deals with
  // the share first, so it gives up there and never reaches the server.
  dispatcher_->state().internet->slot.poison();
  EXPECT_EQ(answer_of("stop_broadcast"), "error: Internet-share state poisoned");
  EXPECT_EQ(answer_of("stop_internet_broadcast"), "error: Internet-share state poisoned");
  EXPECT_TRUE(server_status().running);
  EXPECT_EQ(answer_of("internet_broadcast_status"), kIdleShare) << "a poisoned slot reads idle";
}

// An application handle whose data folder cannot be found.
class HomelessApp final : public commands::AppHandle {
 public:
  void emit(std::string_view, std::string_view) override {}
  void request_exit(int) override {}
  TextResult<> notify(std::string_view, std::string_view) override { return {}; }
  TextResult<std::filesystem::path> data_folder() override { return fail_text("no data folder here"); }
};

// Sends one command to a dispatcher that has no fixture around it and waits for the answer. `args`
// must be valid JSON, since the parse result is dereferenced without a check.
commands::Answer call_once(commands::Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> answer = promise->get_future();
  EXPECT_TRUE(dispatcher.dispatch(name, commands::CallPayload::json(*json::parse(args)),
                                  [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
  EXPECT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready) << name;
  return answer.get();
}

// The local server is already up when the data folder is asked for, so the error leaves it
// running. The pinned connector is only described here: the start fails before one could be
// launched.
TEST(InternetCommandState, AnAppDataFolderThatCannotBeFoundIsNamedAndTheServerStays) {
  commands::ManagedState state;
  state.app = std::make_shared<HomelessApp>();
  state.broadcast = std::make_shared<broadcast::BroadcastState>();
  state.internet = commands::new_internet_share_state(state.broadcast, internet::pinned_connector());
  commands::Dispatcher dispatcher(state, 1, 1);
  commands::Answer answer = call_once(dispatcher, "start_internet_broadcast", R"({"port":0,"chatEnabled":true})");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "cannot locate the app data directory: no data folder here");
  EXPECT_TRUE(broadcast::read_broadcast_status(*state.broadcast).running);
}

// `state.internet` is left null on purpose. The arguments are bad too, with port 70000 and no
// `chatEnabled`, yet the answer names the state, so the missing slot is reported ahead of them.
TEST(InternetCommandState, AnUnregisteredShareSlotIsNamed) {
  commands::ManagedState state;
  state.app = std::make_shared<HomelessApp>();
  state.broadcast = std::make_shared<broadcast::BroadcastState>();
  commands::Dispatcher dispatcher(state, 1, 1);
  for (std::string_view name :
       {"stop_broadcast", "stop_internet_broadcast", "internet_broadcast_status", "start_internet_broadcast"}) {
    commands::Answer answer = call_once(dispatcher, name, R"({"port":70000})");
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), fmt::format("invalid args `internet` for command `{}`: state not managed", name));
  }
  EXPECT_FALSE(broadcast::read_broadcast_status(*state.broadcast).running);
}

}  // namespace
}  // namespace thandrosil::testing
