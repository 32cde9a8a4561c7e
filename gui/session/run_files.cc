/*
 * Serves the tail of a file in the run folder as text, with two routes into the shared
 * `read_tail`. The text-file route resolves both paths and checks containment before it opens
 * anything; the transcript route settles on a file name, by worker number or by newest write time,
 * and `excerpt_of` reads it. The Session overloads copy what they need under the state lock and
 * then call the overloads that take a plain folder, so the disk work runs after the lock is
 * released. With no run open, text files answer with an error but transcripts with an empty
 * record.
 */
#include "gui/session/run_files.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/tournament/dispatcher.h"
#include "core/tournament/game_workers.h"
#include "gui/session/state.h"

namespace thandrosil {

namespace {

namespace fs = std::filesystem;

// Returns a copy; the lock lasts for this one expression, so the caller may go on to slow file
// work.
std::optional<fs::path> open_run_dir(const Session& session) { return lock_slot(session.state)->run_dir; }

std::string system_text(const std::error_code& code) { return IoError::from_errno(code.value()).text(); }

std::string system_text(const Error& error) {
  return error.kind() == ErrorKind::Io ? error.io_error().text() : error.to_string();
}

// Only a limit asked for is clamped; `fallback` is returned as it is, so it has to lie in the
// range already. `low` must not exceed `high`, as std::clamp requires. With the transcript limits,
// 100 becomes 256 and 1000000 becomes 65536.
std::uint64_t clamp_limit(std::optional<std::uint64_t> asked, std::uint64_t fallback, std::uint64_t low,
                          std::uint64_t high) {
  return asked ? std::clamp(*asked, low, high) : fallback;
}

// The last `limit` bytes of a file, and whether the file held more.
struct Tail {
  std::string bytes;
  bool truncated = false;
};

TextResult<Tail> read_tail(const fs::path& path, std::uint64_t limit) {
  const auto reading = [&](const Error& error) {
    return fmt::format("reading {}: {}", path_text(path), system_text(error));
  };
  auto file = platform::open_read(path);
  if (!file) return tl::unexpected(reading(file.error()));
  auto size = file->size();
  if (!size) return tl::unexpected(reading(size.error()));
  // A 20000-byte file with limit 16384 is read from offset 3616 and counts as truncated. A file no
  // longer than the limit starts at 0; testing first also keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t from = *size > limit ? *size - limit : 0;
  auto bytes = file->read_range(from, *size);
  if (!bytes) return tl::unexpected(reading(bytes.error()));
  return Tail{std::move(*bytes), from > 0};
}

// Whether `path` lies inside `folder` (or is it), compared component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  // Whole components are compared, so "/runs/cup-2" is not inside "/runs/cup", which a plain text
  // prefix would let through. The test is purely lexical: both paths must be canonical, or a ".."
  // would pass as an ordinary component.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// "{prefix}-worker{digits}.log"
bool is_transcript_of(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kWorker = "-worker";
  constexpr std::string_view kLog = ".log";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (!name.starts_with(kWorker) || !name.ends_with(kLog)) return false;
  // "-worker" holds no ".", so it cannot overlap ".log" and the length never goes below zero. For
  // "sf-worker12.log" and prefix "sf", 13 characters are left, and 13 - 7 - 4 gives the two
  // digits. An engine "sf" does not match "sf-worker1-worker2.log", since "1-worker2" is not all
  // digits.
  const std::string_view digits = name.substr(kWorker.size(), name.size() - kWorker.size() - kLog.size());
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The excerpt of the transcript `name` of the run folder.
TextResult<TranscriptExcerpt> excerpt_of(const fs::path& run_dir, const fs::path& name,
                                         std::optional<std::uint64_t> limit) {
  const fs::path path = run_dir / "transcripts" / name;
  auto tail = read_tail(path, clamp_limit(limit, kTranscriptDefaultBytes, kTranscriptMinBytes, kTranscriptMaxBytes));
  if (!tail) return tl::unexpected(std::move(tail.error()));
  TranscriptExcerpt excerpt;
  excerpt.available = true;
  excerpt.path = path_text(path);
  excerpt.bytes = tail->bytes.size();
  excerpt.truncated = tail->truncated;
  // The text can be longer than `bytes` says, as U+FFFD takes three bytes in UTF-8 and may replace
  // a single bad one.
  excerpt.text = repair_utf8(tail->bytes);
  return excerpt;
}

}  // namespace

TextResult<std::string> read_run_text_file(const std::optional<fs::path>& run_dir, std::string_view requested,
                                           std::optional<std::uint64_t> limit) {
  if (!run_dir) return tl::unexpected(std::string("no tournament directory is open"));
  std::error_code code;
  // Canonical form needs the path to exist, so a missing folder or file ends here or at the next
  // call with a "resolving" error, before the containment test.
  const fs::path folder = fs::canonical(*run_dir, code);
  if (code) return tl::unexpected(fmt::format("resolving {}: {}", path_text(*run_dir), system_text(code)));
  const fs::path path = fs::canonical(fs::path(std::string(requested)), code);
  if (code) return tl::unexpected(fmt::format("resolving {}: {}", repair_utf8(requested), system_text(code)));
  if (!inside(path, folder)) {
    return tl::unexpected(fmt::format("{} is outside the tournament directory", repair_utf8(requested)));
  }
  auto tail = read_tail(path, clamp_limit(limit, kRunFileDefaultBytes, kRunFileMinBytes, kRunFileMaxBytes));
  if (!tail) return tl::unexpected(std::move(tail.error()));
  return repair_utf8(tail->bytes);
}

TextResult<TranscriptExcerpt> read_transcript_excerpt(const std::optional<fs::path>& run_dir,
                                                      std::optional<std::string_view> engine,
                                                      std::optional<std::uint64_t> limit) {
  if (!run_dir) return TranscriptExcerpt{};
  const fs::path folder = *run_dir / "transcripts";
  // Without an engine there is no prefix, and the loop below then accepts each regular file in the
  // folder, whatever its name.
  const std::optional<std::string> prefix =
      engine ? std::optional<std::string>(sanitize_file_name(*engine)) : std::nullopt;

  std::error_code code;
  fs::directory_iterator listing(folder, code);
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) return TranscriptExcerpt{};
  if (code) return tl::unexpected(fmt::format("reading {}: {}", path_text(folder), system_text(code)));

  // The newest matching file; one whose time cannot be read is older than
  // all others, and equal times keep the listing order.
  std::optional<fs::path> newest;
  std::optional<fs::file_time_type> newest_time;
  // A listing that fails partway ends the loop without an error, and the newest file found up to
  // then is used.
  for (; listing != fs::directory_iterator(); listing.increment(code)) {
    if (code) break;
    const fs::directory_entry& entry = *listing;
    std::error_code entry_code;
    // Folders and entries whose type cannot be read are skipped, so one bad entry does not fail
    // the whole search.
    if (!entry.is_regular_file(entry_code) || entry_code) continue;
    const std::string name = path_text(entry.path().filename());
    if (prefix && !is_transcript_of(name, *prefix)) continue;
    const fs::file_time_type written = fs::last_write_time(entry.path(), entry_code);
    const std::optional<fs::file_time_type> time =
        entry_code ? std::nullopt : std::optional<fs::file_time_type>(written);
    // A file takes the lead when it is the first match, when neither it nor the leader has a time,
    // or when its time is known and the leader's is unknown or not later. With times 10, unknown,
    // 10 in listing order, the third file wins.
    if (!newest || (!time && !newest_time) || (time && (!newest_time || *time >= *newest_time))) {
      newest = entry.path();
      newest_time = time;
    }
  }
  if (!newest) return TranscriptExcerpt{};
  return excerpt_of(*run_dir, newest->filename(), limit);
}

TextResult<TranscriptExcerpt> read_worker_transcript_excerpt(const std::optional<fs::path>& run_dir,
                                                             std::string_view engine, std::uint64_t worker,
                                                             std::optional<std::uint64_t> limit) {
  if (!run_dir) return TranscriptExcerpt{};
  // The name comes from the workers' own `transcript_path`, so both sides agree on it. Only the
  // file name is kept; the folder always comes from `run_dir`.
  const fs::path name = fs::path(transcript_path(WorkerSettings{}, engine, worker)).filename();
  std::error_code code;
  // `code` is not looked at: a check that fails counts as a missing file and gives the empty
  // record.
  if (!fs::is_regular_file(*run_dir / "transcripts" / name, code)) return TranscriptExcerpt{};
  return excerpt_of(*run_dir, name, limit);
}

TextResult<std::string> read_run_text_file(const Session& session, std::string_view requested,
                                           std::optional<std::uint64_t> limit) {
  return read_run_text_file(open_run_dir(session), requested, limit);
}

TextResult<TranscriptExcerpt> read_transcript_excerpt(const Session& session, std::optional<std::string_view> engine,
                                                      std::optional<std::uint64_t> game,
                                                      std::optional<std::uint64_t> limit) {
  std::optional<fs::path> run_dir;
  std::shared_ptr<const GameWorkers> game_workers;
  {
    // Both are copied under one lock, so the folder and the worker table belong to the same state;
    // the shared pointer keeps the table alive after the lock is released.
    auto state = lock_slot(session.state);
    run_dir = state->run_dir;
    game_workers = state->game_workers;
  }
  // A game of an earlier process (before a resume) has no worker noted: the
  // engine's newest transcript stands in for its own.
  const std::optional<std::uint64_t> worker =
      game && game_workers ? game_workers->worker_of(*game) : std::optional<std::uint64_t>();
  // The worker number alone does not name a file, so a game given without an engine falls through
  // to the newest transcript of any engine.
  if (engine && worker) return read_worker_transcript_excerpt(run_dir, *engine, *worker, limit);
  return read_transcript_excerpt(run_dir, engine, limit);
}

}  // namespace thandrosil
