// Engine output cut into lines: the bytes read from one of an engine's output
// streams and not yet taken, with the unfinished line carried over until the
// read that ends it.
//
// The line rule, one for standard output and standard error alike: "\n" ends
// a line and takes a "\r" just before it along; once the stream has ended,
// the last piece counts as a line without a "\n", and a "\r" at its end stays
// part of it. Lines come out as valid UTF-8 (invalid bytes become U+FFFD),
// repaired only once they are whole, so a character split between two reads
// stays one character.
//
// Two readers walk the same bytes, each at its own pace: the holder takes
// lines, and the transcript records each line as soon as a read completes it,
// also one the holder has not taken yet. Recording is optional: a line taken
// before it was recorded is passed over once the next room is made.
//
// Memory: a read goes into `room`, at most `kEngineOutputQueueBytes` at a
// time, and the buffer grows only as far as the untaken bytes and one read's
// room need. A line longer than that is held whole, however long, and comes
// out as one line. How much more than an unfinished line waits here is up to
// the holder, which reads only when it wants a line (engine/process.h).
//
// Belongs to one thread, its holder's; holds no lock. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The most one read from an engine's output takes, and so the most a holder
// that reads only when no complete line is left holds beyond an unfinished
// line: what the pipe itself holds, so a flooding engine is read in a few
// calls, small enough to stay in cache.
inline constexpr std::size_t kEngineOutputQueueBytes = std::size_t{64} << 10;

class EngineLineBuffer {
 public:
  EngineLineBuffer() = default;
  // The moved-from buffer is empty and not ended.
  EngineLineBuffer(EngineLineBuffer&& other) noexcept;
  EngineLineBuffer& operator=(EngineLineBuffer&& other) noexcept;
  EngineLineBuffer(const EngineLineBuffer&) = delete;
  EngineLineBuffer& operator=(const EngineLineBuffer&) = delete;

  // ---- Filling

  // Room for the next read, behind the untaken bytes, once the taken lines
  // have made way: `most` bytes, at most `kEngineOutputQueueBytes`. Valid
  // until the next call on the buffer.
  std::span<char> room(std::size_t most = kEngineOutputQueueBytes);
  // Counts the first `bytes` of the latest room as read.
  // Requires: `bytes` at most that room's size.
  void add(std::size_t bytes);
  // The stream has ended (or can no longer be read): what is left of an
  // unfinished line becomes the last line. Nothing is added after it.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }

  // ---- Taking

  // Whether a line can be taken: a complete one, or the last piece once the
  // stream has ended.
  bool has_line();
  // The next line, without its ending. Valid until the next call on the
  // buffer. Requires: `has_line()`.
  std::string_view take_line();

  // ---- Recording

  // The next line completed and not yet recorded, also an untaken one; the
  // last piece once the stream has ended. Valid until the next call on the
  // buffer. Nothing once every line read so far is recorded.
  std::optional<std::string_view> next_to_record();
  // Counts everything read so far as recorded: a holder without a transcript.
  void skip_recording() { recorded_ = size_; }

  // ---- Positions in the stream (bytes from its start), for a holder that
  // stamps each read

  // Every byte read so far.
  std::uint64_t read_total() const { return dropped_ + size_; }
  // Every byte taken so far, with the line endings.
  std::uint64_t taken_total() const { return dropped_ + taken_; }
  // Where the next line ends, its "\n" included; for the last piece of an
  // ended stream one past the end of the stream, which no read reaches.
  // Requires: `has_line()`.
  std::uint64_t next_line_end();

  // ---- Figures

  // The bytes read and not yet taken, the unfinished line included.
  std::size_t untaken_bytes() const { return size_ - taken_; }
  // The complete lines read and not yet taken.
  std::size_t untaken_lines() const;

 private:
  std::string_view buffered() const { return {data_.get(), size_}; }

  // The bytes read and not yet taken are `data_` from `taken_` to `size_`.
  // Raw memory: a read needs room, not zeroed bytes.
  std::unique_ptr<char[]> data_;
  std::uint64_t dropped_ = 0;  // the bytes taken and moved out of `data_` so far
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t taken_ = 0;
  std::size_t scanned_ = 0;   // no "\n" from `taken_` up to this
  std::size_t recorded_ = 0;  // the lines before this were recorded
  bool ended_ = false;
  std::string taken_repaired_;     // a taken line that was not valid UTF-8, repaired
  std::string recorded_repaired_;  // the same for a recorded line
};

}  // namespace thandrosil
