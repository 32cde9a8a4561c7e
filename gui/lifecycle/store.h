// The lifecycle store: the one `LifecycleData` of the program behind one
// lock, loaded from `lifecycle.json` at start-up and saved whole after every
// change, so the file always holds a state the data passed through.
//
// The file sits in the application's data folder ($XDG_DATA_HOME, else
// ~/.local/share, joined with the application identifier) beside its side
// files lifecycle.json.tmp (the next contents while a save writes them),
// lifecycle.json.bak (the contents before the last save that found a file)
// and lifecycle.json.corrupt (a file that did not read, set aside at start).
//
// A save never leaves the folder without a complete lifecycle.json once one
// was written: the current file gets a second name, lifecycle.json.bak,
// before the synced temporary file replaces it in one atomic rename. A crash
// at any point leaves the last or the previous complete version readable.
//
// Any thread may call every operation; one mutex serialises all reads and
// changes, and a change holds it across its save.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/poison_mutex.h"
#include "core/base/result.h"
#include "gui/lifecycle/records.h"

namespace thandrosil::lifecycle {

// The side files of a store path: lifecycle.json.tmp, .bak and .corrupt.
struct StoreFiles {
  std::filesystem::path main;
  std::filesystem::path temporary;
  std::filesystem::path backup;
  std::filesystem::path corrupt;
  explicit StoreFiles(std::filesystem::path store_path);
};

// Writes `data` to the store path in its pretty form, durably: the synced
// temporary file replaces lifecycle.json in one rename, after the current
// file got its second name lifecycle.json.bak; the folder is synced last.
// The folder and its parents are created when missing. Errors (the path and
// the system's error text): "creating {}: {}" (the folder or the temporary
// file), "writing {}: {}", "syncing {}: {}" (the temporary file or the
// folder), "backing up {}: {}", "installing {}: {}" (no file before),
// "replacing {}: {}"; lifecycle.json then holds its previous contents.
TextResult<> save_lifecycle_store(const std::filesystem::path& path, const LifecycleData& data);

class LifecycleStore {
 public:
  LifecycleStore(std::filesystem::path path, std::filesystem::path tournaments_root, LifecycleData data)
      : path_(std::move(path)),
        tournaments_root_(std::move(tournaments_root)),
        data_("lifecycle store", std::move(data)) {}
  LifecycleStore(const LifecycleStore&) = delete;
  LifecycleStore& operator=(const LifecycleStore&) = delete;

  // --- Fixed after the load; read without the lock
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& tournaments_root() const { return tournaments_root_; }

  // --- Under the lock (a poisoned lock throws `PoisonedLock`, "lifecycle store poisoned": fatal)

  // The change pattern: lock, `change(data)`, version 1, save, unlock; the
  // save's result. A failed save keeps the change in memory for the next one.
  template <typename F>
  TextResult<> change(F&& change_data) {
    auto data = data_.lock_or_throw();
    change_data(*data);
    data->version = 1;
    return save_lifecycle_store(path_, *data);
  }

  // Calls `look(data)` under the lock and returns what it returns.
  template <typename F>
  auto read(F&& look) {
    auto data = data_.lock_or_throw();
    return look(std::as_const(*data));
  }

  LifecycleData copy() {
    return read([](const LifecycleData& d) { return d; });
  }

 private:
  const std::filesystem::path path_;
  const std::filesystem::path tournaments_root_;
  PoisonMutex<LifecycleData> data_;
};

// Reads the store of the folder (which is not created): a fresh store when
// there is no lifecycle.json; the contents of lifecycle.json.bak, or else of
// a complete lifecycle.json.tmp, when lifecycle.json is missing beside them
// (one line on standard error); the backup's contents when lifecycle.json
// does not read (one line on standard error); else the damaged file set
// aside as lifecycle.json.corrupt and a fresh store with a notice naming it
// (one line on standard error). Saves nothing.
// Errors: "cannot locate app data: {}" when `app_data` failed, the
// tournaments root's text unchanged when it failed, "reading {}: {}" when
// lifecycle.json exists but cannot be read as UTF-8 text.
// `app_data` is the session's `application_data_folder()`.
TextResult<std::unique_ptr<LifecycleStore>> load_lifecycle_store(
    const TextResult<std::filesystem::path>& app_data, const TextResult<std::filesystem::path>& tournaments_root);

}  // namespace thandrosil::lifecycle
