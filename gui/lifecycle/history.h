// The run history: one summary per run folder, built from the folder's own
// config.toml and events.jsonl, recorded when a run starts, opens or
// resumes, and refreshed (with the run folders of the tournaments root it
// does not know yet) whenever the interface asks for the lifecycle overview.
//
// Entries are never removed; the list is ordered by `updated_ms`, newest
// first, entries with equal times keeping their order. The folder reads run
// without the store's lock; only the upserts and the save hold it. Any
// thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "gui/lifecycle/overview.h"
#include "gui/lifecycle/records.h"
#include "gui/lifecycle/store.h"

namespace thandrosil::lifecycle {

// The folder's entry: its configuration's names, overridden by the last
// start record of its log; the count of games ended other than voided; the
// log's first and last times (now for an empty log), state and size.
// Errors: "loading {}: {}" (config.toml and the core error's text),
// "replaying {}: {}" (the folder and the core error's text), the core
// error's text alone when the log's state cannot be read.
TextResult<HistoryEntry> history_entry_for_run(const std::filesystem::path& folder);

// Records the folder's entry in the store (a provisional "unfinished" one
// from the configuration alone when the log cannot be replayed yet) and
// returns it. Errors: "loading {}: {}" (nothing recorded), the save's text
// (the entry stays in memory).
TextResult<HistoryEntry> record_run_history(LifecycleStore& store, const std::filesystem::path& folder);

// Replaces the entries of the same `run_dir` text by `entry`, then orders
// the list by `updated_ms`, newest first, stably (the new entry after
// others of its time).
void upsert_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry);

// Rebuilds every entry whose log changed size and adds the real folders of
// the tournaments root (symbolic links left out) that read as runs, saves
// (also when nothing changed), and returns a copy of the whole data.
// Errors: the save's text (the rebuilt entries stay in memory).
TextResult<LifecycleData> build_lifecycle_overview(LifecycleStore& store);

// The same scan and save, with what did not read kept beside the copy
// (overview.h): the error of each entry that was due to be rebuilt and was
// kept as it was, and each folder of the root with a configuration that
// loads but a log that does not read, as a provisional entry that is not
// stored. A folder without a configuration that loads is no run and stays
// out. Errors: the save's text.
TextResult<LifecycleOverview> scan_lifecycle_overview(LifecycleStore& store);

// The size of the folder's events.jsonl; 0 when it cannot be read.
std::uint64_t measure_event_log(const std::filesystem::path& folder);

// The names of the engines that have one, in order.
std::vector<std::string> collect_engine_names(const std::vector<EngineConfig>& engines);
// One name per engine: its own, or "Engine {}" with its position from 1.
std::vector<std::string> fill_engine_names(const std::vector<EngineConfig>& engines);

}  // namespace thandrosil::lifecycle
