#include "core/events/run_dir.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/events/replay.h"
#include "core/platform/clock.h"

namespace thandrosil {

namespace {

constexpr std::string_view kLockName = "thandrosil.lock";
// How long a lock whose recorded holder has ended may stay held by what that
// holder left behind; a leftover child releases it at its exec.
constexpr std::chrono::seconds kLeftoverChildPatience{10};
constexpr std::string_view kArchivePrefix = "events-";
// More than any process number and its line feed: the rest of a longer lock
// file is not read.
constexpr std::uint64_t kLockTextLimit = 64;

// The error with the step and the file in front of its cause: "{step} {path}: {cause}".
Error at(Error error, std::string_view step, const std::filesystem::path& path) {
  return std::move(error).with_context(fmt::format("{} {}", step, path_text(path)));
}

// Whether the path lies inside the folder, by their names alone.
bool inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path outer = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  const std::filesystem::path inner = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return false;
  if (!outer.has_filename()) outer = outer.parent_path();  // "run/" is "run"
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

// "games.pgn" archived under "20261216-194626" is "games-20261216-194626.pgn".
std::filesystem::path output_archive_name(const std::filesystem::path& output, std::string_view suffix) {
  return output.parent_path() / fmt::format("{}-{}{}", path_text(output.stem()), suffix, path_text(output.extension()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Lock

OutputLock::~OutputLock() { (void)release(); }

Result<> OutputLock::release() {
  if (!file_.is_open()) return {};
  auto unlocked = file_.unlock();
  auto closed = file_.close();
  if (!unlocked) return unlocked;
  return closed;
}

std::optional<std::uint32_t> parse_lock_pid(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return parse_decimal_u32(trim_unicode_whitespace(text));
}

Result<OutputLock> lock_output_dir(const std::filesystem::path& run_folder) {
  if (auto r = platform::create_folders(run_folder); !r) return fail(at(r.error(), "creating", run_folder));
  const std::filesystem::path lock_path = run_folder / kLockName;
  bool created = false;
  // Never through a planted link: the PID written below would land in its target.
  auto file = platform::open_regular_read_write(lock_path, &created);
  if (!file) return fail(at(file.error(), "opening", lock_path));
  if (created) {
    if (auto r = platform::sync_folder(run_folder); !r) return fail(at(r.error(), "syncing", run_folder));
  }
  auto locked = file->try_lock_exclusive();
  if (!locked) return fail(at(locked.error(), "locking", lock_path));
  // Read through the open file, never by the name, which may have changed since.
  const auto holder_pid = [&file]() -> std::optional<std::uint32_t> {
    if (auto text = file->read_range(0, kLockTextLimit)) return parse_lock_pid(*text);
    return std::nullopt;
  };
  // A holder that has ended may have left a child between its fork and its
  // exec, which still has the lock's open file: close-on-exec takes effect only
  // at the exec, moments later (or the child keeper kills it). A resume right
  // after a killed run waits for that instead of being refused.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kLeftoverChildPatience;
  for (std::optional<std::uint32_t> pid = holder_pid(); !*locked && pid && *pid != platform::current_process_id() &&
                                                        !platform::process_is_alive(*pid) && Clock::now() < deadline;
       pid = holder_pid()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    locked = file->try_lock_exclusive();
    if (!locked) return fail(at(locked.error(), "locking", lock_path));
  }
  if (!*locked) {
    std::string holder = "unknown";
    if (auto pid = holder_pid()) holder = std::to_string(*pid);
    return fail(IoError::with_message(
        IoKind::WouldBlock,
        fmt::format("another Thandrosil process (PID {}) is using '{}'; wait for it to finish or choose another "
                    "output directory",
                    holder, run_folder.string())));
  }
  // Closing the file on any failure below drops the lock again.
  if (auto r = file->truncate(0); !r) return fail(at(r.error(), "writing", lock_path));
  if (auto r = file->seek(0); !r) return fail(at(r.error(), "writing", lock_path));
  if (auto r = file->write_all(fmt::format("{}\n", platform::current_process_id())); !r) {
    return fail(at(r.error(), "writing", lock_path));
  }
  return OutputLock(lock_path, std::move(*file));
}

// ---------------------------------------------------------------------------
// Archives

std::pair<std::string, std::uint32_t> parse_archive_name(const std::filesystem::path& path) {
  std::string name = path_text(path.filename());
  std::string_view text = name;
  if (text.substr(0, kArchivePrefix.size()) == kArchivePrefix) text.remove_prefix(kArchivePrefix.size());
  while (text.ends_with(".gz")) text.remove_suffix(3);
  while (text.ends_with(".jsonl")) text.remove_suffix(6);
  std::size_t last = text.rfind('-');
  if (last != std::string_view::npos && text.substr(0, last).find('-') != std::string_view::npos) {
    return {std::string(text.substr(0, last)), parse_decimal_u32(text.substr(last + 1)).value_or(0)};
  }
  return {std::string(text), 0};
}

std::vector<ArchivedLog> list_archived_logs(const std::filesystem::path& run_folder) {
  std::vector<ArchivedLog> archives;
  for (const platform::FolderEntry& entry : platform::list_folder(run_folder)) {
    if (!entry.size) continue;  // an entry that cannot be read is skipped
    std::string name = repair_utf8(entry.name);
    if (name.substr(0, kArchivePrefix.size()) != kArchivePrefix) continue;
    if (!name.ends_with(".jsonl") && !name.ends_with(".gz")) continue;
    archives.push_back({run_folder / entry.name, *entry.size});
  }
  std::stable_sort(archives.begin(), archives.end(), [](const ArchivedLog& a, const ArchivedLog& b) {
    return parse_archive_name(a.path) < parse_archive_name(b.path);
  });
  return archives;
}

Result<RunArchive> archive_run_files(const std::filesystem::path& run_folder,
                                     const std::vector<std::filesystem::path>& game_outputs) {
  const std::string stamp = platform::format_local_now("%Y%m%d-%H%M%S");
  const std::filesystem::path log_path = run_folder / "events.jsonl";
  std::vector<std::filesystem::path> outputs;
  for (const std::filesystem::path& output : game_outputs) {
    if (!inside_folder(run_folder, output) || !platform::entry_exists(output)) continue;
    if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) outputs.push_back(output);
  }
  for (std::uint32_t n = 1;; ++n) {
    const std::string suffix = n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    RunArchive archive;
    archive.log = run_folder / fmt::format("{}{}.jsonl", kArchivePrefix, suffix);
    for (const std::filesystem::path& output : outputs) archive.outputs.push_back(output_archive_name(output, suffix));
    const auto taken = [](const std::filesystem::path& p) { return platform::entry_exists(p); };
    if (taken(archive.log) || std::any_of(archive.outputs.begin(), archive.outputs.end(), taken)) continue;

    // The outputs first (see the header), each beside itself.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (auto r = platform::rename_no_replace(outputs[i], archive.outputs[i]); !r) {
        return fail(r.error().with_context(
            fmt::format("archiving {} as {}", path_text(outputs[i]), path_text(archive.outputs[i]))));
      }
    }
    auto renamed = platform::rename_no_replace(log_path, archive.log);
    if (!renamed) {
      // Taken between the look and the rename: the next name, unless outputs moved under this one.
      if (outputs.empty() && renamed.error().kind() == ErrorKind::Io &&
          renamed.error().io_error().kind == IoKind::AlreadyExists) {
        continue;
      }
      return fail(
          renamed.error().with_context(fmt::format("archiving {} as {}", path_text(log_path), path_text(archive.log))));
    }
    std::vector<std::filesystem::path> folders = {run_folder};
    for (const std::filesystem::path& output : outputs) {
      if (std::find(folders.begin(), folders.end(), output.parent_path()) == folders.end()) {
        folders.push_back(output.parent_path());
      }
    }
    for (const std::filesystem::path& folder : folders) {
      if (auto r = platform::sync_folder(folder); !r) return fail(at(r.error(), "syncing", folder));
    }
    return archive;
  }
}

Result<std::filesystem::path> archive_event_log(const std::filesystem::path& run_folder) {
  Result<RunArchive> archive = archive_run_files(run_folder, {});
  if (!archive) return fail(archive.error());
  return std::move(archive->log);
}

Result<OutputPreparation> prepare_output_dir(const std::filesystem::path& run_folder, std::optional<std::uint64_t> keep,
                                             bool fresh, const std::vector<std::filesystem::path>& game_outputs) {
  if (auto r = platform::create_folders(run_folder); !r) return fail(at(r.error(), "creating", run_folder));
  auto state = read_event_log_state(run_folder);
  if (!state) return fail(at(state.error(), "reading", run_folder / "events.jsonl"));
  OutputPreparation preparation;
  if (*state == EventLogState::Unfinished && !fresh) {
    return fail(
        Error::config(fmt::format("{} holds an unfinished tournament that can still be resumed", run_folder.string())));
  }
  if (*state != EventLogState::Empty) {
    auto archived = archive_run_files(run_folder, game_outputs);
    if (!archived) return fail(archived.error());
    preparation.archived = std::move(archived->log);
    preparation.archived_outputs = std::move(archived->outputs);
  }
  std::vector<ArchivedLog> archives = list_archived_logs(run_folder);
  // The archive just made holds the previous run and is the newest whatever
  // its name says: after the clock stepped back (a change of daylight saving
  // time or zone, a correction) its stamp sorts before older ones, and within
  // the second of an earlier pruning it may take a freed name without a
  // counter that sorts before a kept one with a counter. It goes last, so
  // pruning reaches it only when nothing is to be kept.
  if (preparation.archived) {
    auto just_made = std::find_if(archives.begin(), archives.end(),
                                  [&](const ArchivedLog& a) { return a.path == *preparation.archived; });
    if (just_made != archives.end()) std::rotate(just_made, just_made + 1, archives.end());
  }
  std::size_t deleted = 0;
  if (keep && archives.size() > *keep) {
    const std::size_t excess = archives.size() - static_cast<std::size_t>(*keep);
    for (; deleted < excess; ++deleted) {
      if (auto r = platform::remove_file(archives[deleted].path); !r) {
        return fail(at(r.error(), "deleting", archives[deleted].path));
      }
      preparation.pruned.push_back(archives[deleted].path);
    }
  }
  for (std::size_t i = deleted; i < archives.size(); ++i) preparation.remaining_bytes += archives[i].bytes;
  return preparation;
}

// ---------------------------------------------------------------------------
// The configuration file

Result<> write_run_config(const std::filesystem::path& run_folder, std::string_view text) {
  const std::filesystem::path path = run_folder / "config.toml";
  const std::filesystem::path temporary = run_folder / "config.toml.tmp";
  // Never through a planted link, nor waiting on a planted FIFO.
  Result<platform::File> file = platform::open_regular_truncate(temporary);
  if (!file) return fail(at(file.error(), "opening", temporary));
  if (auto r = file->write_all(text); !r) return fail(at(r.error(), "writing", temporary));
  if (auto r = file->sync_data(); !r) return fail(at(r.error(), "syncing", temporary));
  if (auto r = file->close(); !r) return fail(at(r.error(), "closing", temporary));
  if (auto r = platform::rename_and_sync(temporary, path); !r) {
    return fail(r.error().with_context(fmt::format("renaming {} to {}", path_text(temporary), path_text(path))));
  }
  return {};
}

}  // namespace thandrosil
