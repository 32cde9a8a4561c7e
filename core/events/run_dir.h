// The run folder: its lock against a second run, the archiving and pruning
// of an earlier run's event log and game output before a new run starts in
// it, and the configuration file the run was started with.
//
// The lock file "thandrosil.lock" holds the holder's process number ("{}\n")
// while it is held and is never deleted. Archives are named
// "events-%Y%m%d-%H%M%S.jsonl" (local time), then "-2", "-3", … for the same
// second; the game output archived with a log takes the same stamp after its
// own stem ("games-20261216-194626.pgn"). Every I/O error names the file and
// the step ("archiving {from} as {to}: {cause}"). Everything runs on the
// caller's thread and holds no lock of ours.
// The folder's files and who writes each: doc/run-folder.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/platform/files.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The held lock of a run folder; released (unlocked, then closed) when
// dropped. Move-only. A process that ends releases it too; the lock file is
// opened close-on-exec, so child processes hold it only from their fork to
// their exec.
class OutputLock {
 public:
  OutputLock(std::filesystem::path path, platform::File file) : path_(std::move(path)), file_(std::move(file)) {}
  OutputLock(OutputLock&&) = default;
  OutputLock& operator=(OutputLock&&) = default;
  ~OutputLock();

  const std::filesystem::path& path() const { return path_; }
  // Unlocks and closes now, reporting a failure.
  Result<> release();

 private:
  std::filesystem::path path_;
  platform::File file_;
};

struct ArchivedLog {
  std::filesystem::path path;
  std::uint64_t bytes = 0;  // the size the folder listing reports
  friend bool operator==(const ArchivedLog&, const ArchivedLog&) = default;
};

// Where one archiving put the files.
struct RunArchive {
  std::filesystem::path log;                   // where events.jsonl went
  std::vector<std::filesystem::path> outputs;  // where each game output went, in the order given
};

struct OutputPreparation {
  std::vector<std::filesystem::path> pruned;            // deleted archives, oldest first
  std::optional<std::filesystem::path> archived;        // where the previous events.jsonl went
  std::vector<std::filesystem::path> archived_outputs;  // where the previous game output went
  std::uint64_t remaining_bytes = 0;                    // total size of the archives kept
};

// ---------------------------------------------------------------------------
// Operations

// Creates the folder, then locks its lock file exclusively without waiting
// and writes the process number into it. A lock whose recorded holder has
// ended is waited for a few seconds at most: a child that holder forked keeps
// it until its exec. A lock held elsewhere — also by this process — fails with "another Thandrosil process (PID {}) is
// using '{}'; wait for it to finish or choose another output directory".
// A lock file that is not a regular file (a planted link, even to a file; a
// FIFO) is refused, never written through: "opening {path}: a symbolic link,
// not a regular file" or "...: not a regular file".
Result<OutputLock> lock_output_dir(const std::filesystem::path& run_folder);

// A lock file's process number: trimmed, decimal, optional leading '+', u32.
std::optional<std::uint32_t> parse_lock_pid(std::string_view text);

// Before a new run: refuses a folder holding an unfinished run unless `fresh`
// ("{} holds an unfinished tournament that can still be resumed"), archives a
// previous log with the game output files (`game_outputs`: the PGN and EPD
// files the new run will append to) through `archive_run_files`, then
// deletes the oldest log archives beyond `keep`: the archive just made counts
// as the newest whatever its stamp, the others are ordered by
// `parse_archive_name`. Output archives are never pruned.
Result<OutputPreparation> prepare_output_dir(const std::filesystem::path& run_folder, std::optional<std::uint64_t> keep,
                                             bool fresh, const std::vector<std::filesystem::path>& game_outputs = {});

// Moves events.jsonl to the first free archive name, and each game output
// that exists inside the run folder beside itself under the same stamp, never
// replacing a file. An output outside the folder is left alone: it may
// gather the games of many runs. The outputs move first, so a crash between
// leaves the old log in place to be archived again, never the old games
// under a new log.
Result<RunArchive> archive_run_files(const std::filesystem::path& run_folder,
                                     const std::vector<std::filesystem::path>& game_outputs);
// The same without game outputs: where the log went.
Result<std::filesystem::path> archive_event_log(const std::filesystem::path& run_folder);

// Writes config.toml in the folder as a whole: the text goes to
// config.toml.tmp, which is synced and renamed over config.toml, so a crash
// leaves the old file or the new one. A config.toml.tmp that is not a
// regular file (a planted link, a FIFO) is refused, never written through.
Result<> write_run_config(const std::filesystem::path& run_folder, std::string_view text);

// The archives of a folder ("events-…" ending in ".jsonl" or ".gz"), oldest
// first by `parse_archive_name`; never fails (what cannot be listed is left out).
std::vector<ArchivedLog> list_archived_logs(const std::filesystem::path& run_folder);

// The sort key of an archive name: its stem and counter (0 without one).
std::pair<std::string, std::uint32_t> parse_archive_name(const std::filesystem::path& path);

}  // namespace thandrosil
