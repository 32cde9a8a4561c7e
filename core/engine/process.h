// Engine child processes: starting, line-by-line dialogue, transcripts, stopping.
//
// Every engine runs as one `EngineProcess`. Two detached reader threads come
// with it: "stdout:{name}" stamps each output line with its arrival instant and
// queues it on the process's engine line channel; "stderr:{name}" copies error
// output into the transcript only. Both end on their own when the pipes close.
// The holder of the `EngineProcess` (an adapter, a probe, a compliance test)
// writes lines and takes lines with deadlines from one thread of its own.
//
// Transcript format (UTF-8, one record per line ended by "\n", local times):
//   === {cmd} started {YYYY-mm-dd HH:MM:SS.mmm} ===   once, before anything else
//   {HH:MM:SS.mmm} >> {line}                          a line sent to the engine
//   {HH:MM:SS.mmm} << {line}                          a line of standard output
//   {HH:MM:SS.mmm} !! {line}                          a line of standard error
// The file is appended to and never truncated: a restarted engine given the
// same path continues the file under a new header. Its mutex is the only lock
// here; it is held for one record at a time and never together with another.
//
// Engine output that is not valid UTF-8 is repaired (U+FFFD) and reading goes
// on, so a stray byte never looks like a crash.
//
// The line channel holds at most `kEngineOutputQueueBytes` of lines. When it
// is full the output reader waits before reading on, the pipe fills and the
// engine waits in its own write: an engine that prints faster than its holder
// reads is slowed down to the holder's pace instead of growing our memory, and
// the arrival stamps of queued lines stay close to the time the holder takes
// them, so deadlines hold however much the engine prints. No line is dropped,
// and the transcript records each line as it is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/config/enums.h"
#include "core/platform/process.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

using EngineClock = std::chrono::steady_clock;
using EngineInstant = EngineClock::time_point;

// One line of an engine's standard output.
struct EngineLine {
  std::string text;            // without "\n" and a "\r" before it; valid UTF-8
  EngineInstant arrived_at;    // taken as soon as the line was complete, before the transcript write
};

// The most the engine line channel holds: each line weighs its text plus
// `kEngineLineOverhead`, so even empty lines are bounded in number. Above what
// engines print between two reads of their holder (a strong engine pondering
// with 50 lines of analysis fills it in over a minute, and then only waits in
// its write until the next search reads on), small enough that the holder
// drains a full queue in a few tens of milliseconds.
inline constexpr std::size_t kEngineOutputQueueBytes = std::size_t{4} << 20;
inline constexpr std::size_t kEngineLineOverhead = 64;

// What waits between the output reader and the holder (for tests and benchmarks).
struct QueuedEngineOutput {
  std::size_t lines = 0;
  std::size_t bytes = 0;  // weighed as the channel weighs them
};

namespace engine_detail {
struct Transcript;
}

// One running engine. Owned by exactly one holder; move-only. Dropping it (or
// assigning over it) stops the process and its children first.
class EngineProcess {
 public:
  EngineProcess(EngineProcess&& other) noexcept = default;
  EngineProcess& operator=(EngineProcess&& other) noexcept;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess();

  // The engine's configured name, used in every error.
  const std::string& name() const { return name_; }
  // The child's process id (also its process group).
  int pid() const { return child_.pid(); }

 private:
  friend Result<EngineProcess> spawn_engine_process(const ResolvedEngine& settings,
                                                    const std::optional<std::filesystem::path>& transcript);
  friend Result<EngineInstant> send_engine_line(EngineProcess& process, std::string_view line);
  friend bool wait_engine_exit(EngineProcess& process, std::chrono::milliseconds duration);
  friend void stop_engine_process(EngineProcess& process);
  friend bool engine_process_running(EngineProcess& process);
  friend Received<EngineLine> receive_engine_line(EngineProcess& process, EngineInstant deadline);
  friend QueuedEngineOutput queued_engine_output(const EngineProcess& process);

  EngineProcess() = default;
  void release();

  platform::ChildProcess child_;
  platform::Fd input_;
  Receiver<EngineLine> lines_;
  std::optional<EngineLine> held_;  // taken from the channel, but it came after the caller's deadline
  std::string name_;
  std::shared_ptr<engine_detail::Transcript> transcript_;  // shared with both reader threads
};

// ---------------------------------------------------------------------------
// Operations

// Starts the engine from `name`, `cmd`, `args`, `env` and `dir` of the settings.
// With a transcript path the file is opened first (missing folders created), so
// a transcript that cannot be opened fails with an `Io` error before anything
// runs; then the process is started ("spawn '{cmd}': {os text}" on failure),
// the header written and the reader threads started.
Result<EngineProcess> spawn_engine_process(const ResolvedEngine& settings,
                                           const std::optional<std::filesystem::path>& transcript);

// Writes the line and "\n" to the engine (the transcript record first) and
// returns the instant the write had completed. "write '{line}': {os text}" on failure.
Result<EngineInstant> send_engine_line(EngineProcess& process, std::string_view line);

// The next line, waiting until the deadline at the latest. A line that came
// after the deadline is a timeout (it is kept for the next call), so an engine
// that floods its output cannot hold a wait past its deadline.
Received<EngineLine> receive_engine_line(EngineProcess& process, EngineInstant deadline);

// The lines read from the engine and not yet taken, with their weight (at
// most `kEngineOutputQueueBytes` in the channel, plus one line held back by
// `receive_engine_line`).
QueuedEngineOutput queued_engine_output(const EngineProcess& process);

// True when the process ended (and was reaped) within the duration, waiting
// on the process itself; a zero duration returns false at once.
bool wait_engine_exit(EngineProcess& process, std::chrono::milliseconds duration);

// Ends the process and every process it started, unless it has ended already.
// Never fails.
void stop_engine_process(EngineProcess& process);

// Whether the process still runs, without waiting (a failed test: not running).
bool engine_process_running(EngineProcess& process);

// Sets the engine's nice value on every thread: idle 19, below-normal 10,
// above-normal -5, high -10; normal changes nothing and makes no call.
// "apply process priority {Idle|BelowNormal|AboveNormal|High}: {os text}" on failure.
Result<void> apply_process_priority(EngineProcess& process, ProcessPriority priority);

// Pins every thread of the engine to the listed logical CPUs (an empty list
// changes nothing). Indices above 63 are refused. "apply CPU affinity [{list}]: {cause}".
Result<void> apply_cpu_affinity(EngineProcess& process, std::span<const std::uint32_t> cpus);

// The current local time of day as "HH:MM:SS.mmm", the transcript's stamp.
std::string format_transcript_time();

}  // namespace thandrosil
