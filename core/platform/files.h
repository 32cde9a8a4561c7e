// Files, folders and locks: the POSIX layer under the event log, the run
// folder and every other file the program keeps.
//
// Every descriptor is opened close-on-exec, so engines and other children
// never inherit a log, pipe or lock. Durable writes use fdatasync; creating or
// renaming a file is followed by an fsync of its folder, as callers below do.
// Errors are the platform's, as `IoError` with the errno code. Functions are
// safe from any thread; a `File` belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace thandrosil::platform {

// ---------------------------------------------------------------------------
// Types

// An open file descriptor; closed silently on destruction. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes every byte, retrying interrupted and short writes.
  Result<> write_all(std::string_view bytes);
  // Reads up to `size` bytes at the current offset; 0 at the end. Retries interruptions.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset` without moving the file offset.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
  // Bytes [from, to) read at their offsets; fewer when the file ends first.
  Result<std::string> read_range(std::uint64_t from, std::uint64_t to) const;
  // The offset just after the last line feed before `end`, or 0 when there is
  // none: where the line that ends at `end` starts. Reads backwards in chunks.
  Result<std::uint64_t> line_start_before(std::uint64_t end) const;
  Result<> seek(std::uint64_t offset);
  // Forces the file's data (and the metadata needed to read it) to the device.
  Result<> sync_data();
  Result<std::uint64_t> size() const;
  // Cuts or extends the file to `length` bytes.
  Result<> truncate(std::uint64_t length);

  // Exclusive advisory lock on the whole file without waiting (flock). False
  // when another open file holds it, also one of this process.
  Result<bool> try_lock_exclusive();
  // Releases the lock; a file that holds none counts as released.
  Result<> unlock();

  // Closes now and reports the result; the file is closed afterwards either way.
  Result<> close();

 private:
  int fd_ = -1;
};

// An entry of a folder listing.
struct FolderEntry {
  std::string name;                   // raw bytes of the entry's name
  std::optional<std::uint64_t> size;  // as the listing reports it; absent when unreadable
};

// ---------------------------------------------------------------------------
// Opening

// For appending, write-only, created with mode 0644 when missing, never
// truncated. `created` is set when this call made the file.
Result<File> open_append(const std::filesystem::path& path, bool* created = nullptr);
// For reading only.
Result<File> open_read(const std::filesystem::path& path);
// For reading and writing, created when missing, never truncated.
Result<File> open_read_write(const std::filesystem::path& path, bool* created = nullptr);
// For writing only, created with mode 0644 when missing, emptied when present.
Result<File> open_truncate(const std::filesystem::path& path);
// Like open_read_write and open_truncate, but only ever a regular file of
// that name: a symbolic link there is never followed, even to a file, and
// fails with "a symbolic link, not a regular file"; a FIFO or device fails
// with "not a regular file" (opened without waiting, so it cannot hold the
// call) and is never emptied, a folder with the system's "Is a directory".
Result<File> open_regular_read_write(const std::filesystem::path& path, bool* created = nullptr);
Result<File> open_regular_truncate(const std::filesystem::path& path);

// A new file of ours in the system's temporary folder, open for writing: named
// prefix + six random characters + suffix, created exclusively with mode 0600,
// so no other user can read it or plant a file or link under its name.
struct TempFile {
  File file;
  std::filesystem::path path;
};
Result<TempFile> create_temp_file(std::string_view prefix, std::string_view suffix);
// The same in `folder`, open for reading and writing, and given exactly `mode`
// (the umask does not apply): a name of its own beside the file it will
// replace, so a rename can put it in place.
Result<TempFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                    std::string_view suffix, std::uint32_t mode);

// ---------------------------------------------------------------------------
// Folders and names

// Creates the folder and any missing parents (an existing folder is success),
// syncing the parent of every folder it makes so the new entries are durable.
Result<> create_folders(const std::filesystem::path& path);
// fsync of a folder, making the creation, renaming or removal of its entries durable.
Result<> sync_folder(const std::filesystem::path& path);
// Renames `from` to `to`, failing with "already exists" instead of replacing `to`.
Result<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to`, replacing `to` atomically, then syncs the folder of
// `to` (and of `from` when it differs) so the new name survives a crash.
Result<> rename_and_sync(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to`, replacing `to` atomically; the caller syncs the folder.
Result<> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
Result<> remove_file(const std::filesystem::path& path);
// A second name for an existing file (a hard link); fails when `to` exists.
Result<> link_file(const std::filesystem::path& from, const std::filesystem::path& to);
// True when the entry is a folder itself, not a symbolic link to one.
bool is_real_folder(const std::filesystem::path& path);
// True when the platform can read the entry's metadata (it exists).
bool entry_exists(const std::filesystem::path& path);
// The size of a file; nothing when it cannot be read (missing included).
std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path);
// The entries of a folder ("." and ".." left out); empty when it cannot be listed.
std::vector<FolderEntry> list_folder(const std::filesystem::path& path);
// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Process

std::uint32_t current_process_id();
// True while a process of that number exists and has not ended; one that
// ended and waits to be reaped (a zombie) counts as ended.
bool process_is_alive(std::uint32_t pid);

// Writes the text to standard error as it is, ignoring a failure: a closed or
// broken standard error must never stop the work that reports something there.
void write_standard_error(std::string_view text);

}  // namespace thandrosil::platform
