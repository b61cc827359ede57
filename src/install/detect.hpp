#pragma once
// Which apps are installed here, and where each one's main executable is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uninstall.hpp"

namespace norv::install {

struct InstalledApp {
  std::string path;  // the main executable
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> build;
  bool operator==(const InstalledApp&) const = default;
};

// The apps whose folders directly under root hold a readable marker, in
// listing order.
std::vector<InstalledApp> read_markers(const std::filesystem::path& root);

// Every installed app: markers of the install root and of
// NORV_LIBRARY_SCAN_ROOTS, then the register's records; de-duplicated and
// sorted by path.
std::vector<InstalledApp> scan_installed(const platform::UninstallSource& registry);

// The same scan from explicit sources; a lone previous copy a killed swap
// left in the install root is put back first (restore_lone_old_copies).
std::vector<InstalledApp> scan_installed_in(const std::filesystem::path& install_root,
                                            const std::vector<std::filesystem::path>& scan_roots,
                                            const platform::UninstallSource& registry);

// The folders NORV_LIBRARY_SCAN_ROOTS names, split at ";" and trimmed.
std::vector<std::filesystem::path> split_scan_roots(std::string_view value);

// The app a register record stands for, when it passes the filter.
std::optional<InstalledApp> app_from_record(const platform::UninstallRecord& record, std::string_view install_root);

// An uninstaller, crash reporter, redistributable or console companion.
bool is_helper_exe(std::string_view stem);

}  // namespace norv::install
