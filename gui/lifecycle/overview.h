// What the interface's `lifecycle_overview` receives: the store's whole data,
// and beside it the run folders that one scan of the history could not read,
// each with its error text, so the History page can show such a run with
// what went wrong instead of leaving it out.
//
// None of this reaches lifecycle.json: a folder that did not read is read
// again at the next overview, and its error goes away once it reads. The
// stored entries stay as the history keeps them (gui/lifecycle/history.h).
// Plain values; the writer is pure and safe on any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gui/lifecycle/records.h"

namespace thandrosil::lifecycle {

struct LifecycleOverview {
  LifecycleData data;
  // Run folders of the tournaments root that the history does not hold,
  // whose configuration loaded but whose log did not read: each as the
  // provisional entry a start records (history.h), its error in `errors`.
  std::vector<HistoryEntry> unread;
  // The error text of each row whose folder did not read, by its `run_dir`
  // text: the entries of `unread`, and entries of the history that were
  // due to be rebuilt and kept as they were.
  std::map<std::string, std::string> errors;
  friend bool operator==(const LifecycleOverview&, const LifecycleOverview&) = default;
};

// The compact form of the data (write_lifecycle_data), with the entries of
// `unread` placed in the history after the stored ones of the same or a
// later `updated_ms`, and "error" (the text) after "log_bytes" in each row
// that has one: a key the stored records never have (the file's reader
// would skip it), as the answer is no document to store.
std::string write_lifecycle_overview(const LifecycleOverview& overview);

}  // namespace thandrosil::lifecycle
