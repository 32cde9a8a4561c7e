// The user's folders as the XDG conventions name them: the documents folder
// of the user-dirs file and the data home of the base-directory rules. They
// stand in for the Documents and application-data folders of a Windows
// desktop. Nothing here creates a folder. Safe from any thread (reads the
// environment and one small file).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil::platform {

// The documents folder: XDG_DOCUMENTS_DIR as the user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs) sets it,
// "$HOME/…" expanded. Nothing when the file is missing or does not set it,
// when its value is neither absolute nor under "$HOME", or when it points at
// the home folder itself (the file's way of turning a folder off).
std::optional<std::filesystem::path> documents_folder();

// The data home: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Errors: NotFound "neither XDG_DATA_HOME nor HOME is set"
// when neither gives an absolute folder.
Result<std::filesystem::path> data_home_folder();

// The documents folder's value in a user-dirs file's text, for a home folder
// (empty when unknown); the rules of `documents_folder`.
std::optional<std::filesystem::path> parse_user_dirs_documents(std::string_view text,
                                                               const std::filesystem::path& home);

}  // namespace thandrosil::platform
