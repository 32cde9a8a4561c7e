#include "gui/lifecycle/store.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "core/platform/host.h"
#include "gui/lifecycle/reader.h"

namespace thandrosil::lifecycle {

namespace {

std::string failed(std::string_view action, const std::filesystem::path& path, const Error& error) {
  return fmt::format("{} {}: {}", action, path.string(), error.payload_text());
}

// "Not found" on Linux: no such entry, or a component of the path that is no folder.
bool is_not_found(const Error& error) {
  if (error.kind() != ErrorKind::Io) return false;
  const IoError& io = error.io_error();
  return io.kind == IoKind::NotFound || io.os_code == ENOTDIR;
}

// The file as a document: its read or parse failure as text.
TextResult<LifecycleData> read_document(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return fail_text(bytes.error().payload_text());
  if (!is_valid_utf8(*bytes)) return fail_text("stream did not contain valid UTF-8");
  return parse_lifecycle_data(*bytes);
}

// Gives lifecycle.json.bak the current contents: a second name for the file
// when the file system allows one, else a synced copy.
TextResult<> back_up(const StoreFiles& files) {
  (void)platform::remove_file(files.backup);
  if (platform::link_file(files.main, files.backup)) return {};
  auto bytes = platform::read_file(files.main);
  if (!bytes) return fail_text(failed("backing up", files.main, bytes.error()));
  auto copy = platform::open_truncate(files.backup);
  if (!copy) return fail_text(failed("backing up", files.main, copy.error()));
  if (auto r = copy->write_all(*bytes); !r) return fail_text(failed("backing up", files.main, r.error()));
  if (auto r = copy->sync_data(); !r) return fail_text(failed("backing up", files.main, r.error()));
  return {};
}

// lifecycle.json is missing: a save that crashed before its first rename
// (or one of an older layout, between its two renames) left the last
// complete contents in the backup or the temporary file.
LifecycleData recover_missing(const StoreFiles& files) {
  for (const std::filesystem::path* candidate : {&files.backup, &files.temporary}) {
    if (!platform::entry_exists(*candidate)) continue;
    auto data = read_document(*candidate);
    if (!data) continue;
    platform::write_standard_error(
        fmt::format("lifecycle store {} was missing; restored {}\n", files.main.string(), candidate->string()));
    return std::move(*data);
  }
  return LifecycleData{};
}

}  // namespace

StoreFiles::StoreFiles(std::filesystem::path store_path)
    : main(std::move(store_path)),
      temporary(main.string() + ".tmp"),
      backup(main.string() + ".bak"),
      corrupt(main.string() + ".corrupt") {}

TextResult<> save_lifecycle_store(const std::filesystem::path& path, const LifecycleData& data) {
  const StoreFiles files(path);
  const std::filesystem::path folder = path.parent_path();
  // 1. The folder.
  if (!folder.empty()) {
    if (auto r = platform::create_folders(folder); !r) return fail_text(failed("creating", folder, r.error()));
  }
  // 2-6. The whole text into the temporary file, on the device before any rename.
  const std::string text = write_lifecycle_data_pretty(data);
  {
    auto file = platform::open_truncate(files.temporary);
    if (!file) return fail_text(failed("creating", files.temporary, file.error()));
    if (auto r = file->write_all(text); !r) return fail_text(failed("writing", files.temporary, r.error()));
    if (auto r = file->sync_data(); !r) return fail_text(failed("syncing", files.temporary, r.error()));
    (void)file->close();
  }
  // 7. The current contents keep a second name; lifecycle.json never goes missing.
  const bool had_file = platform::entry_exists(files.main);
  if (had_file) {
    if (auto r = back_up(files); !r) return r;
  }
  // 8. One atomic rename puts the new contents in place.
  if (auto r = platform::rename_replacing(files.temporary, files.main); !r) {
    if (!had_file) return fail_text(failed("installing", files.main, r.error()));
    // lifecycle.json still holds what it held; its twin is not a backup of a save.
    (void)platform::remove_file(files.backup);
    return fail_text(failed("replacing", files.main, r.error()));
  }
  // 9. The renames and the new backup name survive a power loss.
  const std::filesystem::path synced = folder.empty() ? std::filesystem::path(".") : folder;
  if (auto r = platform::sync_folder(synced); !r) return fail_text(failed("syncing", synced, r.error()));
  return {};
}

TextResult<std::unique_ptr<LifecycleStore>> load_lifecycle_store(
    const TextResult<std::filesystem::path>& app_data, const TextResult<std::filesystem::path>& tournaments_root) {
  if (!app_data) return fail_text("cannot locate app data: " + app_data.error());
  if (!tournaments_root) return fail_text(tournaments_root.error());
  const StoreFiles files(*app_data / "lifecycle.json");
  auto make = [&](LifecycleData data) {
    return std::make_unique<LifecycleStore>(files.main, *tournaments_root, std::move(data));
  };

  auto bytes = platform::read_file(files.main);
  if (!bytes) {
    if (is_not_found(bytes.error())) return make(recover_missing(files));
    return fail_text(failed("reading", files.main, bytes.error()));
  }
  if (!is_valid_utf8(*bytes)) {
    return fail_text(fmt::format("reading {}: stream did not contain valid UTF-8", files.main.string()));
  }
  auto data = parse_lifecycle_data(*bytes);
  if (data) return make(std::move(*data));

  // The file does not read: the backup's contents, else defaults with a notice.
  if (auto backup = read_document(files.backup)) {
    platform::write_standard_error(fmt::format("lifecycle store {} was invalid ({}); restored {}\n",
                                               files.main.string(), data.error(), files.backup.string()));
    return make(std::move(*backup));
  }
  (void)platform::rename_replacing(files.main, files.corrupt);
  platform::write_standard_error(
      fmt::format("lifecycle store {} was invalid ({}); kept it as {} and started with defaults\n", files.main.string(),
                  data.error(), files.corrupt.string()));
  LifecycleData fresh;
  fresh.notice = fmt::format("Saved presets could not be read and were set aside as {}. Starting with defaults.",
                             files.corrupt.string());
  return make(std::move(fresh));
}

}  // namespace thandrosil::lifecycle
