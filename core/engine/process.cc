#include "core/engine/process.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/poison_mutex.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/platform/thread.h"

namespace thandrosil {

namespace engine_detail {

// The transcript file behind its mutex, shared by the holder and both readers.
struct Transcript {
  explicit Transcript(platform::AppendFile opened) : file("transcript", std::move(opened)) {}
  PoisonMutex<platform::AppendFile> file;
};

}  // namespace engine_detail

namespace {

using engine_detail::Transcript;

constexpr std::size_t kReadBuffer = 8192;

std::size_t line_weight(const EngineLine& line) { return line.text.size() + kEngineLineOverhead; }

// Local wall-clock time split into a calendar time and its milliseconds.
std::pair<std::tm, int> local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) millis += 1000;
  return {fmt::localtime(seconds), millis};
}

std::string format_transcript_date() {
  auto [tm, millis] = local_now();
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", tm, millis);
}

// Writes one record; failures and a poisoned lock only lose the record.
void write_record(Transcript* transcript, std::string_view record) {
  if (!transcript) return;
  auto guard = transcript->file.lock();
  if (!guard) return;
  (void)(*guard)->write_all(record);
}

void write_line_record(Transcript* transcript, std::string_view marker, std::string_view line) {
  if (!transcript) return;
  write_record(transcript, fmt::format("{} {} {}\n", format_transcript_time(), marker, line));
}

// Splits a byte stream into lines: "\n" ends a line and goes with a "\r" just
// before it; the last piece counts even without "\n". Every line is repaired
// to valid UTF-8.
template <typename OnLine>
void read_lines(const platform::Fd& pipe, OnLine on_line) {
  std::vector<char> buffer(kReadBuffer);
  std::string pending;
  for (;;) {
    auto got = platform::read_some(pipe, buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    std::string_view chunk(buffer.data(), *got);
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      pending.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!on_line(repair_utf8(pending))) return;
      pending.clear();
    }
  }
  // The last piece has no "\n", so a "\r" at its end is part of the line.
  if (!pending.empty()) on_line(repair_utf8(pending));
}

// A full channel makes `send` wait, and with it the reading of the pipe.
void read_engine_stdout(platform::Fd pipe, Sender<EngineLine> lines, std::shared_ptr<Transcript> transcript) {
  read_lines(pipe, [&](std::string line) {
    const EngineInstant arrived = EngineClock::now();
    write_line_record(transcript.get(), "<<", line);
    return !lines.send(EngineLine{std::move(line), arrived});
  });
}

void read_engine_stderr(platform::Fd pipe, std::shared_ptr<Transcript> transcript) {
  read_lines(pipe, [&](std::string line) {
    write_line_record(transcript.get(), "!!", line);
    return true;
  });
}

// Starts a detached thread; failing to start one leaves the program unable to
// talk to its engines, which is fatal.
template <typename Body>
void start_detached(std::string name, const char* what, Body body) {
  auto thread = platform::start_thread(what, [name = std::move(name), body = std::move(body)]() mutable {
    platform::set_current_thread_name(name);
    body();
  });
  if (!thread) {
    platform::write_standard_error(fmt::format("{}\n", thread.error().to_string()));
    std::abort();
  }
  thread->detach();
}

int nice_value(ProcessPriority priority) {
  switch (priority) {
    case ProcessPriority::Idle: return 19;
    case ProcessPriority::BelowNormal: return 10;
    case ProcessPriority::Normal: return 0;
    case ProcessPriority::AboveNormal: return -5;
    case ProcessPriority::High: return -10;
  }
  return 0;
}

}  // namespace

std::string format_transcript_time() {
  auto [tm, millis] = local_now();
  return fmt::format("{:%H:%M:%S}.{:03}", tm, millis);
}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    input_ = std::move(other.input_);
    lines_ = std::move(other.lines_);
    held_ = std::exchange(other.held_, std::nullopt);
    name_ = std::move(other.name_);
    transcript_ = std::move(other.transcript_);
  }
  return *this;
}

EngineProcess::~EngineProcess() { release(); }

void EngineProcess::release() {
  if (child_.pid() >= 0) stop_engine_process(*this);
  // Lines are written unbuffered, so nothing is left to flush.
  input_.reset();
  lines_.reset();
  held_.reset();
  transcript_.reset();
}

Result<EngineProcess> spawn_engine_process(const ResolvedEngine& settings,
                                           const std::optional<std::filesystem::path>& transcript) {
  // The transcript comes first: if it cannot be opened, nothing has been started
  // that would be left running without an owner.
  std::shared_ptr<Transcript> shared;
  if (transcript) {
    auto file = platform::AppendFile::open(*transcript);
    if (!file) return fail(file.error());
    shared = std::make_shared<Transcript>(std::move(*file));
  }

  platform::SpawnRequest request;
  request.program = settings.cmd;
  request.args = settings.args;
  for (const auto& [key, value] : settings.env) request.env.emplace_back(key, value);
  if (settings.dir) request.dir = std::filesystem::path(*settings.dir);
  auto child = platform::spawn_child(request);
  if (!child) {
    return fail(make_engine_error(settings.name, with_context(fmt::format("spawn '{}'", settings.cmd), child.error().payload_text())));
  }

  write_record(shared.get(), fmt::format("=== {} started {} ===\n", settings.cmd, format_transcript_date()));

  auto [sender, receiver] = make_weighed_channel<EngineLine>(kEngineOutputQueueBytes, line_weight);
  EngineProcess process;
  process.child_ = std::move(child->process);
  process.input_ = std::move(child->stdin_pipe);
  process.lines_ = std::move(receiver);
  process.name_ = settings.name;
  process.transcript_ = shared;

  // Full names "stdout:{name}" and "stderr:{name}"; Linux keeps the first 15 bytes.
  start_detached(fmt::format("stdout:{}", settings.name), "stdout reader",
                 [pipe = std::move(child->stdout_pipe), sender = std::move(sender), shared]() mutable {
                   read_engine_stdout(std::move(pipe), std::move(sender), std::move(shared));
                 });
  start_detached(fmt::format("stderr:{}", settings.name), "stderr reader",
                 [pipe = std::move(child->stderr_pipe), shared]() mutable {
                   read_engine_stderr(std::move(pipe), std::move(shared));
                 });
  return process;
}

Result<EngineInstant> send_engine_line(EngineProcess& process, std::string_view line) {
  write_line_record(process.transcript_.get(), ">>", line);
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  auto written = platform::write_all(process.input_, text);
  if (!written) {
    return fail(make_engine_error(process.name_, with_context(fmt::format("write '{}'", line), written.error().payload_text())));
  }
  return EngineClock::now();
}

Received<EngineLine> receive_engine_line(EngineProcess& process, EngineInstant deadline) {
  if (!process.held_) {
    auto got = process.lines_.recv_until(deadline);
    if (got.status != RecvStatus::Value) return got;
    process.held_ = std::move(got.value);
  }
  if (process.held_->arrived_at > deadline) return {RecvStatus::Timeout, std::nullopt};
  return {RecvStatus::Value, std::exchange(process.held_, std::nullopt)};
}

QueuedEngineOutput queued_engine_output(const EngineProcess& process) {
  QueuedEngineOutput queued{process.lines_.size(), process.lines_.load()};
  if (process.held_) {
    ++queued.lines;
    queued.bytes += line_weight(*process.held_);
  }
  return queued;
}

bool wait_engine_exit(EngineProcess& process, std::chrono::milliseconds duration) {
  return process.child_.wait_for(duration);
}

void stop_engine_process(EngineProcess& process) { process.child_.kill_group_and_reap(); }

bool engine_process_running(EngineProcess& process) { return process.child_.is_running(); }

Result<void> apply_process_priority(EngineProcess& process, ProcessPriority priority) {
  if (priority == ProcessPriority::Normal) return {};
  auto applied = platform::set_process_nice(process.pid(), nice_value(priority));
  if (!applied) {
    return fail(make_engine_error(process.name(), with_context(fmt::format("apply process priority {}", debug_name(priority)),
                                                               applied.error().payload_text())));
  }
  return {};
}

Result<void> apply_cpu_affinity(EngineProcess& process, std::span<const std::uint32_t> cpus) {
  if (cpus.empty()) return {};
  auto failure = [&](const std::string& cause) {
    return fail(make_engine_error(process.name(),
                                  with_context(fmt::format("apply CPU affinity [{}]", fmt::join(cpus, ", ")), cause)));
  };
  std::uint64_t mask = 0;
  for (std::uint32_t cpu : cpus) {
    if (cpu > 63) return failure("logical CPU is outside the process's Linux processor group");
    mask |= std::uint64_t{1} << cpu;
  }
  auto applied = platform::set_process_affinity(process.pid(), mask);
  if (!applied) return failure(applied.error().payload_text());
  return {};
}

}  // namespace thandrosil
