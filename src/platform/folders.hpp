#pragma once
// Per-user folders in place of the Windows known folders.
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace norv::platform {

// LOCALAPPDATA when set to a non-empty value, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();

// The roaming folder: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();

// Creates the folder and missing parents; folders this call creates are 0700.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace norv::platform
