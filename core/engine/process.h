// Engine child processes: starting, line-by-line dialogue, transcripts, stopping.
//
// Every engine runs as one `EngineProcess`. Its holder (an adapter, a probe, a
// compliance test) writes lines and takes lines with deadlines, all from one
// thread or fiber of its own, and reads the engine's standard output itself: the pipe
// is non-blocking and a wait for a line is a poll on it with the deadline as
// its timeout. No thread stands between an engine's line and its holder, so a
// move costs no thread hand-off. One detached thread, "stderr:{name}", copies
// error output into the transcript only; it ends on its own when the pipe closes.
//
// Transcript format (UTF-8, one record per line ended by "\n", local times):
//   === {cmd} started {YYYY-mm-dd HH:MM:SS.mmm} ===   once, before anything else
//   {HH:MM:SS.mmm} >> {line}                          a line sent to the engine
//   {HH:MM:SS.mmm} << {line}                          a line of standard output
//   {HH:MM:SS.mmm} !! {line}                          a line of standard error
//   {HH:MM:SS.mmm} -- {n} bytes of engine output left out
//   {HH:MM:SS.mmm} -- {n} bytes left out: the transcript reached its cap of {cap} bytes
// The file is appended to and never truncated: a restarted engine given the
// same path continues the file under a new header. Its mutex is held for one
// record at a time; the only lock held around it is that of a set whose
// thread records a member's lines (below), never the other way round.
// A line of output is recorded when it is read from the pipe, stamped as it
// was read: by its holder when it waits for a line, or, for an engine in an
// `EngineOutputSet`, whenever the set's worker waits for a line of any
// engine of the set, so output written while another engine is to move is
// read and stamped as it is written.
//
// An engine that floods its output could fill the disk through its
// transcript, so two caps hold. The burst cap: past `kTranscriptBurstBytes` of
// output records in one burst, further output lines are counted, not written.
// A burst ends when the engine has been quiet for `kTranscriptQuietGap` and
// when a search starts (a line "go" or "go ..." is sent, in either protocol),
// so every search has a burst of its own and the move that ends it is
// written unless that search alone floods past the cap. The next record is
// then preceded by the "left out" record with the count of bytes of the lines
// skipped (each with its "\n"), and writing goes on. The file cap: a record
// that would take the file (with what earlier starts wrote) past
// `kTranscriptFileBytes` is not written, nor is anything after it; the bytes
// of the lines left out (each with its "\n") are counted, and when the process
// is released one last record gives that count. Nothing is kept of the
// skipped lines.
//
// Engine output that is not valid UTF-8 is repaired (U+FFFD) and reading goes
// on, so a stray byte never looks like a crash.
//
// Outside a set, the process holds at most one read of
// `kEngineOutputQueueBytes` beyond an unfinished line, and it reads only when
// the holder wants a line that it does not have yet: an engine that prints
// faster than its holder reads waits in its own write once the pipe is full,
// and is slowed down to the holder's pace instead of growing our memory. In a
// set, an engine is read ahead of its holder as long as it holds less than
// `kEngineOutputHeldBytes` untaken, from fewer than 65,536 reads; past that it
// waits in its write until its holder waits for a line of it again. No line
// is dropped.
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

#include "core/base/channel.h"  // Received, RecvStatus
#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/config/enums.h"
#include "core/engine/line_buffer.h"
#include "core/platform/process.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

using EngineClock = std::chrono::steady_clock;
using EngineInstant = EngineClock::time_point;

// One line of an engine's standard output.
struct EngineLine {
  std::string text;          // without "\n" and a "\r" before it; valid UTF-8
  EngineInstant arrived_at;  // when the read that completed the line returned, before the transcript write
};

// The same line as a view into the process's own buffer, valid until the next
// call on the process: what the hot path reads, without a copy.
struct EngineLineView {
  std::string_view text;
  EngineInstant arrived_at;
};

// The transcript cap of a flooding engine (see the top of the file): 8 MiB of
// output records in one burst, above what a strong engine prints in a long
// game, and the pause that ends a burst.
inline constexpr std::size_t kTranscriptBurstBytes = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds kTranscriptQuietGap{1000};
// The cap of one transcript file: 256 MiB, room for the dialogue of a long run
// of a talkative engine.
inline constexpr std::uint64_t kTranscriptFileBytes = std::uint64_t{256} << 20;

// The most output an engine of a set is read ahead of its holder: 4 MiB,
// far more than an engine writes between two of its holder's waits (a ponder
// search, a late answer, a burst of chatter), so none waits in its write on
// its opponent's time, and small enough that hundreds of engines of a run
// cannot make it a memory problem.
inline constexpr std::size_t kEngineOutputHeldBytes = std::size_t{4} << 20;

// The caps of one transcript (tests make them small).
struct TranscriptLimits {
  std::size_t burst_bytes = kTranscriptBurstBytes;
  std::uint64_t file_bytes = kTranscriptFileBytes;
};

// What the process has read from the engine and the holder not yet taken (for
// tests and benchmarks).
struct QueuedEngineOutput {
  std::size_t lines = 0;    // complete lines
  std::size_t bytes = 0;    // with the unfinished line
  std::size_t in_pipe = 0;  // written by the engine, not read yet
};

namespace engine_detail {
struct Transcript;
struct Output;
struct OutputSetState;
}  // namespace engine_detail

// One running engine. Owned by exactly one holder; move-only. Dropping it (or
// assigning over it) stops the process and its children first.
class EngineProcess {
 public:
  EngineProcess(EngineProcess&& other) noexcept;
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
                                                    const std::optional<std::filesystem::path>& transcript,
                                                    TranscriptLimits limits);
  friend Result<EngineInstant> send_engine_lines(EngineProcess& process, std::span<const std::string_view> lines);
  friend bool wait_engine_exit(EngineProcess& process, std::chrono::milliseconds duration);
  friend void stop_engine_process(EngineProcess& process);
  friend bool engine_process_running(EngineProcess& process);
  friend Received<EngineLineView> receive_engine_line_view(EngineProcess& process, EngineInstant deadline);
  friend QueuedEngineOutput queued_engine_output(const EngineProcess& process);
  friend void read_engine_output_now(EngineProcess& process);

  EngineProcess();
  void release();

  platform::ChildProcess child_;
  platform::Fd input_;
  std::string name_;
  std::shared_ptr<engine_detail::Transcript> transcript_;  // shared with the error reader thread
  // The standard output's pipe (non-blocking), the lines read and not yet
  // taken with the instants of their reads, and the set it is in: its own
  // allocation, so the set reaches it wherever the process moves.
  std::unique_ptr<engine_detail::Output> output_;
  std::string outgoing_;  // the bytes of the latest write
};

// The engines whose standard output one worker reads as it comes, whichever
// of them it waits for. The worker is the code running on one plain thread
// or on one fiber (core/platform/fibers.h): each has its own current set.
// While a set is current there, every engine started there joins it, and
// every wait there for a line of a member reads each member that has
// written, stamps the lines as they are read and records them in the
// transcript. A member used from another thread or fiber (a quit on a helper)
// leaves the set as it is used and is read on demand from then on, like an
// engine outside every set; so does one whose exit is awaited. Between two
// waits of the worker nothing is read.
//
// Thread safety: made, used and dropped on one thread or fiber, which it is
// current on meanwhile (the set made before it is current again after it).
// Its members may be handed to other threads.
class EngineOutputSet {
 public:
  // An empty set, current on this thread or fiber. Without a ready set from the
  // system, engines started meanwhile stay outside it.
  EngineOutputSet();
  // Members left leave the set.
  ~EngineOutputSet();
  EngineOutputSet(const EngineOutputSet&) = delete;
  EngineOutputSet& operator=(const EngineOutputSet&) = delete;

  // The engines in the set now.
  std::size_t size() const;

 private:
  std::unique_ptr<engine_detail::OutputSetState> state_;
  engine_detail::OutputSetState* previous_;  // current here before this set
};

// ---------------------------------------------------------------------------
// Operations

// Starts the engine from `name`, `cmd`, `args`, `env` and `dir` of the settings.
// With a transcript path the file is opened first (missing folders created), so
// a transcript that cannot be opened fails with an `Io` error before anything
// runs; then the process is started ("spawn '{cmd}': {os text}" on failure),
// the header written and the error reader thread started.
Result<EngineProcess> spawn_engine_process(const ResolvedEngine& settings,
                                           const std::optional<std::filesystem::path>& transcript,
                                           TranscriptLimits limits = {});

// Writes the line and "\n" to the engine (the transcript record first) and
// returns the instant the write had completed. "write '{line}': {os text}" on failure.
Result<EngineInstant> send_engine_line(EngineProcess& process, std::string_view line);

// Writes the lines, each with its "\n", in one write (a record for each
// first), so the engine wakes once for all of them; the instant the write had
// completed. On failure "write '{line}': {os text}" with the first line.
Result<EngineInstant> send_engine_lines(EngineProcess& process, std::span<const std::string_view> lines);

// The next line, waiting until the deadline at the latest. A line that was
// read after the deadline is a timeout (it is kept for the next call), so an
// engine that floods its output cannot hold a wait past its deadline.
// "Closed" once the output has ended and every line was taken.
Received<EngineLine> receive_engine_line(EngineProcess& process, EngineInstant deadline);

// The same without a copy: the view lasts until the next call on the process.
Received<EngineLineView> receive_engine_line_view(EngineProcess& process, EngineInstant deadline);

// What was read from the engine and not yet taken (at most
// `kEngineOutputQueueBytes` past an unfinished line).
QueuedEngineOutput queued_engine_output(const EngineProcess& process);

// Reads what the engine has written so far, without waiting, as far as the
// buffer has room; what it reads counts as read now. For a holder about to
// start a clock: a line the engine wrote before counts as before it.
void read_engine_output_now(EngineProcess& process);

// True when the process ended (and was reaped) within the duration, polling
// every 10 ms; a zero duration returns false at once. The engine leaves its
// set first. Output that comes in the
// meantime is read (and recorded) as long as the buffer has room, so an engine
// that says goodbye while it quits is not held in its write.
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
