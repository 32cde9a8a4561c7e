// The page's side of the window, watched from inside the page: what a page
// that posts garbage is answered, the events a run sends before the page
// listens and a close request that comes before it listens, the policy the
// page runs under and the origin it cannot leave, its local storage across a
// restart, and the file dialogs.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/json_text.h"
#include "gui/main/protocol.h"
#include "gui/main/window.h"
#include "tests/gui/main/window/desktop.h"

namespace thandrosil::testing {
namespace {

namespace fs = std::filesystem;

// Windows are looked up by their title, so every test that has to find, close or miss the main
// window goes through this one string.
const std::string kTitle(window::kWindowTitle);

// What every probe script starts with: `probe(text)` posts a line to the test,
// `call(message)` and `ask(message)` post to "invoke" and "dialog" and give
// "ok ANSWER" or "error MESSAGE". It runs only in the page of the app origin.
constexpr std::string_view kPrelude = R"(
const probe = (text) => window.webkit.messageHandlers.probe.postMessage(String(text));
const settle = (promise) => promise.then((answer) => 'ok ' + answer,
    (error) => 'error ' + (error instanceof Error ? error.message : 'not an Error: ' + String(error)));
const call = (message) => settle(window.webkit.messageHandlers.invoke.postMessage(message));
const ask = (message) => settle(window.webkit.messageHandlers.dialog.postMessage(message));
)";

// Gives `text` as a JSON string, quotes and escapes included, which is also a valid JavaScript
// literal. The file dialog test uses it both to put a path into its script and to spell the answer
// it expects, since a dialog answers with JSON text.
std::string js_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// Each test hands `start` a script body, waits for a marker line such as "probe: done" on the
// program's standard output, then compares what `lines` finds with what it expected. The marker
// comes last in the script, so once it is seen the earlier lines are there too.
class ProbeTest : public DesktopTest {
 protected:
  // Starts the window with the probe script `body` (after the prelude, only
  // in the app origin's page).
  std::unique_ptr<DesktopProgram> start(std::string_view body, std::vector<std::string> arguments = {}) {
    // The name is fixed, so a second start in the same test overwrites the script of the first.
    const fs::path script = home.root() / "probe.js";
    // The function around the script keeps the prelude's names out of the page's global scope and
    // gives the early `return` something to return from. `body` goes in as an argument, so its
    // braces are left as they are; only a test that formats its own body has to double them.
    write_file(script, fmt::format("(() => {{\nif (location.protocol !== 'thandrosil:') return;\n{}\n{}\n}})();\n",
                                   kPrelude, body));
    // window_probe takes its first argument as the script and passes the rest on to the desktop
    // program, so the script must come before whatever the test asks for.
    arguments.insert(arguments.begin(), script.string());
    return std::make_unique<DesktopProgram>(home, std::move(arguments), built_program("window_probe"));
  }

  // The probe's lines so far, without their "probe: ".
  static std::vector<std::string> lines(const DesktopProgram& program) {
    // Can be called while the program is still writing. A last line without its newline is left
    // out until it is complete: "probe: a\nprobe: b" gives only "a".
    std::vector<std::string> found;
    const std::string text = program.out().text();
    std::size_t at = 0;
    while ((at = text.find("probe: ", at)) != std::string::npos) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      // 7 is the length of "probe: ". The search goes on from the newline, so the same words
      // inside a message do not start a second line.
      found.push_back(text.substr(at + 7, end - at - 7));
      at = end;
    }
    return found;
  }

  // One home for each test: programs started one after the other in a test find each other's
  // files, and the home outlives the program, which is a local of the test body.
  DesktopHome home;
};

// The calls are awaited one by one, so the answers come in the order of the cases. The last case
// is a good command, which shows that the bad ones before it left the program able to answer.
TEST_F(ProbeTest, GarbageFromThePageGetsAnErrorAnswerAndTheProgramKeepsServing) {
  auto program = start(R"(
window.addEventListener('load', async () => {
  const cases = [
    ['object', {id: 1, cmd: 'app_info'}],
    ['not json', 'app_info'],
    ['cut short', '{"id":1,"cmd":"app_info"'],
    ['no id', JSON.stringify({cmd: 'app_info'})],
    ['no command', JSON.stringify({id: 2})],
    ['huge', JSON.stringify({id: 3, cmd: 'app_info', args: {pad: 'x'.repeat(8 << 20)}})],
    ['unknown', JSON.stringify({id: 4, cmd: 'Snapshot', args: {}})],
    ['bad arguments', JSON.stringify({id: 5, cmd: 'void_game', args: {game: 3}})],
    ['task with bad arguments', JSON.stringify({id: 6, cmd: 'game_review', args: {game: -1}})],
    ['still serving', JSON.stringify({id: 7, cmd: 'app_info', args: {}})],
  ];
  for (const [name, message] of cases) probe(name + ': ' + await call(message));
  probe('dialog not json: ' + await ask('open'));
  probe('dialog without kind: ' + await ask('{}'));
  probe('done');
});)");
  ASSERT_TRUE(program->out().wait_for("probe: done\n")) << program->out().text() << program->err().text();

  // The message's exact length, as the error must name it: 41 bytes up to and including both
  // quotes of the pad, 8388608 for the pad itself and 2 for the closing braces, 8388651 in all. It
  // holds because JSON.stringify puts no spaces between the parts.
  const std::size_t huge =
      std::string(R"({"id":3,"cmd":"app_info","args":{"pad":"")").size() + (std::size_t{8} << 20) + 2;
  // The messages are compared word for word, positions included: the cut message is 24 characters
  // long, hence "column 24". Changing the wording of an error in the program means changing it
  // here.
  const std::vector<std::string> expected = {
      "object: error invalid command call: the message is not text",
      "not json: error invalid command call: expected value at line 1 column 1",
      "cut short: error invalid command call: EOF while parsing an object at line 1 column 24",
      "no id: error invalid command call: no id",
      "no command: error invalid command call: no command name",
      fmt::format("huge: error invalid command call: {} bytes, more than the limit of {}", huge,
                  window::kMaxMessageBytes),
      "unknown: error Command Snapshot not found",
      "bad arguments: error invalid args `reason` for command `void_game`: command void_game missing required key "
      "reason",
      "task with bad arguments: error invalid args `game` for command `game_review`: invalid value: integer `-1`, "
      "expected u64",
      R"(still serving: ok {"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":true})",
      "dialog not json: error invalid dialog request: expected value at line 1 column 1",
      "dialog without kind: error invalid dialog request: \"kind\" must be \"open\" or \"save\"",
      "done",
  };
  EXPECT_EQ(lines(*program), expected);
  EXPECT_TRUE(program->running());
}

// The run starts from the command line, so its first events can come before the page has its
// receiver. The run's own log on disk tells which events the page should have been given.
TEST_F(ProbeTest, EventsOfARunStartedBeforeThePageListensArriveAllAndInOrder) {
  // The receiver the page installs is wrapped, so every envelope the program
  // hands it is seen, in the order handed.
  write_file(home.root() / "quick.toml",
             fmt::format("event = \"Quick\"\nformat = \"match\"\ngames = 2\nmaxmoves = 10\n\n"
                         "[[engine]]\nname = \"A\"\ncmd = \"{0}\"\n\n[[engine]]\nname = \"B\"\ncmd = \"{0}\"\n\n"
                         "[each]\ntc = \"60+1\"\n",
                         pellmora_path()));
  // The probe script runs before the page's own, so the page's assignment to `__thandrosil` lands
  // in this setter. The program then reads the wrapper through the getter; the wrapper reports the
  // envelope and passes it on, so the page still works. An envelope without a sequence number
  // shows "-".
  auto program = start(R"(
let receiver;
Object.defineProperty(window, '__thandrosil', {
  configurable: true,
  get() { return receiver; },
  set(value) {
    receiver = {receive(text) {
      const envelope = JSON.parse(text);
      const seq = envelope.payload && envelope.payload.seq !== undefined ? envelope.payload.seq : '-';
      probe('event ' + envelope.event + ' ' + seq);
      value.receive(text);
    }};
  },
});)",
                       {"-r", "quick.toml"});
  ASSERT_TRUE(program->out().wait_for("probe: event thandrosil://finished -\n"))
      << program->out().text() << program->err().text();
  const std::vector<fs::path> runs = home.run_folders();
  ASSERT_EQ(runs.size(), 1u);
  // One event a line, with sequence numbers counting from 0: a log of 5 lines calls for events 0
  // to 4 and then "finished", so a lost, doubled or swapped event breaks the comparison.
  const std::vector<std::string> log = read_lines(runs[0] / "events.jsonl");
  std::vector<std::string> expected;
  for (std::size_t seq = 0; seq < log.size(); ++seq)
    expected.push_back(fmt::format("event thandrosil://event {}", seq));
  expected.push_back("event thandrosil://finished -");
  EXPECT_EQ(lines(*program), expected);
  // Keeps the comparison above from passing on a log that is almost empty.
  EXPECT_GT(log.size(), 4u);
}

// A TCP listener on the loopback that counts who connects.
class Listener {
 public:
  // The port is left at zero, so the system picks a free one; `getsockname` then reads it back
  // into the same structure. The thread starts last, when the socket is listening and the port is
  // known.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{fd_, POLLIN, 0};
        // The wait is cut at 20 ms so that the loop comes back to look at `stop_`; a plain
        // blocking accept would keep the destructor waiting in `join` when nobody connects.
        if (::poll(&wait, 1, 20) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          ++connections_;
          ::close(client);
        }
      }
    });
  }
  // The thread is joined before the socket is closed, as it would otherwise go on polling a
  // descriptor that is closed or already belongs to something else.
  ~Listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // This flag and the counter are shared between the test's thread and the listener's, hence
  // atomic. The thread is declared after them, so they exist before it can run.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Tries each way out in turn: an inline script, a fetch, a socket, a popup and a navigation. The
// page reports what it was told, and the listener tells whether a connection was made all the
// same.
TEST_F(ProbeTest, ThePageRunsUnderItsPolicyAndCannotLeaveItsOrigin) {
  Listener outside;
  // The body is itself a format string here, for the port, so its own braces are doubled. The
  // command call after the navigation gives its answer time to come back before the address is
  // read; had the page left, neither that line nor "done" would follow.
  auto program = start(fmt::format(R"(
const away = 'http://127.0.0.1:{}/';
document.addEventListener('securitypolicyviolation', (event) => probe('violation ' + event.violatedDirective));
window.addEventListener('load', async () => {{
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true;';
  document.head.append(inline);
  probe('inline script ran: ' + (window.inlineRan === true));
  try {{ await fetch(away + 'fetch'); probe('fetch answered'); }} catch (error) {{ probe('fetch refused'); }}
  try {{ new WebSocket(away.replace('http', 'ws') + 'socket'); }} catch (error) {{ probe('socket refused'); }}
  probe('window.open gave ' + window.open(away + 'popup'));
  location.href = away + 'navigate';
  probe('after navigating: ' + await call(JSON.stringify({{id: 1, cmd: 'app_info', args: {{}}}})).then(() => location.href));
  probe('done');
}});)",
                                   outside.port()));
  ASSERT_TRUE(program->out().wait_for("probe: done\n")) << program->out().text() << program->err().text();
  // The lines are searched for rather than compared as a list, because violation events are
  // delivered on their own and may fall between the other lines.
  const std::string seen = program->out().text();
  EXPECT_NE(seen.find("probe: inline script ran: false\n"), std::string::npos) << seen;
  // No newline in this one: the browser may name the directive `script-src` or the narrower
  // `script-src-elem`, and both match.
  EXPECT_NE(seen.find("probe: violation script-src"), std::string::npos) << seen;
  EXPECT_NE(seen.find("probe: fetch refused\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("probe: violation connect-src\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("probe: window.open gave null\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("probe: after navigating: thandrosil://app/index.html\n"), std::string::npos) << seen;
  // Nothing left the machine's loopback for the outside address, then or later.
  EXPECT_EQ(program->wait_exit(kQuietPeriod), std::nullopt);
  // A socket that is refused without throwing leaves no line of its own, so for it this count is
  // the check that matters.
  EXPECT_EQ(outside.connections(), 0);
  EXPECT_TRUE(find_window(kTitle));
}

TEST_F(ProbeTest, LocalStorageSurvivesARestartInTheDataFolder) {
  const std::string body = R"(
window.addEventListener('load', () => {
  probe('stored ' + localStorage.getItem('probe-key'));
  localStorage.setItem('probe-key', 'kept');
  probe('written');
});)";
  // The same script runs twice over one home. The first time the key is missing and `getItem`
  // gives null, printed as "null"; the second time it must give the "kept" that the first program
  // wrote.
  for (const char* before : {"null", "kept"}) {
    SCOPED_TRACE(before);
    auto program = start(body);
    ASSERT_TRUE(program->out().wait_for("probe: written\n")) << program->out().text() << program->err().text();
    EXPECT_EQ(lines(*program), (std::vector<std::string>{fmt::format("stored {}", before), "written"}));
    std::optional<WindowInfo> window = wait_for_window(kTitle);
    ASSERT_TRUE(window);
    send_close_request(window->id);
    // The first program has to be gone before the next round starts another one on the same data
    // folder.
    EXPECT_EQ(program->wait_exit_and_helpers(), 0) << program->err().text();
  }
  EXPECT_TRUE(fs::is_directory(home.data_folder() / "web"));
}

TEST_F(ProbeTest, APageWhoseWebProcessDiesIsLoadedAgainAndServed) {
  // The script runs again in each new document, so a page that was loaded again and is served
  // prints a second "loaded ok". The slice cuts the answer down to its "ok".
  auto program = start(R"(
window.addEventListener('load', async () => probe('loaded ' + await call(JSON.stringify({id: 1, cmd: 'app_info'})) .then((a) => a.slice(0, 2))));)");
  ASSERT_TRUE(program->out().wait_for("probe: loaded ok\n")) << program->out().text() << program->err().text();
  // Linux keeps only 15 characters of a process name, which is why the last "s" is missing.
  const std::vector<int> pages = child_processes(program->pid(), "WebKitWebProces");
  ASSERT_EQ(pages.size(), 1u);
  // SIGKILL cannot be caught, so the web process has no chance to end in an orderly way.
  ASSERT_EQ(::kill(pages[0], SIGKILL), 0);

  EXPECT_TRUE(program->err().wait_for("the interface's web process crashed; loading the page again\n"))
      << program->err().text();
  // Counts the lines instead of waiting for the text, since the first "loaded ok" is still in the
  // output.
  ASSERT_TRUE(wait_until([&] { return lines(*program).size() == 2; })) << program->out().text();
  EXPECT_EQ(lines(*program), (std::vector<std::string>{"loaded ok", "loaded ok"}));
  // The new page confirms a close as the first one would.
  std::optional<WindowInfo> window = wait_for_window(kTitle);
  ASSERT_TRUE(window);
  send_close_request(window->id);
  EXPECT_EQ(program->wait_exit(), 0) << program->err().text();
}

TEST_F(ProbeTest, ACloseRequestBeforeThePageListensClosesTheWindowWhenNoRunIsGoing) {
  // The page never says it listens: its "ready" goes to the probe instead.
  auto program = start(R"(
Object.defineProperty(window.webkit.messageHandlers.ready, 'postMessage', {value: () => probe('ready held')});)");
  // This line shows that the page got as far as reporting itself ready, so the close request below
  // reaches a program that has a page but has not heard from it.
  ASSERT_TRUE(program->out().wait_for("probe: ready held\n")) << program->out().text() << program->err().text();
  std::optional<WindowInfo> window = wait_for_window(kTitle);
  ASSERT_TRUE(window);
  send_close_request(window->id);
  // No key is pressed and no page confirms: the program has to end by itself.
  EXPECT_EQ(program->wait_exit(), 0) << program->err().text();
}

TEST_F(ProbeTest, FileDialogsAnswerTheChosenPathOrNullWhenCancelled) {
  write_file(home.root() / "pick.toml", "event = \"Picked\"\n");
  const std::string folder = home.root().string();
  // Each dialog is awaited before the next is asked for, so only one is up at a time and the test
  // can deal with them in this order.
  auto program = start(fmt::format(R"(
window.addEventListener('load', async () => {{
  const home = {0};
  probe('open: ' + await ask(JSON.stringify({{kind: 'open', title: 'Probe open', directory: home,
      filters: [{{name: 'Configuration', extensions: ['toml']}}]}})));
  probe('save: ' + await ask(JSON.stringify({{kind: 'save', title: 'Probe save', defaultPath: home + '/out.csv'}})));
  probe('cancel: ' + await ask(JSON.stringify({{kind: 'open', title: 'Probe cancel'}})));
  probe('done');
}});)",
                                   js_string(folder)));
  std::optional<WindowInfo> open = wait_for_window("Probe open");
  ASSERT_TRUE(open) << program->err().text();
  // The path goes into the dialog's location entry. The dialog fills in its
  // folder as it reads it, and on a busy machine that can get in the way of
  // the typing: while the same dialog is still up, the entry is typed again.
  const std::string picked = (home.root() / "pick.toml").string();
  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    // The dialog may close just after the wait below gave up. Then there is nothing left to type
    // into, and the check after the loop decides, not `chosen`.
    if (!find_window("Probe open")) break;
    // Ctrl+L brings up the location entry and Ctrl+A selects what is in it, so the typed path
    // replaces the text of the dialog or of an earlier attempt.
    press_keys(open->id, {"ctrl+l", "ctrl+a"});
    type_text(open->id, picked);
    press_keys(open->id, {"Return"});
    chosen = wait_until([&] { return !find_window("Probe open"); }, std::chrono::seconds(15));
  }
  ASSERT_TRUE(wait_for_no_window("Probe open")) << program->out().text();

  std::optional<WindowInfo> save = wait_for_window("Probe save");
  ASSERT_TRUE(save) << program->out().text();
  // Return accepts the name the dialog proposes from `defaultPath`. The test never creates
  // out.csv, so there is no existing file to ask about.
  ASSERT_TRUE(press_keys(save->id, {"Return"}));

  std::optional<WindowInfo> cancel = wait_for_window("Probe cancel");
  ASSERT_TRUE(cancel) << program->out().text();
  ASSERT_TRUE(press_keys(cancel->id, {"Escape"}));

  ASSERT_TRUE(program->out().wait_for("probe: done\n")) << program->out().text() << program->err().text();
  // A cancelled dialog is an answer, not an error: the promise resolves with the JSON text null,
  // so the line begins with "ok". Paths come back in quotes, as `js_string` writes them.
  EXPECT_EQ(lines(*program), (std::vector<std::string>{"open: ok " + js_string((home.root() / "pick.toml").string()),
                                                       "save: ok " + js_string((home.root() / "out.csv").string()),
                                                       "cancel: ok null", "done"}));
}

}  // namespace
}  // namespace thandrosil::testing
