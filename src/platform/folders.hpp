#pragma once
// Per-user folders in place of the Windows known folders.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

inline constexpr std::string_view data_folder_name = "digital.norv.suite";

// The per-user local data folder, the one rule every caller uses:
// LOCALAPPDATA when set to a non-empty value, else $XDG_DATA_HOME when
// non-empty, else ~/.local/share. None when no per-user folder can be told:
// no such variable and no HOME, or a value that is not valid UTF-8.
std::optional<std::filesystem::path> local_app_data();

// The program's data folder: "digital.norv.suite" in local_app_data(), or
// in "." without one. Not created.
std::filesystem::path app_data_dir();

// The roaming folder: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();

// The per-user cache folder: $XDG_CACHE_HOME, else ~/.cache; none without
// either, or when the value is not valid UTF-8.
std::optional<std::filesystem::path> cache_home();

// The user's home folder: HOME when set, absolute and valid UTF-8.
std::optional<std::filesystem::path> home_folder();

// Creates the folder and missing parents; folders this call creates are 0700.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace norv::platform
