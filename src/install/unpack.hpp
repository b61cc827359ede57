#pragma once
// A verified zip build into its app folder: unpacked into staging, then
// swapped into place with roll-back.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "install/archive_check.hpp"
#include "install/file_names.hpp"
#include "install/installer.hpp"
#include "install/main_exe.hpp"

namespace norv::install {

inline constexpr std::string_view staging_folder = ".staging";
inline constexpr std::string_view old_copy_extension = "old-norv";

// The file moves of a swap, replaceable so tests can make one fail.
using RenameFn = std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

struct UnpackEffects {
  ProgramRunner run = platform::run_process;
  RenameFn rename = rename_path;
};

// The entry's staging folder, its app folder and the previous copy's name while it is replaced.
std::filesystem::path staging_path(const std::filesystem::path& root, const catalog::Entry& entry);
std::filesystem::path app_folder(const std::filesystem::path& root, const catalog::Entry& entry);
std::filesystem::path old_copy_path(const std::filesystem::path& app_folder);

// What a killed run may have left of this entry: its staging folder goes;
// a previous copy goes when the app folder holds the new one, and is put
// back when the kill came between the two moves of a swap.
void clear_leftovers(const std::filesystem::path& root, const catalog::Entry& entry);

// A kill between the two moves of a swap leaves only the previous copy,
// under its "old-norv" name: every such lone copy in the root whose marker
// names its app, and whose entry no run is installing now, is put back
// under the app's name, so that scans and launches find it again.
void restore_lone_old_copies(const std::filesystem::path& root);

// Unpacks the zip into ".staging", finds the main executable, marks the
// new copy and moves it into the app folder (replacing an old one only
// when asked, with roll-back). Returns the installed main executable.
Result<std::filesystem::path> unpack_and_swap(const std::filesystem::path& zip, const std::filesystem::path& root,
                                              const catalog::Entry& entry, const catalog::Target& target,
                                              const std::string& sha256, bool replace,
                                              const UnpackEffects& effects = {});

}  // namespace norv::install
