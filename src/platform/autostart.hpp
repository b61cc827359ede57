#pragma once
// Starting the program at login: an XDG autostart entry in the user's
// configuration folder, in place of the Windows Run key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

// "{config}/autostart/{app_id}.desktop"; none without a configuration folder.
std::optional<std::filesystem::path> autostart_entry_path(std::string_view app_id);

// The entry that starts program with "--background" at login.
Result<std::string> autostart_entry_text(std::string_view name, const std::filesystem::path& program,
                                         std::string_view icon);

// Writes (on) or removes (off) the entry at path; a missing entry is off.
Status set_autostart_entry(const std::filesystem::path& path, bool on, std::string_view name,
                           const std::filesystem::path& program, std::string_view icon);

bool autostart_entry_exists(const std::filesystem::path& path);

}  // namespace norv::platform
