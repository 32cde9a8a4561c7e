#include "core/engine/process.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/fiber_wait.h"
#include "core/base/poison_mutex.h"
#include "core/platform/fibers.h"
#include "core/platform/files.h"
#include "core/platform/ready_set.h"
#include "core/platform/thread.h"

namespace thandrosil {

namespace engine_detail {

// The transcript file behind its mutex, shared by the holder and the error
// reader, with the state of the caps.
struct Transcript {
  struct State {
    platform::AppendFile file;
    TranscriptLimits limits;
    std::uint64_t file_bytes = 0;  // the file's size, with what earlier starts wrote
    bool full = false;             // a record no longer fitted under the file cap
    std::uint64_t cut_off = 0;     // bytes of lines left out since the file was full
    std::size_t burst_bytes = 0;   // output records written in the current burst
    std::uint64_t left_out = 0;    // bytes of output lines skipped in the burst and not yet reported
    EngineInstant last_output{};   // the latest output line, written or skipped
  };
  Transcript(platform::AppendFile opened, TranscriptLimits limits, std::uint64_t size)
      : state("transcript", State{.file = std::move(opened), .limits = limits, .file_bytes = size}) {}
  ~Transcript();
  PoisonMutex<State> state;
};

// The reading side of one engine process.
struct Output {
  platform::Fd pipe;  // non-blocking
  EngineLineBuffer lines;
  // The reads some bytes of which are not taken yet: where each ended in the
  // stream and when it returned. A line is stamped with the read that
  // completed it; the end of the stream counts as a read one byte past it.
  std::deque<std::pair<std::uint64_t, EngineInstant>> reads;
  std::shared_ptr<Transcript> transcript;
  // The set the engine is in, and its key there; null: read on demand, by its holder.
  OutputSetState* set = nullptr;
  std::uint64_t key = 0;
  bool watched = false;  // its pipe is in the set's ready set
};

// An `EngineOutputSet`'s members and their ready set.
struct OutputSetState {
  explicit OutputSetState(platform::ReadySet opened) : ready(std::move(opened)) {}
  platform::ReadySet ready;
  // Held while members join or leave, and while the set's worker reads
  // members other than the one it waits for: a member leaving from another
  // thread or fiber is then never read again once it has left. A fiber may
  // wait while it holds it (for a transcript's lock), so it is a fiber's lock.
  mutable FiberMutex mutex;
  std::unordered_map<std::uint64_t, Output*> members;  // guarded by mutex
  std::uint64_t next_key = 1;                          // guarded by mutex
};

}  // namespace engine_detail

namespace {

using engine_detail::Output;
using engine_detail::OutputSetState;
using engine_detail::Transcript;

// The set current on this fiber or plain thread, if any: a worker on a fiber
// has its own, whichever other workers' fibers share its thread.
platform::FiberLocal<OutputSetState> current_output_set;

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

// Writes the record when it fits under the file cap; otherwise the file is
// full from now on and the `lost` bytes are counted as left out.
void write_record(Transcript::State& state, std::string_view record, std::uint64_t lost) {
  if (!state.full && state.file_bytes + record.size() > state.limits.file_bytes) state.full = true;
  if (state.full) {
    state.cut_off += lost;
    return;
  }
  state.file_bytes += record.size();
  (void)state.file.write_all(record);
}

// Reports the output lines the burst cap skipped (once the file is full they
// join the bytes cut off).
void write_left_out(Transcript::State& state) {
  const std::uint64_t skipped = std::exchange(state.left_out, 0);
  if (skipped == 0) return;
  if (state.full) {
    state.cut_off += skipped;
    return;
  }
  write_record(state, fmt::format("{} -- {} bytes of engine output left out\n", format_transcript_time(), skipped),
               skipped);
}

// A line sent to the engine that starts a search in either protocol.
bool starts_search(std::string_view line) { return line == "go" || line.starts_with("go "); }

// Writes the header; failures and a poisoned lock only lose the record.
void write_header(Transcript* transcript, std::string_view record) {
  if (!transcript) return;
  auto guard = transcript->state.lock();
  if (!guard) return;
  write_record(**guard, record, record.size());
}

// One record; failures and a poisoned lock only lose it. Output records
// (`output`) count against the burst cap; a burst ends after a quiet gap and
// at a search's start. Every record counts against the file cap.
void write_line_record(Transcript* transcript, std::string_view marker, std::string_view line, bool output) {
  if (!transcript) return;
  auto guard = transcript->state.lock();
  if (!guard) return;
  Transcript::State& state = **guard;
  const EngineInstant now = EngineClock::now();
  if (now - state.last_output >= kTranscriptQuietGap || (!output && starts_search(line))) {
    write_left_out(state);
    state.burst_bytes = 0;
  }
  if (output) {
    state.last_output = now;
    if (state.burst_bytes >= state.limits.burst_bytes) {
      state.left_out += line.size() + 1;
      return;
    }
  }
  std::string record = fmt::format("{} {} {}\n", format_transcript_time(), marker, line);
  if (output) state.burst_bytes += record.size();
  write_record(state, record, line.size() + 1);
}

// Copies error output into the transcript, line by line, until the pipe
// closes (or fails), then the last piece.
void read_engine_stderr(platform::Fd pipe, std::shared_ptr<Transcript> transcript) {
  EngineLineBuffer lines;
  for (;;) {
    const std::span<char> room = lines.room();
    auto got = platform::read_some(pipe, room.data(), room.size());
    if (!got || *got == 0) break;
    lines.add(*got);
    while (lines.has_line()) write_line_record(transcript.get(), "!!", lines.take_line(), true);
  }
  lines.end();
  if (lines.has_line()) write_line_record(transcript.get(), "!!", lines.take_line(), true);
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
    case ProcessPriority::Idle:
      return 19;
    case ProcessPriority::BelowNormal:
      return 10;
    case ProcessPriority::Normal:
      return 0;
    case ProcessPriority::AboveNormal:
      return -5;
    case ProcessPriority::High:
      return -10;
  }
  return 0;
}

// Records the lines completed by the latest read (and, at the end of the
// stream, the unfinished one) in the transcript, if there is one.
void record_output(Output& out) {
  if (!out.transcript) return;
  while (const std::optional<std::string_view> line = out.lines.next_to_record()) {
    write_line_record(out.transcript.get(), "<<", *line, true);
  }
}

// The stream has ended (or can no longer be read), now.
void end_output(Output& out) {
  out.lines.end();
  out.reads.emplace_back(out.lines.read_total() + 1, EngineClock::now());
}

// Reads what the pipe holds now into the buffer, at most `most` bytes; false
// when nothing was there.
bool read_output(Output& out, std::size_t most = kEngineOutputQueueBytes) {
  if (out.lines.ended()) return false;
  const std::span<char> room = out.lines.room(most);
  auto got = platform::read_available(out.pipe, room.data(), room.size());
  if (got && !*got) return false;  // nothing there yet
  // A read error counts as the end of the stream: the engine can no longer be heard.
  const std::size_t added = got ? **got : 0;
  if (added == 0) {
    end_output(out);
  } else {
    out.lines.add(added);
    out.reads.emplace_back(out.lines.read_total(), EngineClock::now());
  }
  record_output(out);
  return true;
}

// The instant of the read that completed the next line. Requires: a line to take.
EngineInstant next_line_stamp(Output& out) {
  const std::uint64_t end = out.lines.next_line_end();
  for (const auto& [read_end, at] : out.reads) {
    if (read_end >= end) return at;
  }
  return out.reads.empty() ? EngineClock::now() : out.reads.back().second;
}

// Forgets the reads every byte of which has been taken.
void forget_taken_reads(Output& out) {
  const std::uint64_t taken = out.lines.taken_total();
  while (!out.reads.empty() && out.reads.front().first <= taken) out.reads.pop_front();
}

// The most reads whose lines a member keeps untaken: an engine that writes
// its lines one by one while nobody takes them makes a record per line.
constexpr std::size_t kHeldReads = std::size_t{1} << 16;

// Whether a member holds enough untaken output that it is read no more until
// its holder waits for it.
bool holds_enough(const Output& member) {
  return member.lines.untaken_bytes() >= kEngineOutputHeldBytes || member.reads.size() >= kHeldReads;
}

// Puts the member's pipe into the set's ready set or takes it out.
// Requires: the set's mutex held.
void watch_member(OutputSetState& set, Output& member, bool on) {
  if (member.watched == on) return;
  if (on) {
    if (!set.ready.add(member.pipe, member.key)) return;
  } else {
    set.ready.remove(member.pipe);
  }
  member.watched = on;
}

// The engine joins the set current on this thread, if any; it stays outside
// when the ready set refuses it.
void join_current_set(Output& out) {
  OutputSetState* set = current_output_set.get();
  if (!set) return;
  std::lock_guard lock(set->mutex);
  const std::uint64_t key = set->next_key++;
  if (!set->ready.add(out.pipe, key)) return;
  set->members.emplace(key, &out);
  out.set = set;
  out.key = key;
  out.watched = true;
}

// The engine leaves its set, if it is in one; it is not read by the set's
// thread again.
void leave_set(Output& out) {
  OutputSetState* set = out.set;
  if (!set) return;
  std::lock_guard lock(set->mutex);
  watch_member(*set, out, false);
  set->members.erase(out.key);
  out.set = nullptr;
}

// The engine's set when it is current on this thread; otherwise the engine
// leaves the set it is in and is read on demand.
OutputSetState* reading_set(Output& out) {
  if (!out.set || out.set == current_output_set.get()) return out.set;
  leave_set(out);
  return nullptr;
}

// Puts the member's pipe back into the set's ready set for a wait of its
// holder; false when the ready set refuses it.
bool watch_awaited(OutputSetState& set, Output& member) {
  std::lock_guard lock(set.mutex);
  watch_member(set, member, true);
  return member.watched;
}

// Waits until the deadline for a read of `target`, reading every member of
// the set that has written meanwhile; true once `target` was read (or its
// stream ended). Members that hold enough untaken, or whose stream ended,
// leave the ready set until their holder waits for them.
// Requires: `target` in the set and watched, its stream not ended.
Result<bool> read_set_until(OutputSetState& set, Output& target, EngineInstant deadline) {
  std::array<std::uint64_t, 64> keys;
  for (;;) {
    const EngineInstant now = EngineClock::now();
    Result<std::size_t> ready = set.ready.wait(keys, now < deadline ? deadline - now : EngineClock::duration(0));
    if (!ready) return fail(ready.error());
    if (*ready == 0) return false;
    bool target_read = false;
    {
      std::lock_guard lock(set.mutex);
      for (std::size_t i = 0; i < *ready; ++i) {
        const auto found = set.members.find(keys[i]);
        if (found == set.members.end()) continue;
        Output& member = *found->second;
        const bool is_target = &member == &target;
        target_read = target_read || is_target;
        if (is_target || !holds_enough(member)) (void)read_output(member);
        if (member.lines.ended() || (!is_target && holds_enough(member))) {
          watch_member(set, member, false);
        }
      }
    }
    if (target_read) return true;
    if (EngineClock::now() >= deadline) return false;
  }
}

}  // namespace

std::string format_transcript_time() {
  auto [tm, millis] = local_now();
  return fmt::format("{:%H:%M:%S}.{:03}", tm, millis);
}

namespace engine_detail {

Transcript::~Transcript() {
  auto guard = state.lock();
  if (!guard) return;
  State& s = **guard;
  write_left_out(s);
  if (s.cut_off > 0) {
    (void)s.file.write_all(fmt::format("{} -- {} bytes left out: the transcript reached its cap of {} bytes\n",
                                       format_transcript_time(), s.cut_off, s.limits.file_bytes));
  }
}

}  // namespace engine_detail

EngineProcess::EngineProcess() = default;

EngineProcess::EngineProcess(EngineProcess&& other) noexcept = default;

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::move(other.child_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    name_ = std::move(other.name_);
    transcript_ = std::move(other.transcript_);
    outgoing_ = std::move(other.outgoing_);
  }
  return *this;
}

EngineProcess::~EngineProcess() { release(); }

void EngineProcess::release() {
  if (child_.pid() >= 0) stop_engine_process(*this);
  // Lines are written unbuffered, so nothing is left to flush.
  input_.reset();
  if (output_) leave_set(*output_);
  output_.reset();
  transcript_.reset();
}

EngineOutputSet::EngineOutputSet() : previous_(current_output_set.get()) {
  if (Result<platform::ReadySet> ready = platform::ReadySet::create()) {
    state_ = std::make_unique<OutputSetState>(std::move(*ready));
  }
  current_output_set.set(state_.get());
}

EngineOutputSet::~EngineOutputSet() {
  current_output_set.set(previous_);
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  for (auto& [key, member] : state_->members) {
    watch_member(*state_, *member, false);
    member->set = nullptr;
  }
  state_->members.clear();
}

std::size_t EngineOutputSet::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->members.size();
}

Result<EngineProcess> spawn_engine_process(const ResolvedEngine& settings,
                                           const std::optional<std::filesystem::path>& transcript,
                                           TranscriptLimits limits) {
  // The transcript comes first: if it cannot be opened, nothing has been started
  // that would be left running without an owner.
  std::shared_ptr<Transcript> shared;
  if (transcript) {
    auto file = platform::AppendFile::open(*transcript);
    if (!file) return fail(file.error());
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(*transcript, ignored);
    shared = std::make_shared<Transcript>(std::move(*file), limits,
                                          size == static_cast<std::uintmax_t>(-1) ? 0 : std::uint64_t{size});
  }

  platform::SpawnRequest request;
  request.program = settings.cmd;
  request.args = settings.args;
  for (const auto& [key, value] : settings.env) request.env.emplace_back(key, value);
  if (settings.dir) request.dir = std::filesystem::path(*settings.dir);
  auto child = platform::spawn_child(request);
  if (!child) {
    return fail(make_engine_error(settings.name,
                                  with_context(fmt::format("spawn '{}'", settings.cmd), child.error().payload_text())));
  }

  write_header(shared.get(), fmt::format("=== {} started {} ===\n", settings.cmd, format_transcript_date()));

  EngineProcess process;
  process.child_ = std::move(child->process);
  process.input_ = std::move(child->stdin_pipe);
  process.output_ = std::make_unique<Output>();
  process.output_->pipe = std::move(child->stdout_pipe);
  process.output_->transcript = shared;
  process.name_ = settings.name;
  process.transcript_ = shared;
  if (auto nonblocking = platform::set_nonblocking(process.output_->pipe); !nonblocking) {
    return fail(make_engine_error(settings.name, with_context("engine output", nonblocking.error().payload_text())));
  }
  join_current_set(*process.output_);

  // Full name "stderr:{name}"; Linux keeps the first 15 bytes.
  start_detached(fmt::format("stderr:{}", settings.name), "stderr reader",
                 [pipe = std::move(child->stderr_pipe), shared]() mutable {
                   read_engine_stderr(std::move(pipe), std::move(shared));
                 });
  return process;
}

Result<EngineInstant> send_engine_line(EngineProcess& process, std::string_view line) {
  return send_engine_lines(process, std::span<const std::string_view>(&line, 1));
}

Result<EngineInstant> send_engine_lines(EngineProcess& process, std::span<const std::string_view> lines) {
  std::string& text = process.outgoing_;
  text.clear();
  for (std::string_view line : lines) {
    write_line_record(process.transcript_.get(), ">>", line, false);
    text.append(line);
    text.push_back('\n');
  }
  auto written = platform::write_all(process.input_, text);
  if (!written) {
    const std::string_view first = lines.empty() ? std::string_view() : lines.front();
    return fail(make_engine_error(process.name_,
                                  with_context(fmt::format("write '{}'", first), written.error().payload_text())));
  }
  return EngineClock::now();
}

Received<EngineLineView> receive_engine_line_view(EngineProcess& process, EngineInstant deadline) {
  Output& out = *process.output_;
  EngineLineBuffer& lines = out.lines;
  OutputSetState* set = reading_set(out);
  for (;;) {
    // 1. A complete line in the buffer (or the last piece), with the instant of the read that completed it.
    if (lines.has_line()) {
      const EngineInstant arrived = next_line_stamp(out);
      if (arrived > deadline) return {RecvStatus::Timeout, std::nullopt};
      const std::string_view text = lines.take_line();
      forget_taken_reads(out);
      return {RecvStatus::Value, EngineLineView{text, arrived}};
    }
    if (lines.ended()) return {RecvStatus::Closed, std::nullopt};
    // 2. In a set: a wait that reads every member as it writes, until this
    // one was read. An engine the ready set refuses is read alone from now on.
    if (set && !watch_awaited(*set, out)) {
      leave_set(out);
      set = nullptr;
    }
    if (set) {
      const Result<bool> read = read_set_until(*set, out, deadline);
      if (!read) {
        end_output(out);  // the pipe can no longer be waited on: as at its end
      } else if (!*read) {
        return {RecvStatus::Timeout, std::nullopt};
      }
      continue;
    }
    // 3. Alone: a wait for more until the deadline (none when the pipe holds
    // some already), then the read: the engine is usually still thinking, so
    // the poll comes first and saves a read that would find nothing.
    const EngineInstant now = EngineClock::now();
    const Result<bool> readable =
        platform::wait_readable(out.pipe, now < deadline ? deadline - now : EngineClock::duration(0));
    if (!readable) {
      end_output(out);  // the pipe can no longer be waited on: as at its end
    } else if (!*readable) {
      return {RecvStatus::Timeout, std::nullopt};
    } else {
      (void)read_output(out);
    }
  }
}

Received<EngineLine> receive_engine_line(EngineProcess& process, EngineInstant deadline) {
  Received<EngineLineView> got = receive_engine_line_view(process, deadline);
  if (got.status != RecvStatus::Value) return {got.status, std::nullopt};
  return {RecvStatus::Value, EngineLine{std::string(got.value->text), got.value->arrived_at}};
}

QueuedEngineOutput queued_engine_output(const EngineProcess& process) {
  const Output& out = *process.output_;
  return QueuedEngineOutput{out.lines.untaken_lines(), out.lines.untaken_bytes(), platform::bytes_in_pipe(out.pipe)};
}

void read_engine_output_now(EngineProcess& process) {
  Output& out = *process.output_;
  (void)reading_set(out);
  // Never more than one read's worth waits in the buffer.
  const EngineLineBuffer& lines = out.lines;
  while (!lines.ended() && lines.untaken_bytes() < kEngineOutputQueueBytes &&
         read_output(out, kEngineOutputQueueBytes - lines.untaken_bytes())) {
  }
}

bool wait_engine_exit(EngineProcess& process, std::chrono::milliseconds duration) {
  using std::chrono::nanoseconds;
  if (duration <= std::chrono::milliseconds(0)) return false;
  // A duration too long for the clock waits without limit instead of overflowing.
  const EngineInstant now = EngineClock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(EngineInstant::max() - now);
  const EngineInstant end = duration >= room ? EngineInstant::max() : now + duration;
  Output& out = *process.output_;
  leave_set(out);
  for (;;) {
    // What the engine says on its way out is read (and recorded) while there
    // is room, also what it wrote just before it ended: its last lines must
    // not be lost to the transcript because the exit was seen first.
    const bool running = process.child_.is_running();
    read_engine_output_now(process);
    if (!running) return true;
    const EngineInstant at = EngineClock::now();
    if (at >= end) return false;
    const nanoseconds step = std::min<nanoseconds>(end - at, std::chrono::milliseconds(10));
    if (out.lines.ended() || out.lines.untaken_bytes() >= kEngineOutputQueueBytes) {
      platform::sleep_for(step);
    } else if (!platform::wait_readable(out.pipe, step)) {
      end_output(out);
    }
  }
}

void stop_engine_process(EngineProcess& process) { process.child_.kill_group_and_reap(); }

bool engine_process_running(EngineProcess& process) { return process.child_.is_running(); }

Result<void> apply_process_priority(EngineProcess& process, ProcessPriority priority) {
  if (priority == ProcessPriority::Normal) return {};
  auto applied = platform::set_process_nice(process.pid(), nice_value(priority));
  if (!applied) {
    return fail(make_engine_error(
        process.name(),
        with_context(fmt::format("apply process priority {}", debug_name(priority)), applied.error().payload_text())));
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
