#include "gui/internet/connector_process.h"

#include <array>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil::internet {

namespace {

// How long a connector asked to stop may take before its group is killed:
// a stop should take effect within about 200 ms.
constexpr std::chrono::milliseconds kTerminateGrace{200};
constexpr std::size_t kReaderBuffer = 8 * 1024;

std::string system_text(const Error& error) {
  IoError io = error.io_error();
  io.message.reset();
  return io.text();
}

// Sends one line; false once the line is not valid UTF-8 or nobody receives.
bool send_line(const Sender<std::string>& out, std::string_view line) {
  if (!is_valid_utf8(line)) return false;
  return !out.send(std::string(line)).has_value();
}

// The body of a reader thread: the pipe's lines into the channel until the
// stream ends, a read fails, a line is not valid UTF-8 or the receiver is
// gone; then the pipe and this sender close.
void read_connector_lines(platform::Fd pipe, Sender<std::string> out) {
  std::array<char, kReaderBuffer> buffer;
  std::string pending;
  std::size_t scanned = 0;  // no line feed in pending[0, scanned)
  for (;;) {
    Result<std::size_t> got = platform::read_some(pipe, buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    pending.append(buffer.data(), *got);
    std::size_t start = 0;
    std::size_t feed;
    while ((feed = pending.find('\n', scanned)) != std::string::npos) {
      std::string_view line(pending.data() + start, feed - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!send_line(out, line)) return;
      start = feed + 1;
      scanned = start;
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
  if (!pending.empty()) (void)send_line(out, pending);
}

}  // namespace

// ---------------------------------------------------------------------------
// The census

void ConnectorCensus::started() {
  std::lock_guard lock(mutex_);
  if (live_++ == 0 && watch_) watch_(true);
}

void ConnectorCensus::ended() {
  std::lock_guard lock(mutex_);
  if (live_ > 0 && --live_ == 0 && watch_) watch_(false);
}

// ---------------------------------------------------------------------------
// A launched connector

struct LaunchedConnector::Parts {
  platform::ChildProcess process;
  Receiver<std::string> lines;
  std::vector<std::thread> readers;
  std::shared_ptr<ConnectorCensus> census;
  bool counted = false;  // the census counts this connector

  // The census learns of the end once, after the reap.
  void note_end() {
    if (counted && process.reaped()) {
      counted = false;
      census->ended();
    }
  }
  void join_readers() {
    for (std::thread& reader : readers) {
      if (reader.joinable()) reader.join();
    }
    readers.clear();
  }
  void terminate() {
    if (!process.reaped()) {
      (void)process.send_stop_signal(/*terminate=*/true);
      if (!process.wait_for(kTerminateGrace)) process.kill_group_and_reap();
    }
    note_end();
    // The connector and its group are gone, so both pipes are at their end.
    join_readers();
  }
};

LaunchedConnector::LaunchedConnector(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
LaunchedConnector::LaunchedConnector(LaunchedConnector&&) noexcept = default;

LaunchedConnector::~LaunchedConnector() {
  if (parts_) parts_->terminate();
}

TextResult<LaunchedConnector> LaunchedConnector::launch(const std::filesystem::path& program,
                                                        const std::string& local_url,
                                                        std::shared_ptr<ConnectorCensus> census) {
  // The connector keeps its settings and credentials under its home folder:
  // ours is the tools folder, never the user's.
  const std::string home = program.parent_path().string();
  platform::SpawnRequest request;
  request.program = program.string();
  request.args = {"tunnel", "--no-autoupdate", "--url", local_url};
  request.env = {{"HOME", home}, {"USERPROFILE", home}};
  request.null_input = true;
  Result<platform::SpawnedChild> spawned = platform::spawn_child(request);
  if (!spawned) return fail_text("cannot launch the Cloudflare connector: " + system_text(spawned.error()));

  auto parts = std::make_unique<Parts>();
  parts->process = std::move(spawned->process);
  parts->census = std::move(census);
  parts->census->started();
  parts->counted = true;
  LaunchedConnector connector(std::move(parts));
  Parts& p = *connector.parts_;

  if (!spawned->stdout_pipe.is_open()) return fail_text("cannot read connector output");
  if (!spawned->stderr_pipe.is_open()) return fail_text("cannot read connector diagnostics");
  auto [sender, receiver] = make_channel<std::string>();
  p.lines = std::move(receiver);
  struct Output {
    platform::Fd* pipe;
    const char* thread;
    const char* failure;
  };
  for (const Output& output :
       {Output{&spawned->stdout_pipe, "connector output reader", "cannot read connector output"},
        Output{&spawned->stderr_pipe, "connector diagnostics reader", "cannot read connector diagnostics"}}) {
    Result<std::thread> reader =
        platform::start_thread(output.thread, [pipe = std::move(*output.pipe), out = sender]() mutable {
          read_connector_lines(std::move(pipe), std::move(out));
        });
    // The connector that `connector` holds is ended on the way out.
    if (!reader) return fail_text(fmt::format("{}: {}", output.failure, system_text(reader.error())));
    p.readers.push_back(std::move(*reader));
  }
  return connector;
}

bool LaunchedConnector::running() {
  const bool running = parts_->process.is_running();
  if (!running) parts_->note_end();
  return running;
}

bool LaunchedConnector::wait_for_end(std::chrono::milliseconds duration) {
  const bool ended = parts_->process.wait_for(duration);
  if (ended) parts_->note_end();
  return ended;
}

std::optional<std::string> LaunchedConnector::exit_text() const {
  const platform::ChildProcess& process = parts_->process;
  if (std::optional<int> code = process.exit_code()) return exit_code_text(static_cast<std::uint32_t>(*code));
  if (std::optional<int> signal = process.exit_signal()) return fmt::format("terminated by signal {}", *signal);
  return std::nullopt;
}

Receiver<std::string>& LaunchedConnector::lines() { return parts_->lines; }

void LaunchedConnector::terminate() { parts_->terminate(); }

// ---------------------------------------------------------------------------
// Pieces

std::string exit_code_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::optional<std::string> find_public_address(std::string_view line, std::string_view domain_suffix) {
  constexpr std::string_view kScheme = "https://";
  const std::size_t at = line.find(kScheme);
  if (at == std::string_view::npos) return std::nullopt;
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':';
  };
  std::size_t end = at + kScheme.size();
  while (end < line.size() && allowed(line[end])) ++end;
  const std::string_view token = line.substr(at, end - at);
  const std::string_view host = token.substr(kScheme.size());
  if (!host.ends_with(domain_suffix) || host.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(token);
}

}  // namespace thandrosil::internet
