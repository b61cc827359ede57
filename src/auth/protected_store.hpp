#pragma once
// Small secrets kept for the signed-in user: one sealed file per entry in
// the data folder's "Protected" folder. Sealing is authenticated encryption
// under a per-user key kept beside the entries (0600 file, 0700 folder), so
// a file copied elsewhere, damaged or sealed under another key never opens.
// Only a folder, key and entries of the user's own are used.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/random.hpp"
#include "base/result.hpp"
#include "platform/file_lock.hpp"

namespace norv::auth {

inline constexpr std::string_view protected_storage_error = "Windows could not open your protected Suite storage.";

// Bytes handed to the sealer, and sealed files read back, are 1 to this many.
inline constexpr size_t protected_max_bytes = 131072;

// Absent data reads (empty when the entry does not exist); empty data
// deletes; other data replaces the entry whole.
Result<std::string> protected_file(std::string_view name, const std::optional<std::string_view>& data);

// A lock shared by every process of this user, for work that reads and
// then replaces an entry (name is the entry's). Held until the object goes;
// other holders of the same name wait. Holds nothing while the folder does
// not exist yet (there is nothing to protect); refused like the entries
// when the folder is not the user's own.
Result<platform::FileLock> protected_lock(std::string_view name);

// The store's folder, or none when no per-user folder can be told.
std::optional<std::filesystem::path> protected_dir();

}  // namespace norv::auth
