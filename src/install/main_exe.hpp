#pragma once
// Which file of an app folder is the app.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace norv::install {

// The executable named like the app (case and spaces aside), else the only
// candidate; one level of folders is searched when the top holds none.
std::optional<std::filesystem::path> find_main_exe(const std::filesystem::path& folder, std::string_view name);
// The folder's ".exe" files that are no helpers, sorted by file name.
std::vector<std::filesystem::path> list_exe_candidates(const std::filesystem::path& folder);
bool is_main_exe_candidate(const std::filesystem::path& path);

}  // namespace norv::install
