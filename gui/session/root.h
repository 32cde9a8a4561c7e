// Where runs live: the tournaments root, the names of the run folders the
// program makes under it, and a run folder's path as the user sees it.
//
// On Linux the Documents folder is the XDG documents folder and the
// application-data folder is the XDG data home's folder of this program.
// Nothing here creates a folder. Safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/base/result.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The program's per-user folder under the data home is named after this; it
// holds lifecycle.json. It reaches the disk: never change it.
inline constexpr std::string_view kApplicationIdentifier = "org.thandrosil.desktop";

// The note a start shows when runs go to the application-data folder.
inline constexpr std::string_view kAppDataRootNote =
    "Documents was unavailable; tournament files are stored in Thandrosil app data.";

struct TournamentsRoot {
  std::filesystem::path folder;
  std::optional<std::string> note;  // `kAppDataRootNote` when Documents was unknown
};

// ---------------------------------------------------------------------------
// Folders

// The data home + `kApplicationIdentifier`. Errors: the platform's reason
// ("neither XDG_DATA_HOME nor HOME is set" and the like) as text.
TextResult<std::filesystem::path> application_data_folder();

// Documents + "Thandrosil/Tournaments"; else the application-data folder +
// "Tournaments" with `kAppDataRootNote`; else "cannot locate a writable
// application data directory: {}" with the lookup's reason.
TextResult<TournamentsRoot> resolve_tournaments_root();

// ---------------------------------------------------------------------------
// Run-folder names

// The UTC stamp of a folder name, "2026-12-14_141502". Errors: "reading
// system time: {}" for a time before 1970.
TextResult<std::string> run_folder_stamp(std::chrono::system_clock::time_point now);

// The slug of an event name: its ASCII letters (lower-cased) and digits, every
// run of other characters between two kept ones turned into one "-", read
// until the slug holds 48 characters or more (so at most 49); "tournament"
// when nothing is kept or there is no name.
std::string run_folder_slug(std::optional<std::string_view> event);

// The first of root/name, root/name-2, root/name-3, … whose metadata cannot
// be read (it does not exist). Creates nothing.
std::filesystem::path choose_run_folder(const std::filesystem::path& root, std::string_view name);

// ---------------------------------------------------------------------------
// Paths as text

// An output path that is taken as it stands (absolute): it begins with "/".
bool is_absolute_output_path(std::string_view path);

}  // namespace thandrosil
