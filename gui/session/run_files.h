// Read-only views into the open run's folder: the tail of any file inside it,
// and the tail of an engine's transcript, of a game's worker or the newest.
//
// Both read only the tail they return (a transcript can grow to gigabytes),
// and turn bytes into text leniently: a character cut at the start of the
// tail, or any invalid UTF-8, becomes U+FFFD. A path is shown as lossy UTF-8.
// Neither changes anything; both work without locks, so transcripts written
// by running engines at the same moment read as far as they are written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/result.h"

namespace thandrosil {

struct Session;

// ---------------------------------------------------------------------------
// Limits, in bytes: the default when none is asked, and the range a limit
// asked for is clamped into.

inline constexpr std::uint64_t kRunFileDefaultBytes = 524288;
inline constexpr std::uint64_t kRunFileMinBytes = 1024;
inline constexpr std::uint64_t kRunFileMaxBytes = 8388608;
inline constexpr std::uint64_t kTranscriptDefaultBytes = 16384;
inline constexpr std::uint64_t kTranscriptMinBytes = 256;
inline constexpr std::uint64_t kTranscriptMaxBytes = 65536;

// ---------------------------------------------------------------------------
// Records

// The tail of a transcript; all empty (available false, path absent) when
// there is no run folder, no transcript folder or no matching transcript.
struct TranscriptExcerpt {
  bool available = false;
  std::optional<std::string> path;  // the run folder as the session holds it, "transcripts", the file name
  std::string text;                 // the tail as text
  bool truncated = false;           // the file is longer than the tail
  std::uint64_t bytes = 0;          // bytes in the tail, before conversion

  friend bool operator==(const TranscriptExcerpt&, const TranscriptExcerpt&) = default;
};

// Its JSON form: gui/records/session_records.h.

// ---------------------------------------------------------------------------
// Operations (the run folder as the session holds it; absent: no run open)

// The tail of a file inside the run folder. Both the folder and the requested
// path (relative to the working folder) are resolved to canonical form first,
// so a path that leaves the folder through ".." or a link is refused. Texts:
// "no tournament directory is open"; "resolving {path}: {system text}";
// "{path} is outside the tournament directory" (the path as asked);
// "reading {resolved path}: {system text}".
TextResult<std::string> read_run_text_file(const std::optional<std::filesystem::path>& run_dir,
                                           std::string_view requested, std::optional<std::uint64_t> limit);

// The tail of the most recently written transcript under the run folder's
// "transcripts": of the engine's, "{safe name}-worker{digits}.log" (the name
// made safe as the workers make it), or of any engine's when no name is
// given. Fails only with "reading {path}: {system text}" when the folder
// exists but cannot be listed, or the transcript cannot be read.
TextResult<TranscriptExcerpt> read_transcript_excerpt(const std::optional<std::filesystem::path>& run_dir,
                                                      std::optional<std::string_view> engine,
                                                      std::optional<std::uint64_t> limit);

// The tail of the engine's transcript on one worker,
// "{safe name}-worker{worker}.log"; the empty record when that file is
// missing. Fails as above when it cannot be read.
TextResult<TranscriptExcerpt> read_worker_transcript_excerpt(const std::optional<std::filesystem::path>& run_dir,
                                                             std::string_view engine, std::uint64_t worker,
                                                             std::optional<std::uint64_t> limit);

// The same for the session's open run: the state lock is held only to copy
// its run folder ("session state poisoned" is fatal). Given a game, the
// transcript is the one of the worker that played it, when this process's
// run played it and an engine is named; else the newest, as above.
TextResult<std::string> read_run_text_file(const Session& session, std::string_view requested,
                                           std::optional<std::uint64_t> limit);
TextResult<TranscriptExcerpt> read_transcript_excerpt(const Session& session, std::optional<std::string_view> engine,
                                                      std::optional<std::uint64_t> game,
                                                      std::optional<std::uint64_t> limit);

}  // namespace thandrosil
