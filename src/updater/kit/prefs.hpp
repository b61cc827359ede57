#pragma once
// The user's update preferences and their file "norv-updater.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv::updater {

inline constexpr std::string_view prefs_file_name = "norv-updater.json";

// Field names are the file's keys; declaration order is the file's order.
struct Prefs {
  bool autoCheck = true;
  std::string appearance = "system";
  bool launchAtLogin = false;
  std::optional<int64_t> snoozedUntil;
  std::optional<std::string> snoozedVersion;
  std::optional<std::string> pendingVersion;
  std::optional<int64_t> lastChecked;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

Prefs default_prefs();

// The file's text read strictly; none when it is unreadable (a repeated
// key, a wrong type, a longer array, anything but an object or array).
std::optional<Prefs> read_prefs(std::string_view text);

// The file, or the defaults when it is missing or unreadable.
Prefs load_prefs(const std::filesystem::path& path);

// The pretty form: one key per line, no newline after the closing brace.
std::string prefs_file_text(const Prefs& prefs);

// Writes the whole file under a temporary name and renames it into place,
// so a crash never leaves half a file; failures are ignored. An empty path
// (no per-user folder known) writes nothing.
void save_prefs(const Prefs& prefs, const std::filesystem::path& path);

// "norv-updater.json" in the roaming folder's identifier folder; when that
// is unknown, in the local data folder's, then in the account's home
// configuration folder. Never a shared temporary folder: none when no
// per-user folder is known.
std::optional<std::filesystem::path> resolve_prefs_path(std::string_view identifier);

}  // namespace norv::updater
