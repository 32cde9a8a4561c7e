/*
 * Checks the text functions between the page and the program: which URIs belong to the app's own
 * origin, how command calls and dialog requests are read, and how dialog answers and events are
 * written back. The tests share no state and open no window: strings go in, and what comes out is
 * compared. The two readers give either a value or an error, so a test asserts which one it has
 * before it looks inside. Refusal texts are compared whole, so rewording one in a reader means
 * changing it here.
 */
#include "gui/main/protocol.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace thandrosil::window {
namespace {

TEST(AppScheme, OnlyTheAppOriginIsThePagesAndItsPathsAreAssetKeys) {
  struct Case {
    const char* uri;
    // nullopt stands for a URI outside the app origin, which differs from a key that names no
    // asset.
    std::optional<std::string> key;
  };
  for (const Case& c :
       {Case{"thandrosil://app/index.html", "/index.html"}, Case{"thandrosil://app/", "/"},
        Case{"thandrosil://app/app.js?v=2#top", "/app.js"}, Case{"thandrosil://app/styles.css#x", "/styles.css"},
        Case{"thandrosil://app/../etc/passwd", "/../etc/passwd"},  // not an asset: find_asset says no
        Case{"thandrosil://other/index.html", std::nullopt}, Case{"thandrosil://app", std::nullopt},
        Case{"thandrosil://application/", std::nullopt}, Case{"https://app/index.html", std::nullopt},
        Case{"file:///index.html", std::nullopt}, Case{"about:blank", std::nullopt},
        Case{"data:text/html,<p>x</p>", std::nullopt}}) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(asset_key_of(c.uri), c.key);
    // The two functions must agree on every URI here, or a page could be let in whose assets have
    // no key, or the reverse.
    EXPECT_EQ(is_app_uri(c.uri), c.key.has_value());
  }
}

TEST(CommandCalls, AWellFormedCallGivesItsNameAndArguments) {
  auto call = read_command_call(R"({"id":7,"cmd":"snapshot","args":{"selectedGame":3}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "snapshot");
  // The kind is asserted first because the value is only looked at for a JSON payload.
  ASSERT_EQ(call->payload.kind, commands::CallPayload::Kind::Json);
  std::string args;
  // Writing the value back to text compares the whole argument tree at once, including that 3
  // stayed a number.
  json::write_value(args, call->payload.value);
  EXPECT_EQ(args, R"({"selectedGame":3})");

  // A string id is the page's too; a call without arguments reads as none.
  auto bare = read_command_call(R"({"id":"a-1","cmd":"app_info"})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->name, "app_info");
  EXPECT_TRUE(bare->payload.value.is_null());

  // The last of repeated keys counts, as in the page's own reading.
  auto repeated = read_command_call(R"({"id":1,"cmd":"stop","cmd":"pause"})");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->name, "pause");
}

TEST(CommandCalls, GarbageIsRefusedWithItsReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The cases follow the stages a call can fail at: the JSON itself, its outermost shape, the id,
  // then the command name. A null id counts as missing, and a JSON string that holds an object's
  // text is not parsed a second time. Columns count the bytes read: the unclosed object is 24
  // bytes long and fails at column 24.
  const std::vector<Case> cases = {
      {"", "invalid command call: EOF while parsing a value at line 1 column 0"},
      {"app_info", "invalid command call: expected value at line 1 column 1"},
      {R"({"id":1,"cmd":"app_info")", "invalid command call: EOF while parsing an object at line 1 column 24"},
      {R"(["app_info"])", "invalid command call: not a JSON object"},
      {R"("{\"id\":1}")", "invalid command call: not a JSON object"},
      {R"({"cmd":"app_info"})", "invalid command call: no id"},
      {R"({"id":null,"cmd":"app_info"})", "invalid command call: no id"},
      {R"({"id":{},"cmd":"app_info"})", "invalid command call: no id"},
      {R"({"id":1})", "invalid command call: no command name"},
      {R"({"id":1,"cmd":5})", "invalid command call: no command name"},
      {R"({"id":1,"cmd":null,"args":{}})", "invalid command call: no command name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = read_command_call(c.text);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), c.error);
  }
}

// The limit is inclusive: exactly kMaxMessageBytes is read, one byte more is refused.
TEST(CommandCalls, AMessageAboveTheLimitIsRefusedUnreadAndOneAtItIsRead) {
  std::string at_limit = R"({"id":1,"cmd":"app_info","args":{"pad":")";
  const std::string tail = "\"}}";
  // The padding sits inside a string value, so the message stays valid JSON at any length. The
  // head is 40 bytes and the tail 3, which leaves 8388608 - 43 = 8388565 bytes of "x".
  at_limit.append(kMaxMessageBytes - at_limit.size() - tail.size(), 'x');
  at_limit += tail;
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  auto read = read_command_call(at_limit);
  // The error is cut so that a failure cannot flood the log with a message of this size.
  ASSERT_TRUE(read) << read.error().substr(0, 200);
  EXPECT_EQ(read->name, "app_info");

  // White space after the object is legal JSON, so the size alone can be what refuses this one.
  const std::string over = at_limit + " ";
  auto refused = read_command_call(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid command call: 8388609 bytes, more than the limit of 8388608");
}

TEST(DialogRequests, OpenAndSaveRequestsAreRead) {
  auto open = read_dialog_request(
      R"({"kind":"open","title":"Open config","filters":[{"name":"Configuration","extensions":["toml","json"]}],"directory":"/home/ana"})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->kind, DialogRequest::Kind::Open);
  EXPECT_FALSE(open->folder);
  EXPECT_EQ(open->title, "Open config");
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "Configuration");
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"toml", "json"}));
  EXPECT_EQ(open->start, "/home/ana");

  // Null reads like an absent key: no title and an empty filter list, not an error.
  auto save =
      read_dialog_request(R"({"kind":"save","title":null,"filters":null,"defaultPath":"/tmp/a.csv","directory":"/x"})");
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->kind, DialogRequest::Kind::Save);
  EXPECT_EQ(save->title, std::nullopt);
  EXPECT_TRUE(save->filters.empty());
  EXPECT_EQ(save->start, "/tmp/a.csv");  // a save reads "defaultPath", never "directory"

  auto folder = read_dialog_request(R"({"kind":"open","folder":true})");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->folder);
  EXPECT_EQ(folder->start, std::nullopt);
}

TEST(DialogRequests, MalformedRequestsAreRefusedWithTheirReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Kinds are matched by exact case, so "Open" is refused. One bad filter entry refuses the entire
  // list; it is not dropped with the rest kept.
  for (const Case& c : {
           Case{"open", "invalid dialog request: expected value at line 1 column 1"},
           Case{"[]", "invalid dialog request: not a JSON object"},
           Case{"{}", "invalid dialog request: \"kind\" must be \"open\" or \"save\""},
           Case{R"({"kind":"Open"})", "invalid dialog request: \"kind\" must be \"open\" or \"save\""},
           Case{R"({"kind":"open","title":3})", "invalid dialog request: \"title\" is not text"},
           Case{R"({"kind":"open","directory":["/"]})", "invalid dialog request: \"directory\" is not text"},
           Case{R"({"kind":"open","folder":"yes"})", "invalid dialog request: \"folder\" is not true or false"},
           Case{R"({"kind":"save","folder":true})", "invalid dialog request: a save dialog picks a file, not a folder"},
           Case{R"({"kind":"open","filters":{}})",
                "invalid dialog request: \"filters\" is not a list of {name, extensions}"},
           Case{R"({"kind":"open","filters":[{"name":"x"}]})",
                "invalid dialog request: \"filters\" is not a list of {name, extensions}"},
           Case{R"({"kind":"open","filters":[{"name":"x","extensions":[1]}]})",
                "invalid dialog request: \"filters\" is not a list of {name, extensions}"},
       }) {
    SCOPED_TRACE(c.text);
    auto request = read_dialog_request(c.text);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), c.error);
  }
  // The argument is the channel the message came on, and "invoke" has to give the same "invalid
  // command call" prefix that read_command_call uses.
  EXPECT_EQ(not_text_error("dialog"), "invalid dialog request: the message is not text");
  EXPECT_EQ(not_text_error("invoke"), "invalid command call: the message is not text");
}

TEST(DialogRequests, TheAnswerIsAJsonStringOrNull) {
  EXPECT_EQ(dialog_answer(std::nullopt), "null");
  EXPECT_EQ(dialog_answer(std::string("/home/ana/club \"A\".toml")), R"("/home/ana/club \"A\".toml")");
}

TEST(Events, EnvelopesCarryTheNameAndThePayloadAsItStands) {
  // The payload is already JSON and goes in unquoted; quoting it would hand the page a string in
  // place of an object. An empty payload becomes null, since nothing after the colon would be
  // invalid JSON.
  EXPECT_EQ(event_envelope("thandrosil://close-requested", R"({"running":true})"),
            R"({"event":"thandrosil://close-requested","payload":{"running":true}})");
  EXPECT_EQ(event_envelope("thandrosil://finished", ""), R"({"event":"thandrosil://finished","payload":null})");
}

TEST(Events, TheReceiveScriptHandsEachEnvelopeAsAStringLiteralInOrder) {
  const std::vector<std::string> envelopes = {
      event_envelope("thandrosil://event", R"({"seq":0,"note":"a \"quote\", a \\ and \u2028"})"),
      event_envelope("thandrosil://finished", "")};
  EXPECT_EQ(
      receive_script(envelopes),
      "(function(r){if(!r)return;"
      R"(r.receive("{\"event\":\"thandrosil://event\",\"payload\":{\"seq\":0,\"note\":\"a \\\"quote\\\", a \\\\ and \\u2028\"}}");)"
      R"(r.receive("{\"event\":\"thandrosil://finished\",\"payload\":null}");)"
      "})(window.__thandrosil);");
  // A control character or a line break inside a payload's text stays escaped.
  const std::string script = receive_script(std::vector<std::string>{event_envelope("e", "\"a\\nb\"")});
  // A raw line break would end the string literal early and make the whole script a syntax error.
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace thandrosil::window
